#include "borroweddevice.h"
#include "clirun.h"
#include "fakedevice.h"
#include "filebytes.h"
#include "manualclock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

QString data(const QString &file)
{
    return QStringLiteral(TEST_DATA_DIR "/") + file;
}

QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// A unit on a manual clock, so that a whole exchange with its pauses runs in no time
// and the times in a trace are exact: clearing RTS starts its power cycle (off after
// 1.1 s, on again 0.3 s later, with its banner), it answers 0x31 with its setup and
// 0x32 with its prompt.
struct UnitOnClock {
    ManualClock clock;
    FakeDevice device;
    QByteArray banner = "Kestrova HF RS232 ver 2.1\n";
    QByteArray setup = QByteArray::fromHex("10414243f0002e402a");
    QByteArray prompt = "\r\nSetup>";
    bool powersOff = true;
    bool powersOn = true;

    UnitOnClock()
    {
        device.ctsLine = true;
        device.onRts = [this](bool on) {
            if (on)
                return;
            clock.after(1100ms, [this] {
                if (powersOff)
                    device.ctsLine = false;
            });
            clock.after(1400ms, [this] {
                if (!powersOff || !powersOn)
                    return;
                device.ctsLine = true;
                device.feed(banner);
            });
        };
        device.onWrite = [this](char byte) {
            if (byte == 0x31)
                clock.after(2ms, [this] { device.feed(setup); });
            else if (byte == 0x32)
                clock.after(2ms, [this] { device.feed(prompt); });
        };
        // A wait that turns without letting time pass would hang the test.
        clock.onSpin = [] { QFAIL("a wait kept turning without sleeping"); };
    }

    cli::Environment environment()
    {
        cli::Environment env;
        env.clock = &clock;
        env.line = [this] { return std::make_unique<BorrowedDevice>(device); };
        return env;
    }

    CliRun run(const QStringList &arguments) { return runCli(arguments, environment()); }
};

const QString Prompt = QStringLiteral("Switch the unit off, then on again\n");

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void showDefaultBlock();
    void fieldChanged_data();
    void fieldChanged();
    void showManyFiles();
    void diffSameSetups();

    void exitCodes_data();
    void exitCodes();
    void help_data();
    void help();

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

    void simulatedUnit();

private:
    QTemporaryDir m_dir;
};

void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// ---- show and diff --------------------------------------------------------------

void TestCli::showDefaultBlock()
{
    const QString file = data(QStringLiteral("default.eep"));
    const CliRun run = runCli({ QStringLiteral("show"), file });
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray());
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
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("head"); // the file's first 9 bytes; the rest are 0xFF
    QTest::addColumn<QStringList>("diff"); // against the window's default block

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
    QTest::newRow("character delay") << "cli/delay200.eep" << QByteArray("10202020fe020440c8")
                                     << QStringList { "character delay: 15 ms -> 200 ms" };
    // Odd blocks.
    QTest::newRow("unknown baud code: no entry")
        << "cli/baudunknown.eep"
        << QByteArray("1020202012020440"
                      "0f")
        << QStringList { "RS232 baud rate: 9600 -> none (code 0x12)" };
    QTest::newRow("radio code 0: no entry, byte 7 follows it")
        << "cli/radio0.eep" << QByteArray("10202020fe0004800f")
        << QStringList { "radio baud rate: 1200 -> none (code 0x00)" };
    QTest::newRow("radio code 1: no entry")
        << "cli/radio1.eep" << QByteArray("10202020fe0104400f")
        << QStringList { "radio baud rate: 1200 -> none (code 0x01)" };
    QTest::newRow("zero byte in the ID: the ID ends there")
        << "cli/idzero.eep" << QByteArray("10410042fe0224400f")
        << QStringList { "ID mode: off -> on", "ID: \"   \" -> \"A\"" };
    QTest::newRow("control characters in the ID are escaped")
        << "cli/idcontrol.eep" << QByteArray("101b5b32fe0224400f")
        << QStringList { "ID mode: off -> on", "ID: \"   \" -> \"\\x1b[2\"" };
    QTest::newRow("parity bits 1: the window shows none, the byte differs")
        << "cli/parity1.eep" << QByteArray("10202020fe0205400f")
        << QStringList { "byte 6: 04 -> 05" };
    QTest::newRow("character delay 0 shows as 1")
        << "cli/delay0.eep" << QByteArray("10202020fe02044000")
        << QStringList { "character delay: 15 ms -> 1 ms" };
    QTest::newRow("odd lead byte, Latin-1 ID, zeros after the setup")
        << "oddlead.eep"
        << QByteArray("00e6f8e577071100"
                      "00")
        << QStringList { "ID: \"   \" -> \"æøå\"", "RS232 baud rate: 9600 -> none (code 0x77)",
               "radio baud rate: 1200 -> none (code 0x07)", "checksum: on -> off",
               "repeater mode: off -> on", "character delay: 15 ms -> 1 ms", "byte 0: 10 -> 00",
               "bytes 9-127: ff*119 -> 00*119" };
}

