#include "postgresserver.h"
#include "unitregister/connection.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/register.h"
#include "unitregister/sharedidpool.h"

#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace unitregister;

namespace {

const QString Sqlite = QStringLiteral("sqlite");
const QString Postgresql = QStringLiteral("postgresql");
constexpr SharedIdPool::Result Done = SharedIdPool::Result::Done;
constexpr SharedIdPool::Result Refused = SharedIdPool::Result::Refused;

Entry sample(int n)
{
    Entry entry = newEntry(QStringLiteral("2.0"));
    entry.start = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).addSecs(60 * n);
    entry.durationMs = 4100 + n;
    entry.port = QStringLiteral("COM%1").arg(1 + n % 2);
    entry.kind = n % 3 == 0 ? QStringLiteral("modbus") : QStringLiteral("comli");
    entry.firmware = "2.1";
    entry.banner = "MODBUS unit v2.1\r\n";
    entry.result = n % 4 == 0 ? QStringLiteral("differs") : QStringLiteral("verified");
    entry.unitId = QByteArray::number(n).rightJustified(3, '0');
    entry.setup = QByteArray(128, char(0xFF));
    entry.setup[0] = 16;
    entry.setup.replace(1, 3, entry.unitId);
    entry.batch = QStringLiteral("north");
    return entry;
}

QStringList lines(const QByteArray &output)
{
    // Windows' standard output ends its lines in CR LF.
    return QString::fromUtf8(output)
        .remove(QLatin1Char('\r'))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TstRegister : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void parsesLocations_data();
    void parsesLocations();
    void quotesConnectionParameters();

    void keepsEveryField_data() { engines(); }
    void keepsEveryField();
    void findsByFilter_data();
    void findsByFilter();
    void namesAnEntryByItsId_data() { engines(); }
    void namesAnEntryByItsId();
    void aRetriedEntryIsOne_data() { engines(); }
    void aRetriedEntryIsOne();
    void neverChangesAnEntry_data() { engines(); }
    void neverChangesAnEntry();
    void versionsItsSchema();

    void waitsInTheOutboxWhileTheServerIsDown();
    void anUnreachableRegisterIsNoFailure();
    void honoursVerifyFull();

    void secondWriterWaits();
    void killedWriterLosesNoReportedEntry_data();
    void killedWriterLosesNoReportedEntry();

    void poolStatesAreSharedByStations();
    void poolComesBackWithTheServer();
    void stationsNeverTakeOneIdTwice_data() { engines(); }
    void stationsNeverTakeOneIdTwice();

private:
    void engines();
    // A fresh, empty register of the engine; QSKIP when PostgreSQL is not installed.
    std::optional<Location> freshRegister(const QString &engine);
    QString freshOutbox()
    {
        return m_dir.filePath(QStringLiteral("outbox%1.sqlite").arg(++m_count));
    }
    bool needPostgresql();

    QTemporaryDir m_dir;
    std::unique_ptr<PostgresServer> m_server;
    int m_count = 0;
};

void TstRegister::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TstRegister::engines()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow(qPrintable(Sqlite)) << Sqlite;
    QTest::newRow(qPrintable(Postgresql)) << Postgresql;
}

bool TstRegister::needPostgresql()
{
    if (PostgresServer::binaries().isEmpty())
        return false;
    if (!m_server) {
        m_server = std::make_unique<PostgresServer>();
        if (!m_server->start())
            qWarning("%s", qPrintable(m_server->error()));
    }
    return m_server->isRunning();
}

std::optional<Location> TstRegister::freshRegister(const QString &engine)
{
    QString text;
    if (engine == Sqlite) {
        text = m_dir.filePath(QStringLiteral("register%1.sqlite").arg(++m_count));
    } else {
        if (!needPostgresql())
            return std::nullopt;
        const QString database = QStringLiteral("register%1").arg(++m_count);
        if (!m_server->createDatabase(database)) {
            qWarning("%s", qPrintable(m_server->error()));
            return std::nullopt;
        }
        text = m_server->url(database);
    }
    QString problem;
    return parseLocation(text, problem);
}

#define FRESH_REGISTER(location, engine)                                                           \
    if ((engine) == Postgresql && PostgresServer::binaries().isEmpty())                            \
        QSKIP(qPrintable(PostgresServer::whyAbsent()));                                            \
    const std::optional<Location> location = freshRegister(engine);                                \
    QVERIFY2(location, "no fresh register");

