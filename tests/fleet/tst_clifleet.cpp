/*
 * Runs fleets of simulated units through the command line and judges them by exit code, printed
 * output and the files left on disk. Most tests build a command line, pass it to runCli in this
 * process, then read the records file back and compare IDs and results. Where a signal, a closed
 * pipe or a full disk is involved, the built program is started through QProcess instead, so that
 * its death or its exit status can be observed from outside. The tests share one temporary folder
 * and keep apart by using file names of their own. Several tests run the command twice on the same
 * records, because what the first run wrote decides which IDs the second may give out.
 */
#include "cli/fleetcommand.h"
#include "cli/terminal.h"
#include "clirun.h"
#include "fleet/fleet.h"
#include "fleet/records.h"
#include "fleet/registeringobserver.h"
#include "recordsfile.h"
#include "unitregister/connection.h"
#include "unitregister/location.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <set>

// The fleet command in this process, on the built-in simulated units (in real time: a
// unit takes about four seconds), and as a program of its own where it is killed.

namespace {

// TEST_DATA_DIR is a string literal from the build, joined to the file name by the compiler. The
// ID mode is off in this setup, which sixUnitsThenTwoMore relies on for its warning.
const QString SetupFile = QStringLiteral(TEST_DATA_DIR "/default.eep");

// A file that cannot be opened gives an empty array, the same as an empty file, so a check that
// expects content fails in both cases.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Sorted, because two ports finish in no fixed order, and duplicates are kept: an ID recorded
// twice makes the comparison with range() fail.
QList<QByteArray> idsWith(const QList<fleet::Record> &records, fleet::Result result)
{
    QList<QByteArray> ids;
    for (const fleet::Record &record : records)
        if (record.result == result)
            ids.append(record.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Both ends are included and numbers are padded with zeros to three digits, so range(1, 3) is 001,
// 002, 003. The padding makes the byte order of idsWith agree with the numeric order.
QList<QByteArray> range(int from, int to)
{
    QList<QByteArray> ids;
    for (int i = from; i <= to; ++i)
        ids.append(QByteArray::number(i).rightJustified(3, '0'));
    return ids;
}

// Tests add further options at the end. The setup file must stay at index 1, where jsonEvents
// replaces it with another path.
QStringList fleetArguments(const QString &records, const QString &ids)
{
    return { QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
        QStringLiteral("simulated:1"), QStringLiteral("--port"), QStringLiteral("simulated:2"),
        QStringLiteral("--ids"), ids, QStringLiteral("--record"), records };
}

// Trimming first drops the final line end; without it the split would give an empty last element
// instead of the summary line.
QByteArray lastLine(const QByteArray &text)
{
    QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.constLast();
}

// A shell script in a mount namespace of its own, with a small file system of `size`
// mounted at $1 there; $0 is the command line, $2 and on are `arguments`. Only root can
// mount one: `mounted` says whether it was.
struct SmallDiskRun {
    // Stays false when the shell could not be started or ran past its minute; the other results
    // mean little then.
    bool finished = false;
    // Tells a machine that does not allow the mount from a fleet that failed: tests skip on the
    // first and fail on the second.
    bool mounted = false;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The mount is put in front of the script and ends it with 99 when it fails, a code kept for that
// purpose. The file system is gone once the last process in the namespace ends, so a script has to
// copy or print whatever the test wants to see before it exits.
SmallDiskRun onSmallDisk(
    const QString &size, const QString &mount, const QString &script, const QStringList &arguments)
{
    QProcess shell;
    shell.start(QStringLiteral("unshare"),
        QStringList { QStringLiteral("-m"), QStringLiteral("/bin/bash"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$1\" || exit 99; ").arg(size)
                + script,
            QStringLiteral(CLI_PROGRAM), mount }
            + arguments);
    SmallDiskRun run;
    run.finished = shell.waitForFinished(60'000);
    run.code = shell.exitCode();
    run.out = shell.readAllStandardOutput();
    run.err = shell.readAllStandardError();
    // Three ways to have no mount: unshare is not installed, the mount command was refused (99),
    // or unshare itself was refused the namespace and said so on standard error.
    run.mounted = shell.error() != QProcess::FailedToStart && run.code != 99
        && !run.err.contains("unshare failed");
    return run;
}

} // namespace

// Qt Test runs the slots in the order they are declared, but none needs the files of another. A
// new test should pick a records name not used yet, since records already in a file take IDs out
// of the range.
class tst_CliFleet : public QObject {
    Q_OBJECT
private slots:
    // When this check fails Qt Test runs none of the tests, so no path is ever built from an
    // invalid folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void usage_data();
    void usage();
    void exitCodes_data();
    void exitCodes();
    void sixUnitsThenTwoMore();
    void jsonEvents();
    void portThatCannotOpen();
    void killedMidFleet();
    void recoveredAttemptsAreRegistered();
    void interrupted();
    void standardOutputClosed();
    void simulatedUnitOfAnotherKind();
    void liveLinesFitTheTerminal();
    void diskFull();
    void sheetOnAFullDisk();

private:
    QTemporaryDir m_dir;
};

// Each row gives a command line, the exit code and a piece of the message. Code 2 stands for
// arguments that are refused, 3 for a file that cannot be read or written. Base, port and ids make
// a complete command together, so a row leaves out or adds just the part it is about.
void tst_CliFleet::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString records = QStringLiteral("r.csv");
    const QStringList base { QStringLiteral("fleet"), SetupFile, QStringLiteral("--record"),
        records };
    const QStringList port { QStringLiteral("--port"), QStringLiteral("simulated:1") };
    const QStringList ids { QStringLiteral("--ids"), QStringLiteral("001-003") };
    QTest::newRow("no port") << base + ids << 2 << "--port";
    QTest::newRow("one port twice") << base + port + port + ids << 2 << "twice";
    QTest::newRow("no IDs") << base + port << 2 << "--ids";
    QTest::newRow("range and list")
        << base + port + ids + QStringList { "--ids-file", "x" } << 2 << "--ids";
    // Four characters an ID, where the message allows three.
    QTest::newRow("an ID the field cannot hold")
        << base + port + QStringList { "--ids", "0001-0009" } << 2 << "3 characters";
    QTest::newRow("a range that counts down")
        << base + port + QStringList { "--ids", "009-001" } << 2 << "counts down";
    QTest::newRow("count of none")
        << base + port + ids + QStringList { "--count", "0" } << 2 << "--count";
    QTest::newRow("no records") << QStringList { "fleet", SetupFile } + port + ids << 2
                                << "--record";
    QTest::newRow("unknown kind") << base + port + ids + QStringList { "--kind", "lora" } << 2
                                  << "--kind";
    QTest::newRow("no such simulated unit")
        << base + QStringList { "--port", "simulated:9" } + ids << 2 << "simulated:9";
    // jsonEvents programs the ID A1, so two characters are accepted; the small letter is what
    // differs here.
    QTest::newRow("release of an ID the field cannot hold")
        << base + port + ids + QStringList { "--release", "a1" } << 2 << "--release";
    QTest::newRow("a TLS option and no port served inside TLS")
        << base + port + ids + QStringList { "--fingerprint", QString(64, 'a') } << 2
        << "rfc2217s://";
    QTest::newRow("a remote port's URL that does not read")
        << base + QStringList { "--port", "rfc2217s://127.0.0.1:0" } + ids << 2 << "rfc2217s";
    QTest::newRow("a batch without a register")
        << base + port + ids + QStringList { "--batch", "north" } << 2 << "--register URL";
    QTest::newRow("a batch with no register")
        << base + port + ids + QStringList { "--batch", "north", "--no-register" } << 2
        << "--register URL";
    QTest::newRow("a station held back without a batch")
        << base + port + ids + QStringList { "--hold-station", "0123456789abcdef" } << 2
        << "--hold-station goes with --batch";
    // A register is named as well, so that the refusal is about the blank batch and not about the
    // missing register of the rows above.
    QTest::newRow("an empty batch")
        << base + port + ids + QStringList { "--batch", " ", "--register", "x.sqlite" } << 2
        << "--batch is empty";
    QTest::newRow("release of one ID twice")
        << base + port + ids + QStringList { "--release", "001,001" } << 2 << "001 is given twice";
    // 002 lies in the range asked for, but there are no records yet that could hold it back, so
    // there is nothing to release.
    QTest::newRow("release of an ID that is not held")
        << base + port + ids + QStringList { "--release", "002" } << 2 << "not held back";
    // The escape takes exactly four hex digits, so the text is an E with an acute accent followed
    // by 01. The message has to quote it unharmed, which shows that arguments outside ASCII
    // survive the way in and out.
    QTest::newRow("an ID as typed")
        << base + port + QStringList { "--ids", "\u00C901-\u00C909" } << 2 << "\"\u00C901\"";
    QTest::newRow("a list of IDs that is not there")
        << base + port + QStringList { "--ids-file", "/nonexistent/ids.txt" } << 3
        << "/nonexistent/ids.txt";
    QTest::newRow("a setup file that is not there")
        << QStringList { "fleet", "/nonexistent/a.eep", "--record", records } + port + ids << 3
        << "/nonexistent/a.eep";
    QTest::newRow("records in a folder that is not there")
        << QStringList { "fleet", SetupFile, "--record", "/nonexistent/r.csv" } + port + ids << 3
        << "/nonexistent/r.csv";
    const QString unsure = m_dir.filePath(QStringLiteral("unsure.json"));
    QFile json(unsure);
    // The file is flushed and closed when json goes out of scope at the end of this function,
    // which Qt Test calls before the first row runs.
    QVERIFY(json.open(QIODevice::WriteOnly) && json.write("{\"format\": 1}\n") > 0);
    QTest::newRow("a setup in JSON that is not sure")
        << QStringList { "fleet", unsure, "--record", records } + port + ids << 3
        << "unsure.json: \"bytes\" is missing";
}

void tst_CliFleet::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString before = QDir::currentPath();
    // The records path in the rows is relative, so the working folder decides where r.csv would
    // appear. Moving into the temporary folder lets the last check look for it there.
    QDir::setCurrent(m_dir.path());
    const CliRun run = runCli(arguments);
    // Restored before the checks, because a failing QCOMPARE returns from the function at once and
    // would leave the other tests in the wrong folder.
    QDir::setCurrent(before);
    QCOMPARE(run.code, code);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // Refused before any port was opened: nothing was recorded.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("r.csv"))));
}

// Summaries are copied from one another with one or two fields more, so a row shows which
// condition wins when several hold: interrupted before differed, records failed before differed, a
// failed port before a wrong kind, a wrong kind before ports that timed out.
void tst_CliFleet::exitCodes_data()
{
    QTest::addColumn<fleet::FleetSummary>("summary");
    QTest::addColumn<int>("code");

    fleet::FleetSummary done;
    done.wanted = 3;
    done.done = 3;
    QTest::newRow("every unit asked for is done") << done << 0;
    // The port failed but nothing is left over, so the result is 0; the same flag with two units
    // left gives 4 further down.
    fleet::FleetSummary portGoneButDone = done;
    portGoneButDone.portFailed = true;
    QTest::newRow("a port failed, the others did it all") << portGoneButDone << 0;
    fleet::FleetSummary differed = done;
    differed.differed = true;
    QTest::newRow("a unit differed") << differed << 1;
    // Three wanted, one done, two left: the common start for the rows in which the fleet fell
    // short.
    fleet::FleetSummary short3;
    short3.wanted = 3;
    short3.left = 2;
    short3.done = 1;
    fleet::FleetSummary portFailed = short3;
    portFailed.portFailed = true;
    portFailed.wrongKind = true;
    QTest::newRow("a port failed and units are left") << portFailed << 4;
    fleet::FleetSummary wrongKind = short3;
    wrongKind.wrongKind = true;
    wrongKind.allPortsTimedOut = true;
    QTest::newRow("wrong kinds, then nobody came") << wrongKind << 5;
    fleet::FleetSummary nobody = short3;
    nobody.allPortsTimedOut = true;
    QTest::newRow("no unit came on any port") << nobody << 6;
    // Copied from differed, which alone gives 1, so the row proves that the interruption is looked
    // at first.
    fleet::FleetSummary interrupted = differed;
    interrupted.interrupted = true;
    QTest::newRow("Ctrl+C outranks everything") << interrupted << 130;
    fleet::FleetSummary records = differed;
    records.recordsFailed = true;
    QTest::newRow("records that cannot be written") << records << 3;
    fleet::FleetSummary lost = short3;
    lost.poolLost = true;
    lost.timedOut = true;
    QTest::newRow("the pool gives no more IDs: the station was taken over") << lost << 3;
}

void tst_CliFleet::exitCodes()
{
    QFETCH(fleet::FleetSummary, summary);
    QFETCH(int, code);
    // The second argument is the code to give for an interrupted fleet. 130 is the shell's
    // convention for SIGINT: 128 plus signal number 2.
    QCOMPARE(cli::fleetExitCode(summary, 130), code);
}

// Four runs on one records file, each starting from what the earlier ones recorded: six units, two
// more, a count that cannot be met, and nothing to do.
void tst_CliFleet::sixUnitsThenTwoMore()
{
    const QString records = m_dir.filePath(QStringLiteral("six.csv"));
    const CliRun six = runCli(fleetArguments(records, QStringLiteral("001-006")));
    QCOMPARE(six.code, 0);
    const QList<fleet::Record> first = recordsIn(records);
    QCOMPARE(first.size(), 6);
    QCOMPARE(idsWith(first, fleet::Result::Verified), range(1, 6));
    std::set<QString> ports;
    for (const fleet::Record &record : first) {
        ports.insert(record.port);
        QCOMPARE(record.banner, QByteArray("Kestrova HF RS232 ver 2.1"));
    }
    // Comparing the whole set shows that both ports took units; one port doing all six would also
    // give six verified records.
    QCOMPARE(ports, (std::set<QString> { "simulated:1", "simulated:2" }));
    QVERIFY2(lastLine(six.out).startsWith("fleet: 6 done, 0 failed, 0 left"), six.out.constData());
    // Each port's operator is told what to do, naming the port.
    QVERIFY(six.err.contains("simulated:2: switch the next unit off, then on again (unit 1, ID"));
    // A file whose ID mode is off gets its IDs all the same, with a warning.
    QVERIFY(six.err.contains("ID mode off"));

    // The range now reaches 008, but 001 to 006 are verified in the records, so only 007 and 008
    // can be given out.
    QStringList again = fleetArguments(records, QStringLiteral("001-008"));
    again << QStringLiteral("--count") << QStringLiteral("2");
    const CliRun two = runCli(again);
    QCOMPARE(two.code, 0);
    const QList<fleet::Record> all = recordsIn(records);
    QCOMPARE(all.size(), 8);
    // New records are appended, so skipping the first six leaves those of the second run.
    QCOMPARE(idsWith(all.mid(6), fleet::Result::Verified), range(7, 8));
    // The header once, and every line whole.
    const QByteArray content = fileBytes(records);
    // The second run found a file with content and must not write the header again.
    QCOMPARE(content.count("start,end,port"), 1);
    QVERIFY(content.endsWith("\r\n"));

    // Once every ID is done there is nothing to do, and nothing is left behind; units
    // asked for that cannot be done are no success.
    QStringList more = fleetArguments(records, QStringLiteral("001-008"));
    more << QStringLiteral("--count") << QStringLiteral("1");
    const CliRun cannot = runCli(more);
    QCOMPARE(cannot.code, 2);
    QVERIFY2(cannot.err.contains("no ID is left"), cannot.err.constData());
    const CliRun none = runCli(fleetArguments(records, QStringLiteral("001-008")));
    QCOMPARE(none.code, 0);
    QVERIFY2(none.err.contains("no ID is left"), none.err.constData());
    // The spreadsheet beside the records.
    QVERIFY(fileBytes(records + QStringLiteral(".xlsx")).startsWith("PK\x03\x04"));
    // The two runs without an ID left have added no record.
    QCOMPARE(recordsIn(records).size(), 8);
    // A fleet that ends in order takes its claims and its lock file with it; what is left behind
    // would count as the trace of a crash.
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(records)));
    QVERIFY(!QFile::exists(records + QStringLiteral(".lock")));
}

