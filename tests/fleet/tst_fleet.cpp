#include "fleet/fleet.h"
#include "fleet/idpool.h"
#include "fleet/records.h"
#include "fleet/sheet.h"
#include "fleet/sheetcopy.h"
#include "fleet/station.h"
#include "fleet/watchedline.h"
#include "forwardingledger.h"
#include "holdrecorder.h"
#include "recordsfile.h"
#include "scriptedports.h"
#include "spreadsheetreaders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <set>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using fleet::Record;
using fleet::Result;

namespace {

// Keeps every call the engine makes to its observer, in order of arrival. A test can set onStatus
// to act on the engine in the middle of a run; the hook fires only when engine is set too, which
// FleetRun::run() does.
struct Recorder final : fleet::FleetObserver {
    QList<Record> records;
    QStringList warnings;
    QList<fleet::PortStatus> statuses;
    fleet::Fleet *engine = nullptr;
    std::function<void(fleet::Fleet &, const fleet::PortStatus &)> onStatus;

    void portChanged(const fleet::PortStatus &status) override
    {
        statuses.append(status);
        if (onStatus && engine)
            onStatus(*engine, status);
    }
    void recorded(const Record &record, const fleet::FleetSummary &) override
    {
        records.append(record);
    }
    void warning(const QString &text) override { warnings.append(text); }

    QList<QByteArray> idsWith(Result result) const
    {
        QList<QByteArray> ids;
        for (const Record &record : records)
            if (record.result == result)
                ids.append(record.id);
        // Several ports finish in no fixed order, so the IDs are sorted to make them comparable
        // with a literal list.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

QList<QByteArray> ids(std::initializer_list<const char *> list)
{
    QList<QByteArray> result;
    for (const char *id : list)
        result.append(id);
    return result;
}

QList<FleetUnit> good(int count)
{
    return QList<FleetUnit>(count);
}

// The setup every unit gets, restated: lead 0x10, ID, 9600 baud, radio 1200, flags,
// 64, a character delay of 15.
setup::SetupBlock setupBlock()
{
    setup::SetupBlock block;
    // Gives the bytes after the nine copied in below a known value.
    block.fill(0xFF);
    // The three 0x20 bytes at positions 1 to 3 are blanks that the ID replaces. For ID 001 and
    // firmware 2.1 the unit is sent 303031040204400f: the leading 0x10 is left out.
    const QByteArray bytes = QByteArray::fromHex("10202020040204400f");
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

// One fleet with its scripted ports and its outcome. The line function in settings captures this,
// so the object must stay where it was built: a copy would still take its lines from the first
// object's ports.
struct FleetRun {
    ScriptedPorts ports;
    fleet::FleetSettings settings;
    Recorder recorder;
    fleet::FleetSummary summary;
    bool prepared = false;
    QString error;

    FleetRun(const QString &records, const QStringList &portNames, const QList<QByteArray> &idList)
    {
        settings.ports = portNames;
        settings.ids = idList;
        settings.recordsPath = records;
        settings.setup = setupBlock();
        settings.limit = 30s;
        settings.line = [this](const QString &port) { return ports.line(port); };
    }

    // Tests fill in ports.units and change settings between the constructor and this call, since
    // the engine is built from the settings only here. If prepare() refuses, prepared stays false,
    // error holds the reason and summary keeps its default values.
    void run()
    {
        // The scripted units have to expect a read-back exactly when the engine will do one, so
        // both follow the same setting.
        ports.verify = settings.verify;
        fleet::Fleet engine(settings, recorder);
        recorder.engine = &engine;
        prepared = engine.prepare();
        error = engine.error();
        if (!prepared)
            return;
        summary = engine.run();
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// On a port's thread: the unit in hand waits until the fleet has been told to stop.
void holdUntilInterrupted(fleet::Fleet *engine)
{
    QDeadlineTimer deadline(10'000);
    while (engine && !engine->summary().interrupted && !deadline.hasExpired())
        QThread::msleep(1);
}

// The fleet's own pool, held up as a test scripts it, as a shared pool may hold up.
class ScriptedLedger final : public ForwardingLedger {
public:
    using ForwardingLedger::ForwardingLedger;

    // On a port's thread, before the pool answers.
    std::function<void()> beforeTake;
    std::function<void()> beforeFinishDone;
    std::atomic<bool> interrupted = false;
    std::atomic<int> finishedDone = 0;
    QList<QByteArray> givenBack() const
    {
        QMutexLocker lock(&m_mutex);
        return m_givenBack;
    }

    std::optional<QByteArray> take() override
    {
        if (beforeTake)
            beforeTake();
        return ForwardingLedger::take();
    }
    void giveBack(const QByteArray &id) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_givenBack.append(id);
        }
        ForwardingLedger::giveBack(id);
    }
    void finishDone(const QByteArray &id) override
    {
        if (beforeFinishDone)
            beforeFinishDone();
        ++finishedDone;
        ForwardingLedger::finishDone(id);
    }
    void interrupt() override { interrupted = true; }

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_givenBack;
};

// On a port's thread: waits until `done` holds, at most 10 s; false when it never did.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(1);
    return done();
}

// Gives the file `path` the second name `other`: a hard link, or a symbolic link; skips
// the test where the system cannot make that kind.
#ifdef Q_OS_WIN
#define SECOND_NAME(path, other, how)                                                              \
    if ((how) == QLatin1String("symlink"))                                                         \
        QSKIP("QFile::link makes a shortcut on Windows, no second name of the file");              \
    QVERIFY(CreateHardLinkW(                                                                       \
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(other).utf16()),                \
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), nullptr))
#else
#define SECOND_NAME(path, other, how)                                                              \
    if ((how) == QLatin1String("symlink"))                                                         \
        QVERIFY(QFile::link(path, other));                                                         \
    else                                                                                           \
        QCOMPARE(                                                                                  \
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0)
#endif

} // namespace

class tst_Fleet : public QObject {
    Q_OBJECT
private slots:
    void idRanges_data();
    void idRanges();
    void idLists_data();
    void idLists();
    void poolUnderFailures();

    void recordLines_data();
    void recordLines();
    void recordsRoundTrip_data();
    void recordsRoundTrip();
    void tornLastLine();
    void lastLineWithoutItsLineEnd_data();
    void lastLineWithoutItsLineEnd();
    void foreignRecordsRefused_data();
    void foreignRecordsRefused();

    void sixUnitsOverTwoPorts();
    void portsKeepTheMachineAwake();
    void rerunTakesOnlyNewIds();
    void failedIdsGoBack();
    void failuresAcrossPorts();
    void countCoversAllPorts();
    void noVerifyRecordsProgrammed();
    void heldIdsStayHeldUntilReleased();
    void cutOffAttemptRecoveredFromClaims();
    void claimsUnderAnotherName_data();
    void claimsUnderAnotherName();
    void nobodyComesOnAnyPort();
    void interruptRecordsWholeLines();
    void slowPoolHoldsUpNoOtherPort();
    void noUnitStartsAfterInterrupt();
    void recordsThatCannotBeWritten();
    void startedAndDestroyed();
    void oneFleetPerRecords();
    void secondNameForTheRecords_data();
    void secondNameForTheRecords();
    void linesAppendedAtTheEnd();
    void claimsThatCannotBeRead();
    void olderFilesStillRead();
    void blankRecordsFile();
    void namesBesideTheSpreadsheet_data();
    void namesBesideTheSpreadsheet();
#ifdef Q_OS_WIN
    void spreadsheetHeldOpen();
#endif
    void spreadsheetReaders_data();
    void spreadsheetReaders();
    void csvAsReadersShowIt_data();
    void csvAsReadersShowIt();
    void csvSavedBackRefused();
    void statesReportedWhenTheyChange();
    void verifyWaitsForTheBytesToBeStored();
    void portLineTellsWhatItsDeviceTells_data();
    void portLineTellsWhatItsDeviceTells();
};

void tst_Fleet::idRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<bool>("refused");