void TstRegister::parsesLocations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("parameters"); // key=value
    QTest::addColumn<QString>("problem"); // a word of it; empty when it parses

    QTest::newRow("full URL") << "postgresql://tech@db.example:5433/units?sslmode=verify-full"
                                 "&sslrootcert=/etc/ca.pem"
                              << true << "db.example" << 5433 << "units"
                              << "tech"
                              << QStringList { "sslmode=verify-full", "sslrootcert=/etc/ca.pem" }
                              << "";
    QTest::newRow("short scheme, defaults")
        << "postgres://db.example" << true << "db.example" << -1 << ""
        << "" << QStringList {} << "";
    QTest::newRow("escaped user and parameter")
        << "postgresql://t%40ch@h/d?application_name=a%20b" << true << "h" << -1 << "d"
        << "t@ch" << QStringList { "application_name=a b" } << "";
    QTest::newRow("password in URL") << "postgresql://tech:secret@h/d" << true << "" << -1 << ""
                                     << "" << QStringList {} << "pgpass";
    QTest::newRow("password parameter")
        << "postgresql://h/d?password=secret" << true << "" << -1 << ""
        << "" << QStringList {} << "pgpass";
    QTest::newRow("semicolon in a value")
        << "postgresql://h/d?sslmode=require;x=1" << true << "" << -1 << ""
        << "" << QStringList {} << "\";\"";
    QTest::newRow("parameter name with a blank")
        << "postgresql://h/d?ssl%20mode=x" << true << "" << -1 << ""
        << "" << QStringList {} << "no connection parameter";
    QTest::newRow("two databases") << "postgresql://h/a/b" << true << "" << -1 << ""
                                   << "" << QStringList {} << "more than one";
    QTest::newRow("other scheme") << "mysql://h/d" << false << "" << -1 << ""
                                  << "" << QStringList {} << "neither";
    QTest::newRow("empty") << "" << false << "" << -1 << ""
                           << "" << QStringList {} << "file";
    QTest::newRow("file") << "units.sqlite" << false << "" << -1 << ""
                          << "" << QStringList {} << "";
}

void TstRegister::parsesLocations()
{
    QFETCH(QString, text);
    QFETCH(bool, shared);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QStringList, parameters);
    QFETCH(QString, problem);

    QString why;
    const std::optional<Location> location = parseLocation(text, why);
    if (!problem.isEmpty()) {
        QVERIFY(!location);
        QVERIFY2(why.contains(problem), qPrintable(why));
        // A refused URL's password never reaches a message.
        QVERIFY(!why.contains(QLatin1String("secret")));
        return;
    }
    QVERIFY2(location, qPrintable(why));
    QCOMPARE(location->isShared(), shared);
    if (!shared) {
        QCOMPARE(location->path, QFileInfo(text).absoluteFilePath());
        return;
    }
    QCOMPARE(location->host, host);
    QCOMPARE(location->port, port);
    QCOMPARE(location->database, database);
    QCOMPARE(location->user, user);
    QStringList got;
    for (const auto &[key, value] : location->parameters)
        got.append(key + QLatin1Char('=') + value);
    QCOMPARE(got, parameters);
}

void TstRegister::quotesConnectionParameters()
{
    QString problem;
    std::optional<Location> location
        = parseLocation(QStringLiteral("postgresql://h/d?sslrootcert=/a%20b/it's%5Cca.pem"
                                       "&connect_timeout=9"),
            problem);
    QVERIFY2(location, qPrintable(problem));
    const QStringList options = location->postgresqlOptions().split(QLatin1Char(';'));
    QVERIFY(options.contains(QStringLiteral("sslrootcert='/a b/it\\'s\\\\ca.pem'")));
    // The URL's own time-out stands; the bounded one is added only where none is given.
    QVERIFY(options.contains(QStringLiteral("connect_timeout='9'")));
    QCOMPARE(options.filter(QStringLiteral("connect_timeout=")).size(), 1);

    location = parseLocation(QStringLiteral("postgresql://h/d"), problem);
    QVERIFY(location);
    QVERIFY(location->postgresqlOptions().contains(QLatin1String("connect_timeout=2")));
}