void tst_CliFleet::jsonEvents()
{
    // A name outside the BMP, as the summary gives it back.
    const QString records = m_dir.filePath(QString::fromUtf8("events-\xf0\x9f\x93\xa1.jsonl"));
    // A range from A1 to A1 is a single ID. Without the read-back a good unit ends as programmed,
    // not verified, which the record event and the file both have to say.
    QStringList arguments = fleetArguments(records, QStringLiteral("A1-A1"));
    arguments << QStringLiteral("--json") << QStringLiteral("--no-verify");
    // The setup as JSON text, which the fleet reads as the file it came from.
    const QString json = m_dir.filePath(QStringLiteral("setup.json"));
    QCOMPARE(runCli({ QStringLiteral("convert"), SetupFile, json }).code, 0);
    arguments[1] = json;
    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, 0);
    QStringList events;
    QJsonObject summary;
    // Trimming removes the last line end, which would otherwise yield an empty line that is no
    // JSON. Each line has to parse by itself, so a reader can take the events one at a time as
    // they come.
    for (const QByteArray &line : run.out.trimmed().split('\n')) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QLatin1String("format")).toInt(), 1);
        events << object.value(QLatin1String("event")).toString();
        if (events.constLast() == QLatin1String("record")) {
            QCOMPARE(
                object.value(QLatin1String("result")).toString(), QStringLiteral("programmed"));
            QCOMPARE(object.value(QLatin1String("id")).toString(), QStringLiteral("A1"));
        }
        if (events.constLast() == QLatin1String("summary"))
            summary = object;
    }
    QCOMPARE(events.count(QStringLiteral("record")), 1);
    QVERIFY(events.contains(QStringLiteral("port")));
    QCOMPARE(events.constLast(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QLatin1String("done")).toInt(), 1);
    QCOMPARE(summary.value(QLatin1String("exitCode")).toInt(), 0);
    QCOMPARE(summary.value(QLatin1String("records")).toString(), records);
    // The parsed value above would be the same if the name were written with escapes. Looking for
    // the raw bytes proves that it is printed as UTF-8.
    QVERIFY(run.out.contains("\"" + records.toUtf8() + "\""));
    // The records in JSON Lines, as the name asks.
    const QList<fleet::Record> written = recordsIn(records);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::Programmed);
    // The first three bytes are the ID: 41 is A, 31 is 1 and 20 is a space that pads A1 to the
    // width of three. The other five come from the setup file.
    QCOMPARE(written[0].sent.toHex(), QByteArray("413120fe0204400f"));
}

