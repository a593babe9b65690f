/*
 * Runs the setup command line inside the test process through runCli and compares its exit code,
 * standard output and standard error with exact expectations. The file commands work on setup
 * files from the test data. The commands that talk to a unit run against a LentUnit, a scripted
 * device on a manual clock, or against the simulated units built into the command line.
 * Table-driven tests take their rows from the function of the same name with _data. The tests
 * share one temporary folder, so a file name used in it by one test can matter to another.
 */
#include "borroweddevice.h"
#include "cli/commandspec.h"
#include "clirun.h"
#include "devices/terminating.h"
#include "fakedevice.h"
#include "filebytes.h"
#include "scriptedunit.h"
#include "unitlink/tracingdevice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#ifdef Q_OS_WIN
#include "fleet/sheet.h"
#include "fleet/sheetcopy.h"
#include "recordsfile.h"

#include <windows.h>
#endif

using namespace std::chrono_literals;

namespace {

// The test data folder is fixed when the test is compiled. Expectations reuse the path returned
// here as it stands, because the commands print a file's name just as it was given to them.
QString data(const QString &file)
{
    return QStringLiteral(TEST_DATA_DIR "/") + file;
}

QStringList linesOf(const QByteArray &text)
{
    // Splitting "a\nb\n" gives three parts, the last of them empty, and that one is removed below
    // so that two lines remain. Only one empty part goes: a superfluous blank line at the end of
    // an output stays in the list and fails a comparison. Empty output gives an empty list.
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The scripted unit, its line lent to the command line, which runs on the unit's clock:
// a whole exchange with its pauses runs in no time and the times in a trace are exact.
struct LentUnit : UnitOnClock {
    LentUnit()
    {
        // A wait that turns without letting time pass would hang the test: it fails, and
        // termination ends the wait.
        clock.onSpin = [] {
            // qFail records the failure but does not leave the wait that is turning; the request
            // for termination that follows is what gets the test out of it.
            QTest::qFail("a wait kept turning without sleeping", __FILE__, __LINE__);
            devices::requestTermination();
        };
    }
    // The request for termination belongs to the process and not to this unit. Left standing, it
    // would also end the waits of the tests that run after this one.
    ~LentUnit() { devices::clearTermination(); }

    // The environment refers back to this object through the clock's address and the captured
    // pointer, so the unit must outlive each run made with it.
    cli::Environment environment()
    {
        cli::Environment env;
        env.clock = &clock;
        // Each opening of the line gets a new wrapper around the same device. The device stays
        // with the unit, which is why a test can still read what was written and how RTS was set
        // after the command has returned.
        env.line = [this] { return std::make_unique<BorrowedDevice>(device); };
        return env;
    }

    // The environment is made anew for each run, but the unit, its clock and the device's records
    // carry on. A test that runs twice on one unit must therefore check what was written before
    // the second run, or allow for both.
    CliRun run(const QStringList &arguments) { return runCli(arguments, environment()); }
};

// The command line with the system's ports and the simulated units, all on `clock`.
cli::Environment onClock(ManualClock &clock)
{
    // No line is set here, so the command line finds the port by its name itself, as it does
    // outside a test. Only the clock's address is stored, so the clock must outlive the
    // environment.
    cli::Environment env;
    env.clock = &clock;
    return env;
}

// The power prompt names the port, for whoever tends several stations at once.
const QString Prompt = QStringLiteral("unit: switch the unit off, then on again\n");

// The lines after the result block's first blank line: the differences of verify.
QStringList differenceLines(const QByteArray &out)
{
    // The result block ends at the first empty line. Without such a line there are no differences
    // and the list is empty; the -1 must be caught, since mid(0) would otherwise return the whole
    // result block as differences.
    const QStringList lines = linesOf(out);
    const qsizetype blank = lines.indexOf(QString());
    return blank < 0 ? QStringList {} : lines.mid(blank + 1);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and finds a _data function by
// its name, so a table may stand anywhere among the slots. Each row of a table is a separate run
// of its test function.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void showDefaultBlock();
    void fieldChanged_data();
    void fieldChanged();
    void showManyFiles();
    void jsonNames_data();
    void jsonNames();
    void setupFilesInJson_data();
    void setupFilesInJson();
    void setupInJsonRefused();
    void readSavesJson();
    void diffSameSetups();

    void exitCodes_data();
    void exitCodes();
    void repeatedOption_data();
    void repeatedOption();
    void help_data();
    void help();
    void helpFitsTheTerminal();
    void completionFromTheTable_data();
    void helpNamesTheSystemsOwnThings_data();
    void helpNamesTheSystemsOwnThings();
    void completionFromTheTable();
    void manPageCoversTheTable();

    void read_data();
    void read();
    void readFileNotSaved();
    void program_data();
    void program();
    void verify_data();
    void verify();
    void wrongKind_data();
    void wrongKind();
    void unitTimesOut_data();
    void unitTimesOut();
    void lineFails_data();
    void lineFails();
    void traceOfOneExchange();
    void traceThatCannotBeWritten();
    void traceIsCapped();

    void simulatedUnit();
    void simulatedKinds_data();
    void simulatedKinds();
#ifdef Q_OS_WIN
    void fleetSpreadsheetHeldOpen();
#endif

private:
    // Made once for the whole class and removed with it. missing.eep and the folder "no folder"
    // must never be created in it, as several rows depend on their absence. Files with a
    // one-letter name must not be left here either: repeatedOption takes them as a sign that a
    // refused command wrote something.
    QTemporaryDir m_dir;
};

void TestCli::initTestCase()
{
    // When this fails, Qt Test runs none of the other tests, so they may all take the folder for
    // granted.
    QVERIFY(m_dir.isValid());
}

// ---- show and diff --------------------------------------------------------------

void TestCli::showDefaultBlock()
{
    const QString file = data(QStringLiteral("default.eep"));
    const CliRun run = runCli({ QStringLiteral("show"), file });
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray());
    // The whole output is compared, so a new, missing or reordered line fails here. The other
    // tests of show look for single lines only and leave the order to this one.
    QCOMPARE(linesOf(run.out),
        QStringList({
            QStringLiteral("file: ") + file,
            "ID mode: off",
            "ID: \"   \"",
            "RS232 baud rate: 9600",
            "radio baud rate: 1200",
            "bits per character: 8",
            "parity: N (None)",
            "checksum: on",
            "complement: off",
            "repeater mode: off",
            "handshake: off",
            "character delay: 15 ms",
            "first bytes: 10 20 20 20 fe 02 04 40 0f ff ff ff ff ff ff ff",
        }));
}

void TestCli::fieldChanged_data()
{
    // The texts in the diff column serve twice: as the exact output of diff, and, through the part
    // after the arrow, as the value that show must print for the field. A row's wording must
    // therefore fit both commands.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("head"); // the file's first 9 bytes; the rest are 0xFF
    QTest::addColumn<QStringList>("diff"); // against the window's default block

    // The three ID bytes 4b 37 41 are the ASCII characters of "K7A". Two fields change in this
    // file, so two lines are expected, in the order in which show prints the fields.
    QTest::newRow("ID mode and ID")
        << "cli/id.eep" << QByteArray("104b3741fe0224400f")
        << QStringList { "ID mode: off -> on", "ID: \"   \" -> \"K7A\"" };
    QTest::newRow("RS232 baud rate") << "cli/baud19200.eep" << QByteArray("10202020ff0204400f")
                                     << QStringList { "RS232 baud rate: 9600 -> 19200" };
    QTest::newRow("bits per character") << "cli/sevenbits.eep" << QByteArray("10202020fe0284400f")
                                        << QStringList { "bits per character: 8 -> 7" };
    QTest::newRow("parity even") << "cli/parityeven.eep" << QByteArray("10202020fe0206400f")
                                 << QStringList { "parity: N (None) -> E (Even)" };
    QTest::newRow("parity odd") << "cli/parityodd.eep" << QByteArray("10202020fe0207400f")
                                << QStringList { "parity: N (None) -> O (Odd)" };
    QTest::newRow("checksum") << "cli/nochecksum.eep" << QByteArray("10202020fe0200400f")
                              << QStringList { "checksum: on -> off" };
    QTest::newRow("complement") << "cli/complement.eep" << QByteArray("10202020fe020c400f")
                                << QStringList { "complement: off -> on" };
    QTest::newRow("repeater mode") << "cli/repeater.eep" << QByteArray("10202020fe0214400f")
                                   << QStringList { "repeater mode: off -> on" };
    QTest::newRow("handshake") << "cli/handshake.eep" << QByteArray("10202020fe0244400f")
                               << QStringList { "handshake: off -> on" };
    // The last of the nine bytes holds the delay in milliseconds: c8 is 200, where the default
    // block has 0f, which is 15.
    QTest::newRow("character delay") << "cli/delay200.eep" << QByteArray("10202020fe020440c8")
                                     << QStringList { "character delay: 15 ms -> 200 ms" };
    // Odd blocks.
    QTest::newRow("unknown baud code: no entry")
        << "cli/baudunknown.eep"
        << QByteArray("1020202012020440"
                      "0f")
        << QStringList { "RS232 baud rate: 9600 -> none (code 0x12)" };
    // Byte 7 is 80 here and 40 in the default block, yet only the radio baud rate is listed. A
    // byte that follows from a field already reported gets no line of its own.
    QTest::newRow("radio code 0: no entry, byte 7 follows it")
        << "cli/radio0.eep" << QByteArray("10202020fe0004800f")
        << QStringList { "radio baud rate: 1200 -> none (code 0x00)" };
    QTest::newRow("radio code 1: no entry")
        << "cli/radio1.eep" << QByteArray("10202020fe0104400f")
        << QStringList { "radio baud rate: 1200 -> none (code 0x01)" };
    // The stored bytes are 41 00 42. The text ends before the zero, so the 42 behind it is neither
    // shown as part of the ID nor reported as a differing byte.
    QTest::newRow("zero byte in the ID: the ID ends there")
        << "cli/idzero.eep" << QByteArray("10410042fe0224400f")
        << QStringList { "ID mode: off -> on", "ID: \"   \" -> \"A\"" };
    // The byte 1b would otherwise reach the terminal as the start of a control sequence. It is
    // printed as the four characters \x1b, while the printable "[2" after it stays as it is.
    QTest::newRow("control characters in the ID are escaped")
        << "cli/idcontrol.eep" << QByteArray("101b5b32fe0224400f")
        << QStringList { "ID mode: off -> on", "ID: \"   \" -> \"\\x1b[2\"" };
    // Show prints the same parity for 04 and 05, so no field can express this difference. Diff
    // must fall back to a line about the byte, or the two files would seem equal.
    QTest::newRow("parity bits 1: the window shows none, the byte differs")
        << "cli/parity1.eep" << QByteArray("10202020fe0205400f")
        << QStringList { "byte 6: 04 -> 05" };
    QTest::newRow("character delay 0 shows as 1")
        << "cli/delay0.eep" << QByteArray("10202020fe02044000")
        << QStringList { "character delay: 15 ms -> 1 ms" };
    // This file differs in nearly every way at once. The bytes after the setup run from 9 to 127,
    // which makes 128 - 9 = 119 of them, and diff folds such a run into one line with a count. Its
    // lead byte also makes this the row with a warning.
    QTest::newRow("odd lead byte, Latin-1 ID, zeros after the setup")
        << "oddlead.eep"
        << QByteArray("00e6f8e577071100"
                      "00")
        << QStringList { "ID: \"   \" -> \"æøå\"", "RS232 baud rate: 9600 -> none (code 0x77)",
               "radio baud rate: 1200 -> none (code 0x07)", "checksum: on -> off",
               "repeater mode: off -> on", "character delay: 15 ms -> 1 ms", "byte 0: 10 -> 00",
               "bytes 9-127: ff*119 -> 00*119" };
}

// Takes one file through five runs: diff in both directions, show, and the JSON forms of show and
// diff. All must agree with the row, so a change to one form of output that the others do not
// follow is noticed here.
void TestCli::fieldChanged()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, head);
    QFETCH(QStringList, diff);
    const QString path = data(file);
    const QByteArray bytes = readBytes(path);
    // Ties the file on disk to the row. Without it a changed data file would show up only as a
    // puzzling difference further down.
    QCOMPARE(bytes.left(9).toHex(), head);

    const QString defaultBlock = data(QStringLiteral("default.eep"));
    // A file that does not lead with 0x10 is read all the same, with a warning.
    const QByteArray warning = bytes.startsWith('\x10')
        ? QByteArray()
        : (path
            + QStringLiteral(": warning: the lead byte is 0x%1, not 0x10: this may not be "
                             "a setup file\n")
                  .arg(QString::fromLatin1(bytes.left(1).toHex())))
              .toUtf8();
    // Exit code 1 stands for differences and not for an error, so standard error holds nothing but
    // the warning, and for most rows nothing at all.
    const CliRun differs = runCli({ QStringLiteral("diff"), defaultBlock, path });
    QCOMPARE(differs.code, 1);
    QCOMPARE(differs.err, warning);
    QCOMPARE(linesOf(differs.out), diff);
    // With the files swapped, the old and new values change places in each line. Only the number
    // of lines is compared, since the same differences must be found from either side.
    const CliRun back = runCli({ QStringLiteral("diff"), path, defaultBlock });
    QCOMPARE(back.code, 1);
    QCOMPARE(linesOf(back.out).size(), diff.size());

    // show gives the new value of each field that differs.
    const CliRun shown = runCli({ QStringLiteral("show"), path });
    QCOMPARE(shown.code, 0);
    QCOMPARE(shown.err, warning);
    const QStringList lines = linesOf(shown.out);
    for (const QString &difference : diff) {
        // Show has no line for a single byte. What such a row changes among the first 16 bytes is
        // covered by the check of the "first bytes" line after the loop.
        if (difference.startsWith(QLatin1String("byte")))
            continue;
        // From "RS232 baud rate: 9600 -> 19200" this takes "RS232 baud rate" before the first
        // colon and "19200" after the arrow, and so looks for the line "RS232 baud rate: 19200" in
        // the output of show.
        const QString field = difference.section(QLatin1String(": "), 0, 0);
        const QString value = difference.section(QLatin1String(" -> "), 1);
        QVERIFY2(lines.contains(field + QStringLiteral(": ") + value), qPrintable(field));
    }
    QCOMPARE(lines.constLast(),
        QStringLiteral("first bytes: ") + QString::fromLatin1(bytes.left(16).toHex(' ')));

    // --json reads back to the same fields and the whole block.
    const CliRun json = runCli({ QStringLiteral("show"), QStringLiteral("--json"), path });
    QCOMPARE(json.code, 0);
    // One line feed in all means that the object stands on a single line, so that a script can
    // read one object a line when several files are shown.
    QCOMPARE(json.out.count('\n'), 1);
    QJsonParseError error {};
    const QJsonObject object = QJsonDocument::fromJson(json.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value(QLatin1String("format")), QJsonValue(1));
    QCOMPARE(object.value(QLatin1String("file")).toString(), path);
    // Here the whole file is given in hexadecimal, unlike the text form, which stops after 16
    // bytes.
    QCOMPARE(object.value(QLatin1String("bytes")).toString().toLatin1(), bytes.toHex());
    QCOMPARE(object.value(QLatin1String("warnings")).toArray().size(), warning.isEmpty() ? 0 : 1);
    // Eleven setup fields and the four keys format, file, bytes and warnings make 15. The count
    // catches a key that was added without a test, and also proves that the warnings are present
    // when empty: a missing array would pass the check above as one of size 0.
    QCOMPARE(object.keys().size(), 15);

    const CliRun jsonDiff
        = runCli({ QStringLiteral("diff"), QStringLiteral("--json"), defaultBlock, path });
    QCOMPARE(jsonDiff.code, 1);
    const QJsonObject d = QJsonDocument::fromJson(jsonDiff.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(d.value(QLatin1String("format")), QJsonValue(1));
    // The default of true makes a missing key fail. With the usual default of false, an object
    // without "same" would pass as one that reports a difference.
    QCOMPARE(d.value(QLatin1String("same")).toBool(true), false);
    QCOMPARE(d.value(QLatin1String("differences")).toArray().size(), diff.size());
    QCOMPARE(d.value(QLatin1String("warnings")).toArray().size(), warning.isEmpty() ? 0 : 1);
}