    // The width stays at three digits while the count carries from 009 to 010.
    QTest::newRow("digits with leading zeros")
        << "008-011" << ids({ "008", "009", "010", "011" }) << false;
    QTest::newRow("letter prefix") << "A98-A99" << ids({ "A98", "A99" }) << false;
    QTest::newRow("one ID") << "120-120" << ids({ "120" }) << false;
    QTest::newRow("short IDs") << "8-9" << ids({ "8", "9" }) << false;
    // Only the digits at the end are counted. Here 1A is the prefix and 8 to 9 the range, although
    // the prefix holds a digit itself.
    QTest::newRow("inner digits stay") << "1A8-1A9" << ids({ "1A8", "1A9" }) << false;
    // Both ends need the same length; 9 is not padded to 09 to make the range fit.
    QTest::newRow("different lengths") << "9-10" << QList<QByteArray>() << true;
    QTest::newRow("different prefixes") << "A01-B01" << QList<QByteArray>() << true;
    QTest::newRow("counts down") << "010-001" << QList<QByteArray>() << true;
    // An ID has at most three characters, so four digits are refused even though the range itself
    // would count correctly.
    QTest::newRow("too long") << "0001-0009" << QList<QByteArray>() << true;
    QTest::newRow("small letters") << "a01-a09" << QList<QByteArray>() << true;
    // Letters are not counted up, so a range without digits at the end has nothing to step
    // through.
    QTest::newRow("no digits") << "AAA-AAB" << QList<QByteArray>() << true;
    QTest::newRow("no range") << "001" << QList<QByteArray>() << true;
    QTest::newRow("blank inside") << "0 1-0 9" << QList<QByteArray>() << true;
}

void tst_Fleet::idRanges()
{
    QFETCH(QString, range);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(bool, refused);
    QString problem;
    const QList<QByteArray> got = fleet::idsInRange(range, problem);
    // A refusal is known by its problem text alone. The list is compared as well, so a refused
    // range must not hand back part of its IDs.
    QCOMPARE(!problem.isEmpty(), refused);
    QCOMPARE(got, expected);
}

void tst_Fleet::idLists_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QString>("problem");

    QTest::newRow("lines, comments, blanks, CRLF")
        << QByteArray("# batch 7\r\nK01\r\n\r\n  K02  \nZZ\n") << ids({ "K01", "K02", "ZZ" })
        << QString();
    QTest::newRow("listed twice") << QByteArray("A1\nA2\nA1\n") << QList<QByteArray>()
                                  << QStringLiteral("line 3");
    QTest::newRow("too long") << QByteArray("A1\nABCD\n") << QList<QByteArray>()
                              << QStringLiteral("line 2");
    QTest::newRow("small letter") << QByteArray("k01\n") << QList<QByteArray>()
                                  << QStringLiteral("line 1");
    QTest::newRow("blank inside") << QByteArray("A 1\n") << QList<QByteArray>()
                                  << QStringLiteral("line 1");
    QTest::newRow("byte beyond ASCII")
        << QByteArray("A\xe9\n") << QList<QByteArray>() << QStringLiteral("line 1");
    QTest::newRow("empty") << QByteArray("\n# none\n") << QList<QByteArray>()
                           << QStringLiteral("no ID");
    QTest::newRow("a byte order mark first")
        << QByteArray("\xEF\xBB\xBFK01\r\nK02\r\n") << ids({ "K01", "K02" }) << QString();
    QTest::newRow("non-ASCII shown as typed")
        << QByteArray("K01\nK\xC3\x89\n") << QList<QByteArray>() << QStringLiteral("\"K\u00C9\"");
    // A mark that comes later (two lists joined) is shown, not hidden in a line that
    // looks right.
    QTest::newRow("a byte order mark inside")
        << QByteArray("K01\n\xEF\xBB\xBFK02\n") << QList<QByteArray>()
        << QStringLiteral("line 2: \"\\ufeffK02\"");
}

void tst_Fleet::idLists()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QString, problem);
    QString got;
    QCOMPARE(fleet::idsInList(text, got), expected);
    // The problem is searched for the expected part only, so the wording around the line number is
    // free to change.
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

void tst_Fleet::poolUnderFailures()
{
    fleet::IdPool pool(ids({ "001", "002", "003", "004", "005" }));
    pool.markDone("002");
    pool.markHeld("004");
    pool.markHeld("002"); // a verified unit settles the ID for good
    QCOMPARE(pool.take(), QByteArray("001"));
    QCOMPARE(pool.take(), QByteArray("003"));
    pool.giveBack("001");
    QCOMPARE(pool.inHandCount(), 1);
    // The lowest free ID goes next, also one that came back.
    QCOMPARE(pool.take(), QByteArray("001"));
    pool.finishHeld("003", QStringLiteral("differs"));
    pool.finishDone("001");
    QCOMPARE(pool.take(), QByteArray("005"));
    QCOMPARE(pool.take(), std::nullopt);
    QCOMPARE(pool.held(), ids({ "003", "004" }));
    QVERIFY(!pool.release("002"));
    QVERIFY(pool.release("004"));
    QCOMPARE(pool.take(), QByteArray("004"));
    QCOMPARE(pool.doneCount(), 2);
}

void tst_Fleet::recordLines_data()
{
    QTest::addColumn<Record>("record");
    // Without the check at the end: as files of older versions have their lines.
    QTest::addColumn<QByteArray>("csv");
    // The first 32 bits of the SHA-256 of the line before it.
    QTest::addColumn<QByteArray>("check");
    // The ID's cell in a line with its check.
    QTest::addColumn<QByteArray>("idCell");

    Record plain = sampleRecord();
    QTest::newRow("plain") << plain
                           << QByteArray("2026-03-04T05:06:07.089Z,2026-03-04T05:06:11.410Z,COM3,"
                                         "hf,2.1,Kestrova HF RS232 ver 2.1,007,"
                                         "303037040204400f,verified,4321\r\n")
                           << QByteArray("551b055d") << QByteArray("007");

    Record quoted = sampleRecord();
    quoted.port = QStringLiteral("rfc2217://host:7000/a,\"b\"");
    quoted.banner = QByteArray("MODBUS, \"v\" ver 2.1\x01\xff\\");
    quoted.end.reset();
    quoted.durationMs.reset();
    quoted.sent.clear();
    quoted.result = Result::Interrupted;
    QTest::newRow("quotes, commas, control bytes")
        << quoted
        << QByteArray("2026-03-04T05:06:07.089Z,,\"rfc2217://host:7000/a,\"\"b\"\"\",hf,2.1,"
                      "\"MODBUS, \"\"v\"\" ver 2.1\\x01\\xff\\\\\",007,,interrupted,\r\n")
        << QByteArray("367ffe34") << QByteArray("007");

    Record formula = sampleRecord();
    formula.banner = "=HYPERLINK(\"x\")";
    formula.port = QStringLiteral("@port");
    formula.result = Result::WrongKind;
    QTest::newRow("a spreadsheet formula stays text")
        << formula
        << QByteArray("2026-03-04T05:06:07.089Z,2026-03-04T05:06:11.410Z,'@port,hf,2.1,"
                      "\"'=HYPERLINK(\"\"x\"\")\",007,303037040204400f,wrong-kind,4321\r\n")
        << QByteArray("61ac4d29") << QByteArray("007");

    Record formulaId = sampleRecord();
    formulaId.id = "-A1";
    QTest::newRow("an ID that looks like a formula")
        << formulaId
        << QByteArray("2026-03-04T05:06:07.089Z,2026-03-04T05:06:11.410Z,COM3,hf,2.1,"
                      "Kestrova HF RS232 ver 2.1,-A1,303037040204400f,verified,4321\r\n")
        << QByteArray() << QByteArray("'-A1");

    // A spreadsheet reads these as numbers, never as formulas: they stay as they are.
    Record negative = sampleRecord();
    negative.id = "-1";
    negative.firmware = "+2.5";
    negative.banner = "-12";
    QTest::newRow("a sign before a number")
        << negative
        << QByteArray("2026-03-04T05:06:07.089Z,2026-03-04T05:06:11.410Z,COM3,hf,'+2.5,'-12,-1,"
                      "303037040204400f,verified,4321\r\n")
        << QByteArray() << QByteArray("-1");
}