// The folder of the port does not exist, so opening fails whoever runs the test. One failure ends
// the only port, hence a single record for two IDs.
void tst_CliFleet::portThatCannotOpen()
{
    const QString records = m_dir.filePath(QStringLiteral("gone.csv"));
    const QString missing = m_dir.filePath(QStringLiteral("no-such-folder/tty"));
    const CliRun run = runCli({ QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
        missing, QStringLiteral("--ids"), QStringLiteral("001-002"), QStringLiteral("--record"),
        records });
    QCOMPARE(run.code, 4);
    const QList<fleet::Record> written = recordsIn(records);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::PortError);
    QCOMPARE(written[0].id, QByteArray("001"));
    // Nothing was sent, so 001 is still free. That is why the summary counts one failed and yet
    // two left.
    QVERIFY(written[0].sent.isEmpty());
    QVERIFY2(lastLine(run.out).startsWith("fleet: 0 done, 1 failed, 2 left"), run.out.constData());
}

void tst_CliFleet::killedMidFleet()
{
    const QString records = m_dir.filePath(QStringLiteral("killed.csv"));
    QProcess program;
    program.start(QStringLiteral(CLI_PROGRAM), fleetArguments(records, QStringLiteral("001-006")));
    QVERIFY(program.waitForStarted());
    // Killed once two units are recorded: the others are somewhere in their exchanges.
    QTRY_VERIFY_WITH_TIMEOUT(recordsIn(records).size() >= 2, 30'000);
    // SIGKILL cannot be caught, so the program gets no chance to tidy up. Whatever the file holds
    // now was already written as whole lines.
    QCOMPARE(::kill(pid_t(program.processId()), SIGKILL), 0);
    QVERIFY(program.waitForFinished(10'000));
    const QByteArray content = fileBytes(records);
    QVERIFY(content.endsWith("\r\n"));
    const fleet::RecordsRead read = fleet::parseRecords(content, fleet::RecordFormat::Csv);
    QCOMPARE(read.problem, QString());
    QVERIFY(!read.tornLastLine);

    // The same command again has to cope with the claims and the lock file that the killed program
    // may have left, and go on from its records.
    const CliRun rerun = runCli(fleetArguments(records, QStringLiteral("001-006")));
    QCOMPARE(rerun.code, 0);
    const QList<fleet::Record> all = recordsIn(records);
    const QList<QByteArray> verified = idsWith(all, fleet::Result::Verified);
    // A set drops duplicates, so equal sizes mean that no ID was verified on two units.
    QCOMPARE(std::set<QByteArray>(verified.begin(), verified.end()).size(),
        std::size_t(verified.size()));
    // An attempt cut off after its setup bytes went out holds its ID; every other ID is
    // on exactly one verified unit.
    QList<QByteArray> held;
    for (const fleet::Record &record : all)
        if (!fleet::isDone(record.result) && !record.sent.isEmpty())
            held.append(record.id);
    // An attempt that sent nothing is left out of held, since its ID may go to another unit. Say
    // 001 and 002 were verified and 003 was cut off after its bytes: 003 is held, the second run
    // verifies 004 to 006, and together they give 001 to 006. An ID both held and verified would
    // appear twice and fail the comparison.
    QList<QByteArray> covered = verified + held;
    std::sort(covered.begin(), covered.end());
    QCOMPARE(covered, range(1, 6));
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(records)));
}

// An attempt that a crash cut off after its setup bytes, recovered from the claims, has
// its register entry as every other attempt; kept twice (a crash before its record),
// it is one entry.
void tst_CliFleet::recoveredAttemptsAreRegistered()
{
    const QString records = m_dir.filePath(QStringLiteral("recovered.csv"));
    const QString registerPath = m_dir.filePath(QStringLiteral("recovered.sqlite"));
    // Written by hand in place of a real crash: the unit got its setup bytes, but no record
    // followed. The sent bytes 30 30 32 are the ID 002 in ASCII.
    fleet::Record claimed;
    claimed.start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    claimed.port = QStringLiteral("simulated:1");
    claimed.kind = QStringLiteral("hf");
    claimed.firmware = "2.1";
    claimed.banner = "Kestrova HF RS232 ver 2.1";
    claimed.id = "002";
    claimed.sent = QByteArray::fromHex("303032");
    claimed.result = fleet::Result::Interrupted;
    QFile file(records);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fleet::csvHeader());
    file.close();
    QFile claims(fleet::Fleet::claimsPath(records));
    QVERIFY(claims.open(QIODevice::WriteOnly));
    // The records hold only their header while the claims hold the attempt, which is the state a
    // crash leaves between sending and recording.
    claims.write(fleet::recordLine(claimed, fleet::RecordFormat::Csv));
    claims.close();

    QStringList arguments = fleetArguments(records, QStringLiteral("001-003"));
    // With a count of one the fleet does a single unit. 002 is held by the recovered claim, and
    // the unit gets 001.
    arguments << QStringLiteral("--count") << QStringLiteral("1") << QStringLiteral("--register")
              << registerPath;
    cli::Environment environment;
    // Keeps the data the command stores for the register inside the temporary folder and away from
    // the user's own.
    environment.registerFolder = m_dir.filePath(QStringLiteral("recovered-data"));
    const CliRun run = runCli(arguments, environment);
    QVERIFY2(run.code == 0, run.err.constData());

    // The observer behind the registering one is of no interest here, so the defaults of the base
    // class do.
    struct Quiet final : fleet::FleetObserver {
    } quiet;
    {
        std::optional<unitregister::Location> location = unitregister::Location {};
        location->path = registerPath;
        fleet::RegisteringFleetObserver again(quiet, location,
            environment.registerFolder + QStringLiteral("/outbox.sqlite"), setup::SetupBlock {},
            SetupFile);
        // Reports the same claim a second time, as a fleet would that crashed after registering it
        // but before its record was written.
        again.recovered(claimed);
        // Gives the entry time to reach the register before the block ends and the register is
        // opened for the query.
        again.settle(std::chrono::seconds(5));
    }

    unitregister::Location location;
    location.path = registerPath;
    unitregister::Connection connection(location, unitregister::Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    QSqlQuery query(connection.database());
    QVERIFY(connection.exec(
        query, QStringLiteral("SELECT unit_id, result, command FROM entries ORDER BY unit_id")));
    QStringList entries;
    while (query.next())
        entries << QStringLiteral("%1 %2 %3")
                       .arg(query.value(0).toString(), query.value(1).toString(),
                           query.value(2).toString());
    // A repeated entry would show as a third row, a second 002.
    QCOMPARE(entries,
        (QStringList {
            QStringLiteral("001 verified fleet"), QStringLiteral("002 interrupted fleet") }));
}

void tst_CliFleet::interrupted()
{
    const QString records = m_dir.filePath(QStringLiteral("interrupted.csv"));
    QProcess program;
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(CLI_PROGRAM), fleetArguments(records, QStringLiteral("001-006")));
    QVERIFY(program.waitForStarted());
    QByteArray err;
    // Each read empties the channel, so the pieces are collected: the word may arrive split over
    // two reads. Waiting for it makes sure the signal comes while a unit is being programmed.
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += program.readAllStandardError()).contains("programming"), 20'000);
    QCOMPARE(::kill(pid_t(program.processId()), SIGINT), 0);
    QVERIFY(program.waitForFinished(10'000));
    // A normal exit with 130 means that the program handled the signal and ended by itself; dying
    // of SIGINT would be reported as a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);
    const QList<fleet::Record> written = recordsIn(records);
    QVERIFY(!written.isEmpty());
    // The attempt that was under way is recorded as well, as the last line, and with that its
    // claim can go.
    QCOMPARE(written.constLast().result, fleet::Result::Interrupted);
    QVERIFY(fileBytes(records).endsWith("\r\n"));
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(records)));
}

