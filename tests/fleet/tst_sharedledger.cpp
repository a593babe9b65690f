#include "fleet/sharedledger.h"
#include "fleet/station.h"
#include "postgresserver.h"
#include "unitregister/connection.h"
#include "unitregister/location.h"
#include "unitregister/sharedidpool.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// A fleet's side of a batch's shared ID pool, on the real engines: SQLite in a temporary
// folder, and a private PostgreSQL server that the test starts, stops and halts.

using fleet::SharedLedger;
using unitregister::Connection;
using unitregister::Location;

namespace {

const QString Sqlite = QStringLiteral("sqlite");
const QString Postgresql = QStringLiteral("postgresql");
const QString Batch = QStringLiteral("north");

QList<QByteArray> ids(int from, int to)
{
    QList<QByteArray> list;
    for (int i = from; i <= to; ++i)
        list.append(QByteArray::number(i).rightJustified(3, '0'));
    return list;
}

// The setup of a batch, restated: lead 0x10, ID, 9600 baud, radio 1200, flags, 64, a
// character delay of 15.
setup::SetupBlock setupBlock(std::uint8_t baudCode = 0x04)
{
    setup::SetupBlock block;
    block.fill(0xFF);
    QByteArray bytes = QByteArray::fromHex("10303031040204400f");
    bytes[4] = char(baudCode);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

} // namespace

class tst_SharedLedger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void oneStationOneProcess_data() { engines(); }
    void oneStationOneProcess();
    void recordsOfACopyHoldBack_data();
    void recordsOfACopyHoldBack();
    void stoppedStationsNamedAndHeld_data() { engines(); }
    void stoppedStationsNamedAndHeld();
    void poolEventsAreEntries_data() { engines(); }
    void poolEventsAreEntries();
    void batchPinnedToItsSetup_data() { engines(); }
    void batchPinnedToItsSetup();
    void changesNeverWait();
    void haltedServerCannotBeReached();
    void stationRoleSuffices();

private:
    void engines();
    std::optional<Location> freshRegister(const QString &engine);
    // The register hears nothing of `station` for a minute.
    bool silence(const Location &location, const QString &station);
    // The process of another PC that runs `station` was cut off a moment ago: it did not
    // leave the station in order.
    bool cutOff(const Location &location, const QString &station);
    QString records(const QString &name) { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<PostgresServer> m_server;
    int m_count = 0;
};

#define FRESH_REGISTER(location, engine)                                                           \
    if ((engine) == Postgresql && PostgresServer::binaries().isEmpty())                            \
        QSKIP(qPrintable(PostgresServer::whyAbsent()));                                            \
    const std::optional<Location> location = freshRegister(engine);                                \
    QVERIFY2(location, "no fresh register");

void tst_SharedLedger::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_SharedLedger::engines()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow(qPrintable(Sqlite)) << Sqlite;
    QTest::newRow(qPrintable(Postgresql)) << Postgresql;
}

std::optional<Location> tst_SharedLedger::freshRegister(const QString &engine)
{
    QString text;
    if (engine == Sqlite) {
        text = m_dir.filePath(QStringLiteral("register%1.sqlite").arg(++m_count));
    } else {
        if (!m_server) {
            m_server = std::make_unique<PostgresServer>();
            if (!m_server->start()) {
                qWarning("%s", qPrintable(m_server->error()));
                return std::nullopt;
            }
        }
        const QString database = QStringLiteral("pool%1").arg(++m_count);
        if (!m_server->createDatabase(database)) {
            qWarning("%s", qPrintable(m_server->error()));
            return std::nullopt;
        }
        text = m_server->url(database);
    }
    QString problem;
    return unitregister::parseLocation(text, problem);
}

bool tst_SharedLedger::silence(const Location &location, const QString &station)
{
    Connection connection(location, Connection::Role::Register);
    return connection.open()
        && connection.exec(
            QStringLiteral("UPDATE pool_stations SET seen_at = seen_at - 60 WHERE station = ?"),
            { station });
}