void tst_Fleet::recordLines()
{
    QFETCH(Record, record);
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, check);
    QFETCH(QByteArray, idCell);
    const QByteArray line = fleet::recordLine(record, fleet::RecordFormat::Csv);
    QCOMPARE(fleet::recordLine(record, fleet::RecordFormat::Csv, fleet::LineCheck::Unchecked), csv);
    // Lines with their check protect an ID that looks like a formula, too; of the cells
    // an older file guards, only those a spreadsheet would run.
    QByteArray checked = csv.chopped(2);
    checked.replace("'+2.5,'-12,", "+2.5,-12,");
    checked.replace(',' + record.id + ',', ',' + idCell + ',');
    QCOMPARE(line.chopped(11), checked);
    if (!check.isEmpty())
        QCOMPARE(line.right(11), "," + check + "\r\n");
    QCOMPARE(fleet::csvHeader(),
        QByteArray("start,end,port,kind,firmware,banner,id,sent,result,duration_ms,check\r\n"));
    // Read back as it was.
    const fleet::RecordsRead read
        = fleet::parseRecords(fleet::csvHeader() + line, fleet::RecordFormat::Csv);
    QCOMPARE(read.problem, QString());
    QCOMPARE(read.records.size(), 1);
    QCOMPARE(read.records[0].id, record.id);
}

void tst_Fleet::recordsRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << QStringLiteral("records.csv");
    QTest::newRow("JSON Lines") << QStringLiteral("records.jsonl");
}

void tst_Fleet::recordsRoundTrip()
{
    QFETCH(QString, name);
    const fleet::RecordFormat format = fleet::formatFor(name);
    Record odd = sampleRecord();
    odd.port = QStringLiteral("-x,\"y\"\n");
    odd.banner = QByteArray("\x00=a\r\nb\"\\x41", 12);
    odd.firmware = "\t1";
    // The apostrophe a guarded cell begins with, and text that begins with one.
    odd.id = "'-1";
    odd.end.reset();
    odd.durationMs.reset();
    odd.result = Result::Differs;
    QByteArray content = format == fleet::RecordFormat::Csv ? fleet::csvHeader() : QByteArray();
    for (const Record &record : { sampleRecord(), odd }) {
        const QByteArray line = fleet::recordLine(record, format);
        // One line each, whatever the unit sent.
        QCOMPARE(line.count('\n'), 1);
        content += line;
    }
    const fleet::RecordsRead read = fleet::parseRecords(content, format);
    QCOMPARE(read.problem, QString());
    QCOMPARE(read.records.size(), 2);
    const Record &back = read.records[1];
    // A port name is one line too.
    QCOMPARE(back.port, QStringLiteral("-x,\"y\"\\x0a"));
    QCOMPARE(back.banner, odd.banner);
    QCOMPARE(back.firmware, odd.firmware);
    QCOMPARE(back.id, odd.id);
    QCOMPARE(back.result, Result::Differs);
    QVERIFY(!back.end);
    QVERIFY(!back.durationMs);
    QCOMPARE(read.records[0].start, sampleRecord().start);
    QCOMPARE(read.records[0].sent, sampleRecord().sent);
    QCOMPARE(read.records[0].durationMs, std::optional<qint64>(4321));
}

void tst_Fleet::tornLastLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    Record done = sampleRecord();
    done.id = "001";
    const QByteArray whole = fleet::csvHeader() + fleet::recordLine(done, fleet::RecordFormat::Csv);
    Record cut = sampleRecord();
    cut.id = "002";
    cut.port = QStringLiteral("COM9");
    const QByteArray torn = fleet::recordLine(cut, fleet::RecordFormat::Csv).left(60);
    QVERIFY(writeFile(path, whole + torn));

    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.recorder.warnings.size(), 1);
    QVERIFY(run.recorder.warnings[0].contains(QLatin1String("incomplete")));
    // 002's torn line counted for nothing: it is programmed now.
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "002" }));
    const QByteArray after = fileBytes(path);
    QVERIFY(after.startsWith(whole));
    QVERIFY(!after.contains(torn));
    QCOMPARE(recordsIn(path).size(), 2);
}

// An editor or a copy tool that drops the file's last line end leaves a whole line: its
// ID is done, never given again. Only a line that shows it is whole counts so.
void tst_Fleet::lastLineWithoutItsLineEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<bool>("whole");

    Record done = sampleRecord();
    done.id = "001";
    const QByteArray first = fleet::csvHeader();
    const QByteArray line = fleet::recordLine(done, fleet::RecordFormat::Csv);
    QTest::newRow("CSV without CR LF") << "r.csv" << first << line.chopped(2) << true;
    QTest::newRow("CSV without LF") << "r.csv" << first << line.chopped(1) << true;
    QTest::newRow("JSON Lines without LF")
        << "r.jsonl" << QByteArray()
        << fleet::recordLine(done, fleet::RecordFormat::JsonLines).chopped(1) << true;
    QTest::newRow("CSV whose check is cut") << "r.csv" << first << line.chopped(4) << false;
    const QByteArray older
        = fleet::recordLine(done, fleet::RecordFormat::Csv, fleet::LineCheck::Unchecked);
    QTest::newRow("older CSV, no check to show it whole")
        << "r.csv" << fleet::csvHeader(fleet::LineCheck::Unchecked) << older.chopped(2) << false;
}

void tst_Fleet::lastLineWithoutItsLineEnd()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, last);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, before + last));

    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(2);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.summary.doneBefore, whole ? 1 : 0);
    QCOMPARE(
        run.recorder.idsWith(Result::Verified), whole ? ids({ "002" }) : ids({ "001", "002" }));
    QCOMPARE(run.recorder.warnings.size(), whole ? 0 : 1);
    const QByteArray after = fileBytes(path);
    // The line is kept as it was, its line end added before the next one.
    QCOMPARE(after.startsWith(before + last), whole);
    const fleet::RecordsRead read = fleet::parseRecords(after, fleet::formatFor(path));
    QCOMPARE(read.problem, QString());
    QVERIFY(read.missingLineEnd.isEmpty());
    QCOMPARE(read.records.size(), 2);
}

void tst_Fleet::foreignRecordsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("CSV without our header") << "r.csv" << QByteArray("a,b,c\r\n1,2,3\r\n");
    QTest::newRow("a broken line inside") << "r.csv"
                                          << fleet::csvHeader() + "2026-03-04T05:06:07.089Z,x\r\n"
            + fleet::recordLine(sampleRecord(), fleet::RecordFormat::Csv);
    QTest::newRow("an unknown result")
        << "r.jsonl"
        << fleet::recordLine(sampleRecord(), fleet::RecordFormat::JsonLines)
               .replace("verified", "finished");
    // A crash tears a line only after a whole one of ours.
    QTest::newRow("one line of text with no line feed") << "notes.csv" << QByteArray("notes");
    QTest::newRow("JSON text with no line feed") << "notes.jsonl" << QByteArray("{\"a\":1}");
    // As a spreadsheet saves the records back: 007 became 7.
    const QByteArray line = fleet::recordLine(sampleRecord(), fleet::RecordFormat::Csv);
    QTest::newRow("an ID a spreadsheet rewrote")
        << "r.csv" << fleet::csvHeader() + QByteArray(line).replace(",007,", ",7,");
    QTest::newRow("lines ended by LF alone")
        << "r.csv" << QByteArray(fleet::csvHeader() + line).replace("\r\n", "\n");
    const QByteArray older
        = fleet::recordLine(sampleRecord(), fleet::RecordFormat::Csv, fleet::LineCheck::Unchecked);
    QTest::newRow("older columns, saved back with LF")
        << "r.csv"
        << QByteArray(fleet::csvHeader(fleet::LineCheck::Unchecked) + older)
               .replace("\r\n", "\n")
               .replace(",007,", ",7,");
    QTest::newRow("a JSON line whose ID was changed")
        << "r.jsonl"
        << fleet::recordLine(sampleRecord(), fleet::RecordFormat::JsonLines)
               .replace("\"007\"", "\"7\"");
    QTest::newRow("a record whose check is gone")
        << "r.csv" << fleet::csvHeader() + line.chopped(11) + "\r\n";
}

