/*
 * Checks how several fleet runs share the IDs of one batch: that no ID reaches two units, that a
 * conflicting run is refused, and what becomes of IDs when a station is killed or interrupted.
 * Tests take a base command line from arguments() and change single values in it. QProcess runs it
 * where runs must overlap or take a signal, runCli where only the finished result counts. Evidence
 * comes from the records files, the programs' output and the pool read straight from the server.
 * initTestCase must come first, as it starts that server and sets m_url; each test names its own
 * batch there, so one test's IDs don't count in another's.
 */
#include "clirun.h"
#include "fleet/records.h"
#include "fleet/station.h"
#include "postgresserver.h"
#include "recordsfile.h"
#include "unitregister/connection.h"
#include "unitregister/location.h"
#include "unitregister/sharedidpool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>
#include <memory>

// Fleets of one batch as programs of their own on one private PostgreSQL server, on the
// built-in simulated units (in real time: a unit takes about four seconds).

using unitregister::Connection;

namespace {

const QString SetupFile = QStringLiteral(TEST_DATA_DIR "/default.eep");
const QString Batch = QStringLiteral("north");

// A file that can't be opened yet counts as not having the text, so a QTRY loop can poll for
// output before the program has created it.
bool fileHas(const QString &path, const char *text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared; the helpers stay under
// plain private so that they aren't taken for tests.
class tst_CliFleetBatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void otherIdsForTheBatch();
    void otherSetupForTheBatch();
    void threeStationsOneBatch();
    void clonedPcsAreTwoStations();
    void stoppedStationHeldBack();
    void interruptedWhileThePoolWaits();

private:
    // The setup file must stay at index 1 and Batch must appear as an element of its own: tests
    // swap the setup by that index and the batch by indexOf(Batch), which can find it only once
    // per list, before it is replaced.
    QStringList arguments(const QString &records, const QString &ids) const
    {
        return { QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
            QStringLiteral("simulated:1"), QStringLiteral("--port"), QStringLiteral("simulated:2"),
            QStringLiteral("--ids"), ids, QStringLiteral("--record"), records,
            QStringLiteral("--batch"), Batch, QStringLiteral("--register"), m_url };
    }
    // Starts one station without waiting for it; the caller owns the process and checks that it
    // started. A wrapper's first element is the program to run, and its other elements go in front
    // of the CLI and its arguments.
    std::unique_ptr<QProcess> station(
        const QString &records, const QString &ids, const QStringList &wrapper = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The outbox of every station, out of the user's own data folder.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        process->setProcessEnvironment(environment);
        // Appending matters when a station is started again on the same records path: the output
        // of the killed run stays in the file next to that of the new one.
        process->setStandardOutputFile(records + QStringLiteral(".out"), QIODevice::Append);
        process->setStandardErrorFile(records + QStringLiteral(".err"), QIODevice::Append);
        if (wrapper.isEmpty())
            process->start(QStringLiteral(CLI_PROGRAM), arguments(records, ids));
        else
            process->start(wrapper.constFirst(),
                wrapper.mid(1) + QStringList { QStringLiteral(CLI_PROGRAM) }
                    + arguments(records, ids));
        return process;
    }
    // Usable only after initTestCase has filled m_url, since the parsed result is dereferenced
    // directly.
    unitregister::Location location() const
    {
        QString problem;
        return *unitregister::parseLocation(m_url, problem);
    }

    // Declared ahead of the server, so it is destroyed after it: the folder is removed only when
    // the server object is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<PostgresServer> m_server;
    QString m_url;
};

void tst_CliFleetBatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A skip in initTestCase skips the tests of the class too, so a machine without PostgreSQL
    // reports a skip rather than a row of failures.
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    m_server = std::make_unique<PostgresServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->createDatabase(QStringLiteral("workshop")), qPrintable(m_server->error()));
    m_url = m_server->url(QStringLiteral("workshop"));
}