// Names beyond ASCII, outside the Basic Multilingual Plane too, as every command's JSON
// gives them: as their UTF-8, each character whole.
void TestCli::jsonNames_data()
{
    // The names are spelt as UTF-8 bytes, so they do not depend on how the compiler reads the
    // source. Characters outside the BMP take two UTF-16 units in a QString; code that treats each
    // unit as a character would break them in half, and two such characters side by side test that
    // the right halves are paired.
    QTest::addColumn<QString>("name");
    QTest::newRow("ASCII") << QStringLiteral("unit-7.eep");
    QTest::newRow("Latin-1") << QString::fromUtf8("enhed-\xc3\xa6\xc3\xb8\xc3\xa5.eep");
    QTest::newRow("CJK in the BMP") << QString::fromUtf8("\xe8\xa3\x85\xe7\xbd\xae.eep");
    QTest::newRow("an emoji outside the BMP") << QString::fromUtf8("unit-\xf0\x9f\x98\x80.eep");
    QTest::newRow("two emoji side by side")
        << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x93\xa1.eep");
    QTest::newRow("a flag of two code points")
        << QString::fromUtf8("\xf0\x9f\x87\xa9\xf0\x9f\x87\xb0.eep");
    QTest::newRow("a letter of the mathematical plane")
        << QString::fromUtf8("\xf0\x9d\x90\x80.eep");
}

void TestCli::jsonNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The temporary folder is the row's own, so the copy meets no file of the same name. The
    // content is the default block in each row, because only the name matters here.
    QVERIFY(QFile::copy(data(QStringLiteral("default.eep")), path));
    const QByteArray quoted = '"' + path.toUtf8() + '"';

    const CliRun shown = runCli({ QStringLiteral("show"), QStringLiteral("--json"), path });
    // Comparing the file with itself gives exit code 0 like the other runs, and puts the name
    // under both "a" and "b". That is why this run appears twice in the list below, once for each
    // key.
    const CliRun diffed = runCli({ QStringLiteral("diff"), QStringLiteral("--json"), path, path });
    LentUnit unit;
    const CliRun programmed = unit.run(
        { QStringLiteral("program"), QStringLiteral("unit"), path, QStringLiteral("--json") });
    const QList<std::pair<CliRun, const char *>> runs { { shown, "file" }, { diffed, "a" },
        { diffed, "b" }, { programmed, "file" } };
    for (const auto &[run, key] : runs) {
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(quoted), run.out.constData());
        QJsonParseError error {};
        const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QLatin1String(key)).toString(), path);
    }
}

// A setup file turned into JSON and back is the same 128 bytes, and every command takes
// the JSON as it takes the file.
void TestCli::setupFilesInJson_data()
{
    // The rows are chosen for values that a conversion by field alone would lose: codes without an
    // entry in a list, a zero byte inside the ID, a delay of 0 that is shown as 1. Each must come
    // back byte for byte.
    QTest::addColumn<QString>("file");
    QTest::newRow("the window's block") << QStringLiteral("default.eep");
    QTest::newRow("another lead byte") << QStringLiteral("oddlead.eep");
    QTest::newRow("200 bytes, of which 128 count") << QStringLiteral("long200.eep");
    QTest::newRow("a parity code of 1") << QStringLiteral("cli/parity1.eep");
    QTest::newRow("a zero byte in the ID") << QStringLiteral("cli/idzero.eep");
    QTest::newRow("a character delay of 0") << QStringLiteral("cli/delay0.eep");
    QTest::newRow("a baud code with no entry") << QStringLiteral("cli/baudunknown.eep");
    QTest::newRow("radio code 0") << QStringLiteral("cli/radio0.eep");
    QTest::newRow("the repeater bit") << QStringLiteral("cli/repeater.eep");
}

// Converts a file to JSON and back, then gives the JSON to show, diff, program and, for one row,
// verify. The original file is the yardstick each time, so the test needs no expected values of
// its own.
void TestCli::setupFilesInJson()
{
    QFETCH(QString, file);
    const QString original = data(file);
    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("setup.json"));
    const QString back = dir.filePath(QStringLiteral("back.eep"));

    const CliRun toJson = runCli({ QStringLiteral("convert"), original, json });
    QCOMPARE(toJson.code, 0);
    QCOMPARE(toJson.out + toJson.err, QByteArray());
    // Fixes the indentation and the order of the first two keys, which a parser would not notice
    // but which people reading or comparing such files do.
    QVERIFY(readBytes(json).startsWith("{\n  \"format\": 1,\n  \"idMode\": "));
    QCOMPARE(runCli({ QStringLiteral("convert"), json, back }).code, 0);
    // Only the first 128 bytes belong to a setup. For the file of 200 bytes the last 72 are
    // dropped by the conversion, so the original is cut before the comparison; for a file of 128
    // bytes the cut changes nothing.
    QCOMPARE(readBytes(back).toHex(), readBytes(original).left(128).toHex());

    // The first line names the file and so must differ between the two runs. Everything from the
    // first line feed on has to be the same.
    const auto withoutFileLine = [](QByteArray text) { return text.mid(text.indexOf('\n')); };
    QCOMPARE(withoutFileLine(runCli({ QStringLiteral("show"), json }).out),
        withoutFileLine(runCli({ QStringLiteral("show"), original }).out));
    const CliRun same = runCli({ QStringLiteral("diff"), original, json });
    QCOMPARE(same.code, 0);
    QCOMPARE(same.out, QByteArray());

    // Each call has a unit of its own, so the bytes collected are those of one exchange and can be
    // compared between the two forms of the setup.
    const auto sent = [](const QString &setup) {
        LentUnit unit;
        const CliRun run = unit.run({ QStringLiteral("program"), QStringLiteral("unit"), setup });
        return run.code == 0 ? unit.device.written.toHex() : QByteArray("<failed>");
    };
    QCOMPARE(sent(json), sent(original));
    // The unit must hold the same setup as the file for verify to succeed, and the nine bytes
    // given here are those of the default block. The other rows would need a unit prepared for
    // each.
    if (file == QLatin1String("default.eep")) {
        LentUnit unit;
        unit.setup = QByteArray::fromHex("10202020fe0204400f");
        QCOMPARE(unit.run({ QStringLiteral("verify"), QStringLiteral("unit"), json }).code, 0);
    }
}