void tst_Fleet::foreignRecordsRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, content));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001" }));
    run.run();
    QVERIFY(!run.prepared);
    QVERIFY(run.error.contains(path));
    // Left exactly as it was.
    QCOMPARE(fileBytes(path), content);
}

void tst_Fleet::sixUnitsOverTwoPorts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    QString problem;
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") },
        fleet::idsInRange(QStringLiteral("001-006"), problem));
    // Each port has units enough for all six IDs, so the pool and not the script must end the run
    // after six in total.
    run.ports.units[QStringLiteral("A")] = good(6);
    run.ports.units[QStringLiteral("B")] = good(6);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.summary.done, 6);
    QVERIFY(run.summary.complete());
    const QList<Record> records = recordsIn(path);
    QCOMPARE(records.size(), 6);
    std::set<QByteArray> seen;
    for (const Record &record : records) {
        QCOMPARE(record.result, Result::Verified);
        // insert() reports false in second when the ID is already in the set, which would mean
        // that two units got the same ID.
        QVERIFY2(seen.insert(record.id).second, record.id.constData());
        QCOMPARE(record.banner, QByteArray("Kestrova HF RS232 ver 2.1"));
        QCOMPARE(record.kind, QStringLiteral("hf"));
        QCOMPARE(record.firmware, QByteArray("2.1"));
        // The file's setup with the ID in bytes 1 to 3: 8 bytes for firmware 2.1.
        QCOMPARE(record.sent, record.id + QByteArray::fromHex("040204400f"));
        QVERIFY(record.end && *record.end >= record.start);
    }
    QCOMPARE(seen.size(), std::size_t(6));
    // Six different IDs with 001 as the lowest and 006 as the highest can only be the whole range.
    QCOMPARE(*seen.begin(), QByteArray("001"));
    QCOMPARE(*seen.rbegin(), QByteArray("006"));
    // Nothing is left in progress.
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(path)));
}

// A fleet runs unattended for hours: each port's thread keeps the machine awake from its
// start to its end, between units too, and lets go when it is done.
void tst_Fleet::portsKeepTheMachineAwake()
{
    QTemporaryDir dir;
    QString problem;
    FleetRun run(dir.filePath(QStringLiteral("records.csv")),
        { QStringLiteral("A"), QStringLiteral("B") },
        fleet::idsInRange(QStringLiteral("001-004"), problem));
    run.ports.units[QStringLiteral("A")] = good(4);
    run.ports.units[QStringLiteral("B")] = good(4);
    const HoldRecorder recorder;
    QList<QByteArray> whileRunning;
    run.recorder.onStatus = [&](fleet::Fleet &, const fleet::PortStatus &status) {
        if (status.activity == fleet::Activity::Programming && whileRunning.isEmpty())
            whileRunning = recorder.perThread();
    };
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.summary.done, 4);
    QVERIFY(!whileRunning.isEmpty());
    QVERIFY(whileRunning.count("1") >= 1);
    // Each port's exchanges hold within its own hold: one on and one off per port.
    QCOMPARE(recorder.perThread(), (QList<QByteArray> { "10", "10" }));
    for (const HoldRecorder::Hold &hold : recorder.holds())
        QVERIFY(hold.thread != QThread::currentThreadId());
}

void tst_Fleet::rerunTakesOnlyNewIds()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.jsonl"));
    QString problem;
    {
        FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") },
            fleet::idsInRange(QStringLiteral("001-006"), problem));
        run.ports.units[QStringLiteral("A")] = good(6);
        run.ports.units[QStringLiteral("B")] = good(6);
        run.run();
        QCOMPARE(run.summary.done, 6);
    }
    FleetRun again(path, { QStringLiteral("A"), QStringLiteral("B") },
        fleet::idsInRange(QStringLiteral("001-008"), problem));
    // The count covers the units of this run only: six are done before it starts, and two more are
    // still programmed.
    again.settings.count = 2;
    again.ports.units[QStringLiteral("A")] = good(6);
    again.ports.units[QStringLiteral("B")] = good(6);
    again.run();
    QCOMPARE(again.summary.doneBefore, 6);
    QCOMPARE(again.summary.done, 2);
    QCOMPARE(again.recorder.idsWith(Result::Verified), ids({ "007", "008" }));
    // The second fleet adds to the file rather than starting it anew, so six records and two make
    // eight.
    QCOMPARE(recordsIn(path).size(), 8);
}

void tst_Fleet::failedIdsGoBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
    FleetUnit modbus;
    modbus.banner = "Kestrova MODBUS ver 2.1\n";
    FleetUnit differs;
    differs.storesWrong = true;
    run.ports.units[QStringLiteral("A")] = { modbus, FleetUnit(), differs, FleetUnit() };
    run.run();
    QList<QByteArray> order;
    QList<Result> results;
    for (const Record &record : recordsIn(path)) {
        order.append(record.id);
        results.append(record.result);
    }
    // The wrong kind got nothing: its ID goes to the next unit. The unit that differs may
    // hold its ID: the next unit gets another, and the fleet ends without it.
    QCOMPARE(order, ids({ "001", "001", "002", "003" }));
    QCOMPARE(results,
        QList<Result>({ Result::WrongKind, Result::Verified, Result::Differs, Result::Verified }));
    QCOMPARE(run.summary.held, ids({ "002" }));
    QCOMPARE(run.summary.done, 2);
    QCOMPARE(run.summary.failed, 2);
    // The held ID is not left to do: no ID is.
    QCOMPARE(run.summary.left, 0);
    QCOMPARE(run.summary.unitsLeft, 1);
    QVERIFY(!run.summary.complete());
}

void tst_Fleet::failuresAcrossPorts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    QString problem;
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") },
        fleet::idsInRange(QStringLiteral("001-099"), problem));
    FleetUnit modbus;
    modbus.banner = "Kestrova MODBUS ver 2.1\n";
    FleetUnit differs;
    differs.storesWrong = true;
    FleetUnit pulled;
    pulled.vanishesAtPrompt = true;
    FleetUnit silentOnVerify;
    silentOnVerify.staysOnForVerify = true;
    // Each port stops where its script ends: nobody comes after the last unit.
    run.ports.units[QStringLiteral("A")] = { modbus, FleetUnit(), differs, FleetUnit() };
    // B: its adapter is pulled out during its second unit; B stops alone.
    run.ports.units[QStringLiteral("B")] = { FleetUnit(), pulled };
    // C: its unit is never switched off for the read-back; it holds its ID, unverified.
    run.ports.units[QStringLiteral("C")] = { silentOnVerify };
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));

    const QList<Record> records = recordsIn(path);
    QCOMPARE(records.size(), run.recorder.records.size());
    std::set<QByteArray> verified;
    QList<QByteArray> held;
    QHash<QString, QList<Result>> byPort;
    for (const Record &record : records) {
        byPort[record.port].append(record.result);
        if (record.result == Result::Verified)
            QVERIFY2(verified.insert(record.id).second, "an ID went to two verified units");
        if (record.mayHoldId() && !isDone(record.result))
            held.append(record.id);
    }
    QCOMPARE(byPort[QStringLiteral("A")],
        QList<Result>({ Result::WrongKind, Result::Verified, Result::Differs, Result::Verified,
            Result::TimedOut }));
    QCOMPARE(byPort[QStringLiteral("B")], QList<Result>({ Result::Verified, Result::PortError }));
    QCOMPARE(byPort[QStringLiteral("C")], QList<Result>({ Result::TimedOut }));
    QCOMPARE(held.size(), 2);
    for (const QByteArray &id : std::as_const(held))
        QVERIFY(!verified.contains(id));
    std::sort(held.begin(), held.end());
    QCOMPARE(run.summary.held, held);
    QVERIFY(run.summary.differed && run.summary.portFailed && run.summary.wrongKind);
    QVERIFY(!run.summary.allPortsTimedOut);
    const auto bStopped = std::find_if(run.recorder.statuses.cbegin(), run.recorder.statuses.cend(),
        [](const fleet::PortStatus &s) {
            return s.port == QLatin1String("B") && s.activity == fleet::Activity::Stopped;
        });
    QVERIFY(bStopped != run.recorder.statuses.cend());
    QCOMPARE(bStopped->stopReason, fleet::StopReason::PortFailed);
    QVERIFY(!bStopped->detail.isEmpty());
}