bool tst_SharedLedger::cutOff(const Location &location, const QString &station)
{
    Connection connection(location, Connection::Role::Register);
    return connection.open()
        && connection.exec(QStringLiteral("UPDATE pool_stations SET run = 'cut', process = "
                                          "'another-boot/1' WHERE station = ?"),
            { station });
}

// Two PCs cloned from one image keep one station file: the second process that names
// the station is refused while the first runs, and takes it once the first has left.
void tst_SharedLedger::oneStationOneProcess()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    QString error;
    const QString station = fleet::stationOf(records(QStringLiteral("one.csv")), error);
    QVERIFY2(!station.isEmpty(), qPrintable(error));

    auto first = std::make_unique<SharedLedger>(*location, Batch, station, QStringLiteral("a"));
    QVERIFY2(first->join(ids(1, 4), setupBlock()), qPrintable(first->error()));
    first->recordsRead();
    QCOMPARE(first->take(), std::optional<QByteArray>("001"));

    SharedLedger second(*location, Batch, station, QStringLiteral("b"));
    QVERIFY(!second.join(ids(1, 4), setupBlock()));
    QVERIFY(second.stationInUse());
    QVERIFY(!second.usageError());
    QVERIFY2(second.error().contains(QLatin1String("in use by another fleet")),
        qPrintable(second.error()));
    QVERIFY2(
        second.error().contains(QLatin1String("remove b.station")), qPrintable(second.error()));

    // Once the first has left in order, the station is free at once.
    first->finishDone("001");
    QCOMPARE(first->settle(std::chrono::seconds(5)), 0);
    first.reset();
    SharedLedger third(*location, Batch, station, QStringLiteral("a"));
    QVERIFY2(third.join(ids(1, 4), setupBlock()), qPrintable(third.error()));

    // And a station the register has not heard from for long has stopped: the process
    // that had it gives no ID any more.
    SharedLedger fourth(*location, Batch, station, QStringLiteral("a"));
    QVERIFY(!fourth.join(ids(1, 4), setupBlock()));
    QVERIFY(silence(*location, station));
    QVERIFY2(fourth.join(ids(1, 4), setupBlock()), qPrintable(fourth.error()));
    QVERIFY(!third.take());
    QVERIFY(third.closed());
    QVERIFY2(third.problem().contains(QLatin1String("took this station over")),
        qPrintable(third.problem()));
    QVERIFY(fourth.take());

    // Other records are another station, whatever their name.
    QDir().mkpath(m_dir.filePath(QStringLiteral("clone")));
    const QString clone = fleet::stationOf(m_dir.filePath(QStringLiteral("clone/one.csv")), error);
    QVERIFY(!clone.isEmpty());
    QVERIFY(clone != station);
}

void tst_SharedLedger::recordsOfACopyHoldBack_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("showsTheLastUnit");
    QTest::newRow("sqlite, the station's own records") << Sqlite << true;
    QTest::newRow("sqlite, records of a copy") << Sqlite << false;
    QTest::newRow("postgresql, the station's own records") << Postgresql << true;
    QTest::newRow("postgresql, records of a copy") << Postgresql << false;
}

// A station cut off with an ID in hand, taken over once it went silent: records that show
// the last unit it finished are its own, and settle what it had in hand; a copy's records
// cannot say what its units got, so what it had in hand is held back.
void tst_SharedLedger::recordsOfACopyHoldBack()
{
    QFETCH(QString, engine);
    QFETCH(bool, showsTheLastUnit);
    FRESH_REGISTER(location, engine);
    const QString station = QStringLiteral("0123456789abcdef");
    {
        SharedLedger cut(*location, Batch, station, QStringLiteral("r.csv"));
        QVERIFY2(cut.join(ids(1, 4), setupBlock()), qPrintable(cut.error()));
        cut.recordsRead();
        QCOMPARE(cut.take(), std::optional<QByteArray>("001"));
        cut.finishDone("001");
        // The change goes before the next take.
        QCOMPARE(cut.take(), std::optional<QByteArray>("002"));
    }
    QVERIFY(silence(*location, station));

    SharedLedger again(*location, Batch, station, QStringLiteral("r.csv"));
    QVERIFY2(again.join(ids(1, 4), setupBlock()), qPrintable(again.error()));
    if (showsTheLastUnit)
        again.markDone("001");
    again.recordsRead();
    QCOMPARE(again.held(), showsTheLastUnit ? QList<QByteArray>() : QList<QByteArray> { "002" });
    QCOMPARE(again.freeCount(), showsTheLastUnit ? 3 : 2);
}