void TstRegister::keepsEveryField()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    Register target(*location, freshOutbox());
    Entry entry = sample(7);
    // Device text with every kind of byte, and a setup that is not all 0xFF.
    static constexpr char Banner[] = "HF \\x41 unit\0\x01\xFF\r\n";
    entry.banner = QByteArray(Banner, sizeof Banner - 1);
    entry.firmware = QByteArray("2\x00"
                                "1",
        3);
    for (int i = 0; i < 128; ++i)
        entry.setup[i] = char(i * 7);
    entry.file = QStringLiteral("/home/tech/pumps/station 17.eep");
    entry.osUser = QStringLiteral("tech");
    entry.host = QStringLiteral("workshop-2");
    entry.start = entry.start.addMSecs(123);

    const Register::WriteOutcome outcome = target.write(entry);
    QCOMPARE(outcome.written, Register::Written::InRegister);
    QVERIFY2(outcome.problem.isEmpty(), qPrintable(outcome.problem));

    const std::optional<QList<Entry>> found = target.find(Filter {});
    QVERIFY2(found, qPrintable(target.errorString()));
    QCOMPARE(found->size(), 1);
    const Entry &got = found->front();
    QCOMPARE(got.entryId, entry.entryId);
    QCOMPARE(got.start, entry.start);
    QCOMPARE(got.start.timeSpec(), Qt::UTC);
    QCOMPARE(got.durationMs, entry.durationMs);
    QCOMPARE(got.osUser, entry.osUser);
    QCOMPARE(got.host, entry.host);
    QCOMPARE(got.programVersion, entry.programVersion);
    QCOMPARE(got.port, entry.port);
    QCOMPARE(got.kind, entry.kind);
    QCOMPARE(got.firmware, entry.firmware);
    QCOMPARE(got.banner, entry.banner);
    QCOMPARE(got.result, entry.result);
    QCOMPARE(got.unitId, entry.unitId);
    QCOMPARE(got.setup, entry.setup);
    QCOMPARE(got.file, entry.file);
    QCOMPARE(got.batch, entry.batch);

    // An exchange that found no setup keeps none, not an empty block.
    Entry bare = sample(8);
    bare.setup.clear();
    QCOMPARE(target.write(bare).written, Register::Written::InRegister);
    const std::optional<Entry> back = target.entry(bare.entryId);
    QVERIFY2(back, qPrintable(target.errorString()));
    QVERIFY(back->setup.isEmpty());
}

void TstRegister::findsByFilter_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("filterCase");
    QTest::addColumn<QList<int>>("expected"); // the samples found, newest first

    // Samples 0..11: a minute apart; ports COM1/COM2 by parity; modbus when n % 3 == 0;
    // differs when n % 4 == 0; unit ID n as three digits.
    const struct {
        const char *name;
        QList<int> expected;
    } cases[] = {
        { "everything, newest first", { 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 } },
        { "by unit ID", { 5 } },
        { "by port", { 11, 9, 7, 5, 3, 1 } },
        { "by kind and result", { 0 } },
        { "by date range", { 4, 3, 2 } },
        { "by free text, any case", { 10 } },
        { "free text takes % as it is", {} },
        { "limit", { 11, 10, 9 } },
        { "nothing matches", {} },
    };
    for (const QString &engine : { Sqlite, Postgresql })
        for (int i = 0; i < int(std::size(cases)); ++i)
            QTest::addRow("%s: %s", qPrintable(engine), cases[i].name)
                << engine << i << cases[i].expected;
}

void TstRegister::findsByFilter()
{
    QFETCH(QString, engine);
    QFETCH(int, filterCase);
    QFETCH(QList<int>, expected);
    FRESH_REGISTER(location, engine);
    Register target(*location, freshOutbox());
    QList<Entry> written;
    // Written out of time order: the look-up sorts by the exchange's time.
    for (int n : { 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 11, 10 }) {
        Entry entry = sample(n);
        if (n == 10)
            entry.file = QStringLiteral("/srv/Pumping-Station.eep");
        QCOMPARE(target.write(entry).written, Register::Written::InRegister);
        written.append(entry);
    }
    const QDateTime first = sample(0).start;
    Filter filter;
    switch (filterCase) {
    case 1:
        filter.unitId = "005";
        break;
    case 2:
        filter.port = QStringLiteral("COM2");
        break;
    case 3:
        filter.kind = QStringLiteral("modbus");
        filter.result = QStringLiteral("differs");
        filter.until = first.addSecs(60 * 12);
        filter.since = first.addSecs(-60);
        // 0 and 0+12: only 0 is a sample.
        break;
    case 4:
        filter.since = first.addSecs(60 * 2);
        filter.until = first.addSecs(60 * 5); // exclusive
        break;
    case 5:
        filter.text = QStringLiteral("pumping-STATION");
        break;
    case 6:
        filter.text = QStringLiteral("%");
        break;
    case 7:
        filter.limit = 3;
        break;
    case 8:
        filter.unitId = "999";
        break;
    }
    const std::optional<QList<Entry>> found = target.find(filter);
    QVERIFY2(found, qPrintable(target.errorString()));
    QList<int> got;
    for (const Entry &entry : *found)
        got.append(entry.unitId.toInt());
    QCOMPARE(got, expected);
}

