#include "unitregister/connection.h"

#include "setup/disksync.h"
#include "unitregister/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>

#include <atomic>

namespace unitregister {

namespace {

// A second program writing at the same moment waits this long for the first, which
// holds the lock for one entry's few milliseconds, before its write counts as failed.
constexpr int BusyTimeoutMs = 10000;

// pg_advisory_xact_lock's key for the schema's upgrade: two programs that meet a new
// database at once must not both create its tables.
constexpr qint64 SchemaLockKey = 0x4b5354'5245'4749; // "KSTREGI"

std::atomic<int> connectionCount { 0 };

// Every statement of one schema step, for one engine. `%BLOB%` and `%SERIAL%` are the
// engines' words for bytes and an increasing key.
struct SchemaStep {
    Connection::Role role;
    int version;
    const char *sql;
    bool postgresqlOnly = false;
    bool sqliteOnly = false;
};

const SchemaStep SchemaSteps[] = {
    { Connection::Role::Register, 1,
        "CREATE TABLE entries ("
        " seq %SERIAL%,"
        " entry_id TEXT NOT NULL UNIQUE,"
        " started_at TEXT NOT NULL,"
        " duration_ms BIGINT NOT NULL,"
        " os_user TEXT NOT NULL,"
        " host TEXT NOT NULL,"
        " program_version TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " kind TEXT NOT NULL,"
        " firmware TEXT NOT NULL,"
        " banner TEXT NOT NULL,"
        " result TEXT NOT NULL,"
        " unit_id TEXT NOT NULL,"
        " setup %BLOB%,"
        " file TEXT NOT NULL,"
        " batch TEXT NOT NULL)" },
    { Connection::Role::Register, 1,
        "CREATE INDEX entries_by_unit_id ON entries (unit_id, started_at)" },
    { Connection::Role::Register, 1, "CREATE INDEX entries_by_time ON entries (started_at)" },
    // The program never changes or deletes an entry; these make sure nothing else that
    // goes through the engine does either, by mistake.
    { Connection::Role::Register, 1,
        "CREATE TRIGGER entries_never_changed BEFORE UPDATE ON entries"
        " BEGIN SELECT RAISE(ABORT, 'register entries are never changed'); END",
        false, true },
    { Connection::Role::Register, 1,
        "CREATE TRIGGER entries_never_deleted BEFORE DELETE ON entries"
        " BEGIN SELECT RAISE(ABORT, 'register entries are never deleted'); END",
        false, true },
    { Connection::Role::Register, 1,
        "CREATE FUNCTION entries_kept() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'register entries are never changed or deleted'; END$$",
        true },
    { Connection::Role::Register, 1,
        "CREATE TRIGGER entries_kept BEFORE UPDATE OR DELETE ON entries"
        " FOR EACH ROW EXECUTE FUNCTION entries_kept()",
        true },
    { Connection::Role::Register, 1,
        "CREATE TABLE pool_ids ("
        " batch TEXT NOT NULL,"
        " position INTEGER NOT NULL,"
        " unit_id TEXT NOT NULL,"
        " state TEXT NOT NULL,"
        " holder TEXT NOT NULL,"
        " changed_at TEXT NOT NULL,"
        " PRIMARY KEY (batch, unit_id))" },
    { Connection::Role::Register, 1,
        "CREATE INDEX pool_ids_by_state ON pool_ids (batch, state, position)" },
    { Connection::Role::Outbox, 1,
        "CREATE TABLE waiting ("
        " seq %SERIAL%,"
        " target TEXT NOT NULL,"
        " entry_id TEXT NOT NULL,"
        " started_at TEXT NOT NULL,"
        " duration_ms BIGINT NOT NULL,"
        " os_user TEXT NOT NULL,"
        " host TEXT NOT NULL,"
        " program_version TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " kind TEXT NOT NULL,"
        " firmware TEXT NOT NULL,"
        " banner TEXT NOT NULL,"
        " result TEXT NOT NULL,"
        " unit_id TEXT NOT NULL,"
        " setup %BLOB%,"
        " file TEXT NOT NULL,"
        " batch TEXT NOT NULL,"
        " UNIQUE (target, entry_id))" },
    { Connection::Role::Outbox, 1, "CREATE INDEX waiting_by_target ON waiting (target, seq)" },
    // The setup a batch's units get, pinned by its first station as its IDs are.
    { Connection::Role::Register, 2,
        "CREATE TABLE pool_batches ("
        " batch TEXT PRIMARY KEY,"
        " setup %BLOB% NOT NULL,"
        " station TEXT NOT NULL,"
        " pinned_at TEXT NOT NULL)" },
    // Which process runs each station, and when the register last heard from it (in its
    // own clock's seconds), so that a second one is refused while the first runs.
    { Connection::Role::Register, 2,
        "CREATE TABLE pool_stations ("
        " station TEXT PRIMARY KEY,"
        " host TEXT NOT NULL,"
        " records TEXT NOT NULL,"
        " process TEXT NOT NULL,"
        " run TEXT NOT NULL,"
        " seen_at BIGINT NOT NULL,"
        " last_finished TEXT NOT NULL)" },
    { Connection::Role::Register, 2,
        "CREATE INDEX pool_ids_by_holder ON pool_ids (batch, state, holder)" },
};

QString forEngine(const char *sql, bool postgresql)
{
    QString text = QString::fromLatin1(sql);
    text.replace(QLatin1String("%SERIAL%"),
        postgresql ? QLatin1String("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                   : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    text.replace(
        QLatin1String("%BLOB%"), postgresql ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    return text;
}

QString roleName(Connection::Role role)
{
    return role == Connection::Role::Register ? QStringLiteral("register")
                                              : QStringLiteral("outbox");
}

} // namespace

Connection::Connection(const Location &location, Role role)
    : m_location(location)
    , m_role(role)
    , m_name(QStringLiteral("unitregister-%1-%2").arg(roleName(role)).arg(++connectionCount))
{
}

Connection::~Connection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase Connection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

bool Connection::isOpen() const
{
    return database().isOpen();
}

void Connection::close()
{
    QSqlDatabase db = database();
    if (db.isValid())
        db.close();
    m_inTransaction = false;
}

bool Connection::fail(const QString &what, const QString &why)
{
    // libpq's messages run over several lines; a warning is one.
    const QString reason = why.simplified();
    m_error = reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
    return false;
}

bool Connection::open()
{
    if (isOpen())
        return true;
    const bool postgresql = isPostgresql();
    const QString driver = postgresql ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return fail(postgresql ? QStringLiteral("Qt's PostgreSQL driver is not installed")
                               : QStringLiteral("Qt's SQLite driver is not installed"),
            QString());
    if (!QSqlDatabase::contains(m_name))
        QSqlDatabase::addDatabase(driver, m_name);
    QSqlDatabase db = database();
    if (postgresql) {
        db.setHostName(m_location.host);
        db.setPort(m_location.port);
        db.setDatabaseName(m_location.database);
        db.setUserName(m_location.user);
        db.setConnectOptions(m_location.postgresqlOptions());
    } else {
        const QFileInfo file(m_location.path);
        if (!QDir().mkpath(file.absolutePath()))
            return fail(QStringLiteral("its folder %1 cannot be made")
                            .arg(QDir::toNativeSeparators(file.absolutePath())),
                QString());
        if (!m_isNewFile && !file.exists() && !placeNewSqliteFile())
            return false;
        db.setDatabaseName(m_location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    }
    if (!db.open())
        return fail(QStringLiteral("it cannot be opened"), db.lastError().text());
    if (!postgresql) {
        // WAL lets the window read while the command line writes; FULL syncs every commit
        // to the disk, so an entry reported written survives a power cut. The file keeps
        // its WAL mode, which placeNewSqliteFile() set: setting it takes a lock that
        // SQLite does not wait for.
        QSqlQuery mode(db);
        if (!exec(mode, QStringLiteral("PRAGMA journal_mode")) || !mode.next()) {
            close();
            return false;
        }
        const bool wal
            = mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        mode.finish();
        if ((!wal && !exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            || !exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            close();
            return false;
        }
    }
    if (!upgradeSchema()) {
        close();
        return false;
    }
    return true;
}

bool Connection::placeNewSqliteFile()
{
    // Two programs that meet no register at once would race to switch the new file to
    // WAL, and the loser would fail. Each makes a whole one of its own instead, and the
    // first to give it the register's name wins; the name is never replaced.
    const QString path = m_location.path;
    Location fresh;
    fresh.path = path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        Connection connection(fresh, m_role);
        connection.m_isNewFile = true;
        if (!connection.open())
            return fail(QStringLiteral("it cannot be made"), connection.errorString());
    }
    const bool placed = placeWithoutReplacing(fresh.path, path);
    QFile::remove(fresh.path);
    QFile::remove(fresh.path + QStringLiteral("-wal"));
    QFile::remove(fresh.path + QStringLiteral("-shm"));
    if (!placed && !QFileInfo::exists(path))
        return fail(QStringLiteral("it cannot be made"), QString());
    if (placed && !setup::syncFolderOf(path))
        return fail(QStringLiteral("its folder cannot be synced to the disk"), QString());
    return true;
}

bool Connection::exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (values.isEmpty()) {
        if (!query.exec(sql))
            return fail(QStringLiteral("it refused a statement"), query.lastError().text());
        return true;
    }
    if (!query.prepare(sql))
        return fail(QStringLiteral("it refused a statement"), query.lastError().text());
    for (const QVariant &value : values) {
        // Qt binds a null QString as SQL NULL; the register's text is never NULL.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec())
        return fail(QStringLiteral("it refused a statement"), query.lastError().text());
    return true;
}

bool Connection::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(database());
    return exec(query, sql, values);
}

bool Connection::begin()
{
    if (!isOpen())
        return fail(QStringLiteral("it is not open"), QString());
    const bool begun
        = isPostgresql() ? exec(QStringLiteral("BEGIN")) : exec(QStringLiteral("BEGIN IMMEDIATE"));
    m_inTransaction = begun;
    return begun;
}

bool Connection::commit()
{
    m_inTransaction = false;
    if (!exec(QStringLiteral("COMMIT"))) {
        // A failed COMMIT may leave SQLite's transaction open.
        rollback();
        return false;
    }
    return true;
}

void Connection::rollback()
{
    m_inTransaction = false;
    // A connection that broke took its transaction with it.
    if (!isOpen())
        return;
    const QString error = m_error;
    exec(QStringLiteral("ROLLBACK"));
    m_error = error;
}

bool Connection::upgradeSchema()
{
    const bool postgresql = isPostgresql();
    const auto versionNow = [this](int &version) {
        QSqlQuery query(database());
        version = 0;
        if (!exec(query, QStringLiteral("SELECT MAX(version) FROM schema_version")))
            return false;
        if (query.next() && !query.value(0).isNull())
            version = query.value(0).toInt();
        return true;
    };
    int version = 0;
    // A register already at this version, the usual case, needs no write lock.
    if (versionNow(version) && version == SchemaVersion)
        return true;

    Transaction transaction(*this);
    if (!transaction.begun())
        return false;
    if (postgresql && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey)))
        return false;
    if (!exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        || !versionNow(version))
        return false;
    if (version > SchemaVersion)
        return fail(QStringLiteral("its schema is version %1, newer than this program's %2")
                        .arg(version)
                        .arg(SchemaVersion),
            QString());
    for (const SchemaStep &step : SchemaSteps) {
        if (step.role != m_role || step.version <= version)
            continue;
        if ((step.postgresqlOnly && !postgresql) || (step.sqliteOnly && postgresql))
            continue;
        if (!exec(forEngine(step.sql, postgresql)))
            return false;
    }
    if (version != SchemaVersion
        && (!exec(QStringLiteral("DELETE FROM schema_version"))
            || !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"),
                { SchemaVersion })))
        return false;
    return transaction.commit();
}

} // namespace unitregister