// A station that stopped with IDs in hand is named, its IDs counted; --release of one of
// them names the station, and once it is known to be gone they are held back.
void tst_SharedLedger::stoppedStationsNamedAndHeld()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString gone = QStringLiteral("00000000000000aa");
    const QString here = QStringLiteral("00000000000000bb");
    {
        SharedLedger dead(*location, Batch, gone, QStringLiteral("/home/op/b7.csv"));
        QVERIFY2(dead.join(ids(1, 4), setupBlock()), qPrintable(dead.error()));
        dead.recordsRead();
        QCOMPARE(dead.take(), std::optional<QByteArray>("001"));
        QCOMPARE(dead.take(), std::optional<QByteArray>("002"));
    }
    QVERIFY(cutOff(*location, gone));

    SharedLedger ledger(*location, Batch, here, QStringLiteral("/home/op/b8.csv"));
    QVERIFY2(ledger.join(ids(1, 4), setupBlock()), qPrintable(ledger.error()));
    ledger.recordsRead();
    // Heard from a moment ago: it may still run.
    QVERIFY(ledger.stoppedStations().isEmpty());
    SharedLedger::Hold early = ledger.holdInHandOf(gone);
    QVERIFY2(early.problem.contains(QLatin1String("may still run")), qPrintable(early.problem));
    QVERIFY(!ledger.release("001"));
    QVERIFY2(ledger.notHeldBecause("001").contains(
                 QLatin1String("in the hand of station " + gone.toLatin1())),
        qPrintable(ledger.notHeldBecause("001")));

    QVERIFY(silence(*location, gone));
    // What the fleet shows comes anew once a change has reached the pool.
    QCOMPARE(ledger.take(), std::optional<QByteArray>("003"));
    ledger.giveBack("003");
    QCOMPARE(ledger.take(), std::optional<QByteArray>("003"));
    const QList<SharedLedger::StoppedStation> stopped = ledger.stoppedStations();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped[0].station, gone);
    QCOMPARE(stopped[0].records, QStringLiteral("/home/op/b7.csv"));
    QCOMPARE(stopped[0].ids, (QList<QByteArray> { "001", "002" }));
    QCOMPARE(ledger.inHandOfStopped(), 2);

    QCOMPARE(
        ledger.holdInHandOf(here).problem, here + QStringLiteral(" is this fleet's own station"));
    const SharedLedger::Hold hold = ledger.holdInHandOf(gone);
    QVERIFY2(hold.problem.isEmpty(), qPrintable(hold.problem));
    QCOMPARE(hold.held, 2);
    QCOMPARE(ledger.held(), (QList<QByteArray> { "001", "002" }));
    QCOMPARE(ledger.inHandOfStopped(), 0);
    QVERIFY(ledger.holdInHandOf(gone).problem.contains(QLatin1String("no ID of batch north")));
    QVERIFY(ledger.release("002"));
}

