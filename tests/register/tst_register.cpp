#include "postgresserver.h"
#include "setup/setupfile.h"
#include "unitregister/connection.h"
#include "unitregister/entry.h"
#include "unitregister/entrywriter.h"
#include "unitregister/location.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"
#include "unitregister/registerservice.h"
#include "unitregister/sharedidpool.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace unitregister;
using namespace std::chrono_literals;

namespace {

const QString Sqlite = QStringLiteral("sqlite");
const QString Postgresql = QStringLiteral("postgresql");
constexpr SharedIdPool::Result Done = SharedIdPool::Result::Done;
constexpr SharedIdPool::Result Refused = SharedIdPool::Result::Refused;

Entry sample(int n)
{
    Entry entry;
    entry.entryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.osUser = QStringLiteral("tech");
    entry.host = QStringLiteral("bench-%1").arg(n);
    entry.programVersion = QStringLiteral("2.0");
    entry.command = QStringLiteral("verify");
    entry.start = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).addSecs(60 * n);
    entry.durationMs = 4100 + n;
    entry.port = QStringLiteral("COM%1").arg(1 + n % 2);
    entry.kind = n % 3 == 0 ? QStringLiteral("modbus") : QStringLiteral("comli");
    entry.firmware = "2.1";
    entry.banner = "MODBUS unit v2.1";
    entry.result = n % 4 == 0 ? QStringLiteral("differs") : QStringLiteral("verified");
    entry.unitId = QByteArray::number(n).rightJustified(3, '0');
    entry.setup = QByteArray(128, char(0xFF));
    entry.setup[0] = 16;
    entry.setup.replace(1, 3, entry.unitId);
    entry.batch = n % 5 == 0 ? QStringLiteral("south") : QStringLiteral("north");
    return entry;
}

QStringList lines(const QByteArray &output)
{
    // Windows' standard output ends its lines in CR LF.
    return QString::fromUtf8(output)
        .remove(QLatin1Char('\r'))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a command does with an entry, on the test's thread: kept in the outbox, then
// delivered from it.
struct Written {
    bool kept = false;
    bool inRegister = false;
    int waiting = 0;
    QString problem;
};

Written write(const Location &location, const QString &outboxPath, const Entry &entry)
{
    Written written;
    Outbox outbox(outboxPath);
    written.kept = outbox.keep(entry, location.display());
    if (!written.kept) {
        written.problem = outbox.errorString();
        return written;
    }
    Register target(location);
    written.problem = target.deliver(outbox).problem;
    written.waiting = outbox.waitingFor(location.display()).value_or(-1);
    written.inRegister = written.waiting == 0;
    return written;
}

std::optional<QList<Entry>> everyEntry(const Location &location)
{
    Register target(location);
    Filter all;
    all.limit = 0;
    std::optional<QList<Entry>> found = target.find(all);
    if (!found)
        qWarning("%s", qPrintable(target.errorString()));
    return found;
}

QStringList idsOf(const QList<Entry> &entries)
{
    QStringList ids;
    for (const Entry &entry : entries)
        ids << entry.entryId;
    return ids;
}

// The one value a query gives, as text; "<error>" when it fails.
QString valueOf(Connection &connection, const QString &sql)
{
    QSqlQuery query(connection.database());
    if (!connection.exec(query, sql) || !query.next())
        return QStringLiteral("<error: %1>").arg(connection.errorString());
    return query.value(0).toString();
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
    void keepsTimesAndSetupReadable_data() { engines(); }
    void keepsTimesAndSetupReadable();
    void aWriterStopsWhereItsSinkFails_data();
    void aWriterStopsWhereItsSinkFails();
    void versionsItsSchema();
    void upgradesVersionOneInPlace_data();
    void upgradesVersionOneInPlace();
    void leavesAnotherProgramsFileAlone_data();
    void leavesAnotherProgramsFileAlone();
    void keepsItsFilesPrivate();

    void waitsInTheOutboxWhileTheServerIsDown();
    void anUnreachableRegisterIsNoFailure();
    void honoursVerifyFull();
    void aRefusedEntryHoldsUpNoOther_data() { engines(); }
    void aRefusedEntryHoldsUpNoOther();
    void waitingEntriesFollowTheRegisterNotItsSpelling();
    void aDeliveryLeavesTheOutboxFree();
    void aHungServerIsCutOff();
    void aStationRoleHasOnlyItsRights();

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
    // A database of the test's server; its name.
    QString freshDatabase();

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

QString TstRegister::freshDatabase()
{
    if (!needPostgresql())
        return QString();
    const QString database = QStringLiteral("register%1").arg(++m_count);
    if (!m_server->createDatabase(database)) {
        qWarning("%s", qPrintable(m_server->error()));
        return QString();
    }
    return database;
}

std::optional<Location> TstRegister::freshRegister(const QString &engine)
{
    QString text;
    if (engine == Sqlite) {
        text = m_dir.filePath(QStringLiteral("register%1.sqlite").arg(++m_count));
    } else {
        const QString database = freshDatabase();
        if (database.isEmpty())
            return std::nullopt;
        text = m_server->url(database);
    }
    QString problem;
    return parseLocation(text, problem);
}

#define NEED_POSTGRESQL()                                                                          \
    if (PostgresServer::binaries().isEmpty())                                                      \
        QSKIP(qPrintable(PostgresServer::whyAbsent()));                                            \
    QVERIFY2(needPostgresql(), "no server");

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
    QTest::newRow("key's passphrase parameter")
        << "postgresql://h/d?sslkey=/k.pem&sslpassword=secret" << true << "" << -1 << ""
        << "" << QStringList {} << "sslpassword";
    // URLs that do not parse are named in the message, their secrets left out.
    QTest::newRow("password with @, no URL")
        << "postgresql://tech:p@secret@db.example/units" << true << "" << -1 << ""
        << "" << QStringList {} << "tech:***@db.example";
    QTest::newRow("password and a blank, no URL")
        << "postgresql://tech:secret@db example/units" << true << "" << -1 << ""
        << "" << QStringList {} << "no URL";
    QTest::newRow("scheme misspelt, with a password")
        << "postgresq://tech:secret@db.example/units" << false << "" << -1 << ""
        << "" << QStringList {} << "postgresq://tech:***@db.example/units";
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
        QVERIFY2(!why.contains(QLatin1String("secret")), qPrintable(why));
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
                                       "&connect_timeout=9&options=-c%20work_mem=8MB"),
            problem);
    QVERIFY2(location, qPrintable(problem));
    const QStringList options = location->postgresqlOptions().split(QLatin1Char(';'));
    QVERIFY(options.contains(QStringLiteral("sslrootcert='/a b/it\\'s\\\\ca.pem'")));
    // The URL's own time-out stands; the bounded one is added only where none is given.
    QVERIFY(options.contains(QStringLiteral("connect_timeout='9'")));
    QCOMPARE(options.filter(QStringLiteral("connect_timeout=")).size(), 1);
    // The server bounds every statement and sends no notices; the URL's own options
    // come after, so that they win where they say otherwise.
    QCOMPARE(options.filter(QStringLiteral("options=")),
        QStringList { QStringLiteral("options='-c statement_timeout=10000 -c lock_timeout=2000 "
                                     "-c idle_in_transaction_session_timeout=30000 "
                                     "-c client_min_messages=error -c work_mem=8MB'") });

    location = parseLocation(QStringLiteral("postgresql://h/d"), problem);
    QVERIFY(location);
    QVERIFY(location->postgresqlOptions().contains(QLatin1String("connect_timeout=2")));
    QVERIFY(location->postgresqlOptions().contains(QLatin1String("lock_timeout=2000")));
}