void TestCli::fieldChanged()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, head);
    QFETCH(QStringList, diff);
    const QString path = data(file);
    const QByteArray bytes = readBytes(path);
    QCOMPARE(bytes.left(9).toHex(), head);

    const QString defaultBlock = data(QStringLiteral("default.eep"));
    const CliRun differs = runCli({ QStringLiteral("diff"), defaultBlock, path });
    QCOMPARE(differs.code, 1);
    QCOMPARE(differs.err, QByteArray());
    QCOMPARE(linesOf(differs.out), diff);
    const CliRun back = runCli({ QStringLiteral("diff"), path, defaultBlock });
    QCOMPARE(back.code, 1);
    QCOMPARE(linesOf(back.out).size(), diff.size());

    // show gives the new value of each field that differs.
    const CliRun shown = runCli({ QStringLiteral("show"), path });
    QCOMPARE(shown.code, 0);
    const QStringList lines = linesOf(shown.out);
    for (const QString &difference : diff) {
        if (difference.startsWith(QLatin1String("byte")))
            continue;
        const QString field = difference.section(QLatin1String(": "), 0, 0);
        const QString value = difference.section(QLatin1String(" -> "), 1);
        QVERIFY2(lines.contains(field + QStringLiteral(": ") + value), qPrintable(field));
    }
    QCOMPARE(lines.constLast(),
        QStringLiteral("first bytes: ") + QString::fromLatin1(bytes.left(16).toHex(' ')));

    // --json reads back to the same fields and the whole block.
    const CliRun json = runCli({ QStringLiteral("show"), QStringLiteral("--json"), path });
    QCOMPARE(json.code, 0);
    QCOMPARE(json.out.count('\n'), 1);
    QJsonParseError error {};
    const QJsonObject object = QJsonDocument::fromJson(json.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value(QLatin1String("file")).toString(), path);
    QCOMPARE(object.value(QLatin1String("bytes")).toString().toLatin1(), bytes.toHex());
    QCOMPARE(object.keys().size(), 13);

    const CliRun jsonDiff
        = runCli({ QStringLiteral("diff"), QStringLiteral("--json"), defaultBlock, path });
    QCOMPARE(jsonDiff.code, 1);
    const QJsonObject d = QJsonDocument::fromJson(jsonDiff.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(d.value(QLatin1String("same")).toBool(true), false);
    QCOMPARE(d.value(QLatin1String("differences")).toArray().size(), diff.size());
}

void TestCli::showManyFiles()
{
    // Typed values in JSON, one object a line, in the order given.
    const QString a = data(QStringLiteral("cli/id.eep"));
    const QString b = data(QStringLiteral("cli/radio0.eep"));
    const CliRun json = runCli({ QStringLiteral("show"), QStringLiteral("--json"), a, b });
    QCOMPARE(json.code, 0);
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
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
    QCOMPARE(second.value(QLatin1String("radioBaudRate")), QJsonValue(QJsonValue::Null));

    // A file that cannot be read is reported in its place; the others are shown.
    const QString missing = m_dir.filePath(QStringLiteral("missing.eep"));
    const CliRun text = runCli({ QStringLiteral("show"), a, missing, b });
    QCOMPARE(text.code, 3);
    QCOMPARE(text.err, (missing + QStringLiteral(": File not found\n")).toUtf8());
    const QStringList lines = linesOf(text.out);
    QCOMPARE(lines.count(QStringLiteral("")), 1);
    QCOMPARE(lines.constFirst(), QStringLiteral("file: ") + a);
    QVERIFY(lines.contains(QStringLiteral("file: ") + b));
}