// What the pool did is in the trail: each ID taken, held and released, by which station
// and why, as entries of the register.
void tst_SharedLedger::poolEventsAreEntries()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString gone = QStringLiteral("00000000000000f1");
    const QString here = QStringLiteral("00000000000000f2");
    {
        SharedLedger dead(*location, Batch, gone, QStringLiteral("/pc1/b7.csv"));
        QVERIFY2(dead.join(ids(1, 3), setupBlock()), qPrintable(dead.error()));
        dead.recordsRead();
        QCOMPARE(dead.take(), std::optional<QByteArray>("001"));
    }
    QVERIFY(silence(*location, gone));
    SharedLedger ledger(*location, Batch, here, QStringLiteral("/pc2/b7.csv"));
    QVERIFY2(ledger.join(ids(1, 3), setupBlock()), qPrintable(ledger.error()));
    ledger.recordsRead();
    QCOMPARE(ledger.take(), std::optional<QByteArray>("002"));
    ledger.finishHeld("002", QStringLiteral("differs after setup bytes went out"));
    QCOMPARE(ledger.holdInHandOf(gone).held, 1);
    QVERIFY(ledger.release("002"));
    QCOMPARE(ledger.settle(std::chrono::seconds(5)), 0);

    Connection connection(*location, Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    QSqlQuery query(connection.database());
    QVERIFY(connection.exec(query,
        QStringLiteral("SELECT result, unit_id, port, file, banner, batch FROM entries WHERE "
                       "command = 'pool' ORDER BY seq")));
    QStringList events;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < 6; ++i)
            row << query.value(i).toString();
        events << row.join(QLatin1Char('|'));
    }
    const QString station = QStringLiteral("station ") + here;
    QCOMPARE(events,
        (QStringList {
            QStringLiteral("taken|001|station %1|/pc1/b7.csv||north").arg(gone),
            QStringLiteral("taken|002|%1|/pc2/b7.csv||north").arg(station),
            QStringLiteral("held|002|%1|/pc2/b7.csv|differs after setup bytes went out|north")
                .arg(station),
            QStringLiteral("held|001|%1|/pc2/b7.csv|--hold-station: station %2 stopped for "
                           "good|north")
                .arg(station, gone),
            QStringLiteral("released|002|%1|/pc2/b7.csv|--release: its unit was found|north")
                .arg(station),
        }));
}

void tst_SharedLedger::batchPinnedToItsSetup()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    SharedLedger first(*location, Batch, QStringLiteral("00000000000000a1"), QStringLiteral("a"));
    QVERIFY2(first.join(ids(1, 4), setupBlock()), qPrintable(first.error()));
    // Another ID in the file is no other setup: every unit gets its own.
    setup::SetupBlock otherId = setupBlock();
    otherId[1] = '9';
    SharedLedger same(*location, Batch, QStringLiteral("00000000000000a2"), QStringLiteral("b"));
    QVERIFY2(same.join(ids(1, 4), otherId), qPrintable(same.error()));
    SharedLedger other(*location, Batch, QStringLiteral("00000000000000a3"), QStringLiteral("c"));
    QVERIFY(!other.join(ids(1, 4), setupBlock(0x05)));
    QVERIFY(other.usageError());
    QVERIFY2(other.error().contains(QLatin1String("batch north is set up with another setup")),
        qPrintable(other.error()));
    QVERIFY2(other.error().contains(QLatin1String("RS232 baud rate")), qPrintable(other.error()));
}

// What a port tells the pool never waits for it, even while the pool cannot be reached:
// it goes, in order, once it can.
void tst_SharedLedger::changesNeverWait()
{
    FRESH_REGISTER(location, Postgresql);
    SharedLedger ledger(*location, Batch, QStringLiteral("00000000000000c1"), QStringLiteral("c"));
    QVERIFY2(ledger.join(ids(1, 3), setupBlock()), qPrintable(ledger.error()));
    ledger.recordsRead();
    QCOMPARE(ledger.take(), std::optional<QByteArray>("001"));
    QCOMPARE(ledger.take(), std::optional<QByteArray>("002"));
    QVERIFY(m_server->stop());
    ledger.finishDone("001");
    ledger.finishHeld("002", QStringLiteral("differs"));
    QCOMPARE(ledger.inHandCount(), 0);
    QVERIFY(!ledger.take());
    QVERIFY(!ledger.problem().isEmpty());
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QCOMPARE(ledger.settle(std::chrono::seconds(10)), 0);
    Connection connection(*location, Connection::Role::Register);
    unitregister::SharedIdPool pool(connection, Batch, QStringLiteral("test"));
    const std::optional<unitregister::SharedIdPool::Counts> counts = pool.counts();
    QVERIFY2(counts, qPrintable(pool.errorString()));
    QCOMPARE(counts->done, 1);
    QCOMPARE(counts->held, 1);
    QCOMPARE(counts->inHand, 0);
}