// A simulated unit is the same unit every time: once of the wrong kind, its port stops
// instead of asking for the next unit until the IDs or the time run out.
void tst_CliFleet::simulatedUnitOfAnotherKind()
{
    const QString records = m_dir.filePath(QStringLiteral("kind.csv"));
    const CliRun run = runCli({ QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
        QStringLiteral("simulated:3,kind=modbus"), QStringLiteral("--ids"),
        QStringLiteral("001-003"), QStringLiteral("--record"), records, QStringLiteral("--json") });
    QCOMPARE(run.code, 5);
    const QList<fleet::Record> written = recordsIn(records);
    // Three IDs were open, but the port stopped after its first unit, so there is one record and
    // not three.
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::WrongKind);
    QVERIFY2(run.out.contains("\"reason\":\"wrong-kind\""), run.out.constData());
}

// Live lines are drawn again in place by moving the cursor up one row a line: a line
// that wrapped would leave stale fragments behind.
void tst_CliFleet::liveLinesFitTheTerminal()
{
    qputenv("COLUMNS", "40");
    // Asked for after COLUMNS is set, and used below in place of a fixed 40, so the test holds
    // with whatever width the function reports.
    const int columns = cli::standardErrorColumns();
    QVERIFY(columns > 0);
    const QString records = m_dir.filePath(QStringLiteral("narrow.csv"));
    cli::Environment environment;
    // runCli collects standard error instead of showing it, so the live drawing has to be switched
    // on by hand.
    environment.errIsTerminal = true;
    const CliRun run
        = runCli({ QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
                     QStringLiteral("simulated:1,kind=hf,firmware=2.1"), QStringLiteral("--port"),
                     QStringLiteral("simulated:2,kind=hf,firmware=2.1"), QStringLiteral("--ids"),
                     QStringLiteral("001-002"), QStringLiteral("--record"), records,
                     QStringLiteral("--no-verify") },
            environment);
    // Taken back before the first check that can return early, so that no later test runs with the
    // narrow width.
    qunsetenv("COLUMNS");
    QCOMPARE(run.code, 0);
    int drawn = 0;
    for (const QByteArray &row : run.err.split('\n')) {
        // The sequence is three bytes long and clears the rest of the row. What follows its last
        // occurrence is the text that stays visible there, so only that part is measured.
        const qsizetype live = row.lastIndexOf("\x1b[K");
        if (live < 0)
            continue;
        ++drawn;
        const QString line = QString::fromUtf8(row.mid(live + 3));
        // Strictly less: with 40 columns a line may have 39 characters, which keeps the last
        // column free and the cursor on its row.
        QVERIFY2(line.size() < columns, qPrintable(line));
    }
    // Without this the test would pass if no live line had been drawn at all.
    QVERIFY(drawn > 0);
}