void tst_Fleet::countCoversAllPorts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    QString problem;
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") },
        fleet::idsInRange(QStringLiteral("001-099"), problem));
    run.settings.count = 4;
    FleetUnit modbus;
    modbus.banner = "Kestrova MODBUS ver 2.1\n";
    run.ports.units[QStringLiteral("A")] = { modbus, modbus, FleetUnit(), FleetUnit() };
    run.ports.units[QStringLiteral("B")] = good(4);
    run.ports.units[QStringLiteral("C")] = good(4);
    run.run();
    QCOMPARE(run.summary.done, 4);
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "001", "002", "003", "004" }));
    QVERIFY(run.summary.complete());
}

void tst_Fleet::noVerifyRecordsProgrammed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "X1", "X2" }));
    // Without the read-back the best result a unit can have is Programmed.
    run.settings.verify = false;
    run.ports.units[QStringLiteral("A")] = good(2);
    run.run();
    QCOMPARE(run.recorder.idsWith(Result::Programmed), ids({ "X1", "X2" }));
    // A short ID is padded with blanks.
    QCOMPARE(run.recorder.records[0].sent.left(3), QByteArray("X1 "));

    // Programmed units hold their IDs for the next run too.
    FleetRun again(path, { QStringLiteral("A") }, ids({ "X1", "X2", "X3" }));
    // This run verifies again, as the settings do by default. One unit is enough, since X1 and X2
    // are taken and only X3 is free.
    again.ports.units[QStringLiteral("A")] = good(1);
    again.run();
    QCOMPARE(again.recorder.idsWith(Result::Verified), ids({ "X3" }));
}

void tst_Fleet::heldIdsStayHeldUntilReleased()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetUnit differs;
    differs.storesWrong = true;
    {
        FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
        run.settings.count = 1;
        run.ports.units[QStringLiteral("A")] = { differs, FleetUnit() };
        run.run();
        QCOMPARE(run.recorder.idsWith(Result::Differs), ids({ "001" }));
        QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "002" }));
    }
    {
        FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
        run.ports.units[QStringLiteral("A")] = good(3);
        run.run();
        QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "003" }));
        QCOMPARE(run.summary.held, ids({ "001" }));
    }
    const QByteArray before = fileBytes(path);
    // 002 is on a verified unit, 004 is none of the fleet's: releasing either is a
    // mistake of the command, and nothing is done.
    for (const char *wrong : { "002", "004" }) {
        FleetRun refused(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
        refused.settings.release = ids({ "001", wrong });
        refused.ports.units[QStringLiteral("A")] = good(3);
        refused.run();
        QVERIFY(!refused.prepared);
        QVERIFY2(refused.error.contains(QLatin1String(wrong)), qPrintable(refused.error));
        QCOMPARE(fileBytes(path), before);
    }
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
    run.settings.release = ids({ "001" });
    run.ports.units[QStringLiteral("A")] = good(3);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "001" }));
    QVERIFY(run.summary.held.isEmpty());
}

void tst_Fleet::cutOffAttemptRecoveredFromClaims()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    Record done = sampleRecord();
    done.id = "001";
    Record claimed = sampleRecord();
    claimed.id = "002";
    claimed.start = claimed.start.addSecs(10);
    claimed.end.reset();
    claimed.durationMs.reset();
    claimed.result = Result::Interrupted;
    // 001's claim has its record; 002's attempt was cut off before its record was written.
    QVERIFY(
        writeFile(path, fleet::csvHeader() + fleet::recordLine(done, fleet::RecordFormat::Csv)));
    QVERIFY(writeFile(fleet::Fleet::claimsPath(path),
        fleet::recordLine(done, fleet::RecordFormat::Csv)
            + fleet::recordLine(claimed, fleet::RecordFormat::Csv)));

    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002", "003" }));
    run.ports.units[QStringLiteral("A")] = good(2);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.recorder.warnings.size(), 1);
    QVERIFY(run.recorder.warnings[0].contains(QLatin1String("002")));
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "003" }));
    QCOMPARE(run.summary.held, ids({ "002" }));
    const QList<Record> records = recordsIn(path);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[1].id, QByteArray("002"));
    QCOMPARE(records[1].result, Result::Interrupted);
    QVERIFY(!records[1].end);
}

void tst_Fleet::claimsUnderAnotherName_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a hard link") << "hardlink";
    QTest::newRow("a symbolic link") << "symlink";
}

// A fleet cut off after a unit got its setup bytes, then started on another name of the
// same records: the ID it had in hand is held back all the same, and both names find
// the one station.
void tst_Fleet::claimsUnderAnotherName()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    Record claimed = sampleRecord();
    claimed.id = "001";
    claimed.end.reset();
    claimed.durationMs.reset();
    claimed.result = Result::Interrupted;
    QVERIFY(writeFile(path, fleet::csvHeader()));
    QVERIFY(writeFile(
        fleet::Fleet::claimsPath(path), fleet::recordLine(claimed, fleet::RecordFormat::Csv)));
    QString error;
    const QString station = fleet::stationOf(path, error);
    QVERIFY2(!station.isEmpty(), qPrintable(error));

    const QString other = dir.filePath(QStringLiteral("today.csv"));
    SECOND_NAME(path, other, how);
    QCOMPARE(fleet::stationOf(other, error), station);
    FleetRun run(other, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.recorder.warnings.size(), 1);
    QVERIFY(run.recorder.warnings[0].contains(QLatin1String("001")));
    QCOMPARE(run.summary.held, ids({ "001" }));
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "002" }));
    // The claims are recorded, and go.
    QCOMPARE(recordsIn(path).size(), 2);
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(path)));
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(other)));
}

void tst_Fleet::nobodyComesOnAnyPort()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") }, ids({ "001", "002", "003" }));
    // Port B gets no units at all, so it times out at once in its script, while A does so after
    // its one unit.
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    QCOMPARE(run.summary.done, 1);
    QVERIFY(!run.summary.complete());
    QVERIFY(run.summary.allPortsTimedOut);
    // Each port wrote one timed-out line; no ID was spent on it.
    QCOMPARE(run.recorder.idsWith(Result::TimedOut).size(), 2);
    for (const Record &record : std::as_const(run.recorder.records)) {
        // No banner came: nothing is known of the unit.
        if (record.result == Result::TimedOut)
            QVERIFY(record.kind.isEmpty() && record.firmware.isEmpty() && record.banner.isEmpty());
    }
    QVERIFY(run.summary.held.isEmpty());
    // A timeout with nobody at the port is not a failed unit. The IDs those waits had go back,
    // which leaves 002 and 003.
    QCOMPARE(run.summary.failed, 0);
    QCOMPARE(run.summary.left, 2);
}