void TestCli::diffSameSetups()
{
    const QString a = data(QStringLiteral("default.eep"));
    const QString copy = m_dir.filePath(QStringLiteral("copy.eep"));
    QVERIFY(writeBytes(copy, readBytes(a)));
    const CliRun same = runCli({ QStringLiteral("diff"), a, copy });
    QCOMPARE(same.code, 0);
    QCOMPARE(same.out, QByteArray());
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
    QTest::newRow("unknown option") << QStringList { "show", "--verbose", missing } << 2
                                    << "kestrova-setup-cli show: Unknown option 'verbose'.";
    QTest::newRow("option without its value") << QStringList { "read", "simulated",
        "--timeout" } << 2 << "kestrova-setup-cli read: Missing value after '--timeout'.";
    QTest::newRow("diff of one file")
        << QStringList { "diff", missing } << 2 << "usage: kestrova-setup-cli diff [options] A B";
    QTest::newRow("read without a port")
        << QStringList { "read" } << 2 << "usage: kestrova-setup-cli read [options] PORT [-o FILE]";
    QTest::newRow("program without a file") << QStringList { "program", "simulated" } << 2
                                            << "usage: kestrova-setup-cli program [options] "
                                               "PORT FILE";
    QTest::newRow("unknown kind") << QStringList { "read", "simulated", "--kind",
        "vhf" } << 2 << "kestrova-setup-cli read: --kind is comli, modbus or hf, not \"vhf\"";
    QTest::newRow("negative timeout")
        << QStringList { "verify", "simulated", missing, "--timeout", "-1" } << 2
        << "kestrova-setup-cli verify: --timeout is a number of seconds from 0 (wait for ever) "
           "to 1000000000, not \"-1\"";
    QTest::newRow("timeout that is no number")
        << QStringList { "read", "simulated", "--timeout", "1e999" } << 2
        << "kestrova-setup-cli read: --timeout is a number of seconds from 0 (wait for ever) "
           "to 1000000000, not \"1e999\"";
    QTest::newRow("show: missing file")
        << QStringList { "show", missing } << 3 << missing + ": File not found";
    QTest::newRow("show: missing folder")
        << QStringList { "show", noFolder } << 3 << noFolder + ": Invalid filename";
    QTest::newRow("show: 127 bytes")
        << QStringList { "show", short127 } << 3 << short127 + ": Read beyond end of file";
    QTest::newRow("diff: empty file") << QStringList { "diff", empty, data("default.eep") } << 3
                                      << empty + ": Read beyond end of file";
    // The file is read before the port is touched: no unit is switched off for nothing.
    QTest::newRow("program: missing file, port never opened")
        << QStringList { "program", noPort, missing } << 3 << missing + ": File not found";
    QTest::newRow("verify: short file") << QStringList { "verify", noPort, short127 } << 3
                                        << short127 + ": Read beyond end of file";
    QFile trace(noFolder);
    QVERIFY(!trace.open(QIODevice::WriteOnly));
    QTest::newRow("trace that cannot be written") << QStringList { "read", noPort, "--trace",
        noFolder } << 3 << noFolder + QStringLiteral(": ") + trace.errorString();
    // The system's own number: no such file on Linux, no such path on Windows, whose
    // answer names the missing folder.
#ifdef Q_OS_WIN
    const QString missingPortCode = QStringLiteral("3");
#else
    const QString missingPortCode = QStringLiteral("2");
#endif
    QTest::newRow("port that does not exist")
        << QStringList { "read", noPort } << 4
        << noPort + ": Error accessing specified device (Error: " + missingPortCode + ") ";
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, error);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, code);
    QCOMPARE(run.err, (error + QLatin1Char('\n')).toUtf8());
    QCOMPARE(run.out, QByteArray());
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("--help") << QStringList { "--help" }
                            << "Usage: kestrova-setup-cli COMMAND [options] [arguments]";
    QTest::newRow("read --help") << QStringList { "read", "--help" }
                                 << "Usage: kestrova-setup-cli read [options] PORT [-o FILE]";
    QTest::newRow("diff -h") << QStringList { "diff", "-h" }
                             << "Usage: kestrova-setup-cli diff [options] A B";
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
        { "  0    success", "  1    differences (diff, verify)", "  2    usage error",
            "  3    file error", "  4    port or line error", "  5    wrong kind of unit",
            "  6    timed out waiting for the unit", "  130  interrupted (Ctrl+C)" })
        QVERIFY2(lines.contains(QLatin1String(line)), line);

    const CliRun version = runCli({ QStringLiteral("--version") });
    QCOMPARE(version.code, 0);
    QVERIFY(version.out.startsWith("kestrova-setup-cli "));
}