// A second station that names the batch with other IDs would give IDs outside it, or
// count the batch wrongly: it is refused before any port opens.
void tst_CliFleetBatch::otherIdsForTheBatch()
{
    const QString records = m_dir.filePath(QStringLiteral("other.csv"));
    QStringList other = arguments(records, QStringLiteral("A01-A03"));
    other[other.indexOf(Batch)] = QStringLiteral("south");
    cli::Environment environment;
    environment.registerFolder = m_dir.filePath(QStringLiteral("data-other"));
    // This run creates the batch with A01 to A03, and --count 1 ends it after one unit, leaving
    // the batch in place for the second run to clash with.
    const CliRun first = runCli(
        other + QStringList { QStringLiteral("--count"), QStringLiteral("1") }, environment);
    QCOMPARE(first.code, 0);
    QStringList wider = other;
    wider[wider.indexOf(QStringLiteral("A01-A03"))] = QStringLiteral("A01-A05");
    const CliRun second = runCli(wider, environment);
    QCOMPARE(second.code, 2);
    QVERIFY2(second.err.contains("batch south already has the IDs A01 to A03 (3 IDs)"),
        second.err.constData());
    // Both runs name the same records file, so a size of one shows that the refused run added no
    // record.
    QVERIFY(recordsIn(records).size() == 1);
}