void TstRegister::keepsEveryField()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString outbox = freshOutbox();
    Entry entry = sample(7);
    // Device text with every kind of byte, and a setup that is not all 0xFF.
    static constexpr char Banner[] = "HF \\x41 unit\0\x01\xFF\r\n";
    entry.banner = QByteArray(Banner, sizeof Banner - 1);
    entry.firmware = QByteArray("2\x00"
                                "1",
        3);
    for (int i = 0; i < 128; ++i)
        entry.setup[i] = char(i * 7);
    // A unit ID that PostgreSQL refused as text, which held up every entry after it.
    entry.unitId = QByteArray("A\0B", 3);
    entry.setup.replace(1, 3, entry.unitId);
    entry.file = QStringLiteral("/home/tech/pumps/station 17.eep");
    entry.command = QStringLiteral("window verify");
    entry.start = entry.start.addMSecs(123);

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const Written written = write(*location, outbox, entry);
    QVERIFY2(written.inRegister, qPrintable(written.problem));

    const std::optional<QList<Entry>> found = everyEntry(*location);
    QVERIFY(found);
    QCOMPARE(found->size(), 1);
    const Entry &got = found->front();
    QCOMPARE(got.entryId, entry.entryId);
    QCOMPARE(got.start, entry.start);
    QCOMPARE(got.start.timeSpec(), Qt::UTC);
    QCOMPARE(got.durationMs, entry.durationMs);
    QCOMPARE(got.osUser, entry.osUser);
    QCOMPARE(got.host, entry.host);
    QCOMPARE(got.programVersion, entry.programVersion);
    QCOMPARE(got.command, entry.command);
    QCOMPARE(got.port, entry.port);
    QCOMPARE(got.kind, entry.kind);
    QCOMPARE(got.firmware, entry.firmware);
    QCOMPARE(got.banner, entry.banner);
    QCOMPARE(got.result, entry.result);
    QCOMPARE(got.unitId, entry.unitId);
    QCOMPARE(got.setup, entry.setup);
    QCOMPARE(got.file, entry.file);
    QCOMPARE(got.batch, entry.batch);
    // The register's own clock and role, beside what the station says.
    QVERIFY2(got.recordedAt.isValid() && got.recordedAt >= before
            && got.recordedAt <= QDateTime::currentDateTimeUtc().addSecs(60),
        qPrintable(got.recordedAt.toString(Qt::ISODateWithMs)));
    QCOMPARE(got.recordedBy, engine == Postgresql ? QStringLiteral("postgres") : QString());
    // Found by the ID as it was given.
    Filter byId;
    byId.unitId = entry.unitId;
    QCOMPARE(Register(*location).find(byId)->size(), 1);

    // An exchange that found no setup keeps none, not an empty block.
    Entry bare = sample(8);
    bare.setup.clear();
    QVERIFY(write(*location, outbox, bare).inRegister);
    Register target(*location);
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
    // differs when n % 4 == 0; batch south when n % 5 == 0; unit ID n as three digits.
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
        { "by batch", { 10, 5, 0 } },
        { "pages of two make the whole", { 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 } },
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
    // Kept out of time order, two with one time: the look-up sorts by the exchange's
    // time, then by arrival.
    Outbox outbox(freshOutbox());
    for (int n : { 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 11, 10 }) {
        Entry entry = sample(n);
        if (n == 10)
            entry.file = QStringLiteral("/srv/Pumping-Station.eep");
        QVERIFY(outbox.keep(entry, location->display()));
    }
    Register target(*location);
    QVERIFY2(target.deliver(outbox).problem.isEmpty(), qPrintable(target.errorString()));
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
    case 9:
        filter.batch = QStringLiteral("south");
        break;
    }
    QList<int> got;
    if (filterCase == 10) {
        std::optional<Register::Cursor> after;
        do {
            const std::optional<Register::Page> page = target.findPage(filter, after, 2);
            QVERIFY2(page, qPrintable(target.errorString()));
            for (const Entry &entry : page->entries)
                got.append(entry.unitId.toInt());
            after = page->next;
        } while (after);
    } else {
        const std::optional<QList<Entry>> found = target.find(filter);
        QVERIFY2(found, qPrintable(target.errorString()));
        for (const Entry &entry : *found)
            got.append(entry.unitId.toInt());
        filter.limit = 0;
        QCOMPARE(target.count(filter), std::optional<qint64>(filterCase == 7 ? 12 : got.size()));
    }
    QCOMPARE(got, expected);
}