// A setup in JSON that is not sure is refused by every command, naming the key, and
// convert leaves its output alone.
void TestCli::setupInJsonRefused()
{
    // Makes a good JSON file, spoils one value, and gives the result to each command that reads a
    // setup. All of them must stop with exit code 3 and the same words, so the message has to come
    // from a check that they share or keep alike.
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.json"));
    QCOMPARE(
        runCli({ QStringLiteral("convert"), data(QStringLiteral("default.eep")), good }).code, 0);
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    // Starting from a converted file keeps everything valid except the parity, so that the refusal
    // can only be about that key. The replacement relies on the word "none" in quotes, which is
    // how JSON gives the parity of the default block.
    QVERIFY(writeBytes(bad, readBytes(good).replace("\"none\"", "\"mark\"")));
    const QByteArray said
        = bad.toUtf8() + ": \"parity\" is \"mark\", not \"none\", \"even\" or \"odd\"\n";

    // The name does not exist before the run. That it is still missing afterwards shows that the
    // input is checked before the output is created.
    const QString out = dir.filePath(QStringLiteral("out.eep"));
    const CliRun convert = runCli({ QStringLiteral("convert"), bad, out });
    QCOMPARE(convert.code, 3);
    QCOMPARE(convert.err, said);
    QVERIFY(!QFile::exists(out));
    // Diff gets the good file first and the bad one second, so the message must name the file at
    // fault and not simply the first argument.
    for (const QStringList &arguments : { QStringList { QStringLiteral("show"), bad },
             QStringList { QStringLiteral("diff"), good, bad } }) {
        const CliRun run = runCli(arguments);
        QCOMPARE(run.code, 3);
        QCOMPARE(run.err, said);
    }
    for (const char *command : { "program", "verify" }) {
        LentUnit unit;
        const CliRun run = unit.run({ QLatin1String(command), QStringLiteral("unit"), bad });
        QCOMPARE(run.code, 3);
        QCOMPARE(run.err, said);
        // Refused before the unit is asked for.
        QCOMPARE(unit.device.written, QByteArray());
    }
    // Standard output has no name to tell its form by.
    QCOMPARE(runCli({ QStringLiteral("convert"), good, QStringLiteral("-") }).code, 2);
}

// read -o saves in the form the name asks for.
void TestCli::readSavesJson()
{
    QTemporaryDir dir;
    // Each read has a fresh unit with the same setup, so the two files saved differ in form alone.
    // The suffix of the name decides the form: .json gives JSON and .eep the plain block.
    const auto readInto = [](const QString &file) {
        LentUnit unit;
        return unit
            .run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), file })
            .code;
    };
    const QString json = dir.filePath(QStringLiteral("read.json"));
    const QString eep = dir.filePath(QStringLiteral("read.eep"));
    QCOMPARE(readInto(json), 0);
    QCOMPARE(readInto(eep), 0);
    QVERIFY(readBytes(json).startsWith("{\n  \"format\": 1,"));
    // Diff reads both forms, so exit code 0 here means that the two files hold the same setup
    // although their bytes are quite different.
    QCOMPARE(runCli({ QStringLiteral("diff"), json, eep }).code, 0);
}

void TestCli::showManyFiles()
{
    // Typed values in JSON, one object a line, in the order given.
    const QString a = data(QStringLiteral("cli/id.eep"));
    const QString b = data(QStringLiteral("cli/radio0.eep"));
    const CliRun json = runCli({ QStringLiteral("show"), QStringLiteral("--json"), a, b });
    QCOMPARE(json.code, 0);
    // Trimming takes off the last line feed, so that the split gives exactly one part for each
    // object and no empty one at the end.
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
    // The values are compared with their JSON type: a baud rate given as the string "9600", or a
    // switch given as "on", would fail although it reads the same.
    const QJsonObject first = QJsonDocument::fromJson(objects[0]).object();
    QCOMPARE(first.value(QLatin1String("idMode")), QJsonValue(true));
    QCOMPARE(first.value(QLatin1String("id")), QJsonValue(QStringLiteral("K7A")));
    QCOMPARE(first.value(QLatin1String("rs232BaudRate")), QJsonValue(9600));
    QCOMPARE(first.value(QLatin1String("radioBaudRate")), QJsonValue(1200));
    QCOMPARE(first.value(QLatin1String("bitsPerCharacter")), QJsonValue(8));
    QCOMPARE(first.value(QLatin1String("parity")), QJsonValue(QStringLiteral("none")));
    QCOMPARE(first.value(QLatin1String("checksum")), QJsonValue(true));
    QCOMPARE(first.value(QLatin1String("complement")), QJsonValue(false));
    QCOMPARE(first.value(QLatin1String("repeaterMode")), QJsonValue(false));
    QCOMPARE(first.value(QLatin1String("handshake")), QJsonValue(false));
    QCOMPARE(first.value(QLatin1String("characterDelay")), QJsonValue(15));
    const QJsonObject second = QJsonDocument::fromJson(objects[1]).object();
    QCOMPARE(second.value(QLatin1String("file")).toString(), b);
    // The text shows the code that the list has no entry for; so does JSON.
    QCOMPARE(second.value(QLatin1String("radioBaudRate")),
        QJsonValue(QJsonObject { { QStringLiteral("code"), 0 } }));

    // A file that cannot be read is reported in its place; the others are shown.
    const QString missing = m_dir.filePath(QStringLiteral("missing.eep"));
    // The missing file stands between the two good ones, so the test shows both that the command
    // goes on after an error and that exit code 3 is kept when a later file succeeds.
    const CliRun text = runCli({ QStringLiteral("show"), a, missing, b });
    QCOMPARE(text.code, 3);
    QCOMPARE(text.err, (missing + QStringLiteral(": File not found\n")).toUtf8());
    const QStringList lines = linesOf(text.out);
    // One blank line separates the two setups that were shown. The file that failed must leave no
    // gap of its own, or there would be two.
    QCOMPARE(lines.count(QStringLiteral("")), 1);
    QCOMPARE(lines.constFirst(), QStringLiteral("file: ") + a);
    QVERIFY(lines.contains(QStringLiteral("file: ") + b));
}

void TestCli::diffSameSetups()
{
    const QString a = data(QStringLiteral("default.eep"));
    const QString copy = m_dir.filePath(QStringLiteral("copy.eep"));
    // A copy under another name is needed: the result must rest on the bytes, and the JSON has to
    // give the two names apart.
    QVERIFY(writeBytes(copy, readBytes(a)));
    const CliRun same = runCli({ QStringLiteral("diff"), a, copy });
    QCOMPARE(same.code, 0);
    QCOMPARE(same.out, QByteArray());
    // The text form prints nothing when the setups are equal, but the JSON form still prints an
    // object, so a script has something to parse in either case.
    const CliRun json = runCli({ QStringLiteral("diff"), QStringLiteral("--json"), a, copy });
    QCOMPARE(json.code, 0);
    const QJsonObject d = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(d.value(QLatin1String("same")), QJsonValue(true));
    QCOMPARE(d.value(QLatin1String("a")).toString(), a);
    QCOMPARE(d.value(QLatin1String("b")).toString(), copy);
    QVERIFY(d.value(QLatin1String("differences")).toArray().isEmpty());
}

// ---- exit codes and errors ------------------------------------------------------

void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // the one line on standard error

    // These paths are put together while the test runs, because the temporary folder has a new
    // name each time. The messages contain them, so the expected errors are built from the same
    // variables.
    const QString dir = m_dir.path();
    const QString missing = dir + QStringLiteral("/missing.eep");
    const QString noFolder = dir + QStringLiteral("/no folder/unit.eep");
    const QString short127 = data(QStringLiteral("short127.eep"));
    const QString empty = data(QStringLiteral("empty.eep"));
    // Under a folder that cannot exist: never a real serial port.
    const QString noPort = dir + QStringLiteral("/no folder/ttyUSB0");

    QTest::newRow("no command") << QStringList {} << 2
                                << "kestrova-setup-cli: no command given; \"kestrova-setup-cli "
                                   "--help\" lists them";
    QTest::newRow("unknown command") << QStringList { "format" } << 2
                                     << "kestrova-setup-cli: unknown command \"format\"; "
                                        "\"kestrova-setup-cli --help\" lists them";
    QTest::newRow("help of an unknown command")
        << QStringList { "help", "format" } << 2
        << "kestrova-setup-cli: unknown command \"format\"; \"kestrova-setup-cli --help\" lists "
           "them";
    QTest::newRow("help of two commands") << QStringList { "help", "read", "diff" } << 2
                                          << "kestrova-setup-cli help: takes one command, not 2";
    // The parser's own message is followed by a second line that points to the help. The expected
    // text holds the line feed between the two; the test adds the last one.
    QTest::newRow("unknown option") << QStringList { "show", "--verbose", missing } << 2
                                    << "kestrova-setup-cli show: Unknown option 'verbose'.\n"
                                       "\"kestrova-setup-cli show --help\" lists its options.";
    QTest::newRow("option without its value")
        << QStringList { "read", "simulated", "--timeout" } << 2
        << "kestrova-setup-cli read: Missing value after '--timeout'.\n"
           "\"kestrova-setup-cli read --help\" lists its options.";
    // The name is read as a bundle of short options, one for each letter. The h is missing from
    // the list of unknown ones because -h is known: it asks for help. The unknown letters still
    // win, so the command ends with exit code 2 and not with the help text.
    QTest::newRow("file name that begins with a dash")
        << QStringList { "show", "-dash.eep" } << 2
        << "kestrova-setup-cli show: Unknown options: d, a, s, ., e, e, p.\n"
           "To name a file that begins with \"-\", write \"./-dash.eep\", or put \"--\" "
           "before it.";
    QTest::newRow("empty port") << QStringList { "read", "" } << 2
                                << "kestrova-setup-cli read: PORT is empty";
    QTest::newRow("simulated unit beyond the eighth")
        << QStringList { "program", "simulated:9", data("default.eep") } << 2
        << "kestrova-setup-cli program: simulated:9: simulated units are numbered 1 to 8, not "
           "\"9\"";
    QTest::newRow("simulated unit of no kind")
        << QStringList { "read", "simulated:2,kind=vhf" } << 2
        << "kestrova-setup-cli read: simulated:2,kind=vhf: kind is comli, modbus or hf, not "
           "\"vhf\"";
    QTest::newRow("empty output") << QStringList { "read", "simulated", "-o", "" } << 2
                                  << "kestrova-setup-cli read: --output needs a file name";
    QTest::newRow("empty trace") << QStringList { "read", "simulated", "--trace", "" } << 2
                                 << "kestrova-setup-cli read: --trace needs a file name";
    // A name of 300 characters is cut to its first 200, followed by its full length, so that a
    // wrong argument cannot flood the terminal.
    QTest::newRow("unknown command shortened")
        << QStringList { QString(300, QLatin1Char('x')) } << 2
        << "kestrova-setup-cli: unknown command \"" + QString(200, QLatin1Char('x'))
            + "... (300 characters)\"; \"kestrova-setup-cli --help\" lists them";
    QTest::newRow("diff of one file")
        << QStringList { "diff", missing } << 2 << "usage: kestrova-setup-cli diff [options] A B";
    QTest::newRow("read without a port")
        << QStringList { "read" } << 2 << "usage: kestrova-setup-cli read [options] PORT [-o FILE]";
    QTest::newRow("program without a file") << QStringList { "program", "simulated" } << 2
                                            << "usage: kestrova-setup-cli program [options] "
                                               "PORT FILE";
    QTest::newRow("unknown kind") << QStringList { "read", "simulated", "--kind",
        "vhf" } << 2 << "kestrova-setup-cli read: --kind is comli, modbus or hf, not \"vhf\"";
    // A value that begins with a dash must be taken as the value of --timeout and then refused for
    // its range. Were it read as an option, the message would speak of an unknown option instead.
    QTest::newRow("negative timeout")
        << QStringList { "verify", "simulated", missing, "--timeout", "-1" } << 2
        << "kestrova-setup-cli verify: --timeout is a number of seconds from 0 (wait for ever) "
           "to 1000000000, not \"-1\"";
    // 1e999 is beyond the largest finite double. It must be refused like any other value out of
    // range and not end up as an endless wait.
    QTest::newRow("timeout that is no number")
        << QStringList { "read", "simulated", "--timeout", "1e999" } << 2
        << "kestrova-setup-cli read: --timeout is a number of seconds from 0 (wait for ever) "
           "to 1000000000, not \"1e999\"";
    // The next two rows keep two causes apart: a missing file in a folder that exists is "File not
    // found", while a folder that is missing gives "Invalid filename".
    QTest::newRow("show: missing file")
        << QStringList { "show", missing } << 3 << missing + ": File not found";
    QTest::newRow("show: missing folder")
        << QStringList { "show", noFolder } << 3 << noFolder + ": Invalid filename";
    // One byte short of the 128 that a setup needs, so the limit itself is tested and not just a
    // file that is far too small.
    QTest::newRow("show: 127 bytes")
        << QStringList { "show", short127 } << 3 << short127 + ": Read beyond end of file";
    QTest::newRow("diff: empty file") << QStringList { "diff", empty, data("default.eep") } << 3
                                      << empty + ": Read beyond end of file";
    // The file is read before the port is touched: no unit is switched off for nothing.
    QTest::newRow("program: missing file, port never opened")
        << QStringList { "program", noPort, missing } << 3 << missing + ": File not found";
    // The port does not exist either. Had it been opened first, the exit code would be 4, so the 3
    // proves the order of the checks.
    QTest::newRow("verify: short file") << QStringList { "verify", noPort, short127 } << 3
                                        << short127 + ": Read beyond end of file";
    QTest::newRow("trace that cannot be written") << QStringList { "read", noPort, "--trace",
        noFolder } << 3 << noFolder + QStringLiteral(": Invalid filename");
    // Checked before the unit is asked for: no power cycle for a file that cannot be saved.
    QTest::newRow("read: output in a missing folder") << QStringList { "read", noPort, "-o",
        noFolder } << 3 << noFolder + QStringLiteral(": Invalid filename");
    const QString readOnly = dir + QStringLiteral("/read-only.eep");
    // Opening for writing, on the next line, creates the file. A copy left over from an earlier
    // pass would have no write permission and could not be opened again, so it goes first.
    QFile::remove(readOnly);
    QVERIFY(QFile(readOnly).open(QIODevice::WriteOnly));
    // The permissions are taken away only after the file exists; the temporary QFile above has
    // closed it by then. The file stays empty, which does not matter, as the commands must refuse
    // it before they write.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));
    QTest::newRow("read: output without write bits") << QStringList { "read", noPort, "-o",
        readOnly } << 3 << readOnly + QStringLiteral(": File access denied");
    // The trace follows the rules of a saved file: root would overwrite it otherwise.
    QTest::newRow("trace without write bits")
        << QStringList { "verify", noPort, data("default.eep"), "--trace", readOnly } << 3
        << readOnly + QStringLiteral(": File access denied");
    // The system's own number: no such file on Linux, no such path on Windows, whose
    // answer names the missing folder.