// A server that stops answering (its processes halted, its kernel still acknowledging):
// a take gives up within the ledger's limit, saying so, and the ledger goes without
// waiting for it.
void tst_SharedLedger::haltedServerCannotBeReached()
{
    FRESH_REGISTER(location, Postgresql);
    auto ledger = std::make_unique<SharedLedger>(
        *location, Batch, QStringLiteral("00000000000000d1"), QStringLiteral("d"));
    QVERIFY2(ledger->join(ids(1, 3), setupBlock()), qPrintable(ledger->error()));
    ledger->recordsRead();
    QCOMPARE(ledger->take(), std::optional<QByteArray>("001"));
    QVERIFY2(m_server->hang(true), qPrintable(m_server->error()));
    const auto resume = qScopeGuard([this] { m_server->hang(false); });
    QVERIFY(!ledger->take());
    QVERIFY2(
        ledger->problem().contains(QLatin1String("did not answer")), qPrintable(ledger->problem()));
    ledger->finishDone("001");
    // Halted still: the ledger goes at once, its change left for the station's next run.
    ledger.reset();
    QVERIFY(m_server->hang(false));

    SharedLedger again(*location, Batch, QStringLiteral("00000000000000d1"), QStringLiteral("d"));
    QVERIFY(silence(*location, QStringLiteral("00000000000000d1")));
    QVERIFY2(again.join(ids(1, 3), setupBlock()), qPrintable(again.error()));
    again.markDone("001");
    again.recordsRead();
    QCOMPARE(again.doneCount(), 1);
    QCOMPARE(again.take(), std::optional<QByteArray>("002"));
}

// A station needs no right but to read and add entries and to read, add and change the
// pool's rows: the owner of the schema keeps TRUNCATE, DELETE and the triggers.
void tst_SharedLedger::stationRoleSuffices()
{
    FRESH_REGISTER(location, Postgresql);
    {
        Connection owner(*location, Connection::Role::Register);
        QVERIFY2(owner.open(), qPrintable(owner.errorString()));
        for (const char *sql :
            { "CREATE ROLE station LOGIN", "GRANT SELECT ON schema_version TO station",
                "GRANT SELECT, INSERT ON entries TO station",
                "GRANT SELECT, INSERT, UPDATE ON pool_ids, pool_stations TO station",
                "GRANT SELECT, INSERT ON pool_batches TO station" })
            QVERIFY2(owner.exec(QString::fromLatin1(sql)), qPrintable(owner.errorString()));
    }
    Location asStation = *location;
    asStation.user = QStringLiteral("station");
    const QString gone = QStringLiteral("00000000000000e1");
    {
        SharedLedger dead(asStation, Batch, gone, QStringLiteral("e"));
        QVERIFY2(dead.join(ids(1, 4), setupBlock()), qPrintable(dead.error()));
        dead.recordsRead();
        QCOMPARE(dead.take(), std::optional<QByteArray>("001"));
    }
    QVERIFY(silence(*location, gone));
    SharedLedger ledger(asStation, Batch, QStringLiteral("00000000000000e2"), QStringLiteral("f"));
    QVERIFY2(ledger.join(ids(1, 4), setupBlock()), qPrintable(ledger.error()));
    ledger.recordsRead();
    QCOMPARE(ledger.holdInHandOf(gone).held, 1);
    QVERIFY(ledger.release("001"));
    QCOMPARE(ledger.take(), std::optional<QByteArray>("001"));
    ledger.finishHeld("001", QStringLiteral("differs"));
    QCOMPARE(ledger.take(), std::optional<QByteArray>("002"));
    ledger.giveBack("002");
    QCOMPARE(ledger.settle(std::chrono::seconds(5)), 0);
    QCOMPARE(ledger.held(), QList<QByteArray> { "001" });
    QVERIFY(ledger.problem().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SharedLedger)
#include "tst_sharedledger.moc"