void TstRegister::namesAnEntryByItsId()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    Register target(*location, freshOutbox());
    Entry one = sample(1);
    Entry two = sample(2);
    one.entryId = QStringLiteral("abcd1111-0000-4000-8000-000000000001");
    two.entryId = QStringLiteral("abcd2222-0000-4000-8000-000000000002");
    QCOMPARE(target.write(one).written, Register::Written::InRegister);
    QCOMPARE(target.write(two).written, Register::Written::InRegister);

    std::optional<Entry> found = target.entry(one.entryId);
    QVERIFY(found);
    QCOMPARE(found->unitId, one.unitId);
    found = target.entry(QStringLiteral("ABCD2"));
    QVERIFY2(found, qPrintable(target.errorString()));
    QCOMPARE(found->entryId, two.entryId);
    QVERIFY(!target.entry(QStringLiteral("abcd")));
    QVERIFY(target.errorString().contains(QLatin1String("more than one")));
    QVERIFY(!target.entry(QStringLiteral("abc")));
    QVERIFY(!target.entry(QStringLiteral("abcd3")));
    QVERIFY(target.errorString().contains(QLatin1String("no entry")));
    // A LIKE wildcard in the name is a character, not "any".
    QVERIFY(!target.entry(QStringLiteral("abcd_")));
}

void TstRegister::aRetriedEntryIsOne()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString outbox = freshOutbox();
    Register target(*location, outbox);
    const Entry entry = sample(1);
    QCOMPARE(target.write(entry).written, Register::Written::InRegister);
    QCOMPARE(target.write(entry).written, Register::Written::InRegister);

    // A delivery cut off after the register's commit and before the outbox crossed the
    // entry off: the outbox still holds it, and it goes again.
    {
        Location outboxLocation;
        outboxLocation.path = outbox;
        Connection connection(outboxLocation, Connection::Role::Outbox);
        QVERIFY2(connection.open(), qPrintable(connection.errorString()));
        Register other(outboxLocation, m_dir.filePath(QStringLiteral("unused.sqlite")));
        QVERIFY(connection.exec(
            QStringLiteral("INSERT INTO waiting (target, entry_id, started_at, duration_ms, "
                           "os_user, host, program_version, port, kind, firmware, banner, "
                           "result, unit_id, setup, file, batch) VALUES (?, ?, ?, 0, '', '', "
                           "'', '', '', '', '', 'read', '001', NULL, '', '')"),
            { location->display(), entry.entryId, storedTime(entry.start) }));
    }
    QCOMPARE(target.waitingCount(), std::optional<int>(1));
    QCOMPARE(target.deliver(), std::optional<int>(0));
    const std::optional<QList<Entry>> found = target.find(Filter {});
    QVERIFY(found);
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->front().result, entry.result);
}

void TstRegister::neverChangesAnEntry()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    Register target(*location, freshOutbox());
    QCOMPARE(target.write(sample(1)).written, Register::Written::InRegister);
    Connection &connection = target.connection();
    QVERIFY(!connection.exec(QStringLiteral("UPDATE entries SET result = 'differs'")));
    QVERIFY(!connection.exec(QStringLiteral("DELETE FROM entries")));
    connection.close();
    const std::optional<QList<Entry>> found = target.find(Filter {});
    QVERIFY2(found, qPrintable(target.errorString()));
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->front().result, QStringLiteral("verified"));
}