// One batch's units get one setup: a station that names the batch with another one is
// refused before any port opens, naming the field that differs.
void tst_CliFleetBatch::otherSetupForTheBatch()
{
    QFile original(SetupFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // XOR with 0x04 flips a single bit, so the copy differs from the original whatever the byte
    // held, while its length stays the same.
    bytes[6] = char(bytes[6] ^ 0x04);
    const QString other = m_dir.filePath(QStringLiteral("other.eep"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the buffered bytes; without it the run below could read a short or empty
    // setup file.
    file.close();

    const QString records = m_dir.filePath(QStringLiteral("pinned.csv"));
    // this-> is needed because the local list hides the method of the same name.
    QStringList arguments = this->arguments(records, QStringLiteral("P01-P03"));
    arguments[arguments.indexOf(Batch)] = QStringLiteral("pinned");
    arguments << QStringLiteral("--count") << QStringLiteral("1");
    cli::Environment environment;
    environment.registerFolder = m_dir.filePath(QStringLiteral("data-pinned"));
    QCOMPARE(runCli(arguments, environment).code, 0);
    // Only the setup path changes. Records file, IDs, batch and register folder are those of the
    // run that succeeded, so the refusal can come from nothing but the setup.
    arguments[1] = other;
    const CliRun refused = runCli(arguments, environment);
    QCOMPARE(refused.code, 2);
    QVERIFY2(
        refused.err.contains("batch pinned is set up with another setup"), refused.err.constData());
    QCOMPARE(recordsIn(records).size(), 1);
}

// Three stations take one batch's IDs at once; one is killed and started again, and the
// server is stopped and started again while they run. No ID goes to two units.
void tst_CliFleetBatch::threeStationsOneBatch()
{
    const QString ids = QStringLiteral("001-030");
    QStringList records;
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int i = 0; i < 3; ++i) {
        records << m_dir.filePath(QStringLiteral("station%1.csv").arg(i));
        stations.push_back(station(records[i], ids));
        QVERIFY(stations.back()->waitForStarted());
    }
    // Waiting for a record makes sure the kill hits a station that has already handled a unit, not
    // one that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(!recordsIn(records[1]).isEmpty(), 30'000);
    // SIGKILL can't be caught, so the station gets no chance to hand back its IDs or tidy its
    // records file.
    QCOMPARE(::kill(pid_t(stations[1]->processId()), SIGKILL), 0);
    QVERIFY(stations[1]->waitForFinished(10'000));
    const qsizetype beforeRestart = recordsIn(records[1]).size();
    // The same records path is used again, so this run takes up the killed station's file;
    // recordsIn(records[1]) below covers both runs.
    std::unique_ptr<QProcess> restarted = station(records[1], ids);
    QVERIFY(restarted->waitForStarted());
    // The server goes while every station is under way.
    QTRY_VERIFY_WITH_TIMEOUT(recordsIn(records[1]).size() > beforeRestart + 1, 30'000);

    QVERIFY(m_server->stop());
    // Until a port asks for an ID and the pool cannot say.
    const auto anyWaits = [&records] {
        for (const QString &path : std::as_const(records)) {
            QFile err(path + QStringLiteral(".err"));
            if (err.open(QIODevice::ReadOnly)
                && err.readAll().contains("the ID pool cannot be reached"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(anyWaits(), 15'000);
    // Keeps the outage going for another second after the first report, so the stations have to
    // live through it rather than meet a server that is back at once.
    QTest::qWait(1000);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // The order matches records, with the restarted process in the killed one's place, so that
    // index i picks the right .err file below.
    const QList<QProcess *> running { stations[0].get(), restarted.get(), stations[2].get() };
    for (qsizetype i = 0; i < running.size(); ++i) {
        QProcess *process = running[i];
        // waitForFinished returns false for a process that has already ended, hence the look at
        // the state first.
        QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(50'000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QFile err(records[i] + QStringLiteral(".err"));
        QVERIFY(err.open(QIODevice::ReadOnly));
        QVERIFY2(process->exitCode() == 0, err.readAll().constData());
    }

    // Every unit that got setup bytes holds a different ID; every ID of the batch ends
    // done or held back, none in a station's hand.
    std::map<QByteArray, int> units;
    int finishedRecords = 0;
    for (const QString &path : std::as_const(records))
        for (const fleet::Record &record : recordsIn(path))
            if (!record.sent.isEmpty()) {
                // Records with nothing sent are left out, because their ID never went into a unit.
                // An ID counted twice, within one file or across two, fails the check below.
                ++units[record.id];
                ++finishedRecords;
            }
    for (const auto &[id, count] : units)
        QVERIFY2(count == 1, id.constData());
    QVERIFY(finishedRecords >= 10);

    QString problem;
    const std::optional<unitregister::Location> location
        = unitregister::parseLocation(m_url, problem);
    QVERIFY2(location, qPrintable(problem));
    unitregister::Connection connection(*location, unitregister::Connection::Role::Register);
    unitregister::SharedIdPool pool(connection, Batch, QStringLiteral("test"));
    const std::optional<unitregister::SharedIdPool::Counts> counts = pool.counts();
    QVERIFY2(counts, qPrintable(pool.errorString()));
    QCOMPARE(counts->inHand, 0);
    QCOMPARE(counts->free, 0);
    // The range 001-030 has 30 IDs. With none free and none in hand, done and held must add up to
    // it, for example 28 done and 2 held.
    QCOMPARE(counts->done + counts->held, 30);
    // The same as saying that the IDs found in units number at most done plus held: an ID that
    // reached a unit may end held rather than done.
    QVERIFY(counts->done >= int(units.size()) - counts->held);
    // The register's entries name their batch.
    QSqlQuery entries(connection.database());
    QVERIFY(connection.exec(
        entries, QStringLiteral("SELECT COUNT(*) FROM entries WHERE batch = ?"), { Batch }));
    QVERIFY(entries.next());
    QVERIFY(entries.value(0).toInt() > 0);
}

// Two PCs cloned from one image, with one host name and one records path, each its own
// file: two stations, so no ID goes to two units.
void tst_CliFleetBatch::clonedPcsAreTwoStations()
{
    const QString shared = m_dir.filePath(QStringLiteral("station"));
    QStringList pcs;
    for (const char *pc : { "pcA", "pcB" }) {
        pcs << m_dir.filePath(QLatin1String(pc));
        QVERIFY(QDir().mkpath(pcs.constLast()));
    }
    // A bind mount needs an existing target, so the common folder is made before anything is
    // mounted on it.
    QVERIFY(QDir().mkpath(shared));
    QProcess probe;
    // Tries the mount once in a namespace of its own, which vanishes with the process. A missing
    // unshare program or a lack of rights leads to a skip instead of a failure.
    probe.start(QStringLiteral("unshare"),
        { QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("mount"), QStringLiteral("--bind"), pcs[0], shared });
    if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("no mount namespace can be made here: ")
            + QString::fromUtf8(probe.readAllStandardError())));

    const QString records = shared + QStringLiteral("/batch7.csv");
    std::vector<std::unique_ptr<QProcess>> stations;
    for (const QString &pc : std::as_const(pcs)) {
        // Each PC sees its own folder under the one path.
        QStringList arguments = this->arguments(records, QStringLiteral("C01-C08"));
        arguments[arguments.indexOf(Batch)] = QStringLiteral("clones");
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), pc + QStringLiteral("/data"));
        process->setProcessEnvironment(environment);
        process->setStandardErrorFile(pc + QStringLiteral("/err"));
        process->setStandardOutputFile(pc + QStringLiteral("/out"));
        // In the script, "sh" becomes $0, pc $1 and shared $2; shift 2 leaves just the CLI and its
        // arguments. The && chain keeps the CLI from running on a failed mount, and exec lets it
        // replace the shell, so the exit code read below is its own. Private propagation keeps
        // each mount out of the other station's view.
        process->start(QStringLiteral("unshare"),
            QStringList { QStringLiteral("-m"), QStringLiteral("--propagation"),
                QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\""),
                QStringLiteral("sh"), pc, shared, QStringLiteral(CLI_PROGRAM) }
                + arguments + QStringList { QStringLiteral("--no-verify") });
        stations.push_back(std::move(process));
        // The second starts once the first has IDs in hand.
        QTRY_VERIFY_WITH_TIMEOUT(
            fileHas(pc + QStringLiteral("/err"), "switch the next unit off"), 30'000);
    }
    std::map<QByteArray, int> units;
    for (qsizetype i = 0; i < pcs.size(); ++i) {
        QVERIFY(stations[i]->waitForFinished(60'000));
        QFile err(pcs[i] + QStringLiteral("/err"));
        QVERIFY(err.open(QIODevice::ReadOnly));
        QVERIFY2(stations[i]->exitCode() == 0, err.readAll().constData());
        // The mounts exist only inside the stations' namespaces, so from here the records are
        // found in each PC's real folder, not under the shared path.
        for (const fleet::Record &record : recordsIn(pcs[i] + QStringLiteral("/batch7.csv")))
            if (!record.sent.isEmpty())
                ++units[record.id];
    }
    // C01 to C08 are eight IDs and the runs have no --count, so together the two stations must use
    // up the batch, each ID once.
    QCOMPARE(units.size(), std::size_t(8));
    for (const auto &[id, count] : units)
        QVERIFY2(count == 1, id.constData());
    QString error;
    QVERIFY(fleet::stationOf(pcs[0] + QStringLiteral("/batch7.csv"), error)
        != fleet::stationOf(pcs[1] + QStringLiteral("/batch7.csv"), error));
}

// A station killed with IDs in hand: another station's --release of one names it, and
// --hold-station holds them back; the summary counts them until then.
void tst_CliFleetBatch::stoppedStationHeldBack()
{
    const QString killedRecords = m_dir.filePath(QStringLiteral("killed.csv"));
    const QString batch = QStringLiteral("gone");
    QStringList killedArguments = arguments(killedRecords, QStringLiteral("G01-G06"));
    killedArguments[killedArguments.indexOf(Batch)] = batch;
    QProcess killed;
    killed.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    killed.start(QStringLiteral(CLI_PROGRAM), killedArguments);
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!recordsIn(killedRecords).isEmpty(), 30'000);
    QString error;
    const QString station = fleet::stationOf(killedRecords, error);
    QVERIFY2(!station.isEmpty(), qPrintable(error));
    Connection connection(location(), Connection::Role::Register);
    // The pool is opened under the killed station's name, so inHand() gives that station's IDs.
    unitregister::SharedIdPool pool(connection, batch, station);
    // Killed with units in hand.
    QTRY_VERIFY_WITH_TIMEOUT(pool.inHand().value_or(QList<QByteArray>()).size() == 2, 30'000);
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QVERIFY(killed.waitForFinished(10'000));
    // Read again once the process is gone: it could still finish a unit between the poll and the
    // signal. This list is what the checks below compare with.
    const std::optional<QList<QByteArray>> inHand = pool.inHand();
    QVERIFY2(inHand && !inHand->isEmpty(), qPrintable(pool.errorString()));

    const QString records = m_dir.filePath(QStringLiteral("other-station.csv"));
    QStringList others = arguments(records, QStringLiteral("G01-G06"));
    others[others.indexOf(Batch)] = batch;
    cli::Environment environment;
    environment.registerFolder = m_dir.filePath(QStringLiteral("data-gone"));
    // Uses another records path and register folder, so it runs as a different station and must
    // not release an ID that the killed one still has.
    const CliRun release = runCli(others
            + QStringList { QStringLiteral("--release"),
                QString::fromLatin1(inHand->constFirst()) },
        environment);
    QCOMPARE(release.code, 2);
    QVERIFY2(release.err.contains("in the hand of station " + station.toLatin1()),
        release.err.constData());

    const QStringList one { QStringLiteral("--count"), QStringLiteral("1") };
    const CliRun counted = runCli(others + one, environment);
    QVERIFY2(counted.code == 0, counted.err.constData());
    QVERIFY2(counted.err.contains("station " + station.toLatin1() + " ("), counted.err.constData());
    QVERIFY2(counted.out.contains(
                 QByteArray::number(inHand->size()) + " in the hand of stopped stations"),
        counted.out.constData());

    // Has to follow the counted run, which needs the IDs still in hand to report them.
    const CliRun held = runCli(
        others + one + QStringList { QStringLiteral("--hold-station"), station }, environment);
    QCOMPARE(held.code, 0);
    QVERIFY2(held.err.contains("stopped for good"), held.err.constData());
    QVERIFY2(!held.out.contains("in the hand of stopped stations"), held.out.constData());
    const std::optional<QList<QByteArray>> nowHeld = pool.held();
    QVERIFY(nowHeld);
    for (const QByteArray &id : *inHand)
        QVERIFY2(nowHeld->contains(id), id.constData());
}

// Ctrl+C while the pool waits on a lock that someone else holds: the fleet says the pool
// cannot be reached, ends at once, and starts no unit after the signal.
void tst_CliFleetBatch::interruptedWhileThePoolWaits()
{
    const QString records = m_dir.filePath(QStringLiteral("locked.csv"));
    QStringList arguments = this->arguments(records, QStringLiteral("L01-L20"));
    arguments[arguments.indexOf(Batch)] = QStringLiteral("locked");
    QProcess fleet;
    fleet.start(QStringLiteral(CLI_PROGRAM), arguments);
    QVERIFY(fleet.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!recordsIn(records).isEmpty(), 30'000);

    Connection locker(location(), Connection::Role::Register);
    QVERIFY2(locker.open(), qPrintable(locker.errorString()));
    // LOCK TABLE works only inside a transaction and lasts until its end. ACCESS EXCLUSIVE blocks
    // even plain reads, so the pool can answer nothing until the rollback.
    QVERIFY(locker.begin());
    QVERIFY2(locker.exec(QStringLiteral("LOCK TABLE pool_ids IN ACCESS EXCLUSIVE MODE")),
        qPrintable(locker.errorString()));
    QByteArray err;
    // Each read empties the pipe, so the pieces are gathered in err; a message split over two
    // reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += fleet.readAllStandardError()).contains("the ID pool cannot be reached"), 30'000);
    // Taken before the signal is sent, so a unit begun after the signal has a later start and
    // fails the last check.
    const QDateTime signalled = QDateTime::currentDateTimeUtc();
    QCOMPARE(::kill(pid_t(fleet.processId()), SIGINT), 0);
    QVERIFY(fleet.waitForFinished(15'000));
    // Released only after the program has ended, which shows that it didn't need the lock to go
    // away in order to stop.
    locker.rollback();
    err += fleet.readAllStandardError();
    QVERIFY2(fleet.exitStatus() == QProcess::NormalExit, err.constData());
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus 2, the number of SIGINT. Together with NormalExit it means the program
    // caught the signal and chose this code itself.
    QCOMPARE(fleet.exitCode(), 130);
    for (const fleet::Record &record : recordsIn(records))
        QVERIFY2(record.start < signalled, qPrintable(record.start.toString(Qt::ISODateWithMs)));
}

// The class is defined in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_CliFleetBatch)
#include "tst_clifleetbatch.moc"