#ifdef Q_OS_WIN
    const QString missingPortCode = QStringLiteral("3");
#else
    // This is the value of ENOENT. It is part of the expected message, which is why it has to be
    // chosen for each system.
    const QString missingPortCode = QStringLiteral("2");
#endif
    QTest::newRow("port that does not exist")
        << QStringList { "read", noPort } << 4
        << noPort + ": Error accessing specified device (Error: " + missingPortCode + ")\n" + noPort
            + " is not there. Is the adapter plugged in? \"kestrova-setup-cli ports\" lists "
              "the ports there are.";
}

// The commands run here in the default environment, with the system's clock and ports. The rows
// must therefore fail before an exchange begins, or a test would wait for a unit in real time.
void TestCli::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, error);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, code);
    QCOMPARE(run.err, (error + QLatin1Char('\n')).toUtf8());
    // A refused command leaves standard output empty, so a script that pipes it onwards does not
    // take an error message for a result.
    QCOMPARE(run.out, QByteArray());
}

void TestCli::repeatedOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // the one line on standard error

    const QString dir = m_dir.path();
    const QString file = data(QStringLiteral("default.eep"));
    // The file is named in several rows but never created. The test checks afterwards that it is
    // still missing, because a fleet run must not begin its records before its options are
    // accepted.
    const QString records = dir + QStringLiteral("/records.csv");
    // Under a folder that cannot exist: never a real serial port.
    const QString noPort = dir + QStringLiteral("/no folder/ttyUSB0");

    // The last value would win without a word: the first file would stay as it was.
    QTest::newRow("read: --output twice")
        << QStringList { "read", noPort, "-o", dir + "/a.eep", "--output", dir + "/b.eep" }
        << "kestrova-setup-cli read: --output takes one FILE, but is given 2 times";
    // Three uses make sure that the message counts them and does not just say "2" for any
    // repetition.
    QTest::newRow("read: --trace three times") << QStringList { "read", noPort, "--trace",
        dir + "/a.txt", "--trace", dir + "/b.txt", "--trace",
        dir + "/c.txt" } << "kestrova-setup-cli read: --trace takes one FILE, but is given 3 times";
    QTest::newRow("program: --kind twice")
        << QStringList { "program", noPort, file, "--kind", "modbus", "--kind", "hf" }
        << "kestrova-setup-cli program: --kind takes one KIND, but is given 2 times";
    // Both values are valid, so the refusal can only come from the repetition. The message names
    // the value by the word that the help uses for it, SECONDS here.
    QTest::newRow("verify: --timeout twice")
        << QStringList { "verify", noPort, file, "--timeout", "0", "--timeout", "5" }
        << "kestrova-setup-cli verify: --timeout takes one SECONDS, but is given 2 times";
    QTest::newRow("fleet: --record twice")
        << QStringList { "fleet", file, "--port", "simulated:1", "--ids", "001-004", "--record",
               dir + "/a.csv", "--record", dir + "/b.csv" }
        << "kestrova-setup-cli fleet: --record takes one RECORDS, but is given 2 times";
    QTest::newRow("fleet: --ids twice") << QStringList { "fleet", file, "--port", "simulated:1",
        "--ids", "001-001", "--ids", "005-005", "--record",
        records } << "kestrova-setup-cli fleet: --ids takes one FIRST-LAST, but is given 2 times";
    QTest::newRow("fleet: --count twice") << QStringList { "fleet", file, "--port", "simulated:1",
        "--ids", "001-004", "--count", "1", "--count", "2", "--record",
        records } << "kestrova-setup-cli fleet: --count takes one N, but is given 2 times";
    // The ports and the IDs to release may be given many times: the command goes on to
    // its next check, and every value given is read.
    QTest::newRow("fleet: --port many times") << QStringList {
        "fleet", file, "--port", "simulated:1", "--port", "simulated:2", "--ids", "001-004"
    } << "kestrova-setup-cli fleet: give the records' file with --record RECORDS";
    // The first value has four characters and is wrong, the second is right. If only the last one
    // were read, this command would get past the check, so the error about "0001" shows that the
    // earlier value was read too.
    QTest::newRow("fleet: --release many times, the first value read too")
        << QStringList { "fleet", file, "--port", "simulated:1", "--record", records, "--release",
               "0001", "--release", "002" }
        << "kestrova-setup-cli fleet: --release: \"0001\" is longer than the 3 characters of "
           "the unit ID";
}

void TestCli::repeatedOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.err, (error + QLatin1Char('\n')).toUtf8());
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QByteArray());
    // Nothing was written for either value.
    QVERIFY(QDir(m_dir.path())
                .entryList(
                    { QStringLiteral("?.eep"), QStringLiteral("?.csv"), QStringLiteral("?.txt") })
                .isEmpty());
    // The pattern above covers only names of one character, such as a.eep or b.csv; the records
    // file has a longer name and needs its own check.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("records.csv"))));
}

void TestCli::help_data()
{
    // The word help, the option --help and its short form -h must all lead to the same text, for
    // the program as a whole and for a single command.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("--help") << QStringList { "--help" }
                            << "Usage: kestrova-setup-cli COMMAND [options] [arguments]";
    QTest::newRow("read --help") << QStringList { "read", "--help" }
                                 << "Usage: kestrova-setup-cli read [options] PORT [-o FILE]";
    QTest::newRow("diff -h") << QStringList { "diff", "-h" }
                             << "Usage: kestrova-setup-cli diff [options] A B";
    QTest::newRow("help") << QStringList { "help" }
                          << "Usage: kestrova-setup-cli COMMAND [options] [arguments]";
    QTest::newRow("help read") << QStringList { "help", "read" }
                               << "Usage: kestrova-setup-cli read [options] PORT [-o FILE]";
}

void TestCli::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray());
    const QStringList lines = linesOf(run.out);
    QCOMPARE(lines.constFirst(), usage);
    // Every exit code is listed wherever help is given.
    for (const char *line :
        { "  0    success", "  1    differences (diff, verify; fleet: a unit differed)",
            "  2    usage error", "  3    file error, or standard output could not be written",
            "  4    port or line error", "  5    wrong kind of unit",
            "  6    timed out waiting for the unit",
            "  7    the trace could not be written (only when nothing else failed)",
            "  129  hung up (SIGHUP)", "  130  interrupted (Ctrl+C)",
            "  143  terminated (SIGTERM)" })
        QVERIFY2(lines.contains(QLatin1String(line)), line);

    // Only the name in front is compared, as the version after it changes with each release.
    const CliRun version = runCli({ QStringLiteral("--version") });
    QCOMPARE(version.code, 0);
    QVERIFY(version.out.startsWith("kestrova-setup-cli "));
}