// ---- exchanges with a unit on a manual clock ------------------------------------

void TestCli::read_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("setup"); // what the unit answers to 0x31
    QTest::addColumn<QByteArray>("saved"); // the first 9 bytes of the file; then 0xFF
    QTest::addColumn<QString>("delay");

    // Radio code 0 selects nothing in the window's list, so the block built from it
    // keeps the code and has 128 in byte 7 whatever the unit sent there.
    QTest::newRow("2.1: eight setup bytes, the delay kept")
        << QByteArray("Kestrova HF RS232 ver 2.1\n") << QByteArray("10414243f0002e402a")
        << QByteArray("10414243f0002e802a") << "42 ms";
    QTest::newRow("1.0: seven setup bytes, no delay in the file")
        << QByteArray("Kestrova HF RS232 ver 1.0\r\n") << QByteArray("10414243f0002e40")
        << QByteArray("10414243f0002e80ff") << "255 ms";
    QTest::newRow("3.0: seven setup bytes")
        << QByteArray("Kestrova HF RS232 ver 3.0\n") << QByteArray("10414243f0022e40")
        << QByteArray("10414243f0022e40ff") << "255 ms";
    QTest::newRow("zero byte in the ID: the window pads what it shows")
        << QByteArray("Kestrova HF RS232 ver 2.2\n") << QByteArray("10410043fe0224400a")
        << QByteArray("10412020fe0224400a") << "10 ms";
    QTest::newRow("parity bits 1, repeater, delay 0, odd lead byte")
        << QByteArray("Kestrova HF RS232 ver 2.0\n") << QByteArray("7758595afc021540 00")
        << QByteArray("7758595afc0204"
                      "4001")
        << "1 ms";
}

void TestCli::read()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, saved);
    QFETCH(QString, delay);
    saved.replace(0, 2, "10"); // a built block always leads with 16

    UnitOnClock unit;
    unit.banner = banner;
    unit.setup = QByteArray::fromHex(setup);
    const QString file = m_dir.filePath(QStringLiteral("read.eep"));
    QFile::remove(file);

    const CliRun run
        = unit.run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), file });

    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, Prompt.toUtf8());
    QCOMPARE(unit.device.written, QByteArray("\x31"));
    QCOMPARE(unit.device.rtsCalls, QList<bool>({ false, true }));
    QVERIFY(!unit.device.isOpen());
    QCOMPARE(readBytes(file).toHex(), blockBytes(saved).toHex());
    // What was saved is shown as show shows that file.
    const CliRun shown = runCli({ QStringLiteral("show"), file });
    QCOMPARE(run.out, shown.out);
    QVERIFY(linesOf(run.out).contains(QStringLiteral("character delay: ") + delay));

    // Without -o the setup is shown, and nothing is saved.
    QFile::remove(file);
    const CliRun noFile = unit.run({ QStringLiteral("read"), QStringLiteral("unit") });
    QCOMPARE(noFile.code, 0);
    QCOMPARE(noFile.out, shown.out.mid(shown.out.indexOf('\n') + 1));
    QVERIFY(!QFile::exists(file));
}

void TestCli::readFileNotSaved()
{
    // The unit has been switched off and on for it: its setup is shown all the same.
    UnitOnClock unit;
    const QString file = m_dir.filePath(QStringLiteral("no folder/read.eep"));
    const CliRun run
        = unit.run({ QStringLiteral("read"), QStringLiteral("unit"), QStringLiteral("-o"), file });
    QCOMPARE(run.code, 3);
    QCOMPARE(run.err, Prompt.toUtf8() + (file + QStringLiteral(": Invalid filename\n")).toUtf8());
    const QStringList lines = linesOf(run.out);
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.constFirst(), QStringLiteral("ID mode: on"));
    QCOMPARE(lines.constLast(),
        QStringLiteral("first bytes: 10 41 42 43 f0 00 2e 80 2a ff ff ff ff ff ff ff"));
}