void TstRegister::versionsItsSchema()
{
    const std::optional<Location> location = freshRegister(Sqlite);
    QVERIFY(location);
    {
        Connection connection(*location, Connection::Role::Register);
        QVERIFY2(connection.open(), qPrintable(connection.errorString()));
        QSqlQuery query(connection.database());
        QVERIFY(connection.exec(query, QStringLiteral("SELECT version FROM schema_version")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), Connection::SchemaVersion);
        QVERIFY(!query.next());
        QVERIFY(connection.exec(query, QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        // 2 is FULL: every commit synced.
        QVERIFY(connection.exec(query, QStringLiteral("PRAGMA synchronous")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 2);
        query.finish();
        QVERIFY(connection.exec(QStringLiteral("UPDATE schema_version SET version = ?"),
            { Connection::SchemaVersion + 1 }));
    }
    // A register that a newer program upgraded is not written by this one.
    Register target(*location, freshOutbox());
    const Register::WriteOutcome outcome = target.write(sample(1));
    QVERIFY(outcome.written != Register::Written::InRegister);
    QVERIFY2(outcome.problem.contains(QLatin1String("newer")), qPrintable(outcome.problem));
}

void TstRegister::waitsInTheOutboxWhileTheServerIsDown()
{
    FRESH_REGISTER(location, Postgresql);
    const QString outbox = freshOutbox();
    Register target(*location, outbox);
    QList<QString> order;
    for (int n = 0; n < 2; ++n) {
        const Entry entry = sample(n);
        QCOMPARE(target.write(entry).written, Register::Written::InRegister);
        order.append(entry.entryId);
    }
    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    for (int n = 2; n < 5; ++n) {
        const Entry entry = sample(n);
        const Register::WriteOutcome outcome = target.write(entry);
        QCOMPARE(outcome.written, Register::Written::Waiting);
        QCOMPARE(outcome.waiting, n - 1);
        QVERIFY(!outcome.problem.isEmpty());
        order.append(entry.entryId);
    }
    // A second program on the same outbox, such as the window beside the command line,
    // sees the same entries wait.
    QCOMPARE(Register(*location, outbox).waitingCount(), std::optional<int>(3));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // The next write, once the pause after a failure is over, takes those that waited
    // with it; its own entry goes last.
    target.setRetryInterval(0);
    const Entry last = sample(5);
    order.append(last.entryId);
    const Register::WriteOutcome outcome = target.write(last);
    QCOMPARE(outcome.written, Register::Written::InRegister);
    QCOMPARE(outcome.waiting, 0);
    QCOMPARE(target.deliver(), std::optional<int>(0));

    Connection reader(*location, Connection::Role::Register);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QSqlQuery query(reader.database());
    QVERIFY(reader.exec(query, QStringLiteral("SELECT entry_id FROM entries ORDER BY seq")));
    QList<QString> arrived;
    while (query.next())
        arrived.append(query.value(0).toString());
    QCOMPARE(arrived, order);
}

void TstRegister::anUnreachableRegisterIsNoFailure()
{
    // A port on which nothing listens: the connection is refused at once.
    QString problem;
    const std::optional<Location> location
        = parseLocation(QStringLiteral("postgresql://postgres@127.0.0.1:1/none"), problem);
    QVERIFY(location);
    Register target(*location, freshOutbox());
    Register::WriteOutcome outcome = target.write(sample(1));
    QCOMPARE(outcome.written, Register::Written::Waiting);
    QCOMPARE(outcome.waiting, 1);
    QVERIFY(!outcome.problem.isEmpty());
    // Within the pause after a failure the register is not tried: the entry waits.
    outcome = target.write(sample(2));
    QCOMPARE(outcome.written, Register::Written::Waiting);
    QCOMPARE(outcome.waiting, 2);

    // Neither register nor outbox can be written: the entry is lost, and says why.
    const QString blocked = m_dir.filePath(QStringLiteral("a file"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Register nowhere(*location, blocked + QStringLiteral("/outbox.sqlite"));
    outcome = nowhere.write(sample(3));
    QCOMPARE(outcome.written, Register::Written::Lost);
    QVERIFY2(outcome.problem.contains(QLatin1String("outbox")), qPrintable(outcome.problem));
}

void TstRegister::honoursVerifyFull()
{
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    PostgresServer server(PostgresServer::Tls::On);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("units")), qPrintable(server.error()));

    const auto writeTo = [this](const QString &url) {
        QString problem;
        const std::optional<Location> location = parseLocation(url, problem);
        if (!location)
            return Register::WriteOutcome { Register::Written::Lost, 0, problem };
        Register target(*location, freshOutbox());
        return target.write(sample(1));
    };
    Register::WriteOutcome outcome = writeTo(server.url(
        QStringLiteral("units"), { QStringLiteral("sslrootcert=") + server.certificate() }));
    QCOMPARE(outcome.written, Register::Written::InRegister);
    QVERIFY2(outcome.problem.isEmpty(), qPrintable(outcome.problem));

    // A server whose certificate the client does not trust gets nothing.
    outcome = writeTo(server.url(
        QStringLiteral("units"), { QStringLiteral("sslrootcert=") + server.otherCertificate() }));
    QCOMPARE(outcome.written, Register::Written::Waiting);
    QVERIFY2(outcome.problem.contains(QLatin1String("certificate")), qPrintable(outcome.problem));

    // The server takes TLS only: the entries above went over it.
    outcome = writeTo(server.url(QStringLiteral("units"), { QStringLiteral("sslmode=disable") }));
    QCOMPARE(outcome.written, Register::Written::Waiting);
}

void TstRegister::secondWriterWaits()
{
    const std::optional<Location> location = freshRegister(Sqlite);
    QVERIFY(location);
    constexpr int EachWrites = 150;
    QList<QProcess *> writers;
    for (int i = 0; i < 3; ++i) {
        auto *writer = new QProcess(this);
        writer->start(QStringLiteral(REGISTER_WRITER),
            { QStringLiteral("write"), location->path, freshOutbox(), QString::number(EachWrites),
                QStringLiteral("w%1").arg(i) });
        writers.append(writer);
    }
    for (QProcess *writer : writers) {
        QVERIFY(writer->waitForFinished(120000));
        QCOMPARE(writer->exitCode(), 0);
        const QStringList reported = lines(writer->readAllStandardOutput());
        QCOMPARE(reported.size(), EachWrites);
        for (const QString &line : reported)
            QVERIFY2(line.startsWith(QLatin1String("written ")), qPrintable(line));
        delete writer;
    }
    Register target(*location, freshOutbox());
    Filter all;
    all.limit = 0;
    const std::optional<QList<Entry>> found = target.find(all);
    QVERIFY(found);
    QCOMPARE(found->size(), 3 * EachWrites);
}

void TstRegister::killedWriterLosesNoReportedEntry_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("serverDown");
    QTest::newRow("sqlite") << Sqlite << false;
    QTest::newRow("postgresql") << Postgresql << false;
    QTest::newRow("postgresql down: the outbox") << Postgresql << true;
}

void TstRegister::killedWriterLosesNoReportedEntry()
{
    QFETCH(QString, engine);
    QFETCH(bool, serverDown);
    FRESH_REGISTER(location, engine);
    const QString outbox = freshOutbox();
    if (serverDown)
        QVERIFY(m_server->stop());
    QProcess writer;
    writer.start(QStringLiteral(REGISTER_WRITER),
        { QStringLiteral("write"), location->display(), outbox, QStringLiteral("0"),
            QStringLiteral("killed") });
    QVERIFY(writer.waitForStarted());
    QByteArray output;
    // Killed at whatever point of a write it has reached after 40 reports.
    while (lines(output).size() < 40 && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(10000);
        output += writer.readAllStandardOutput();
    }
    // SIGKILL; TerminateProcess on Windows.
    writer.kill();
    QVERIFY(writer.waitForFinished());
    output += writer.readAllStandardOutput();
    if (serverDown)
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    Register target(*location, outbox);
    QCOMPARE(target.deliver(), std::optional<int>(0));
    Filter all;
    all.limit = 0;
    const std::optional<QList<Entry>> found = target.find(all);
    QVERIFY2(found, qPrintable(target.errorString()));
    QSet<QString> kept;
    for (const Entry &entry : *found)
        kept.insert(entry.entryId);
    int reported = 0;
    // Each report is one write of less than a pipe's atomic size: none is torn.
    for (const QString &line : lines(output)) {
        const QStringList words = line.split(QLatin1Char(' '));
        QVERIFY2(words[0] == QLatin1String(serverDown ? "waiting" : "written"), qPrintable(line));
        QVERIFY2(kept.contains(words.value(1)), qPrintable(line));
        ++reported;
    }
    QVERIFY(reported >= 40);
    // At most the one entry that was being written when the writer was killed is more.
    QVERIFY(kept.size() - reported <= 1);
}

void TstRegister::poolStatesAreSharedByStations()
{
    const std::optional<Location> location = freshRegister(Sqlite);
    QVERIFY(location);
    Connection one(*location, Connection::Role::Register);
    Connection two(*location, Connection::Role::Register);
    SharedIdPool first(one, QStringLiteral("north"), QStringLiteral("station-1"));
    SharedIdPool second(two, QStringLiteral("north"), QStringLiteral("station-2"));
    SharedIdPool otherBatch(two, QStringLiteral("south"), QStringLiteral("station-2"));
    const QList<QByteArray> ids { "001", "002", "003", "004" };
    QVERIFY2(first.enrol(ids) == Done, qPrintable(first.errorString()));
    QCOMPARE(second.enrol(ids), Done); // the same list again adds nothing
    QCOMPARE(otherBatch.enrol({ "001" }), Done);

    QCOMPARE(first.take().id, QByteArray("001"));
    QCOMPARE(second.take().id, QByteArray("002"));
    QCOMPARE(otherBatch.take().id, QByteArray("001"));
    // Only the station that has an ID in hand finishes it.
    QCOMPARE(second.finishDone("001"), Refused);
    QCOMPARE(first.finishHeld("001"), Done);
    QCOMPARE(second.giveBack("002"), Done);
    QCOMPARE(first.take().id, QByteArray("002"));
    QCOMPARE(first.finishDone("002"), Done);
    QCOMPARE(second.take().id, QByteArray("003"));
    // A station cut off with 003 in hand: it may be on a unit, so it is held for all.
    QCOMPARE(first.holdInHandOf(QStringLiteral("station-2")), std::optional<int>(1));
    QCOMPARE(first.take().id, QByteArray("004"));
    QCOMPARE(first.finishDone("004"), Done);
    QCOMPARE(second.take().result, Refused);
    std::optional<SharedIdPool::Counts> counts = second.counts();
    QVERIFY(counts);
    QCOMPARE(counts->free, 0);
    QCOMPARE(counts->done, 2);
    QCOMPARE(counts->held, 2);
    QCOMPARE(second.held(), std::optional<QList<QByteArray>>({ "001", "003" }));

    QCOMPARE(second.release("003"), Done);
    QCOMPARE(second.release("002"), Refused); // done stays done
    QCOMPARE(first.take().id, QByteArray("003"));
}

void TstRegister::poolComesBackWithTheServer()
{
    FRESH_REGISTER(location, Postgresql);
    Connection connection(*location, Connection::Role::Register);
    SharedIdPool pool(connection, QStringLiteral("west"), QStringLiteral("station"));
    QVERIFY2(pool.enrol({ "001", "002" }) == Done, qPrintable(pool.errorString()));
    QCOMPARE(pool.take().id, QByteArray("001"));
    QVERIFY(m_server->stop());
    QCOMPARE(pool.take().result, SharedIdPool::Result::Unreachable); // not "none free"
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    // The connection that the server cut is not used again.
    QCOMPARE(pool.take().id, QByteArray("002"));
    QVERIFY2(pool.finishDone("001") == Done, qPrintable(pool.errorString()));
}

void TstRegister::stationsNeverTakeOneIdTwice()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    QList<QByteArray> ids;
    for (int i = 1; i <= 150; ++i)
        ids.append(QByteArray::number(i).rightJustified(3, '0'));
    {
        Connection connection(*location, Connection::Role::Register);
        SharedIdPool pool(connection, QStringLiteral("east"), QStringLiteral("setup"));
        QVERIFY2(pool.enrol(ids) == Done, qPrintable(pool.errorString()));
    }
    QList<QProcess *> stations;
    for (int i = 0; i < 3; ++i) {
        auto *station = new QProcess(this);
        station->start(QStringLiteral(REGISTER_WRITER),
            { QStringLiteral("take"), location->display(), QStringLiteral("east") });
        stations.append(station);
    }
    QSet<QString> taken;
    int count = 0;
    for (QProcess *station : stations) {
        QVERIFY(station->waitForFinished(120000));
        const QByteArray output = station->readAllStandardOutput();
        QVERIFY2(station->exitCode() == 0, output.constData());
        for (const QString &line : lines(output)) {
            QVERIFY2(line.startsWith(QLatin1String("took ")), qPrintable(line));
            taken.insert(line.mid(5));
            ++count;
        }
        delete station;
    }
    QCOMPARE(count, ids.size());
    QCOMPARE(taken.size(), ids.size());
}

QTEST_GUILESS_MAIN(TstRegister)
#include "tst_register.moc"
