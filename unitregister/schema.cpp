#include "unitregister/schema.h"

#include "unitregister/columns.h"

#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

namespace unitregister {

namespace {

using Role = Connection::Role;

// pg_advisory_xact_lock's key for the schema's upgrade: two programs that meet a new
// database at once must not both create its tables.
constexpr qint64 SchemaLockKey = 0x4b5354'5245'4749; // "KSTREGI"

enum class Engines { Both, Sqlite, Postgresql };

// One statement of one version's step. `%SERIAL%`, `%BLOB%` and `%TIME%` are the
// engines' words for an increasing key, bytes and a point in time; `%APPID%` is the
// file's mark. A statement that the code makes has `make` instead of `sql`.
struct SchemaStep {
    Role role;
    int version;
    Engines engines;
    const char *sql;
    QString (*make)(bool postgresql) = nullptr;
};

// The view that shows an entry's setup in hex and by its fields, for whoever reads the
// register with sqlite3 or psql.
QString readableView(bool postgresql)
{
    QStringList shown { QStringLiteral("seq"), QStringLiteral("entry_id"),
        QStringLiteral("started_at"), QStringLiteral("duration_ms"), QStringLiteral("os_user"),
        QStringLiteral("host"), QStringLiteral("program_version"), QStringLiteral("command"),
        QStringLiteral("port"), QStringLiteral("kind"), QStringLiteral("firmware"),
        QStringLiteral("banner"), QStringLiteral("result"), QStringLiteral("unit_id"),
        postgresql ? QStringLiteral("encode(setup, 'hex') AS setup_hex")
                   : QStringLiteral("lower(hex(setup)) AS setup_hex") };
    for (const SetupViewField &field : setupViewFields())
        shown << (postgresql ? QStringLiteral("setup_fields::json ->> '%1' AS %2")
                             : QStringLiteral("json_extract(setup_fields, '$.%1') AS %2"))
                     .arg(QLatin1String(field.key), QLatin1String(field.column));
    shown << QStringLiteral("file") << QStringLiteral("batch") << QStringLiteral("recorded_at")
          << QStringLiteral("recorded_by");
    return QStringLiteral("CREATE VIEW entries_readable AS SELECT %1 FROM entries")
        .arg(shown.join(QStringLiteral(", ")));
}

const SchemaStep SchemaSteps[] = {
    // ---- version 1
    { Role::Register, 1, Engines::Both,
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
    { Role::Register, 1, Engines::Both,
        "CREATE INDEX entries_by_unit_id ON entries (unit_id, started_at)" },
    { Role::Register, 1, Engines::Both, "CREATE INDEX entries_by_time ON entries (started_at)" },
    // The program never changes or deletes an entry; these make sure nothing else that
    // goes through the engine does either, by mistake.
    { Role::Register, 1, Engines::Sqlite,
        "CREATE TRIGGER entries_never_changed BEFORE UPDATE ON entries"
        " BEGIN SELECT RAISE(ABORT, 'register entries are never changed'); END" },
    { Role::Register, 1, Engines::Sqlite,
        "CREATE TRIGGER entries_never_deleted BEFORE DELETE ON entries"
        " BEGIN SELECT RAISE(ABORT, 'register entries are never deleted'); END" },
    { Role::Register, 1, Engines::Postgresql,
        "CREATE FUNCTION entries_kept() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'register entries are never changed or deleted'; END$$" },
    { Role::Register, 1, Engines::Postgresql,
        "CREATE TRIGGER entries_kept BEFORE UPDATE OR DELETE ON entries"
        " FOR EACH ROW EXECUTE FUNCTION entries_kept()" },
    { Role::Register, 1, Engines::Both,
        "CREATE TABLE pool_ids ("
        " batch TEXT NOT NULL,"
        " position INTEGER NOT NULL,"
        " unit_id TEXT NOT NULL,"
        " state TEXT NOT NULL,"
        " holder TEXT NOT NULL,"
        " changed_at TEXT NOT NULL,"
        " PRIMARY KEY (batch, unit_id))" },
    { Role::Register, 1, Engines::Both,
        "CREATE INDEX pool_ids_by_state ON pool_ids (batch, state, position)" },
    { Role::Outbox, 1, Engines::Both,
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
    { Role::Outbox, 1, Engines::Both, "CREATE INDEX waiting_by_target ON waiting (target, seq)" },

    // ---- version 2: the command, the setup by its fields, the register's own time and
    // role, its identity, times as times on PostgreSQL; the outbox keys its entries by
    // the register's identity and sets aside those the register refused.
    { Role::Register, 2, Engines::Both, "ALTER TABLE schema_version ADD COLUMN register_id TEXT" },
    { Role::Register, 2, Engines::Both,
        "ALTER TABLE entries ADD COLUMN command TEXT NOT NULL DEFAULT ''" },
    { Role::Register, 2, Engines::Both, "ALTER TABLE entries ADD COLUMN setup_fields TEXT" },
    { Role::Register, 2, Engines::Both, "ALTER TABLE entries ADD COLUMN recorded_at %TIME%" },
    { Role::Register, 2, Engines::Both, "ALTER TABLE entries ADD COLUMN recorded_by TEXT" },
    { Role::Register, 2, Engines::Postgresql,
        "ALTER TABLE entries ALTER COLUMN started_at TYPE TIMESTAMPTZ"
        " USING started_at::timestamptz" },
    { Role::Register, 2, Engines::Postgresql,
        "ALTER TABLE pool_ids ALTER COLUMN changed_at TYPE TIMESTAMPTZ"
        " USING changed_at::timestamptz" },
    // What a station claims is its own; when and by which role an entry arrived is the
    // server's, whatever the station sends.
    { Role::Register, 2, Engines::Postgresql,
        "CREATE FUNCTION entries_noted() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN NEW.recorded_at := statement_timestamp();"
        " NEW.recorded_by := session_user; RETURN NEW; END$$" },
    { Role::Register, 2, Engines::Postgresql,
        "CREATE TRIGGER entries_noted BEFORE INSERT ON entries"
        " FOR EACH ROW EXECUTE FUNCTION entries_noted()" },
    // Look-ups page through the entries newest first by time and arrival.
    { Role::Register, 2, Engines::Both,
        "CREATE INDEX entries_by_time_and_seq ON entries (started_at, seq)" },
    { Role::Register, 2, Engines::Both, "DROP INDEX entries_by_time" },
    { Role::Register, 2, Engines::Both, nullptr, &readableView },
    { Role::Register, 2, Engines::Sqlite, "PRAGMA application_id = %APPID%" },
    // The setup a batch's units get, pinned by its first station as its IDs are.
    { Role::Register, 2, Engines::Both,
        "CREATE TABLE pool_batches ("
        " batch TEXT PRIMARY KEY,"
        " setup %BLOB% NOT NULL,"
        " station TEXT NOT NULL,"
        " pinned_at TEXT NOT NULL)" },
    // Which process runs each station, and when the register last heard from it (in its
    // own clock's seconds), so that a second one is refused while the first runs.
    { Role::Register, 2, Engines::Both,
        "CREATE TABLE pool_stations ("
        " station TEXT PRIMARY KEY,"
        " host TEXT NOT NULL,"
        " records TEXT NOT NULL,"
        " process TEXT NOT NULL,"
        " run TEXT NOT NULL,"
        " seen_at BIGINT NOT NULL,"
        " last_finished TEXT NOT NULL)" },
    { Role::Register, 2, Engines::Both,
        "CREATE INDEX pool_ids_by_holder ON pool_ids (batch, state, holder)" },
    { Role::Outbox, 2, Engines::Both, "ALTER TABLE schema_version ADD COLUMN register_id TEXT" },
    { Role::Outbox, 2, Engines::Both,
        "ALTER TABLE waiting ADD COLUMN command TEXT NOT NULL DEFAULT ''" },
    { Role::Outbox, 2, Engines::Both, "ALTER TABLE waiting ADD COLUMN setup_fields TEXT" },
    { Role::Outbox, 2, Engines::Both,
        "ALTER TABLE waiting ADD COLUMN register_id TEXT NOT NULL DEFAULT ''" },
    { Role::Outbox, 2, Engines::Both,
        "ALTER TABLE waiting ADD COLUMN refused TEXT NOT NULL DEFAULT ''" },
    { Role::Outbox, 2, Engines::Both,
        "CREATE TABLE registers (target TEXT PRIMARY KEY, register_id TEXT NOT NULL)" },
    { Role::Outbox, 2, Engines::Both,
        "CREATE INDEX waiting_by_register ON waiting (register_id, seq)" },
    { Role::Outbox, 2, Engines::Sqlite, "PRAGMA application_id = %APPID%" },
};

QString forEngine(const SchemaStep &step, bool postgresql, Role role)
{
    QString text = step.make ? step.make(postgresql) : QString::fromLatin1(step.sql);
    text.replace(QLatin1String("%SERIAL%"),
        postgresql ? QLatin1String("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                   : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    text.replace(
        QLatin1String("%BLOB%"), postgresql ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    text.replace(
        QLatin1String("%TIME%"), postgresql ? QLatin1String("TIMESTAMPTZ") : QLatin1String("TEXT"));
    text.replace(QLatin1String("%APPID%"),
        QString::number(role == Role::Register ? RegisterApplicationId : OutboxApplicationId));
    return text;
}

bool forThisEngine(const SchemaStep &step, bool postgresql)
{
    return step.engines == Engines::Both || (step.engines == Engines::Postgresql) == postgresql;
}

// PostgreSQL's code for a statement that the role has no right to make.
constexpr char InsufficientPrivilege[] = "42501";

} // namespace

bool upgradeSchema(Connection &connection)
{
    const bool postgresql = connection.isPostgresql();
    const auto versionNow = [&connection](int &version) {
        QSqlQuery query(connection.database());
        version = 0;
        if (!connection.exec(query, QStringLiteral("SELECT MAX(version) FROM schema_version")))
            return false;
        if (query.next() && !query.value(0).isNull())
            version = query.value(0).toInt();
        return true;
    };
    int version = 0;
    // A register already at this version, the usual case, needs no write lock, and a
    // station's role that may not change the schema reads it all the same.
    const bool hasVersion = versionNow(version);
    if (hasVersion && version == SchemaVersion)
        return true;

    // Every statement of the upgrade: a role that may not change the schema is told what
    // to do about it.
    int found = version;
    const auto run = [&](const QString &sql, const QVariantList &values = {}) {
        if (connection.exec(sql, values))
            return true;
        if (connection.nativeErrorCode() == QLatin1String(InsufficientPrivilege))
            connection.failed(QStringLiteral("its schema is version %1 and this role may not "
                                             "bring it to version %2: its owner must run this "
                                             "program on it once")
                                  .arg(found)
                                  .arg(SchemaVersion));
        return false;
    };
    Transaction transaction(connection);
    if (!transaction.begun())
        return false;
    if (postgresql && !run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey)))
        return false;
    if (!hasVersion
        && !run(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    if (!versionNow(version))
        return false;
    found = version;
    if (version > SchemaVersion)
        return connection.failed(QStringLiteral("its schema is version %1, newer than this "
                                                "program's %2")
                                     .arg(version)
                                     .arg(SchemaVersion));
    if (version == SchemaVersion)
        return transaction.commit();
    for (const SchemaStep &step : SchemaSteps) {
        if (step.role != connection.role() || step.version <= version
            || !forThisEngine(step, postgresql))
            continue;
        if (!run(forEngine(step, postgresql, connection.role())))
            return false;
    }
    // The identity is made with version 2 and kept from then on: the outbox knows a
    // register by it, however its URL is spelt.
    QString identity;
    {
        QSqlQuery query(connection.database());
        if (!connection.exec(query,
                QStringLiteral("SELECT register_id FROM schema_version "
                               "WHERE register_id IS NOT NULL")))
            return false;
        if (query.next())
            identity = query.value(0).toString();
    }
    if (identity.isEmpty())
        identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!run(QStringLiteral("DELETE FROM schema_version"))
        || !run(QStringLiteral("INSERT INTO schema_version (version, register_id) VALUES (?, ?)"),
            { SchemaVersion, identity }))
        return false;
    return transaction.commit();
}

} // namespace unitregister