void TestCli::program_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray v21 = "Kestrova HF RS232 ver 2.1\n";
    const QByteArray v10 = "Kestrova HF RS232 ver 1.0\n";
    QTest::newRow("default block to a 2.1 unit: eight setup bytes")
        << "default.eep" << v21 << QByteArray("32202020fe0204400f");
    QTest::newRow("default block to a 1.0 unit: seven")
        << "default.eep" << v10 << QByteArray("32202020fe020440");
    QTest::newRow("the ID ends at its zero byte and is padded")
        << "cli/idzero.eep" << v21 << QByteArray("32412020fe0224400f");
    QTest::newRow("parity bits 1 go out as no parity")
        << "cli/parity1.eep" << v21 << QByteArray("32202020fe0204400f");
    QTest::newRow("radio code 0 is kept, byte 7 follows")
        << "cli/radio0.eep" << v21 << QByteArray("32202020fe0004800f");
    QTest::newRow("the repeater mode is not kept")
        << "cli/repeater.eep" << v21 << QByteArray("32202020fe0204400f");
    QTest::newRow("a delay of 0 goes out as 1")
        << "cli/delay0.eep" << v21 << QByteArray("32202020fe02044001");
    QTest::newRow("odd lead byte, Latin-1 ID, unknown codes") << "oddlead.eep" << v21
                                                              << QByteArray("32e6f8e577070040"
                                                                            "01");
}

void TestCli::program()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, sent);

    UnitOnClock unit;
    unit.banner = banner;
    const CliRun run = unit.run({ QStringLiteral("program"), QStringLiteral("unit"), data(file) });

    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, Prompt.toUtf8());
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(unit.device.written.toHex(), sent);
    QVERIFY(!unit.device.isOpen());
}

void TestCli::verify_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");

    const QByteArray v21 = "Kestrova HF RS232 ver 2.1\n";
    QTest::newRow("same") << v21 << QByteArray("10202020fe0204400f") << 0 << QStringList {};
    QTest::newRow("the lead byte is never programmed, so never compared")
        << v21 << QByteArray("00202020fe0204400f") << 0 << QStringList {};
    QTest::newRow("a seven-byte unit holds no delay")
        << QByteArray("Kestrova HF RS232 ver 1.0\n") << QByteArray("10202020fe020440") << 0
        << QStringList {};
    QTest::newRow("two fields differ")
        << v21 << QByteArray("10202020f00204402a") << 1
        << QStringList { "RS232 baud rate: 9600 -> 1200", "character delay: 15 ms -> 42 ms" };
    QTest::newRow("a byte no field shows")
        << v21 << QByteArray("10202020fe0205400f") << 1 << QStringList { "byte 6: 04 -> 05" };
}

void TestCli::verify()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, setup);
    QFETCH(int, code);
    QFETCH(QStringList, lines);

    UnitOnClock unit;
    unit.banner = banner;
    unit.setup = QByteArray::fromHex(setup);
    const CliRun run = unit.run(
        { QStringLiteral("verify"), QStringLiteral("unit"), data(QStringLiteral("default.eep")) });

    QCOMPARE(run.code, code);
    QCOMPARE(run.err, Prompt.toUtf8());
    QCOMPARE(linesOf(run.out), lines);
    QCOMPARE(unit.device.written, QByteArray("\x31"));
}