// Help for every command and the general help: no line wider than a terminal of 80
// columns, and every text of the table in it word for word, so no word was cut.
void TestCli::helpFitsTheTerminal()
{
    // Joins all white space, line feeds included, into single blanks. The help's wrapped lines and
    // the table's unwrapped texts then become comparable lists of words.
    const auto wordsOf = [](const QString &text) {
        return text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    // Looks for the text as an unbroken run of words in the help. A word that wrapping had cut in
    // two would count as two words and match nowhere, and so would a text with something printed
    // in its middle.
    const auto holds = [&](const QStringList &help, const char *text) {
        const QStringList words = wordsOf(QString::fromUtf8(text));
        for (qsizetype at = 0; at + words.size() <= help.size(); ++at) {
            if (help.mid(at, words.size()) == words)
                return true;
        }
        return false;
    };
    // The list starts with one empty entry, which stands for the general help; the loop below adds
    // an entry for each command in the table. A new command is therefore covered without a change
    // here.
    QList<QStringList> runs { {} };
    for (const cli::CommandSpec &command : cli::commandTable())
        runs.append({ QLatin1String(command.name) });
    for (const QStringList &arguments : std::as_const(runs)) {
        const CliRun run = runCli(arguments + QStringList { QStringLiteral("--help") });
        QCOMPARE(run.code, 0);
        for (const QString &line : linesOf(run.out))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        const QStringList help = wordsOf(QString::fromUtf8(run.out));
        for (const cli::CommandSpec &command : cli::commandTable()) {
            // The general help lists each command with its summary only. Descriptions, options and
            // arguments are looked for in the command's own help, further down.
            if (arguments.isEmpty()) {
                QVERIFY2(holds(help, command.summary), command.summary);
                continue;
            }
            // The inner loop goes over the whole table, so the commands that this help is not
            // about must be passed over.
            if (arguments.constFirst() != QLatin1String(command.name))
                continue;
            QVERIFY2(holds(help, command.description), command.name);
            for (const cli::OptionSpec &option : command.options)
                QVERIFY2(holds(help, option.help), option.longName);
            for (const cli::ArgumentSpec &argument : command.arguments)
                QVERIFY2(holds(help, argument.help), argument.name);
            // Notes are optional and the pointer is null for a command without them.
            if (command.notes)
                QVERIFY2(holds(help, command.notes), command.name);
        }
    }
}

void TestCli::completionFromTheTable_data()
{
    // The last column is made from the command table at the time of the test, and the first names
    // the packaged file it must equal. The file names follow each shell's custom: an underscore in
    // front for zsh, the suffix .fish for fish.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("made");

    QTest::newRow("bash") << "kestrova-setup-cli"
                          << "--bash-completion" << cli::bashCompletion();
    QTest::newRow("zsh") << "_kestrova-setup-cli"
                         << "--zsh-completion" << cli::zshCompletion();
    QTest::newRow("fish") << "kestrova-setup-cli.fish"
                          << "--fish-completion" << cli::fishCompletion();
}

void TestCli::helpNamesTheSystemsOwnThings_data()
{
    // Each row holds words that must appear and words that belong to the other system and must
    // not. The second part matters as much: help that lists both systems' names would pass the
    // first check alone.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("never");
#ifdef Q_OS_WIN
    // Adapters are COM7 or COM12 there, libpq's password file is in the profile, and
    // `ports` opens each port for a moment.
    QTest::newRow("read's PORT") << QStringList { "read", "--help" }
                                 << "COM1 to COM4 or any other, such as COM7 or COM12"
                                 << "/dev/";
    QTest::newRow("the register's password")
        << QStringList { "program", "--help" } << R"(%APPDATA%\postgresql\pgpass.conf)"
        << "~/.pgpass";
    QTest::newRow("how ports judges") << QStringList { "ports", "--help" } << "opening for a moment"
                                      << "No device is opened";
#else
    QTest::newRow("read's PORT") << QStringList { "read", "--help" }
                                 << "a serial device such as /dev/ttyUSB0"
                                 << "COM7";
    QTest::newRow("the register's password") << QStringList { "program", "--help" } << "~/.pgpass"
                                             << "APPDATA";
    QTest::newRow("how ports judges") << QStringList { "ports", "--help" } << "No device is opened"
                                      << "opening for a moment";
#endif
}

void TestCli::helpNamesTheSystemsOwnThings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, words);
    QFETCH(QString, never);
    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, 0);
    // Wrapped help may break a line anywhere between words.
    const QString help = QString::fromUtf8(run.out).simplified();
    QVERIFY2(help.contains(words), qPrintable(help));
    QVERIFY2(!help.contains(never), qPrintable(help));
}

// Checks in two steps: the packaged script, the generated one and the printed one are the same
// text, and each command and option that the help lists is found in it. The second step would
// notice a generator that leaves something out, which the comparison alone could not.
void TestCli::completionFromTheTable()
{
    QFETCH(QString, file);
    QFETCH(QString, option);
    QFETCH(QByteArray, made);

    // The packaged script is the one the table makes; after a change to the commands,
    // "kestrova-setup-cli --bash-completion > packaging/completions/kestrova-setup-cli",
    // and so for each shell.
    const QByteArray packaged
        = readBytes(QStringLiteral(SOURCE_DIR "/packaging/completions/") + file);
    // An empty file is reported here by itself, before the comparison, so that a wrong path is not
    // mistaken for an outdated script.
    QVERIFY(!packaged.isEmpty());
    QCOMPARE(QString::fromUtf8(packaged), QString::fromUtf8(made));
    const CliRun printed = runCli({ option });
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, packaged);

    // Every command and option that --help lists is named in it. The shells themselves
    // try it in the package's test.
    const QByteArray help = runCli({ QStringLiteral("--help") }).out;
    // A command stands at the start of a line after two blanks. The list of exit codes is indented
    // in the same way, and "0" would match this pattern too, which is why the search below is
    // confined to the part between "Commands:" and the next empty line.
    static const QRegularExpression commandLine(
        QStringLiteral("^  (\\w+)"), QRegularExpression::MultilineOption);
    const QString listing = QString::fromUtf8(help)
                                .section(QLatin1String("Commands:\n"), 1)
                                .section(QLatin1String("\n\n"), 0, 0);
    QStringList commands;
    for (const QRegularExpressionMatch &m : commandLine.globalMatch(listing))
        commands << m.captured(1);
    // Guards the loop below: if the layout of the help changed and the pattern found nothing, the
    // loop would pass without testing a single command.
    QVERIFY(commands.size() >= 6);
    for (const QString &command : std::as_const(commands)) {
        // The scripts write a command's name in different ways: with a closing parenthesis after
        // it, as in a branch of a case statement, or with a blank, as in a list of words. Either
        // form will do.
        QVERIFY2(packaged.contains(" " + command.toUtf8() + ")")
                || packaged.contains(" " + command.toUtf8() + " "),
            qPrintable(command));
        const QString commandHelp
            = QString::fromUtf8(runCli({ command, QStringLiteral("--help") }).out);
        // Skips a short form such as "-o, " when there is one and captures the long name with its
        // dashes, so a line for "-o, --output" gives "--output".
        static const QRegularExpression option(
            QStringLiteral("^  (?:-\\w, )?(--[\\w-]+)"), QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &m : option.globalMatch(commandHelp)) {
            const QByteArray name = m.captured(1).toUtf8();
            // Each alternative is a way in which one of the shells writes an option. Fish takes
            // the name without dashes after -l, so "--output" is looked for as "-l output"
            // followed by a blank.
            QVERIFY2(packaged.contains(" " + name + " ") || packaged.contains(" " + name + "\"")
                    || packaged.contains(name + "=") || packaged.contains(name + "[")
                    || packaged.contains("-l " + name.mid(2) + ' '),
                qPrintable(command + QLatin1Char(' ') + m.captured(1)));
        }
    }
}

void TestCli::manPageCoversTheTable()
{
    // Each command, each of its options and each exit code is in the man page.
    const QString page
        = QString::fromUtf8(readBytes(QStringLiteral(SOURCE_DIR "/docs/man/kestrova-setup-cli.1")))
              .replace(QLatin1String("\\-"), QLatin1String("-"));
    // In the page's roff source a minus is written as a backslash and a dash. They were turned
    // into plain dashes on reading, as otherwise "--output" would not be found in it. A page that
    // could not be read is empty and stops the test here.
    QVERIFY(!page.isEmpty());
    const QString help = QString::fromUtf8(runCli({ QStringLiteral("--help") }).out);
    static const QRegularExpression command(
        QStringLiteral("^  (\\w+) "), QRegularExpression::MultilineOption);
    // Captures the name without its two dashes; they are put back for the search in the page and
    // for the message when it fails.
    static const QRegularExpression option(
        QStringLiteral("^  (?:-\\w, )?--([\\w-]+)"), QRegularExpression::MultilineOption);
    static const QRegularExpression code(
        QStringLiteral("^  (\\d+) +\\S"), QRegularExpression::MultilineOption);
    // The commands are taken from the third block of the general help, counting the blocks between
    // empty lines from 0. Moving that block, or adding one before it, means that this index has to
    // change as well.
    for (const QRegularExpressionMatch &c :
        command.globalMatch(help.section(QLatin1String("\n\n"), 2, 2))) {
        const QString name = c.captured(1);
        QVERIFY2(page.contains(QStringLiteral(".B kestrova-setup-cli ") + name), qPrintable(name));
        const QString commandHelp
            = QString::fromUtf8(runCli({ name, QStringLiteral("--help") }).out);
        for (const QRegularExpressionMatch &o : option.globalMatch(commandHelp))
            QVERIFY2(page.contains(QStringLiteral("--") + o.captured(1)),
                qPrintable(name + QStringLiteral(" --") + o.captured(1)));
    }
    // The code must be alone on its line in the page. The line feed in the search keeps ".B 1"
    // from being found in ".B 129".
    for (const QRegularExpressionMatch &c : code.globalMatch(help))
        QVERIFY2(page.contains(QStringLiteral(".B ") + c.captured(1) + QLatin1Char('\n')),
            qPrintable(c.captured(1)));
}

// ---- exchanges with a unit on a manual clock ------------------------------------

void TestCli::read_data()
{
    // The setup column is what the unit sends, and the saved column what must be in the file after
    // the setup has passed through the window's fields. The differences between the two are the
    // point of each row.
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("setup"); // what the unit answers to 0x31
    QTest::addColumn<QByteArray>("saved"); // the first 9 bytes of the file; then 0xFF
    QTest::addColumn<QString>("delay");

    // Radio code 0 selects nothing in the window's list, so the block built from it
    // keeps the code and has 128 in byte 7 whatever the unit sent there.
    QTest::newRow("2.1: eight setup bytes, the delay kept")
        << QByteArray("Kestrova HF RS232 ver 2.1\n") << QByteArray("10414243f0002e402a")
        << QByteArray("10414243f0002e802a") << "42 ms";
    // The unit sends the lead byte and seven more, so nothing arrives for the ninth. That byte
    // keeps the filling ff of the block, which is shown as a delay of 255 ms.
    QTest::newRow("1.0: seven setup bytes, no delay in the file")
        << QByteArray("Kestrova HF RS232 ver 1.0\r\n") << QByteArray("10414243f0002e40")
        << QByteArray("10414243f0002e80ff") << "255 ms";
    // The radio code is 02 here, which the list has, so byte 7 remains 40. In the rows above, code
    // 00 turned it into 80.
    QTest::newRow("3.0: seven setup bytes")
        << QByteArray("Kestrova HF RS232 ver 3.0\n") << QByteArray("10414243f0022e40")
        << QByteArray("10414243f0022e40ff") << "255 ms";
    // The unit holds 41 00 43. The ID ends at the zero, so the 43 is lost and two blanks, 20 20,
    // take the place of what followed the first character.
    QTest::newRow("zero byte in the ID: the window pads what it shows")
        << QByteArray("Kestrova HF RS232 ver 2.2\n") << QByteArray("10410043fe0224400a")
        << QByteArray("10412020fe0224400a") << "10 ms";
    // Two bytes change on the way: 15 loses the repeater mode and the odd parity code and becomes
    // 04, and the delay 00 becomes 01. The blank within the setup is harmless, as fromHex skips
    // what is not a hexadecimal digit.
    QTest::newRow("parity bits 1, repeater, delay 0, odd lead byte")
        << QByteArray("Kestrova HF RS232 ver 2.0\n") << QByteArray("7758595afc021540 00")
        << QByteArray("7758595afc0204"
                      "4001")
        << "1 ms";
}