void tst_Fleet::interruptRecordsWholeLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") }, ids({ "001", "002", "003" }));
    run.ports.units[QStringLiteral("A")] = good(3);
    run.ports.units[QStringLiteral("B")] = good(3);
    run.recorder.onStatus = [](fleet::Fleet &engine, const fleet::PortStatus &status) {
        // Once a unit is in the middle of its exchange.
        if (status.activity == fleet::Activity::Programming)
            engine.interrupt();
    };
    // Each port holds its unit mid-exchange until the interrupt has come.
    run.ports.atProgramCommand = [&run] { holdUntilInterrupted(run.recorder.engine); };
    run.run();
    QVERIFY(run.summary.interrupted);
    const QByteArray content = fileBytes(path);
    QVERIFY(content.endsWith("\r\n"));
    // An attempt cut off after setup bytes went out holds its ID; any other gives it back.
    QList<QByteArray> held;
    const QList<Record> records = recordsIn(path);
    QVERIFY(!records.isEmpty());
    int interrupted = 0;
    for (const Record &record : records) {
        QVERIFY(record.result == Result::Interrupted || record.result == Result::Verified);
        if (record.result == Result::Interrupted)
            ++interrupted;
        if (record.result == Result::Interrupted && !record.sent.isEmpty())
            held.append(record.id);
    }
    QVERIFY(interrupted > 0);
    std::sort(held.begin(), held.end());
    QCOMPARE(run.summary.held, held);
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(path)));
}

// A pool that takes its time over one port's news: the other port goes on with its unit
// meanwhile, setup bytes and all, and tells the pool its own.
void tst_Fleet::slowPoolHoldsUpNoOtherPort()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.ports.units[QStringLiteral("B")] = good(1);
    auto ledger = std::make_shared<ScriptedLedger>(run.settings.ids);
    ScriptedLedger *pool = ledger.get();
    std::atomic<bool> otherPortWent = false;
    std::atomic<int> calls = 0;
    pool->beforeFinishDone = [pool, &otherPortWent, &calls] {
        // The first port's news waits until the other port's unit is done too.
        if (++calls == 1)
            otherPortWent = waitUntil([pool] { return pool->finishedDone == 1; });
    };
    run.settings.ledger = ledger;
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QVERIFY(otherPortWent);
    QCOMPARE(run.summary.done, 2);
}

// Ctrl+C while a port waits for the pool: the ID that the pool gives after it starts no
// unit, and goes back.
void tst_Fleet::noUnitStartsAfterInterrupt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(2);
    auto ledger = std::make_shared<ScriptedLedger>(run.settings.ids);
    ScriptedLedger *pool = ledger.get();
    std::atomic<bool> asked = false;
    std::atomic<bool> answeredAfterInterrupt = false;
    pool->beforeTake = [pool, &asked, &answeredAfterInterrupt] {
        asked = true;
        answeredAfterInterrupt = waitUntil([pool] { return pool->interrupted.load(); });
    };
    run.settings.ledger = ledger;
    fleet::Fleet engine(run.settings, run.recorder);
    QVERIFY2(engine.prepare(), qPrintable(engine.error()));
    bool finished = false;
    fleet::FleetSummary summary;
    connect(&engine, &fleet::Fleet::finished, this,
        [&finished, &summary](const fleet::FleetSummary &last) {
            finished = true;
            summary = last;
        });
    engine.start();
    QTRY_VERIFY(asked);
    engine.interrupt();
    QTRY_VERIFY(finished);
    QVERIFY(answeredAfterInterrupt);
    QVERIFY(summary.interrupted);
    QVERIFY(run.recorder.records.isEmpty());
    QCOMPARE(summary.cutShort, 0);
    QCOMPARE(pool->givenBack(), ids({ "001" }));
    for (const fleet::PortStatus &status : std::as_const(run.recorder.statuses))
        QVERIFY(status.activity != fleet::Activity::SwitchOffOn);
}

void tst_Fleet::recordsThatCannotBeWritten()
{
    QTemporaryDir dir;
    // The folder named no does not exist, and the fleet must refuse the path instead of creating
    // it. The error starts with the path so that the user sees which file is meant.
    const QString missing = dir.filePath(QStringLiteral("no/records.csv"));
    FleetRun run(missing, { QStringLiteral("A") }, ids({ "001" }));
    run.run();
    QVERIFY(!run.prepared);
    QVERIFY2(run.error.startsWith(missing), qPrintable(run.error));
    // Only a plain file takes records: a device would give them nowhere.
    FleetRun device(dir.path(), { QStringLiteral("A") }, ids({ "001" }));
    device.run();
    QVERIFY(!device.prepared);
    QVERIFY2(device.error.contains(QLatin1String("not a plain file")), qPrintable(device.error));
}

// A window that starts a fleet and is closed while the ports run: the ports stop as on
// Ctrl+C, and every attempt they had in hand is recorded.
void tst_Fleet::startedAndDestroyed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") }, ids({ "001", "002", "003" }));
    run.ports.units[QStringLiteral("A")] = good(3);
    run.ports.units[QStringLiteral("B")] = good(3);
    bool finished = false;
    std::atomic<int> programming = 0;
    {
        fleet::Fleet engine(run.settings, run.recorder);
        QVERIFY(engine.prepare());
        run.ports.atProgramCommand = [&engine, &programming] {
            ++programming;
            holdUntilInterrupted(&engine);
        };
        connect(&engine, &fleet::Fleet::finished, this, [&finished] { finished = true; });
        engine.start();
        QTRY_VERIFY(programming > 0);
    }
    QVERIFY(!finished);
    const QByteArray content = fileBytes(path);
    QVERIFY(content.endsWith("\r\n"));
    const QList<Record> records = recordsIn(path);
    QVERIFY(!records.isEmpty());
    for (const Record &record : records)
        QVERIFY(record.result == Result::Interrupted || record.result == Result::Verified);
    QCOMPARE(records.constLast().result, Result::Interrupted);
    // Every attempt has its record: nothing is left in progress.
    QVERIFY(!QFile::exists(fleet::Fleet::claimsPath(path)));
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

void tst_Fleet::oneFleetPerRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun first(path, { QStringLiteral("A") }, ids({ "001" }));
    // Built directly, since the engine inside FleetRun::run() is gone when that call returns. This
    // one stays alive, and prepare() alone, without a run, must be enough to claim the records.
    fleet::Fleet running(first.settings, first.recorder);
    QVERIFY(running.prepare());
    // A second fleet on the same records would hand out the same IDs.
    FleetRun second(path, { QStringLiteral("B") }, ids({ "001" }));
    second.run();
    QVERIFY(!second.prepared);
    QVERIFY2(second.error.contains(QLatin1String("another fleet")), qPrintable(second.error));
}

void tst_Fleet::secondNameForTheRecords_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a symbolic link") << "symlink";
    QTest::newRow("a hard link") << "hardlink";
    QTest::newRow("the lock file removed") << "unlocked";
}

void tst_Fleet::secondNameForTheRecords()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("real.csv"));
    FleetRun first(path, { QStringLiteral("A") }, ids({ "001" }));
    fleet::Fleet running(first.settings, first.recorder);
    QVERIFY2(running.prepare(), qPrintable(running.error()));
    QString other = path;
    if (how != QLatin1String("unlocked")) {
        other = dir.filePath(QStringLiteral("other.csv"));
        SECOND_NAME(path, other, how);
    } else if (!QFile::remove(path + QStringLiteral(".lock"))) {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps a lock file that is held from being removed");
#else
        QFAIL("the lock file cannot be removed");
#endif
    }
    const QByteArray before = fileBytes(path);
    FleetRun second(other, { QStringLiteral("B") }, ids({ "001" }));
    second.ports.units[QStringLiteral("B")] = good(1);
    second.run();
    QVERIFY(!second.prepared);
    QVERIFY2(second.error.contains(QLatin1String("another fleet")), qPrintable(second.error));
    QCOMPARE(fileBytes(path), before);
}

// Another writer's line that arrives while a fleet runs is never written over: the
// system puts every line at the end of the file.
void tst_Fleet::linesAppendedAtTheEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(2);
    Record outsider = sampleRecord();
    outsider.id = "900";
    const QByteArray line = fleet::recordLine(outsider, fleet::RecordFormat::Csv);
    bool added = false;
    run.recorder.onStatus = [&](fleet::Fleet &, const fleet::PortStatus &status) {
        if (added || status.activity != fleet::Activity::SwitchOffOn)
            return;
        added = true;
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(line), line.size());
    };
    run.run();
    QVERIFY(added);
    QCOMPARE(run.summary.done, 2);
    const QByteArray content = fileBytes(path);
    QVERIFY(content.contains(line));
    QCOMPARE(recordsIn(path).size(), 3);
}