void TestCli::wrongKind_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind"); // empty: the default
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray modbus = "Kestrova MODBUS ver 2.1\n";
    const QByteArray hf = "Kestrova HF RS232 ver 2.1\n";
    QTest::newRow("read: HF RS232 by default, a MODBUS unit")
        << "read" << QString() << modbus << 5 << "unit: UNIT is NOT HF RS232\n"
        << QByteArray();
    QTest::newRow("program: COMLI chosen, an HF RS232 unit")
        << "program"
        << "comli" << hf << 5 << "unit: UNIT is NOT COMLI\n"
        << QByteArray();
    QTest::newRow("verify: MODBUS chosen, an HF RS232 unit")
        << "verify"
        << "modbus" << hf << 5 << "unit: UNIT is NOT MODBUS\n"
        << QByteArray();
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

    UnitOnClock unit;
    unit.banner = banner;
    QStringList arguments { command, QStringLiteral("unit") };
    if (command != QLatin1String("read"))
        arguments << data(QStringLiteral("default.eep"));
    if (!kind.isNull())
        arguments << QStringLiteral("--kind") << kind;
    const CliRun run = unit.run(arguments);

    QCOMPARE(run.code, code);
    QCOMPARE(run.err, (Prompt + error).toUtf8());
    QCOMPARE(unit.device.written, sent);
    QVERIFY(!unit.device.isOpen());
}

void TestCli::unitTimesOut_data()
{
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

    UnitOnClock unit;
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
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(unit.device.written, sent);
    QVERIFY(!unit.device.isOpen());
    // The limit is for each wait: the one that stalled ran it out, and no more.
    QVERIFY(unit.clock.elapsed() >= 5s);
    QVERIFY(unit.clock.elapsed() < 9s);
}

void TestCli::lineFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");

    QTest::newRow("no rights to the device")
        << "open"
        << "unit: Error accessing specified device (Error: 13) ";
    QTest::newRow("RTS cannot be set") << "rts"
                                       << "unit: EscapeCommFunction failure (Error: 5) ";
    QTest::newRow("the command cannot be written") << "write"
                                                   << "unit: Write error (Error: 5) ";
}

void TestCli::lineFails()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);

    UnitOnClock unit;
    if (failure == QLatin1String("open"))
        unit.device.openResult = { unitlink::SerialDevice::OpenFailure::Access, 13 };
    else if (failure == QLatin1String("rts"))
        unit.device.rtsError = 5;
    else
        unit.device.writeResult = { unitlink::SerialDevice::WriteOutcome::Failed, 5 };
    const CliRun run = unit.run({ QStringLiteral("read"), QStringLiteral("unit") });

    QCOMPARE(run.code, 4);
    QVERIFY(run.err.endsWith((error + QLatin1Char('\n')).toUtf8()));
    // The prompt comes once the port is open and RTS cleared.
    QCOMPARE(linesOf(run.err).size(), failure == QLatin1String("write") ? 2 : 1);
    QVERIFY(!unit.device.isOpen());
}

void TestCli::traceOfOneExchange()
{
    UnitOnClock unit;
    const QString trace = m_dir.filePath(QStringLiteral("trace.txt"));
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
    };
    QCOMPARE(linesOf(readBytes(trace)), expected);
}

// ---- the built-in simulated unit, in real time ----------------------------------

void TestCli::simulatedUnit()
{
    // Each run has a fresh simulated unit: ID "001", 9600 baud, checksum and ID in use,
    // a delay of 20 ms, firmware 2.1. It switches itself off and on when asked.
    const QString file = m_dir.filePath(QStringLiteral("simulated.eep"));
    const CliRun read = runCli(
        { QStringLiteral("read"), QStringLiteral("simulated"), QStringLiteral("--output"), file });
    QCOMPARE(read.code, 0);
    QCOMPARE(read.err, Prompt.toUtf8());
    QCOMPARE(readBytes(file).toHex(), blockBytes("10303031fe02244014").toHex());

    const CliRun same = runCli({ QStringLiteral("verify"), QStringLiteral("simulated"), file });
    QCOMPARE(same.code, 0);
    QCOMPARE(same.out, QByteArray());

    const CliRun differs = runCli({ QStringLiteral("verify"), QStringLiteral("simulated"),
        data(QStringLiteral("default.eep")) });
    QCOMPARE(differs.code, 1);
    QCOMPARE(linesOf(differs.out),
        QStringList(
            { "ID mode: off -> on", "ID: \"   \" -> \"001\"", "character delay: 15 ms -> 20 ms" }));

    const CliRun wrong = runCli({ QStringLiteral("program"), QStringLiteral("simulated"), file,
        QStringLiteral("--kind"), QStringLiteral("comli") });
    QCOMPARE(wrong.code, 5);
    QCOMPARE(wrong.err, (Prompt + QStringLiteral("simulated: UNIT is NOT COMLI\n")).toUtf8());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