// Reads the same unit three times: saving to a file, showing only, and as JSON. What show prints
// for the saved file is the measure for all three, so read and show cannot drift apart.
void TestCli::read()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, saved);
    QFETCH(QString, delay);
    // Replaces two hexadecimal digits, which are one byte. The unit in the last row sends 77 as
    // its lead byte, but the file must begin with 10 all the same.
    saved.replace(0, 2, "10"); // a built block always leads with 16

    LentUnit unit;
    unit.banner = banner;
    unit.setup = QByteArray::fromHex(setup);
    const QString file = m_dir.filePath(QStringLiteral("read.eep"));
    // All rows save under this name. Without the removal, a run that saved nothing could pass with
    // the file of the row before.
    QFile::remove(file);

    const CliRun run
        = unit.run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), file });

    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, Prompt.toUtf8());
    QCOMPARE(unit.device.written, QByteArray("\x31"));
    // RTS is cleared when the exchange starts and set again once the unit is back on. More or
    // fewer changes would mean that the line was handled differently.
    QCOMPARE(unit.device.rtsCalls, QList<bool>({ false, true }));
    QVERIFY(!unit.device.isOpen());
    QCOMPARE(readBytes(file).toHex(), blockBytes(saved).toHex());
    // The result: where, what unit, how long; then what was saved, as show shows that
    // file. The setup is in 0.502 s after the unit came on at 1.4 s.
    const QString head = QStringLiteral("port: unit\nresult: read\nkind: HF RS232\n"
                                        "firmware: \"%1\"\nbanner: \"%2\"\ntime: 1.902 s\n")
                             .arg(QString::fromLatin1(banner.mid(22, 3)),
                                 QString::fromLatin1(banner)
                                     .replace(QLatin1String("\r"), QLatin1String("\\r"))
                                     .replace(QLatin1String("\n"), QLatin1String("\\n")));
    // The output of read is the result block followed by exactly what show prints for the saved
    // file. The time in that block is the 1.4 s until the unit is on, 0.5 s of waiting before the
    // command and 2 ms for the answer: 1.902 s.
    const CliRun shown = runCli({ QStringLiteral("show"), file });
    QCOMPARE(QString::fromUtf8(run.out), head + QString::fromUtf8(shown.out));
    QVERIFY(linesOf(run.out).contains(QStringLiteral("character delay: ") + delay));

    // Without -o the setup is shown, and nothing is saved.
    QFile::remove(file);
    // The unit goes off and on again for this second exchange. Its result block must equal the
    // first one, time included, so the time is counted from the start of each exchange, although
    // the clock has gone on since.
    const CliRun noFile = unit.run({ QStringLiteral("read"), QStringLiteral("unit") });
    QCOMPARE(noFile.code, 0);
    // Without a file there is no "file:" line, so the first line of show's output is cut off
    // before the comparison. The rest must be identical.
    QCOMPARE(QString::fromUtf8(noFile.out),
        head + QString::fromUtf8(shown.out.mid(shown.out.indexOf('\n') + 1)));
    QVERIFY(!QFile::exists(file));

    // The same as one JSON object, the setup as show gives it.
    const CliRun json = unit.run({ QStringLiteral("read"), QStringLiteral("unit"),
        QStringLiteral("--json"), QStringLiteral("-o"), file });
    QCOMPARE(json.code, 0);
    QCOMPARE(json.out.count('\n'), 1);
    QJsonParseError error {};
    const QJsonObject object = QJsonDocument::fromJson(json.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject showed = QJsonDocument::fromJson(
        runCli({ QStringLiteral("show"), QStringLiteral("--json"), file }).out)
                                   .object();
    // The setup inside the result is show's object without the keys that concern the file or the
    // output as a whole. What remains is the fields and the bytes.
    QJsonObject setupShown = showed;
    for (const char *key : { "format", "file", "warnings" })
        setupShown.remove(QLatin1String(key));
    // The two objects are compared as a whole, so a key too many fails as surely as a missing one.
    // The banner is given with its real line ends here, while the text form shows them as \r and
    // \n.
    QCOMPARE(object,
        QJsonObject({
            { "format", 1 },
            { "command", "read" },
            { "port", "unit" },
            { "result", "read" },
            { "error", QJsonValue::Null },
            { "kind", "hf" },
            { "firmware", QString::fromLatin1(banner.mid(22, 3)) },
            { "banner", QString::fromLatin1(banner) },
            { "milliseconds", 1902 },
            { "file", file },
            { "setup", setupShown },
        }));
}

void TestCli::readFileNotSaved()
{
    // A folder that is missing is found before the unit is asked for.
    LentUnit unit;
    const QString file = m_dir.filePath(QStringLiteral("no folder/read.eep"));
    const CliRun run
        = unit.run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), file });
    QCOMPARE(run.code, 3);
    QCOMPARE(run.err, (file + QStringLiteral(": Invalid filename\n")).toUtf8());
    // No change of RTS means that the exchange never began, so nobody was asked to switch a unit
    // off for a file that could not be saved.
    QVERIFY(unit.device.rtsCalls.isEmpty());

    // One that goes after the unit was read: its setup is shown all the same.
    const QString folder = m_dir.filePath(QStringLiteral("going"));
    QVERIFY(QDir().mkpath(folder));
    const QString going = folder + QStringLiteral("/read.eep");
    bool removed = false;
    // Removes the folder at the moment the read command reaches the unit, which is after the early
    // check of the output and before the saving. The new handler takes the place of the unit's
    // own, so it must also send the setup, or the read would run out of time.
    unit.device.onWrite = [&](char) {
        removed = QDir(folder).removeRecursively();
        unit.clock.after(2ms, [&unit] { unit.device.feed(unit.setup); });
    };
    const CliRun late
        = unit.run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), going });
    // If the handler had not run, or the folder could not be removed, the checks that follow would
    // be about a different case.
    QVERIFY(removed);
    QCOMPARE(late.code, 3);
    QCOMPARE(late.err, Prompt.toUtf8() + (going + QStringLiteral(": Invalid filename\n")).toUtf8());
    const QStringList lines = linesOf(late.out);
    QCOMPARE(lines.value(1), QStringLiteral("result: file-error"));
    QCOMPARE(lines.value(6), QStringLiteral("ID mode: on"));
    QCOMPARE(lines.constLast(),
        QStringLiteral("first bytes: 10 41 42 43 f0 00 2e 80 2a ff ff ff ff ff ff ff"));
}

void TestCli::program_data()
{
    // What is sent begins with the command 32, and the setup follows without its lead byte. An
    // expected value therefore looks like the file's first bytes with 10 replaced by 32, apart
    // from what each row is about.
    QTest::addColumn<QString>("file"); // under the test data, or a path of the system's
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("sent"); // empty: not compared
    QTest::addColumn<QString>("lead"); // the lead byte, where it is not 0x10

    const QByteArray v21 = "Kestrova HF RS232 ver 2.1\n";
    const QByteArray v10 = "Kestrova HF RS232 ver 1.0\n";
    QTest::newRow("default block to a 2.1 unit: eight setup bytes")
        << "default.eep" << v21 << QByteArray("32202020fe0204400f") << QString();
    // The same file as in the row above, but this firmware takes seven bytes: the last one, 0f for
    // the delay, is not sent.
    QTest::newRow("default block to a 1.0 unit: seven")
        << "default.eep" << v10 << QByteArray("32202020fe020440") << QString();
    // The file has 41 00 42 for the ID and the unit gets 41 20 20. It is the same padding that
    // read applies, so a unit programmed and read again gives the same ID.
    QTest::newRow("the ID ends at its zero byte and is padded")
        << "cli/idzero.eep" << v21 << QByteArray("32412020fe0224400f") << QString();
    QTest::newRow("parity bits 1 go out as no parity")
        << "cli/parity1.eep" << v21 << QByteArray("32202020fe0204400f") << QString();
    QTest::newRow("radio code 0 is kept, byte 7 follows")
        << "cli/radio0.eep" << v21 << QByteArray("32202020fe0004800f") << QString();
    // The file has 14 in byte 6 and the unit gets 04. Show and diff do report the repeater mode of
    // this file; programming drops it.
    QTest::newRow("the repeater mode is not kept")
        << "cli/repeater.eep" << v21 << QByteArray("32202020fe0204400f") << QString();
    QTest::newRow("a delay of 0 goes out as 1")
        << "cli/delay0.eep" << v21 << QByteArray("32202020fe02044001") << QString();
    // Sent as asked, with the warning that show and diff give, before the exchange.
    QTest::newRow("odd lead byte, Latin-1 ID, unknown codes")
        << "oddlead.eep" << v21 << QByteArray("32e6f8e57707004001") << "00";
    // An endless device must be read for no more than a setup. Its zeros go out as a blank ID,
    // with 80 in byte 7 because the radio code is 0, and with a delay of 1.
    QTest::newRow("a device of zeros")
        << "/dev/zero" << v21 << QByteArray("322020200000008001") << "00";
    // The content changes from run to run, so the bytes sent are not compared. Its first line
    // starts with "Name:", and 4e is the N that the warning must name as the lead byte.
    QTest::newRow("a text file") << "/proc/self/status" << v21 << QByteArray() << "4e";
}

void TestCli::program()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, sent);
    QFETCH(QString, lead);

    LentUnit unit;
    unit.banner = banner;
    // A leading slash marks a path of the system's own. It is used as it stands, while the other
    // names are looked up in the test data.
    const bool systems = file.startsWith(QLatin1Char('/'));
    if (systems && QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("a file of Linux's");
    const QString path = systems ? file : data(file);
    const CliRun run = unit.run({ QStringLiteral("program"), QStringLiteral("unit"), path });

    QCOMPARE(run.code, 0);
    const QString warning = lead.isEmpty()
        ? QString()
        : QStringLiteral("%1: warning: the lead byte is 0x%2, not 0x10: this may not be a setup "
                         "file\n")
              .arg(path, lead);
    // The warning must come before the prompt, so that whoever runs the command can still stop
    // before switching the unit off.
    QCOMPARE(run.err, (warning + Prompt).toUtf8());
    const QStringList lines = linesOf(run.out);
    QCOMPARE(lines.mid(0, 2), QStringList({ "port: unit", "result: programmed" }));
    QCOMPARE(lines.value(6), QStringLiteral("file: ") + path);
    // An empty value means that the row makes no statement about the bytes; comparing it would
    // demand that nothing was sent.
    if (!sent.isEmpty())
        QCOMPARE(unit.device.written.toHex(), sent);
    QVERIFY(!unit.device.isOpen());
}

void TestCli::verify_data()
{
    // Each row gives what the unit holds, and the file is the default block in all of them. The
    // bytes that differ from 10202020fe0204400f are thus the ones under test.
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");

    const QByteArray v21 = "Kestrova HF RS232 ver 2.1\n";
    QTest::newRow("same") << v21 << QByteArray("10202020fe0204400f") << 0 << QStringList {};
    QTest::newRow("the lead byte is never programmed, so never compared")
        << v21 << QByteArray("00202020fe0204400f") << 0 << QStringList {};
    // The file has a delay of 15 ms, but this unit sends none. The field must be left out of the
    // comparison; otherwise such a unit could never be verified.
    QTest::newRow("a seven-byte unit holds no delay")
        << QByteArray("Kestrova HF RS232 ver 1.0\n") << QByteArray("10202020fe020440") << 0
        << QStringList {};
    // The file's value stands before the arrow and the unit's after it. 2a is 42, which gives the
    // second line.
    QTest::newRow("two fields differ")
        << v21 << QByteArray("10202020f00204402a") << 1
        << QStringList { "RS232 baud rate: 9600 -> 1200", "character delay: 15 ms -> 42 ms" };
    QTest::newRow("a byte no field shows")
        << v21 << QByteArray("10202020fe0205400f") << 1 << QStringList { "byte 6: 04 -> 05" };
}

// Runs verify once as text and once as JSON on the same unit. The exit code, the word for the
// result and the number of differences must tell the same story in both.
void TestCli::verify()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, setup);
    QFETCH(int, code);
    QFETCH(QStringList, lines);

    LentUnit unit;
    unit.banner = banner;
    unit.setup = QByteArray::fromHex(setup);
    const CliRun run = unit.run(
        { QStringLiteral("verify"), QStringLiteral("unit"), data(QStringLiteral("default.eep")) });

    QCOMPARE(run.code, code);
    QCOMPARE(run.err, Prompt.toUtf8());
    QCOMPARE(linesOf(run.out).value(1),
        code == 0 ? QStringLiteral("result: verified") : QStringLiteral("result: differs"));
    QCOMPARE(differenceLines(run.out), lines);
    // Verify sends nothing but the command to read, whatever it finds. This must be checked before
    // the second run, which sends it once more.
    QCOMPARE(unit.device.written, QByteArray("\x31"));

    const CliRun json = unit.run({ QStringLiteral("verify"), QStringLiteral("unit"),
        data(QStringLiteral("default.eep")), QStringLiteral("--json") });
    QCOMPARE(json.code, code);
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value(QLatin1String("same")), QJsonValue(code == 0));
    // One outcome, one word: the JSON's, the text's and the register's.
    QCOMPARE(object.value(QLatin1String("result")).toString(),
        code == 0 ? QStringLiteral("verified") : QStringLiteral("differs"));
    QCOMPARE(object.value(QLatin1String("differences")).toArray().size(), lines.size());
    QCOMPARE(object.value(QLatin1String("file")).toString(), data(QStringLiteral("default.eep")));
}