// fleet ... | head -n 1: the reader goes away after the first result.
void tst_CliFleet::standardOutputClosed()
{
    const QString records = m_dir.filePath(QStringLiteral("piped.csv"));
    QProcess shell;
    // With pipefail the pipeline reports the failure of the fleet; otherwise the shell would
    // return the 0 of head.
    QStringList arguments { QStringLiteral("-c"),
        QStringLiteral("set -o pipefail; \"$0\" \"$@\" | head -n 1 > /dev/null"),
        QStringLiteral(CLI_PROGRAM) };
    arguments << fleetArguments(records, QStringLiteral("001-006"))
              << QStringLiteral("--no-verify");
    shell.start(QStringLiteral("/bin/bash"), arguments);
    QVERIFY(shell.waitForFinished(60'000));
    const QByteArray err = shell.readAllStandardError();
    // Not killed by SIGPIPE (141): ended in order, as on Ctrl+C.
    QCOMPARE(shell.exitCode(), 3);
    QVERIFY2(err.contains("standard output: Broken pipe"), err.constData());
    const QByteArray content = fileBytes(records);
    QVERIFY(content.endsWith("\r\n"));
    const fleet::RecordsRead read = fleet::parseRecords(content, fleet::RecordFormat::Csv);
    QCOMPARE(read.problem, QString());
    // The loss is noticed only on a write after head has gone, so a second unit is recorded by
    // then. Fewer than six shows that the fleet stopped early and did not work on without a
    // reader.
    QVERIFY(read.records.size() >= 2);
    QVERIFY(read.records.size() < 6);
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(records)));
    QVERIFY(!QFile::exists(records + QStringLiteral(".lock")));

    // Closed before the fleet began: no unit is started for a report nobody gets.
    const QString unread = m_dir.filePath(QStringLiteral("unread.jsonl"));
    QProcess closed;
    // The shell closes standard output before it starts the program, so the very first write would
    // already fail.
    QStringList closedArguments { QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" >&-"),
        QStringLiteral(CLI_PROGRAM) };
    closedArguments << fleetArguments(unread, QStringLiteral("001-006"))
                    << QStringLiteral("--json");
    closed.start(QStringLiteral("/bin/bash"), closedArguments);
    QVERIFY(closed.waitForFinished(60'000));
    QCOMPARE(closed.exitCode(), 3);
    QVERIFY(recordsIn(unread).isEmpty());
}

// A disk that fills up while a fleet runs: a small file system of its own, in a mount
// namespace of the program's own.
void tst_CliFleet::diskFull()
{
    const QString mount = m_dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mount));
    // The records fill their first page but for a few bytes; a second file takes the
    // only page the lock file and the claims leave.
    fleet::Record record;
    record.start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    record.end = record.start.addSecs(4);
    record.port = QStringLiteral("COM3");
    record.kind = QStringLiteral("hf");
    record.firmware = "2.1";
    // Outside the range 001 to 002 used below, so this record takes no ID away from the fleet.
    record.id = "900";
    record.sent = QByteArray::fromHex("393030fe0204400f");
    record.result = fleet::Result::Verified;
    record.durationMs = 4000;
    const qsizetype bare
        = (fleet::csvHeader() + fleet::recordLine(record, fleet::RecordFormat::Csv)).size();
    // bare is the size with an empty banner. Plain letters need no quoting in CSV, so each adds
    // one byte and the file comes to 4096 - 40 = 4056 bytes. The 40 bytes left in the page are too
    // few for another record, which then needs a page the disk does not have.
    record.banner = QByteArray(4096 - 40 - bare, 'x');
    const QByteArray before
        = fleet::csvHeader() + fleet::recordLine(record, fleet::RecordFormat::Csv);
    QCOMPARE(before.size(), 4096 - 40);
    // Prepared outside and copied in by the script, because the small file system exists only
    // inside the namespace of the shell.
    const QString seed = m_dir.filePath(QStringLiteral("full-seed.csv"));
    {
        QFile file(seed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const QString out = m_dir.filePath(QStringLiteral("full-out"));
    // 16k is four pages of 4096 bytes: the records, the other file, the lock file and the claims.
    // In the script $2 is the seed, $3 the prefix for the copies and $4 the setup file. The
    // fleet's exit code is saved first, since the copying that follows would replace it.
    const SmallDiskRun run = onSmallDisk(QStringLiteral("16k"), mount,
        QStringLiteral("cp \"$2\" \"$1/r.csv\"; head -c 4096 /dev/zero > \"$1/other\"; "
                       "\"$0\" fleet \"$4\" --port simulated:1 --ids 001-002 --record \"$1/r.csv\" "
                       "--no-verify > \"$3.stdout\"; code=$?; cp \"$1/r.csv\" \"$3.csv\"; "
                       "cp \"$1/r.csv.pending\" \"$3.pending\"; ls \"$1\" > \"$3.ls\"; exit $code"),
        { seed, out, SetupFile });
    QVERIFY(run.finished);
    // Checked before any result is compared: without the mount the fleet never ran, and the test
    // is skipped instead of failed.
    if (!run.mounted)
        QSKIP(qPrintable(QStringLiteral("no small file system can be mounted here: ")
            + QString::fromUtf8(run.err)));
    const QByteArray &err = run.err;
    QCOMPARE(run.code, 3);
    QVERIFY2(err.contains("No space left on device"), err.constData());
    // The file that failed is named once, and no spreadsheet without its records is
    // left behind.
    for (const QByteArray &line : err.split('\n')) {
        if (line.contains("No space left on device"))
            QVERIFY2(line.count("/r.csv") == 1, line.constData());
    }
    QVERIFY2(!fileBytes(out + QStringLiteral(".ls")).contains("r.csv.xlsx"),
        fileBytes(out + QStringLiteral(".ls")).constData());
    // Cut back to its last whole line.
    QCOMPARE(fileBytes(out + QStringLiteral(".csv")), before);
    // The unit holds its ID: the report says its record is missing, and the claim stays
    // for the next fleet.
    const QByteArray report = fileBytes(out + QStringLiteral(".stdout"));
    // The report was redirected to a file outside the full disk, so it can still be written when
    // the record cannot.
    QVERIFY2(report.contains("ID 001 on simulated:1: programmed"), report.constData());
    QVERIFY2(report.contains("its record is missing"), report.constData());
    const QList<fleet::Record> claims
        = fleet::parseRecords(fileBytes(out + QStringLiteral(".pending")), fleet::RecordFormat::Csv,
            fleet::RecordsScan::Kind::Claims)
              .records;
    // Only 001: the fleet stopped at the failed record and claimed no ID for a second unit.
    QCOMPARE(claims.size(), 1);
    QCOMPARE(claims[0].id, QByteArray("001"));
}

// Room for the records, not for the spreadsheet beside them: the warning says why in the
// system's words, and no spreadsheet is left.
void tst_CliFleet::sheetOnAFullDisk()
{
    const QString mount = m_dir.filePath(QStringLiteral("small-sheet"));
    QVERIFY(QDir().mkpath(mount));
    // 12k is three pages of 4096 bytes, one fewer than in diskFull. The output of the fleet is
    // thrown away, so standard output carries nothing but the listing of the folder.
    const SmallDiskRun run = onSmallDisk(QStringLiteral("12k"), mount,
        QStringLiteral("\"$0\" fleet \"$2\" --port simulated:1 --ids 001-001 "
                       "--record \"$1/r.csv\" --no-verify > /dev/null; code=$?; ls \"$1\"; "
                       "exit $code"),
        { SetupFile });
    QVERIFY(run.finished);
    if (!run.mounted)
        QSKIP(qPrintable(QStringLiteral("no small file system can be mounted here: ")
            + QString::fromUtf8(run.err)));
    // The records are complete, so a spreadsheet that could not be written is worth a warning but
    // not a failure.
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("r.csv.xlsx: No space left on device"), run.err.constData());
    // The exact listing also shows that the lock file and the claims are gone and that no partly
    // written spreadsheet remains.
    QCOMPARE(run.out, QByteArray("r.csv\n"));
}

// Creates a QCoreApplication, so the tests run without a display. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CliFleet)
#include "tst_clifleet.moc"