void TstRegister::namesAnEntryByItsId()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString outbox = freshOutbox();
    Entry one = sample(1);
    Entry two = sample(2);
    one.entryId = QStringLiteral("abcd1111-0000-4000-8000-000000000001");
    two.entryId = QStringLiteral("abcd2222-0000-4000-8000-000000000002");
    QVERIFY(write(*location, outbox, one).inRegister);
    QVERIFY(write(*location, outbox, two).inRegister);

    Register target(*location);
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
    const QString outboxPath = freshOutbox();
    const Entry entry = sample(1);
    QVERIFY(write(*location, outboxPath, entry).inRegister);
    // Kept again, as a delivery cut off after the register's commit and before the
    // outbox crossed the entry off leaves it: it goes again, and is still one entry.
    QVERIFY(write(*location, outboxPath, entry).inRegister);
    Outbox outbox(outboxPath);
    QVERIFY(outbox.keep(entry, location->display()));
    QCOMPARE(outbox.waitingFor(location->display()), std::optional<int>(1));
    QCOMPARE(Register(*location).deliver(outbox).delivered, 1);
    QCOMPARE(outbox.waitingFor(location->display()), std::optional<int>(0));
    const std::optional<QList<Entry>> found = everyEntry(*location);
    QVERIFY(found);
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->front().result, entry.result);
}

void TstRegister::neverChangesAnEntry()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    QVERIFY(write(*location, freshOutbox(), sample(1)).inRegister);
    Connection connection(*location, Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    QVERIFY(!connection.exec(QStringLiteral("UPDATE entries SET result = 'differs'")));
    QVERIFY(!connection.exec(QStringLiteral("DELETE FROM entries")));
    connection.close();
    const std::optional<QList<Entry>> found = everyEntry(*location);
    QVERIFY(found);
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->front().result, QStringLiteral("verified"));
}

void TstRegister::keepsTimesAndSetupReadable()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    Entry entry = sample(3);
    const setup::SetupBlock block
        = setup::readSetupFile(QStringLiteral(TEST_DATA_DIR "/default.eep"));
    entry.setup = QByteArray(reinterpret_cast<const char *>(block.data()), 128);
    entry.setup.replace(1, 3, "001");
    QVERIFY(write(*location, freshOutbox(), entry).inRegister);
    Connection connection(*location, Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    if (engine == Postgresql) {
        // Times a team lead can compare and sort in psql as times.
        QCOMPARE(
            valueOf(connection, QStringLiteral("SELECT pg_typeof(started_at)::text FROM entries")),
            QStringLiteral("timestamp with time zone"));
        QCOMPARE(valueOf(connection,
                     QStringLiteral("SELECT to_char(started_at AT TIME ZONE 'UTC', "
                                    "'YYYY-MM-DD HH24:MI') FROM entries")),
            QStringLiteral("2026-05-01 08:03"));
    }
    // The setup as hex and by its fields, for whoever reads the tables with sqlite3 or
    // psql; default.eep, given ID 001, is at 9600 baud, 8 bits, no parity.
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT setup_hex FROM entries_readable")),
        QString::fromLatin1(entry.setup.toHex()));
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT setup_id FROM entries_readable")),
        QStringLiteral("001"));
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT rs232_baud_rate FROM entries_readable")),
        QStringLiteral("9600"));
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT parity FROM entries_readable")),
        QStringLiteral("none"));
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT command FROM entries_readable")),
        QStringLiteral("verify"));
}