void TestCli::wrongKind_data()
{
    // A null kind leaves the option out, which is not the same as an empty value. In the last
    // column nothing is expected for a refused unit: neither the read nor the program command may
    // reach it.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind"); // empty: the default
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray modbus = "Kestrova MODBUS ver 2.1\n";
    const QByteArray hf = "Kestrova HF RS232 ver 2.1\n";
    // The kind the banner showed is named, so that a script can try again with it.
    QTest::newRow("read: HF RS232 by default, a MODBUS unit")
        << "read" << QString() << modbus << 5
        << "unit: UNIT is NOT HF RS232; the banner names a MODBUS unit (--kind modbus)\n"
        << QByteArray();
    QTest::newRow("program: COMLI chosen, an HF RS232 unit")
        << "program"
        << "comli" << hf << 5
        << "unit: UNIT is NOT COMLI; the banner names a HF RS232 unit (--kind hf)\n"
        << QByteArray();
    QTest::newRow("verify: MODBUS chosen, an HF RS232 unit")
        << "verify"
        << "modbus" << hf << 5
        << "unit: UNIT is NOT MODBUS; the banner names a HF RS232 unit (--kind hf)\n"
        << QByteArray();
    QTest::newRow("read: a banner that names no kind")
        << "read" << QString() << QByteArray("Radio ver 2.1\n") << 5
        << "unit: UNIT is NOT HF RS232; the banner names no kind of unit\n"
        << QByteArray();
    // The kind is written in capitals here and in small letters in the other rows, so both must be
    // accepted. The text "1" is the same byte, 31, that the other tests write as a number.
    QTest::newRow("read: MODBUS chosen, a MODBUS unit")
        << "read"
        << "MODBUS" << modbus << 0 << QString() << QByteArray("1");
}

void TestCli::wrongKind()
{
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QByteArray, banner);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(QByteArray, sent);

    LentUnit unit;
    unit.banner = banner;
    QStringList arguments { command, QStringLiteral("unit") };
    // Read takes no setup file; program and verify need one after the port.
    if (command != QLatin1String("read"))
        arguments << data(QStringLiteral("default.eep"));
    if (!kind.isNull())
        arguments << QStringLiteral("--kind") << kind;
    const CliRun run = unit.run(arguments);

    QCOMPARE(run.code, code);
    QCOMPARE(run.err, (Prompt + error).toUtf8());
    // Compared before the second run, because the device goes on collecting: the row that succeeds
    // sends its command again there.
    QCOMPARE(unit.device.written, sent);
    QVERIFY(!unit.device.isOpen());

    // A script gets the refusal as an object too, with the kind to try next.
    const CliRun json = unit.run(arguments << QStringLiteral("--json"));
    QCOMPARE(json.code, code);
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value(QLatin1String("format")), QJsonValue(1));
    QCOMPARE(object.value(QLatin1String("banner")).toString().toLatin1(), banner);
    if (code == 5) {
        QCOMPARE(object.value(QLatin1String("result")).toString(), QStringLiteral("wrong-kind"));
        // The object has the port in a key of its own, so its message lacks the "unit: " in front
        // and the line feed at the end. Both are evened out here to compare the remaining words.
        QCOMPARE(object.value(QLatin1String("error")).toString() + QLatin1Char('\n'),
            error.section(QLatin1String(": "), 1));
        QCOMPARE(object.value(QLatin1String("setup")), QJsonValue(QJsonValue::Null));
        // The kind given is the one that the banner shows and not the one that was asked for. A
        // banner without a known name gives null, not an empty string.
        const QJsonValue named = banner.contains("MODBUS") ? QJsonValue(QStringLiteral("modbus"))
            : banner.contains("HF RS232")                  ? QJsonValue(QStringLiteral("hf"))
                                                           : QJsonValue(QJsonValue::Null);
        QCOMPARE(object.value(QLatin1String("kind")), named);
    }
}

void TestCli::unitTimesOut_data()
{
    // The rows follow the course of an exchange, each stopping it one step later. The last column
    // shows how far it came: nothing is sent before the banner is complete, then the command
    // alone.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("stall");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("read: never switched off")
        << "read"
        << "never off"
        << "The unit was not switched off within 5 s" << QByteArray();
    QTest::newRow("program: never switched on again")
        << "program"
        << "never on"
        << "The unit was not switched on again within 5 s" << QByteArray();
    QTest::newRow("verify: banner without its line feed")
        << "verify"
        << "no line feed"
        << "The unit sent no banner within 5 s" << QByteArray();
    QTest::newRow("program: no prompt")
        << "program"
        << "no prompt"
        << "The unit did not ask for its setup bytes (\">\") within 5 s" << QByteArray("2");
    QTest::newRow("read: too few setup bytes")
        << "read"
        << "short setup"
        << "The unit did not send all of its setup bytes within 5 s" << QByteArray("1");
}

void TestCli::unitTimesOut()
{
    QFETCH(QString, command);
    QFETCH(QString, stall);
    QFETCH(QString, error);
    QFETCH(QByteArray, sent);

    LentUnit unit;
    // Takes away just what one wait is looking for: the banner loses its line feed, the prompt its
    // ">" and the setup its last three bytes. All else in the unit goes on working, so the earlier
    // waits succeed.
    if (stall == QLatin1String("never off"))
        unit.powersOff = false;
    else if (stall == QLatin1String("never on"))
        unit.powersOn = false;
    else if (stall == QLatin1String("no line feed"))
        unit.banner.chop(1);
    else if (stall == QLatin1String("no prompt"))
        unit.prompt.chop(1);
    else if (stall == QLatin1String("short setup"))
        unit.setup.chop(3);
    QStringList arguments { command, QStringLiteral("unit") };
    if (command != QLatin1String("read"))
        arguments << data(QStringLiteral("default.eep"));
    arguments << QStringLiteral("--timeout") << QStringLiteral("5");

    const CliRun run = unit.run(arguments);

    QCOMPARE(run.code, 6);
    QCOMPARE(run.err, (Prompt + QStringLiteral("unit: ") + error + QLatin1Char('\n')).toUtf8());
    // A timeout has no result block in the text form; the error on standard error is all there is.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(unit.device.written, sent);
    QVERIFY(!unit.device.isOpen());
    // The limit is for each wait: the one that stalled ran it out, and no more.
    QVERIFY(unit.clock.elapsed() >= 5s);
    // A unit that stalls after the command, sent at 1.9 s, is given up at about 6.9 s. Two waits
    // of 5 s each would pass the bound of 9 s, so it shows that only one of them ran out.
    QVERIFY(unit.clock.elapsed() < 9s);
}

void TestCli::lineFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");

    // The window's box adds what the device found out; the command line prints it on
    // the line after the error.
    QTest::newRow("no rights to the device")
        << "open"
        << "unit: Error accessing specified device (Error: 13)\n"
           "/dev/ttyUSB0 belongs to the group dialout. Add yourself to the group dialout, "
           "then log in again.";
    QTest::newRow("RTS cannot be set") << "rts"
                                       << "unit: EscapeCommFunction failure (Error: 5)";
    QTest::newRow("the command cannot be written") << "write"
                                                   << "unit: Write error (Error: 5)";
}

// Makes the device fail at one of three points and expects exit code 4 for each. The port must be
// closed afterwards, also when the failure came after it was opened.
void TestCli::lineFails()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);

    LentUnit unit;
    if (failure == QLatin1String("open"))
        unit.device.openResult = { devices::SerialDevice::OpenFailure::Access, 13,
            QStringLiteral("/dev/ttyUSB0 belongs to the group dialout. Add yourself to the "
                           "group dialout, then log in again.") };
    else if (failure == QLatin1String("rts"))
        unit.device.rtsError = 5;
    else
        unit.device.writeResult = { devices::SerialDevice::WriteOutcome::Failed, 5 };
    const CliRun run = unit.run({ QStringLiteral("read"), QStringLiteral("unit") });

    QCOMPARE(run.code, 4);
    // Only the end is compared, since the prompt stands before the error when the failure comes
    // late enough.
    QVERIFY(run.err.endsWith((error + QLatin1Char('\n')).toUtf8()));
    // The prompt comes once the port is open and RTS cleared.
    QCOMPARE(linesOf(run.err).size(), failure == QLatin1String("rts") ? 1 : 2);
    QVERIFY(!unit.device.isOpen());
}

void TestCli::traceOfOneExchange()
{
    LentUnit unit;
    const QString trace = m_dir.filePath(QStringLiteral("trace.txt"));
    // The file programmed has an ID of its own, so the bytes 4b 37 41 can be recognised in the
    // trace, and each byte of the setup is seen to be written by itself.
    const CliRun run = unit.run({ QStringLiteral("program"), QStringLiteral("unit"),
        data(QStringLiteral("cli/id.eep")), QStringLiteral("--trace"), trace });
    QCOMPARE(run.code, 0);

    // The unit goes off 1.1 s after RTS is cleared and is on 0.3 s later; its prompt
    // comes 2 ms after the command. The tool waits 1 s after the prompt, and 0.5 s before
    // each transmission after the banner.
    const QStringList expected {
        "    0.000000 port opened: unit",
        "    0.000000 exchange started",
        "    0.000000 RTS cleared",
        "    0.000000 power prompt shown",
        "    1.000000 CTS on",
        "    1.100000 CTS off",
        "    1.100000 unit switched off",
        "    1.100000 power prompt hidden",
        // The banner arrives as CTS comes on; the wait sees CTS after the bytes are in.
        "    1.400000 received 4b 65 73 74 72 6f 76 61 20 48 46 20 52 53 32 33 32 20 76 65 72 "
        "20 32 2e 31 0a",
        "    1.400000 CTS on",
        "    1.400000 unit switched on",
        "    1.400000 RTS set",
        "    1.400000 banner \"Kestrova HF RS232 ver 2.1\\n\"",
        "    1.400000 unit identified: firmware \"2.1\", 8 setup bytes",
        "    1.900000 written 32",
        "    1.902000 received 0d 0a 53 65 74 75 70 3e",
        "    2.402000 written 4b",
        "    2.402000 written 37",
        "    2.402000 written 41",
        "    2.402000 written fe",
        "    2.402000 written 02",
        "    2.402000 written 24",
        "    2.402000 written 40",
        "    2.402000 written 0f",
        "    2.402000 exchange over",
        "    2.402000 port closed",
        "    2.402000 result: programmed, exit code 0",
    };
    QStringList lines = linesOf(readBytes(trace));
    // The heading: what wrote it and when (UTC), the command line, the port.
    QVERIFY(lines.size() > 3);
    // The version and the time of the start vary, so the first line is matched by its form only.
    // Everything after the heading is on the manual clock and can be compared exactly.
    const QRegularExpression started(
        QStringLiteral("^kestrova-setup-cli \\S+, trace of one exchange, started "
                       "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} UTC$"));
    QVERIFY2(started.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[1],
        QStringLiteral("command line: kestrova-setup-cli program unit %1 --trace %2")
            .arg(data(QStringLiteral("cli/id.eep")), trace));
    QCOMPARE(lines[2], QStringLiteral("port: unit"));
    // The times add up from the unit's own: on at 1.4 s, the command 0.5 s later at 1.9, the
    // prompt after 2 ms at 1.902, the setup after another 0.5 s at 2.402. The closing of the port
    // and the result come last, so the trace must stay open longer than the line.
    QCOMPARE(lines.mid(3), expected);
}