void tst_Fleet::claimsThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    QVERIFY(writeFile(path, fleet::csvHeader()));
    Record claim = sampleRecord();
    claim.end.reset();
    claim.durationMs.reset();
    claim.result = Result::Interrupted;
    const QByteArray claims = fleet::recordLine(claim, fleet::RecordFormat::Csv) + "garbage\r\n"
        + fleet::recordLine(claim, fleet::RecordFormat::Csv).replace(",007,", ",008,");
    const QString claimsPath = fleet::Fleet::claimsPath(path);
    QVERIFY(writeFile(claimsPath, claims));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "007", "008", "009" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    // The claims after the damaged line would be lost and their IDs given again.
    QVERIFY(!run.prepared);
    QVERIFY2(run.error.startsWith(claimsPath), qPrintable(run.error));
    QVERIFY2(run.error.contains(QLatin1String("line 2")), qPrintable(run.error));
    QCOMPARE(fileBytes(claimsPath), claims);
    QCOMPARE(fileBytes(path), fleet::csvHeader());
}

// A file of blank lines holds nothing: the header goes after them.
void tst_Fleet::blankRecordsFile()
{
    QTemporaryDir blank;
    const QString path = blank.filePath(QStringLiteral("blank.csv"));
    QVERIFY(writeFile(path, "\r\n\r\n"));
    for (int run = 0; run < 2; ++run) {
        FleetRun again(path, { QStringLiteral("A") }, ids({ "001", "002" }));
        again.settings.count = 1;
        again.ports.units[QStringLiteral("A")] = good(1);
        again.run();
        QVERIFY2(again.prepared, qPrintable(again.error));
        QCOMPARE(again.summary.done, 1);
    }
    QCOMPARE(recordsIn(path).size(), 2);
}

// Records that a version before the lines' check wrote: read, and added to in their form.
void tst_Fleet::olderFilesStillRead()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("old.csv"));
    Record done = sampleRecord();
    done.id = "001";
    const QByteArray older = fleet::csvHeader(fleet::LineCheck::Unchecked)
        + fleet::recordLine(done, fleet::RecordFormat::Csv, fleet::LineCheck::Unchecked);
    QVERIFY(writeFile(csv, older));
    FleetRun run(csv, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    QVERIFY2(run.prepared, qPrintable(run.error));
    QCOMPARE(run.recorder.idsWith(Result::Verified), ids({ "002" }));
    const QByteArray after = fileBytes(csv);
    QVERIFY(after.startsWith(older));
    QCOMPARE(after.mid(older.size()).count(','), 9);

    // JSON Lines of that version: Qt's order of keys, no check.
    const QString jsonl = dir.filePath(QStringLiteral("old.jsonl"));
    QVERIFY(writeFile(jsonl,
        "{\"banner\":\"Kestrova HF RS232 ver 2.1\",\"duration_ms\":4321,\"end\":"
        "\"2026-03-04T05:06:11.410Z\",\"firmware\":\"2.1\",\"id\":\"001\",\"kind\":\"hf\","
        "\"port\":\"COM3\",\"result\":\"verified\",\"sent\":\"303037040204400f\",\"start\":"
        "\"2026-03-04T05:06:07.089Z\"}\n"));
    FleetRun json(jsonl, { QStringLiteral("A") }, ids({ "001", "002" }));
    json.ports.units[QStringLiteral("A")] = good(1);
    json.run();
    QVERIFY2(json.prepared, qPrintable(json.error));
    QCOMPARE(json.recorder.idsWith(Result::Verified), ids({ "002" }));
    QCOMPARE(recordsIn(jsonl).size(), 2);
}

void tst_Fleet::namesBesideTheSpreadsheet_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("beside");
    // The suffix stays last, so that the file opens in the same program.
    QTest::newRow("records' spreadsheet")
        << "/work/batch7.csv.xlsx" << 2 << "/work/batch7.csv (2).xlsx";
    QTest::newRow("two digits") << "batch7.csv.xlsx" << 12 << "batch7.csv (12).xlsx";
    QTest::newRow("a dot in a folder, none in the name")
        << "/work/v1.2/records" << 3 << "/work/v1.2/records (3)";
    QTest::newRow("Windows folders")
        << R"(C:\Line 2\batch7.csv.xlsx)" << 2 << R"(C:\Line 2\batch7.csv (2).xlsx)";
}

void tst_Fleet::namesBesideTheSpreadsheet()
{
    QFETCH(QString, sheet);
    QFETCH(int, n);
    QFETCH(QString, beside);
#ifndef Q_OS_WIN
    if (sheet.contains(QLatin1Char('\\')))
        QSKIP("a backslash is a character of the name here, not a folder's end");
#endif
    QCOMPARE(fleet::sheetPathBeside(sheet, n), beside);
}

#ifdef Q_OS_WIN
// A spreadsheet program on Windows holds the file it shows without delete sharing, so no
// new file can take its name: the fleet's spreadsheet goes beside it, the next fleet's
// too while the hold lasts, and back under the usual name once the file is closed.
void tst_Fleet::spreadsheetHeldOpen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    const QString sheet = fleet::sheetPathFor(path);
    const QString beside = fleet::sheetPathBeside(sheet, 2);
    QVERIFY(writeFile(sheet, "shown yesterday"));
    const std::wstring native = QDir::toNativeSeparators(sheet).toStdWString();
    const HANDLE shown = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(shown != INVALID_HANDLE_VALUE);
    QVERIFY(fleet::isHeldAgainstReplacing(sheet));
    QVERIFY(!fleet::isHeldAgainstReplacing(path));

    const auto fleetOf = [&](const char *id) {
        auto run
            = std::make_unique<FleetRun>(path, QStringList { QStringLiteral("A") }, ids({ id }));
        run->settings.sheetPath = sheet;
        run->ports.units[QStringLiteral("A")] = good(1);
        run->run();
        return run;
    };
    {
        const auto run = fleetOf("001");
        QVERIFY2(run->prepared, qPrintable(run->error));
        QCOMPARE(run->summary.done, 1);
        QVERIFY(run->summary.sheetBeside);
        QCOMPARE(run->summary.sheetPath, beside);
        QVERIFY(run->recorder.warnings.isEmpty());
    }
    const QByteArray first = fileBytes(beside);
    QVERIFY(!first.isEmpty());
    {
        const auto run = fleetOf("002");
        QCOMPARE(run->summary.sheetPath, beside);
    }
    // Written again, with the second fleet's row as well.
    QVERIFY(fileBytes(beside).size() > first.size());

    CloseHandle(shown);
    QCOMPARE(fileBytes(sheet), QByteArray("shown yesterday"));
    {
        const auto run = fleetOf("003");
        QVERIFY(!run->summary.sheetBeside);
        QCOMPARE(run->summary.sheetPath, sheet);
    }
    QVERIFY(fileBytes(sheet).size() > first.size());
}
#endif

namespace {

// The records as the tests of spreadsheets write them, in a folder of their own: IDs
// that a spreadsheet reads as numbers or a formula where it can, firmware 1.0, hex that
// reads as a number.
struct SpreadsheetRecords {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("records.csv"));
    QList<Record> written;

    bool write()
    {
        QByteArray content = fleet::csvHeader();
        for (const char *id : { "001", "1E3", "010", "0E1", "-1", "=A1" }) {
            Record record = sampleRecord();
            record.id = id;
            record.firmware = "1.0";
            record.banner = "=HYPERLINK(\"x\")";
            record.sent = QByteArray::fromHex("1e5000000204400f");
            written.append(record);
            content += fleet::recordLine(record, fleet::RecordFormat::Csv);
        }
        return writeFile(path, content);
    }
};

} // namespace