void TstRegister::aWriterStopsWhereItsSinkFails_data()
{
    QTest::addColumn<EntryFormat>("format");
    QTest::newRow("CSV") << EntryFormat::Csv;
    QTest::newRow("JSON Lines") << EntryFormat::JsonLines;
    QTest::newRow("a workbook") << EntryFormat::Workbook;
}

// A sink that takes nothing (a full disk): the export is not reported whole, whenever its
// bytes come, and the writer leaves why to the sink, which knows.
void TstRegister::aWriterStopsWhereItsSinkFails()
{
    QFETCH(EntryFormat, format);
    int calls = 0;
    const std::unique_ptr<EntryWriter> writer = makeEntryWriter(format, [&calls](QByteArrayView) {
        ++calls;
        return false;
    });
    QVERIFY(writer);
    writer->begin();
    Entry entry;
    entry.entryId = QStringLiteral("e1");
    entry.unitId = "001";
    for (int i = 0; i < 3; ++i)
        writer->write(entry);
    QVERIFY(!writer->end());
    QVERIFY2(writer->problem().isEmpty(), qPrintable(writer->problem()));
    QCOMPARE(calls, 1);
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
        QCOMPARE(query.value(0).toInt(), 2);
        QVERIFY(!query.next());
        QVERIFY(connection.exec(query, QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        // 2 is FULL: every commit synced.
        QVERIFY(connection.exec(query, QStringLiteral("PRAGMA synchronous")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 2);
        // "KSRG": the file is this program's register.
        QVERIFY(connection.exec(query, QStringLiteral("PRAGMA application_id")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0x4b535247);
        query.finish();
        QVERIFY(connection.exec(QStringLiteral("UPDATE schema_version SET version = 3")));
    }
    // A register that a newer program upgraded is not written by this one.
    const Written written = write(*location, freshOutbox(), sample(1));
    QVERIFY(written.kept);
    QVERIFY(!written.inRegister);
    QVERIFY2(written.problem.contains(QLatin1String("newer")), qPrintable(written.problem));
}

void TstRegister::upgradesVersionOneInPlace_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite register and outbox") << Sqlite;
    QTest::newRow("postgresql register") << Postgresql;
}

// The files and the database below were made by version 1 of the program, its command
// line's read, verify and program on the simulated unit and a fleet of one batch; the
// outbox holds three entries of a register that was down.
void TstRegister::upgradesVersionOneInPlace()
{
    QFETCH(QString, engine);
    QString text;
    if (engine == Sqlite) {
        text = m_dir.filePath(QStringLiteral("v1-%1.sqlite").arg(++m_count));
        QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/register/register-v1.sqlite"), text));
        QFile::setPermissions(text, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        NEED_POSTGRESQL();
        const QString database = freshDatabase();
        QVERIFY(!database.isEmpty());
        QVERIFY2(
            m_server->psqlFile(database, QStringLiteral(TEST_DATA_DIR "/register/register-v1.sql")),
            qPrintable(m_server->error()));
        text = m_server->url(database);
    }
    QString problem;
    const std::optional<Location> location = parseLocation(text, problem);
    QVERIFY(location);

    const std::optional<QList<Entry>> before = everyEntry(*location);
    QVERIFY(before);
    QCOMPARE(before->size(), 5);
    // Newest first: the fleet's two, then program, verify and read.
    QCOMPARE(before->at(4).result, QStringLiteral("read"));
    QCOMPARE(before->at(4).unitId, QByteArray("001"));
    QCOMPARE(before->at(4).banner, QByteArray("Kestrova HF RS232 ver 2.1\n"));
    QCOMPARE(before->at(4).setup.size(), 128);
    QVERIFY(before->at(4).start.isValid());
    QCOMPARE(before->at(3).result, QStringLiteral("verified"));
    QCOMPARE(before->at(0).batch, QStringLiteral("north"));
    QVERIFY(!before->at(0).recordedAt.isValid()); // not noted before version 2
    for (int i = 1; i < before->size(); ++i)
        QVERIFY(before->at(i - 1).start >= before->at(i).start);

    Connection connection(*location, Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    QCOMPARE(valueOf(connection, QStringLiteral("SELECT version FROM schema_version")),
        QStringLiteral("2"));
    const QString identity
        = valueOf(connection, QStringLiteral("SELECT register_id FROM schema_version"));
    QCOMPARE(identity.size(), 36);
    // What version 1 kept stays as it was: entries are never changed.
    QVERIFY(!connection.exec(QStringLiteral("DELETE FROM entries")));
    QCOMPARE(
        valueOf(connection, QStringLiteral("SELECT COUNT(*) FROM pool_ids WHERE state = 'done'")),
        QStringLiteral("2"));
    connection.close();
    // And the upgraded register takes new entries.
    QVERIFY(write(*location, freshOutbox(), sample(1)).inRegister);
    QCOMPARE(everyEntry(*location)->size(), 6);
    QCOMPARE(Register(*location).identity(), std::optional<QString>(identity));

    if (engine != Sqlite)
        return;
    // The outbox of version 1: its entries wait as they did, for the register they were
    // kept for, and keep every field.
    const QString outboxPath = m_dir.filePath(QStringLiteral("v1-outbox-%1.sqlite").arg(++m_count));
    QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/register/outbox-v1.sqlite"), outboxPath));
    QFile::setPermissions(outboxPath, QFile::ReadOwner | QFile::WriteOwner);
    Outbox outbox(outboxPath);
    const QString down = QStringLiteral("postgresql://postgres@127.0.0.1:1/none");
    QCOMPARE(outbox.waitingFor(down), std::optional<int>(3));
    QVERIFY(outbox.learn(down, QStringLiteral("its-identity")));
    const std::optional<QList<Outbox::Waiting>> waiting
        = outbox.oldest(QStringLiteral("its-identity"), 10);
    QVERIFY2(waiting, qPrintable(outbox.errorString()));
    QCOMPARE(waiting->size(), 3);
    QCOMPARE(waiting->at(0).entry.result, QStringLiteral("read"));
    QCOMPARE(waiting->at(0).entry.unitId, QByteArray("001"));
    QCOMPARE(waiting->at(0).entry.setup.size(), 128);
}

void TstRegister::leavesAnotherProgramsFileAlone_data()
{
    QTest::addColumn<QString>("made"); // what the file is
    QTest::addColumn<bool>("asOutbox");
    QTest::addColumn<QString>("problem");
    QTest::newRow("another program's tables") << "tables" << false << "another program";
    QTest::newRow("another program's mark") << "mark" << false << "another program";
    QTest::newRow("an outbox given as a register") << "outbox" << false << "outbox, not a register";
    QTest::newRow("a register given as an outbox")
        << "register" << true << "register, not an outbox";
}

void TstRegister::leavesAnotherProgramsFileAlone()
{
    QFETCH(QString, made);
    QFETCH(bool, asOutbox);
    QFETCH(QString, problem);
    const QString path = m_dir.filePath(QStringLiteral("theirs%1.sqlite").arg(++m_count));
    if (made == QLatin1String("outbox")) {
        Outbox outbox(path);
        QVERIFY(outbox.keep(sample(1), QStringLiteral("somewhere")));
    } else if (made == QLatin1String("register")) {
        Location location;
        location.path = path;
        QVERIFY(Register(location).identity());
    } else {
        const QString name = QStringLiteral("theirs%1").arg(m_count);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            if (made == QLatin1String("tables"))
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
            else
                QVERIFY(query.exec(QStringLiteral("PRAGMA application_id = 1234")));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    for (const char *suffix : { "-wal", "-shm" })
        QFile::remove(path + QLatin1String(suffix));
    const QByteArray bytes = bytesOf(path);
    QString why;
    if (asOutbox) {
        Outbox outbox(path);
        QVERIFY(!outbox.keep(sample(2), QStringLiteral("somewhere")));
        why = outbox.errorString();
    } else {
        Location location;
        location.path = path;
        Register target(location);
        QVERIFY(!target.find(Filter {}));
        why = target.errorString();
    }
    QVERIFY2(why.contains(problem), qPrintable(why));
    // Untouched: no tables added, not switched to WAL.
    QCOMPARE(bytesOf(path), bytes);
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
}

void TstRegister::keepsItsFilesPrivate()
{
#ifdef Q_OS_WIN
    QSKIP("the user's profile keeps the files private on Windows");
#else
    const mode_t was = ::umask(0);
    Location location;
    location.path = m_dir.filePath(QStringLiteral("open/to/all/register.sqlite"));
    const QString outbox = m_dir.filePath(QStringLiteral("open/outbox/outbox.sqlite"));
    const Written written = write(location, outbox, sample(1));
    ::umask(was);
    QVERIFY2(written.inRegister, qPrintable(written.problem));
    const auto mode = [](const QString &path) {
        struct stat status { };
        return ::stat(QFile::encodeName(path).constData(), &status) == 0
            ? int(status.st_mode & 0777)
            : -1;
    };
    for (const QString &folder :
        { m_dir.filePath(QStringLiteral("open")), m_dir.filePath(QStringLiteral("open/to/all")),
            m_dir.filePath(QStringLiteral("open/outbox")) })
        QCOMPARE(mode(folder), 0700);
    for (const QString &file : { location.path, location.path + QStringLiteral("-wal"), outbox,
             outbox + QStringLiteral("-wal") })
        if (QFile::exists(file))
            QCOMPARE(mode(file), 0600);
    QVERIFY(QFile::exists(location.path));
    QVERIFY(QFile::exists(outbox));
#endif
}

void TstRegister::waitsInTheOutboxWhileTheServerIsDown()
{
    FRESH_REGISTER(location, Postgresql);
    const QString outbox = freshOutbox();
    QList<QString> order;
    for (int n = 0; n < 2; ++n) {
        const Entry entry = sample(n);
        QVERIFY(write(*location, outbox, entry).inRegister);
        order.append(entry.entryId);
    }
    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    for (int n = 2; n < 5; ++n) {
        const Entry entry = sample(n);
        const Written written = write(*location, outbox, entry);
        QVERIFY(written.kept);
        QVERIFY(!written.inRegister);
        QCOMPARE(written.waiting, n - 1);
        QVERIFY(!written.problem.isEmpty());
        order.append(entry.entryId);
    }
    // A second program on the same outbox, such as the window beside the command line,
    // sees the same entries wait.
    QCOMPARE(Outbox(outbox).waitingFor(location->display()), std::optional<int>(3));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // The next delivery takes those that waited with the new one, in their order.
    const Entry last = sample(5);
    order.append(last.entryId);
    QVERIFY(write(*location, outbox, last).inRegister);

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
    const QString outbox = freshOutbox();
    Written written = write(*location, outbox, sample(1));
    QVERIFY(written.kept);
    QCOMPARE(written.waiting, 1);
    QVERIFY(!written.problem.isEmpty());
    written = write(*location, outbox, sample(2));
    QCOMPARE(written.waiting, 2);

    // The service tries it when it starts, and again only after its pause: what is kept
    // meanwhile waits.
    RegisterService service(*location, outbox);
    service.setRetryInterval(1h);
    QVERIFY(service.settle(10s));
    QCOMPARE(service.lastReport().waiting, 2);
    QVERIFY(!service.lastReport().problem.isEmpty());
    QVERIFY(service.keep(sample(3), problem));
    QVERIFY(service.settle(10s));
    QCOMPARE(service.lastReport().waiting, 3);

    // The outbox cannot be written: the entry is lost, and says why.
    const QString blocked = m_dir.filePath(QStringLiteral("a file"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    written = write(*location, blocked + QStringLiteral("/outbox.sqlite"), sample(3));
    QVERIFY(!written.kept);
    QVERIFY2(written.problem.contains(QLatin1String("outbox")), qPrintable(written.problem));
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
            return Written { false, false, 0, problem };
        return write(*location, freshOutbox(), sample(1));
    };
    Written written = writeTo(server.url(
        QStringLiteral("units"), { QStringLiteral("sslrootcert=") + server.certificate() }));
    QVERIFY2(written.inRegister, qPrintable(written.problem));

    // A server whose certificate the client does not trust gets nothing.
    written = writeTo(server.url(
        QStringLiteral("units"), { QStringLiteral("sslrootcert=") + server.otherCertificate() }));
    QVERIFY(written.kept && !written.inRegister);
    QVERIFY2(written.problem.contains(QLatin1String("certificate")), qPrintable(written.problem));

    // The server takes TLS only: the entries above went over it.
    written = writeTo(server.url(QStringLiteral("units"), { QStringLiteral("sslmode=disable") }));
    QVERIFY(written.kept && !written.inRegister);
}

void TstRegister::aRefusedEntryHoldsUpNoOther()
{
    QFETCH(QString, engine);
    FRESH_REGISTER(location, engine);
    const QString outboxPath = freshOutbox();
    QVERIFY(write(*location, outboxPath, sample(0)).inRegister);
    {
        // A team's own rule that this program's entry breaks.
        Connection connection(*location, Connection::Role::Register);
        QVERIFY2(connection.open(), qPrintable(connection.errorString()));
        QVERIFY2(connection.exec(engine == Postgresql
                         ? QStringLiteral("ALTER TABLE entries ADD CONSTRAINT no_bench_port "
                                          "CHECK (port <> 'bench')")
                         : QStringLiteral("CREATE TRIGGER no_bench_port BEFORE INSERT ON entries "
                                          "WHEN NEW.port = 'bench' BEGIN SELECT RAISE(ABORT, "
                                          "'no bench port'); END")),
            qPrintable(connection.errorString()));
    }
    Outbox outbox(outboxPath);
    QList<Entry> kept;
    for (int n = 1; n <= 4; ++n) {
        Entry entry = sample(n);
        if (n == 2)
            entry.port = QStringLiteral("bench");
        QVERIFY(outbox.keep(entry, location->display()));
        kept.append(entry);
    }
    Register target(*location);
    Register::Delivery delivery = target.deliver(outbox);
    QVERIFY2(delivery.problem.isEmpty(), qPrintable(delivery.problem));
    QCOMPARE(delivery.delivered, 3);
    QCOMPARE(delivery.setAside, QStringList { kept[1].entryId });
    // Kept with the register's reason, shown, and tried no more.
    const std::optional<QList<Outbox::SetAside>> aside = outbox.setAsideFor(location->display());
    QVERIFY(aside);
    QCOMPARE(aside->size(), 1);
    QCOMPARE(aside->front().entry.entryId, kept[1].entryId);
    QVERIFY2(aside->front().reason.contains(QLatin1String("no_bench_port"))
            || aside->front().reason.contains(QLatin1String("no bench port")),
        qPrintable(aside->front().reason));
    QCOMPARE(outbox.waitingFor(location->display()), std::optional<int>(0));
    QVERIFY(outbox.keep(sample(5), location->display()));
    delivery = target.deliver(outbox);
    QCOMPARE(delivery.delivered, 1);
    QVERIFY(delivery.setAside.isEmpty());
    const std::optional<QList<Entry>> found = everyEntry(*location);
    QVERIFY(found);
    QCOMPARE(found->size(), 5);
    QVERIFY(!idsOf(*found).contains(kept[1].entryId));
}

void TstRegister::waitingEntriesFollowTheRegisterNotItsSpelling()
{
    NEED_POSTGRESQL();
    const QString database = freshDatabase();
    QVERIFY(!database.isEmpty());
    QString problem;
    // One database, spelt three ways, as a README's advice or another PC's habit spells
    // it.
    const Location asFirst = *parseLocation(m_server->url(database), problem);
    const Location asSecond = *parseLocation(
        m_server->url(database, { QStringLiteral("application_name=station-b") }), problem);
    const Location asThird
        = *parseLocation(m_server->url(database, { QStringLiteral("sslmode=disable") }), problem);
    const QString outboxPath = freshOutbox();
    QVERIFY(write(asFirst, outboxPath, sample(0)).inRegister);

    QVERIFY(m_server->stop());
    QVERIFY(!write(asFirst, outboxPath, sample(1)).inRegister);
    QVERIFY(!write(asFirst, outboxPath, sample(2)).inRegister);
    // Kept for a spelling that never reached the register: which register it is, is
    // not known.
    QVERIFY(!write(asThird, outboxPath, sample(3)).inRegister);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    Outbox outbox(outboxPath);
    // Reached as the second spelling: the register's own identity says the first
    // spelling's entries are its.
    QCOMPARE(Register(asSecond).deliver(outbox).delivered, 2);
    const std::optional<QList<Outbox::Elsewhere>> elsewhere
        = outbox.waitingElsewhere(asSecond.display());
    QVERIFY(elsewhere);
    QCOMPARE(elsewhere->size(), 1);
    QCOMPARE(elsewhere->front().target, asThird.display());
    QCOMPARE(elsewhere->front().count, 1);
    QCOMPARE(Register(asThird).deliver(outbox).delivered, 1);
    QCOMPARE(everyEntry(asFirst)->size(), 4);
    QCOMPARE(outbox.waitingElsewhere(asSecond.display())->size(), 0);
}

void TstRegister::aDeliveryLeavesTheOutboxFree()
{
    NEED_POSTGRESQL();
    const QString database = freshDatabase();
    QVERIFY(!database.isEmpty());
    QString problem;
    const Location location = *parseLocation(m_server->url(database), problem);
    const QString outboxPath = freshOutbox();
    QVERIFY(write(location, outboxPath, sample(0)).inRegister);
    QVERIFY(Outbox(outboxPath).keep(sample(1), location.display()));

    // Someone's psql holds the table: the delivery's statement waits for the lock.
    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(PostgresServer::binaries() + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
            QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_server->port()),
            QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), database,
            QStringLiteral("-c"),
            QStringLiteral("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE; "
                           "SELECT pg_sleep(8); COMMIT;") });
    QVERIFY(holder.waitForStarted());
    Connection watcher(location, Connection::Role::Register);
    QVERIFY2(watcher.open(), qPrintable(watcher.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(watcher,
                                  QStringLiteral("SELECT COUNT(*) FROM pg_locks "
                                                 "WHERE mode = 'AccessExclusiveLock' "
                                                 "AND relation = 'entries'::regclass")),
        QStringLiteral("1"), 10000);

    RegisterService service(location, outboxPath);
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(watcher,
                                  QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                                 "wait_event_type = 'Lock'")),
        QStringLiteral("1"), 10000);
    // Meanwhile another exchange on this PC keeps its entry at once: nothing holds the
    // outbox while entries cross the network.
    {
        const QString name = QStringLiteral("impatient");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(outboxPath);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral("BEGIN IMMEDIATE")), "the outbox is locked");
            QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // And the register that waits fails the statement well before the lock is let go.
    QTRY_VERIFY_WITH_TIMEOUT(service.lastReport().tried, 10000);
    QVERIFY(holder.state() == QProcess::Running);
    QVERIFY(!service.lastReport().problem.isEmpty());
    QCOMPARE(service.lastReport().waiting, 1);
    QVERIFY(holder.waitForFinished(20000));
    service.deliverNow();
    QTRY_COMPARE_WITH_TIMEOUT(service.lastReport().waiting, 0, 10000);
}

void TstRegister::aHungServerIsCutOff()
{
#ifdef Q_OS_WIN
    QSKIP("no PostgreSQL driver on Windows");
#else
    NEED_POSTGRESQL();
    const QString database = freshDatabase();
    QVERIFY(!database.isEmpty());
    QString problem;
    const Location location = *parseLocation(m_server->url(database), problem);
    QVERIFY(write(location, freshOutbox(), sample(0)).inRegister);
    auto service = std::make_unique<RegisterService>(location, freshOutbox());
    service->setStatementDeadline(1500ms);
    RegisterService::PageAnswer answer
        = service->findPageAndWait(Filter {}, std::nullopt, 10, false);
    QVERIFY2(answer.page, qPrintable(answer.problem));
    QCOMPARE(answer.page->entries.size(), 1);

    // The server's kernel takes the packets; the server answers none, and no time-out
    // of its own fires.
    QVERIFY(m_server->hang(true));
    std::optional<RegisterService::PageAnswer> late;
    service->findPage(Filter {}, std::nullopt, 10, false, this,
        [&late](const RegisterService::PageAnswer &got) { late = got; });
    const bool answered = QTest::qWaitFor([&late] { return late.has_value(); }, 20000);
    QVERIFY(m_server->hang(false));
    QVERIFY2(answered, "a look-up on a hung server never ended");
    QVERIFY(!late->page);
    QVERIFY(!late->problem.isEmpty());
    // Once the server answers again, so does the register.
    answer = service->findPageAndWait(Filter {}, std::nullopt, 10, false);
    QVERIFY2(answer.page, qPrintable(answer.problem));
    service.reset();
#endif
}

void TstRegister::aStationRoleHasOnlyItsRights()
{
    NEED_POSTGRESQL();
    const QString database = freshDatabase();
    QVERIFY(!database.isEmpty());
    QString problem;
    const Location owner = *parseLocation(m_server->url(database), problem);
    const Location station
        = *parseLocation(m_server->urlAs(QStringLiteral("station"), database), problem);
    // The owner makes the schema; the station's rights are the ones the man page gives.
    QVERIFY(write(owner, freshOutbox(), sample(0)).inRegister);
    QVERIFY2(m_server->psql(database,
                 QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                                "'station') THEN CREATE ROLE station LOGIN; END IF; END$$;"
                                "GRANT CONNECT ON DATABASE %1 TO station;"
                                "GRANT SELECT, INSERT ON entries TO station;"
                                "GRANT SELECT ON schema_version, entries_readable TO station;"
                                "GRANT SELECT, INSERT, UPDATE ON pool_ids, pool_stations TO "
                                "station;"
                                "GRANT SELECT, INSERT ON pool_batches TO station;")
                     .arg(database)),
        qPrintable(m_server->error()));

    Entry claimed = sample(1);
    claimed.osUser = QStringLiteral("someone else");
    claimed.recordedBy = QStringLiteral("postgres");
    const Written written = write(station, freshOutbox(), claimed);
    QVERIFY2(written.inRegister, qPrintable(written.problem));
    const std::optional<QList<Entry>> found = everyEntry(station);
    QVERIFY(found);
    QCOMPARE(found->size(), 2);
    // What the station claims beside what the server knows of it.
    QCOMPARE(found->front().osUser, QStringLiteral("someone else"));
    QCOMPARE(found->front().recordedBy, QStringLiteral("station"));

    Connection connection(station, Connection::Role::Register);
    QVERIFY2(connection.open(), qPrintable(connection.errorString()));
    for (const char *sql : { "TRUNCATE entries", "UPDATE entries SET result = 'verified'",
             "DELETE FROM entries", "ALTER TABLE entries DISABLE TRIGGER entries_kept",
             "DROP TRIGGER entries_noted ON entries", "UPDATE schema_version SET version = 1" })
        QVERIFY2(!connection.exec(QLatin1String(sql)), sql);
    connection.close();
    // The pool's rows are the station's to change.
    Connection poolConnection(station, Connection::Role::Register);
    SharedIdPool pool(poolConnection, QStringLiteral("north"), QStringLiteral("station-a"));
    QVERIFY2(pool.enrol({ "001", "002" }) == Done, qPrintable(pool.errorString()));
    QCOMPARE(pool.take().id, QByteArray("001"));

    // A register of version 1: the station may not upgrade it, and says who may.
    const QString old = freshDatabase();
    QVERIFY2(m_server->psqlFile(old, QStringLiteral(TEST_DATA_DIR "/register/register-v1.sql")),
        qPrintable(m_server->error()));
    QVERIFY2(m_server->psql(old,
                 QStringLiteral("GRANT SELECT, INSERT ON entries, schema_version TO station;")),
        qPrintable(m_server->error()));
    const Written refused
        = write(*parseLocation(m_server->urlAs(QStringLiteral("station"), old), problem),
            freshOutbox(), sample(2));
    QVERIFY(refused.kept && !refused.inRegister);
    QVERIFY2(refused.problem.contains(QLatin1String("owner must run this program")),
        qPrintable(refused.problem));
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
    const std::optional<QList<Entry>> found = everyEntry(*location);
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

    Outbox box(outbox);
    QVERIFY2(Register(*location).deliver(box).problem.isEmpty(), qPrintable(box.errorString()));
    QCOMPARE(box.waitingFor(location->display()), std::optional<int>(0));
    const std::optional<QList<Entry>> found = everyEntry(*location);
    QVERIFY(found);
    const QStringList keptIds = idsOf(*found);
    const QSet<QString> kept(keptIds.cbegin(), keptIds.cend());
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