void TestCli::traceThatCannotBeWritten()
{
    // The exchange went well: its result stands, the lost trace is a warning with an exit
    // code of its own.
    LentUnit unit;
    // On Linux, opening this device succeeds and writing to it fails for lack of space. The check
    // before the exchange therefore passes, and the loss is found only when the trace is written.
    const CliRun run = unit.run({ QStringLiteral("read"), QStringLiteral("unit"),
        QStringLiteral("--trace"), QStringLiteral("/dev/full") });
    QCOMPARE(run.code, 7);
    QVERIFY(run.out.startsWith("port: unit\nresult: read\n"));
    // The system's own words follow: "No space left on device" on Linux, "Disk full." under
    // Wine.
    const QByteArray warning = "/dev/full: warning: the trace could not be written: ";
    const qsizetype at = run.err.lastIndexOf(warning);
    // The warning must be the last line, and there must be at least one character between its
    // colon and the line feed. The words themselves differ between systems and are not compared.
    QVERIFY2(at >= 0 && run.err.indexOf('\n', at) == run.err.size() - 1
            && run.err.size() > at + warning.size() + 1,
        run.err.constData());

    // Another failure keeps its own code.
    unit.banner = "Kestrova MODBUS ver 2.1\n";
    // Both things go wrong in this run: the unit is of another kind and the trace is lost. The
    // more important code 5 must win over 7, while the warning is still printed.
    const CliRun wrong = unit.run({ QStringLiteral("read"), QStringLiteral("unit"),
        QStringLiteral("--trace"), QStringLiteral("/dev/full") });
    QCOMPARE(wrong.code, 5);
    QVERIFY(wrong.err.contains("warning: the trace could not be written"));
}

void TestCli::traceIsCapped()
{
    QByteArray written;
    qint64 writes = 0;
    ManualClock clock;
    {
        // The trace lives in this inner block, so it is finished and destroyed before the text it
        // wrote is examined. The clock is never moved, which is why all the times below are
        // 0.000000.
        unitlink::Trace trace(
            [&](const QByteArray &line) {
                written += line;
                ++writes;
            },
            clock);
        trace.setLimit(10'000);
        trace.heading(QStringLiteral("heading"));
        // A flood: far more than the trace keeps.
        for (int i = 0; i < 100'000; ++i)
            trace.note(QStringLiteral("received %1").arg(i));
        // Measured before the end: at most the limit and about one line more have been written.
        // The latest events are held back until then, since the trace cannot know earlier which
        // will be the last.
        QVERIFY(written.size() <= 10'000 + 100);
        trace.finish(QStringLiteral("result: read, exit code 0"));
    }
    // The first events, what was left out and how much, the last events, the result.
    const QList<QByteArray> lines = written.trimmed().split('\n');
    QCOMPARE(lines[0], QByteArray("heading"));
    QCOMPARE(lines[1], QByteArray("    0.000000 received 0"));
    // The end adds the events held back, the line about what was left out and the result. The
    // total is thus bounded by the limit, the tail and a small allowance, however many events
    // there were.
    QVERIFY(written.size() < 10'000 + unitlink::Trace::TailKept + 1000);
    const qsizetype leftOut = written.indexOf("events (");
    QVERIFY(leftOut > 0);
    QVERIFY(written.indexOf(" left out here") > leftOut);
    // The last of the 100,000 events stands directly before the result, so the tail reaches up to
    // the end of the flood without a gap.
    QCOMPARE(lines.value(lines.size() - 2), QByteArray("    0.000000 received 99999"));
    QCOMPARE(lines.constLast(), QByteArray("    0.000000 result: read, exit code 0"));
    // Nothing follows the end.
    const qint64 before = writes;
    QVERIFY(before > 0);
}

// ---- the built-in simulated unit, in real time ----------------------------------

void TestCli::simulatedUnit()
{
    // Each run has a fresh simulated unit: ID "001", 9600 baud, checksum and ID in use,
    // a delay of 20 ms, firmware 2.1. It switches itself off and on when asked, on the
    // link's clock.
    ManualClock clock;
    const cli::Environment env = onClock(clock);
    const QString file = m_dir.filePath(QStringLiteral("simulated.eep"));
    const CliRun read = runCli(
        { QStringLiteral("read"), QStringLiteral("simulated"), QStringLiteral("--output"), file },
        env);
    QCOMPARE(read.code, 0);
    QCOMPARE(read.err, QByteArray("simulated: switch the unit off, then on again\n"));
    // The ID bytes 30 30 31 are the characters "001", and 14 is the delay of 20 ms. The rest of
    // the 128 bytes is filled by blockBytes.
    QCOMPARE(readBytes(file).toHex(), blockBytes("10303031fe02244014").toHex());

    // The file comes from an earlier run with a unit of its own. That it still matches shows that
    // each new simulated unit starts with the same setup.
    const CliRun same
        = runCli({ QStringLiteral("verify"), QStringLiteral("simulated"), file }, env);
    QCOMPARE(same.code, 0);
    QCOMPARE(differenceLines(same.out), QStringList());

    const CliRun differs = runCli({ QStringLiteral("verify"), QStringLiteral("simulated"),
                                      data(QStringLiteral("default.eep")) },
        env);
    QCOMPARE(differs.code, 1);
    // The file's values stand before the arrows and the simulated unit's after them, as for a real
    // unit.
    QCOMPARE(differenceLines(differs.out),
        QStringList(
            { "ID mode: off -> on", "ID: \"   \" -> \"001\"", "character delay: 15 ms -> 20 ms" }));

    const CliRun wrong = runCli({ QStringLiteral("program"), QStringLiteral("simulated"), file,
                                    QStringLiteral("--kind"), QStringLiteral("comli") },
        env);
    QCOMPARE(wrong.code, 5);
    QCOMPARE(wrong.err,
        QByteArray("simulated: switch the unit off, then on again\n"
                   "simulated: UNIT is NOT COMLI; the banner names a HF RS232 unit (--kind hf)\n"));
}

void TestCli::simulatedKinds_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("setupBytes"); // what a program exchange sends after 0x32

    // The port's name carries the kind and the firmware, and the firmware decides how many setup
    // bytes are taken: 7 for 1.0 and 3.0, 8 for 2.2. The last row names no kind and gets an HF
    // RS232 unit.
    QTest::newRow("COMLI 1.0") << "simulated:2,kind=comli,firmware=1.0"
                               << "comli"
                               << "1.0" << 7;
    QTest::newRow("MODBUS 2.2") << "simulated:8,kind=modbus,firmware=2.2"
                                << "modbus"
                                << "2.2" << 8;
    QTest::newRow("HF RS232 3.0") << "simulated:1,firmware=3.0"
                                  << "hf"
                                  << "3.0" << 7;
}

void TestCli::simulatedKinds()
{
    // Every kind can be rehearsed without hardware: the unit is what its port says.
    ManualClock clock;
    const cli::Environment env = onClock(clock);
    QFETCH(QString, port);
    QFETCH(QString, kind);
    QFETCH(QString, firmware);
    QFETCH(int, setupBytes);

    // The kind is given twice, in the port's name for the unit and as an option for the command.
    // The two must agree, or the run would end with exit code 5.
    const CliRun read = runCli(
        { QStringLiteral("read"), port, QStringLiteral("--kind"), kind, QStringLiteral("--json") },
        env);
    QCOMPARE(read.code, 0);
    const QJsonObject object = QJsonDocument::fromJson(read.out).object();
    QCOMPARE(object.value(QLatin1String("kind")).toString(), kind);
    QCOMPARE(object.value(QLatin1String("firmware")).toString(), firmware);
    QCOMPARE(object.value(QLatin1String("port")).toString(), port);

    const QString trace = m_dir.filePath(QStringLiteral("simulated-trace.txt"));
    const CliRun program
        = runCli({ QStringLiteral("program"), port, data(QStringLiteral("default.eep")),
                     QStringLiteral("--kind"), kind, QStringLiteral("--trace"), trace },
            env);
    QCOMPARE(program.code, 0);
    // Each byte written has a line of its own in the trace: one for the command and one for each
    // byte of the setup, so 9 for firmware 2.2 and 8 for 1.0. All rows use the same trace file, so
    // the count also needs a new trace to replace the old one.
    QCOMPARE(QString::fromUtf8(readBytes(trace)).count(QLatin1String(" written ")), 1 + setupBytes);
}

#ifdef Q_OS_WIN
// The summary says where the spreadsheet went when a spreadsheet program held the usual
// one open, on its line and in JSON. A fleet with every ID done already writes it too.
void TestCli::fleetSpreadsheetHeldOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString records = dir.filePath(QStringLiteral("batch7.csv"));
    // The record says that ID 001 is done, and the run below asks for the range 001-001. There is
    // nothing left to program, so the fleet goes straight to its summary and spreadsheet.
    fleet::Record done = sampleRecord();
    done.port = QStringLiteral("simulated:1");
    done.id = "001";
    done.sent = QByteArray::fromHex("303031040204400f");
    QVERIFY(writeBytes(
        records, fleet::csvHeader() + fleet::recordLine(done, fleet::RecordFormat::Csv)));
    const QString sheet = fleet::sheetPathFor(records);
    // The spreadsheet must exist before it can be held open, as OPEN_EXISTING creates nothing. Its
    // content is of no importance.
    QVERIFY(writeBytes(sheet, "shown"));
    const std::wstring native = QDir::toNativeSeparators(sheet).toStdWString();
    // Sharing is limited to reading, so as long as this handle is open the file can be neither
    // written nor replaced by others. This is what forces the command to save under another name.
    const HANDLE shown = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(shown != INVALID_HANDLE_VALUE);
    const QStringList arguments { QStringLiteral("fleet"), data(QStringLiteral("default.eep")),
        QStringLiteral("--port"), QStringLiteral("simulated:1"), QStringLiteral("--ids"),
        QStringLiteral("001-001"), QStringLiteral("--record"), records };
    const CliRun text = runCli(arguments);
    const CliRun json = runCli(arguments + QStringList { QStringLiteral("--json") });
    // Closed before the checks, because a check that fails leaves the function at once; the handle
    // would then stay open and keep the temporary folder from being removed.
    CloseHandle(shown);

    // The number 2 gives the first name beside the usual one. The second run, with --json, must
    // come to the same name again although that file exists by then.
    const QString beside = fleet::sheetPathBeside(sheet, 2);
    QCOMPARE(text.code, 0);
    QVERIFY2(QString::fromUtf8(text.out).endsWith(
                 QStringLiteral("; records in %1; spreadsheet in %2, as another program "
                                "holds %3 open\n")
                     .arg(records, beside, sheet)),
        text.out.constData());
    QVERIFY(QFile::exists(beside));
    QCOMPARE(json.code, 0);
    // The fleet prints one object a line, and the summary is the last of them.
    const QJsonObject summary
        = QJsonDocument::fromJson(json.out.trimmed().split('\n').constLast()).object();
    QCOMPARE(summary.value(QLatin1String("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QLatin1String("spreadsheet")).toString(), beside);
    QCOMPARE(summary.value(QLatin1String("spreadsheetBeside")).toBool(), true);
}
#endif

// Supplies a main function with a QCoreApplication, so the tests need no display. The moc file has
// to be included below, since the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