// The records' spreadsheet as each reader takes it: every cell as the records have it,
// text but for the duration.
void tst_Fleet::spreadsheetReaders_data()
{
    addReaderRows(SheetFile::Workbook);
}

void tst_Fleet::spreadsheetReaders()
{
    QFETCH(SheetReader, reader);
    SpreadsheetRecords records;
    QVERIFY(records.write());
    const QList<Record> &written = records.written;
    const QString sheet = fleet::sheetPathFor(records.path);
    QCOMPARE(sheet, records.path + QStringLiteral(".xlsx"));
    QString error;
    QVERIFY2(fleet::writeSheet(records.path, sheet, error), qPrintable(error));

    const ReadSheet read = readSheet(reader, sheet, records.dir.path());
    if (!read.available)
        QSKIP("this reader is not installed");
    QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
    QCOMPARE(read.rows.size(), written.size() + 1);
    QStringList header;
    for (const SheetCell &cell : read.rows[0])
        header << cell.text;
    QCOMPARE(header,
        QStringList({ "start", "end", "port", "kind", "firmware", "banner", "id", "sent", "result",
            "duration_ms" }));
    // What each reader calls text, and how it gives the duration.
    const QString text
        = reader == SheetReader::LibreOffice ? QStringLiteral("shown") : QStringLiteral("str");
    const SheetCell duration = reader == SheetReader::Openpyxl
        ? SheetCell { QStringLiteral("int"), QStringLiteral("4321") }
        : SheetCell { text, QStringLiteral("4321") };
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QList<SheetCell> &cells = read.rows[i + 1];
        QCOMPARE(cells.size(), 10);
        QCOMPARE(cells[0], (SheetCell { text, QStringLiteral("2026-03-04T05:06:07.089Z") }));
        QCOMPARE(cells[4], (SheetCell { text, QStringLiteral("1.0") }));
        QCOMPARE(cells[5], (SheetCell { text, QStringLiteral("=HYPERLINK(\"x\")") }));
        QCOMPARE(cells[6], (SheetCell { text, QString::fromLatin1(written[i].id) }));
        QCOMPARE(cells[7], (SheetCell { text, QStringLiteral("1e5000000204400f") }));
        QCOMPARE(cells[9], duration);
    }
}

// The records' CSV as a spreadsheet and a script read it: a number stays as it is, and
// what a spreadsheet would run shows its apostrophe rather than run.
void tst_Fleet::csvAsReadersShowIt_data()
{
    addReaderRows(SheetFile::Csv);
}

void tst_Fleet::csvAsReadersShowIt()
{
    QFETCH(SheetReader, reader);
    SpreadsheetRecords records;
    QVERIFY(records.write());
    const ReadSheet read = readSheet(reader, records.path, records.dir.path());
    if (!read.available)
        QSKIP("this reader is not installed");
    QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
    QCOMPARE(read.rows.size(), records.written.size() + 1);
    const QList<SheetCell> &minusOne = read.rows[5];
    QCOMPARE(minusOne[6].text, QStringLiteral("-1"));
    QCOMPARE(minusOne[5].text, QStringLiteral("'=HYPERLINK(\"x\")"));
    QCOMPARE(read.rows[6][6].text, QStringLiteral("'=A1"));
}

// LibreOffice as it opens a file by default: the records' CSV saved back is refused.
void tst_Fleet::csvSavedBackRefused()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    SpreadsheetRecords records;
    QVERIFY(records.write());
    const QString &path = records.path;
    const QString profile
        = QUrl::fromLocalFile(records.dir.filePath(QStringLiteral("profile"))).toString();
    const QString saved = records.dir.filePath(QStringLiteral("saved"));
    QProcess office;
    office.start(soffice,
        { QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
            QStringLiteral("--convert-to"), QStringLiteral("csv"), QStringLiteral("--outdir"),
            saved, path });
    QVERIFY(office.waitForFinished(120'000) && office.exitCode() == 0);
    const QString savedCsv = saved + QStringLiteral("/records.csv");
    QVERIFY(QFile::exists(savedCsv));
    const QByteArray savedContent = fileBytes(savedCsv);
    FleetRun run(savedCsv, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.run();
    QVERIFY(!run.prepared);
    QVERIFY2(run.error.contains(QLatin1String("another program")), qPrintable(run.error));
    QCOMPARE(fileBytes(savedCsv), savedContent);
}

// A port that waits for another port's unit to give its ID back asks again and again;
// the display hears of it once.
void tst_Fleet::statesReportedWhenTheyChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A"), QStringLiteral("B") }, ids({ "001" }));
    run.ports.units[QStringLiteral("A")] = good(1);
    run.ports.units[QStringLiteral("B")] = good(1);
    // The port with the ID keeps its unit until the other has asked: on a busy machine
    // the other's thread may start only once the whole unit is done, and find no ID left.
    std::atomic<bool> asked = false;
    run.recorder.onStatus = [&asked](fleet::Fleet &, const fleet::PortStatus &status) {
        if (status.activity == fleet::Activity::WaitingForId)
            asked = true;
    };
    run.ports.atProgramCommand = [&asked] {
        QDeadlineTimer deadline(10'000);
        while (!asked && !deadline.hasExpired())
            QThread::msleep(1);
    };
    run.run();
    QCOMPARE(run.summary.done, 1);
    QHash<QString, QList<fleet::Activity>> byPort;
    for (const fleet::PortStatus &status : std::as_const(run.recorder.statuses))
        byPort[status.port].append(status.activity);
    // One of them waited the other's whole unit out.
    const QList<fleet::Activity> waited
        = byPort.value(QStringLiteral("A")).contains(fleet::Activity::WaitingForId)
        ? byPort.value(QStringLiteral("A"))
        : byPort.value(QStringLiteral("B"));
    QCOMPARE(waited,
        QList<fleet::Activity>({ fleet::Activity::Starting, fleet::Activity::WaitingForId,
            fleet::Activity::Stopped }));
}

// The read-back's power cycle comes after the port has drained the last setup byte onto
// the wire (9 bytes of 1.04 ms at 9600 baud) and the half second a unit has to store them.
void tst_Fleet::verifyWaitsForTheBytesToBeStored()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    FleetRun run(path, { QStringLiteral("A") }, ids({ "001", "002" }));
    run.ports.units[QStringLiteral("A")] = good(2);
    run.run();
    QCOMPARE(run.summary.done, 2);
    const QList<std::chrono::nanoseconds> gaps = run.ports.verifyGaps();
    QCOMPARE(gaps.size(), 2);
    for (const std::chrono::nanoseconds gap : gaps)
        QVERIFY2(gap >= 500ms + 9 * 1'041'667ns, qPrintable(QString::number(gap.count())));
}

void tst_Fleet::portLineTellsWhatItsDeviceTells_data()
{
    QTest::addColumn<bool>("ctsEvents");
    QTest::addColumn<QString>("detail");

    QTest::newRow("a driver that tells of CTS changes") << true << QString();
    QTest::newRow("a driver whose CTS is polled") << false << QString();
    QTest::newRow("a refusal's detail")
        << false << QStringLiteral("The server 127.0.0.1:7000 would not set RTS.");
}

// The line a fleet port runs on: a port whose driver wakes its waits at every CTS change
// is not polled, and what the device found out about a failure goes with the serial
// component's error.
void tst_Fleet::portLineTellsWhatItsDeviceTells()
{
    QFETCH(bool, ctsEvents);
    QFETCH(QString, detail);
    auto device = std::make_unique<FakeDevice>();
    device->ctsEvents = ctsEvents;
    device->detail = detail;
    fleet::WatchedLine line(std::move(device), {}, {});
    QCOMPARE(line.open(QStringLiteral("A")).failure, devices::SerialDevice::OpenFailure::None);
    QCOMPARE(line.ctsByEvent(), ctsEvents);
    QCOMPARE(line.failureDetail(), detail);
}

QTEST_GUILESS_MAIN(tst_Fleet)
#include "tst_fleet.moc"
