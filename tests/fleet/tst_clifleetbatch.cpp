#include "clirun.h"
#include "fleet/records.h"
#include "postgresserver.h"
#include "recordsfile.h"
#include "unitregister/connection.h"
#include "unitregister/location.h"
#include "unitregister/sharedidpool.h"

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

namespace {

const QString SetupFile = QStringLiteral(TEST_DATA_DIR "/default.eep");
const QString Batch = QStringLiteral("north");

} // namespace

class tst_CliFleetBatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void otherIdsForTheBatch();
    void threeStationsOneBatch();

private:
    QStringList arguments(const QString &records, const QString &ids) const
    {
        return { QStringLiteral("fleet"), SetupFile, QStringLiteral("--port"),
            QStringLiteral("simulated:1"), QStringLiteral("--port"), QStringLiteral("simulated:2"),
            QStringLiteral("--ids"), ids, QStringLiteral("--record"), records,
            QStringLiteral("--batch"), Batch, QStringLiteral("--register"), m_url };
    }
    std::unique_ptr<QProcess> station(const QString &records, const QString &ids)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The outbox of every station, out of the user's own data folder.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(records + QStringLiteral(".out"), QIODevice::Append);
        process->setStandardErrorFile(records + QStringLiteral(".err"), QIODevice::Append);
        process->start(QStringLiteral(CLI_PROGRAM), arguments(records, ids));
        return process;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PostgresServer> m_server;
    QString m_url;
};

void tst_CliFleetBatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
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
    const CliRun first = runCli(
        other + QStringList { QStringLiteral("--count"), QStringLiteral("1") }, environment);
    QCOMPARE(first.code, 0);
    QStringList wider = other;
    wider[wider.indexOf(QStringLiteral("A01-A03"))] = QStringLiteral("A01-A05");
    const CliRun second = runCli(wider, environment);
    QCOMPARE(second.code, 2);
    QVERIFY2(second.err.contains("batch south already has the IDs A01 to A03 (3 IDs)"),
        second.err.constData());
    QVERIFY(recordsIn(records).size() == 1);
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
    QTRY_VERIFY_WITH_TIMEOUT(!recordsIn(records[1]).isEmpty(), 30'000);
    QCOMPARE(::kill(pid_t(stations[1]->processId()), SIGKILL), 0);
    QVERIFY(stations[1]->waitForFinished(10'000));
    const qsizetype beforeRestart = recordsIn(records[1]).size();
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
    QTest::qWait(1000);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    const QList<QProcess *> running { stations[0].get(), restarted.get(), stations[2].get() };
    for (qsizetype i = 0; i < running.size(); ++i) {
        QProcess *process = running[i];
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
    QCOMPARE(counts->done + counts->held, 30);
    QVERIFY(counts->done >= int(units.size()) - counts->held);
    // The register's entries name their batch.
    QSqlQuery entries(connection.database());
    QVERIFY(connection.exec(
        entries, QStringLiteral("SELECT COUNT(*) FROM entries WHERE batch = ?"), { Batch }));
    QVERIFY(entries.next());
    QVERIFY(entries.value(0).toInt() > 0);
}

QTEST_GUILESS_MAIN(tst_CliFleetBatch)
#include "tst_clifleetbatch.moc"
