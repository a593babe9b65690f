#include "unitregister/connection.h"

#include "setup/disksync.h"
#include "unitregister/nativesocket.h"
#include "unitregister/schema.h"
#include "unitregister/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QUuid>

#include <atomic>

namespace unitregister {

namespace {

// A second program writing at the same moment waits this long for the first. Every
// transaction on the register's files is one entry's or one batch's few milliseconds:
// nothing holds the lock across the network.
constexpr int RegisterBusyTimeoutMs = 10000;
// The outbox is written on the caller's thread (the window's, say) before a result is
// reported, so it waits less.
constexpr int OutboxBusyTimeoutMs = 5000;

std::atomic<int> connectionCount { 0 };

QString roleName(Connection::Role role)
{
    return role == Connection::Role::Register ? QStringLiteral("register")
                                              : QStringLiteral("outbox");
}

} // namespace

const int Connection::SchemaVersion = unitregister::SchemaVersion;

// ---- the watch over a statement ------------------------------------------------------

void StatementWatch::attach(qintptr socket)
{
    const std::lock_guard lock(m_mutex);
    m_socket = socket;
}

void StatementWatch::detach()
{
    // Before the connection closes its descriptor, whose number the system may give to
    // another file at once.
    const std::lock_guard lock(m_mutex);
    m_socket = -1;
    m_since.reset();
}

void StatementWatch::started()
{
    const std::lock_guard lock(m_mutex);
    m_since = std::chrono::steady_clock::now();
}

void StatementWatch::ended()
{
    const std::lock_guard lock(m_mutex);
    m_since.reset();
}

void StatementWatch::cut()
{
    const std::lock_guard lock(m_mutex);
    shutDownSocket(m_socket);
}

bool StatementWatch::cutIfOverdue(std::chrono::milliseconds limit)
{
    const std::lock_guard lock(m_mutex);
    if (m_socket < 0 || !m_since || std::chrono::steady_clock::now() - *m_since < limit)
        return false;
    shutDownSocket(m_socket);
    return true;
}

// ---- the connection ------------------------------------------------------------------

Connection::Connection(const Location &location, Role role, std::shared_ptr<StatementWatch> watch)
    : m_location(location)
    , m_role(role)
    , m_name(QStringLiteral("unitregister-%1-%2").arg(roleName(role)).arg(++connectionCount))
    , m_watch(watch ? std::move(watch) : std::make_shared<StatementWatch>())
{
}

Connection::~Connection()
{
    m_watch->detach();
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
    m_watch->detach();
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

bool Connection::failed(const QString &why)
{
    m_nativeCode.clear();
    return fail(why, QString());
}

bool Connection::refusedWhatItCarried() const
{
    if (m_nativeCode.isEmpty())
        return false;
    if (isPostgresql()) {
        // Data exceptions, integrity constraints, and a trigger's own RAISE.
        return m_nativeCode.startsWith(QLatin1String("22"))
            || m_nativeCode.startsWith(QLatin1String("23"))
            || m_nativeCode == QLatin1String("P0001");
    }
    // SQLite's primary codes: TOOBIG, CONSTRAINT (a trigger's RAISE among them), MISMATCH.
    bool ok = false;
    const int code = m_nativeCode.toInt(&ok) & 0xff;
    return ok && (code == 18 || code == 19 || code == 20);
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
        if (!db.open())
            return fail(QStringLiteral("it cannot be opened"), db.lastError().text());
        m_watch->attach(nativeSocketOf(db));
    } else if (!openSqlite(db)) {
        close();
        return false;
    }
    if (!upgradeSchema(*this)) {
        close();
        return false;
    }
    return true;
}

bool Connection::openSqlite(QSqlDatabase &db)
{
    const QFileInfo file(m_location.path);
    const QString folder = file.absolutePath();
    if (!makePrivateFolder(folder))
        return fail(
            QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder)),
            QString());
    // The program's own folder is its user's alone, also where an older version made it
    // as the umask said.
    const bool inOwnFolder = QFileInfo(folder) == QFileInfo(defaultFolder());
    if (inOwnFolder)
        keepPrivate(folder);
    if (!m_isNewFile && !file.exists() && !placeNewSqliteFile())
        return false;
    db.setDatabaseName(m_location.path);
    db.setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1")
            .arg(m_role == Role::Register ? RegisterBusyTimeoutMs : OutboxBusyTimeoutMs));
    if (!db.open())
        return fail(QStringLiteral("it cannot be opened"), db.lastError().text());
    // Before anything is written to it: another program's file is left as it is.
    if (!isOurs(db))
        return false;
    if (inOwnFolder)
        for (const char *suffix : { "", "-wal", "-shm" })
            if (QFileInfo::exists(m_location.path + QLatin1String(suffix)))
                keepPrivate(m_location.path + QLatin1String(suffix));
    // WAL lets the window read while the command line writes; FULL syncs every commit
    // to the disk, so an entry reported kept survives a power cut. The file keeps its
    // WAL mode, which placeNewSqliteFile() set: setting it takes a lock that SQLite does
    // not wait for.
    QSqlQuery mode(db);
    if (!exec(mode, QStringLiteral("PRAGMA journal_mode")) || !mode.next())
        return false;
    const bool wal
        = mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    mode.finish();
    return (wal || exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        && exec(QStringLiteral("PRAGMA synchronous=FULL"));
}

bool Connection::isOurs(QSqlDatabase &db)
{
    const bool registerRole = m_role == Role::Register;
    QSqlQuery query(db);
    if (!exec(query, QStringLiteral("PRAGMA application_id")) || !query.next())
        return false;
    const qint32 mark = query.value(0).toInt();
    query.finish();
    if (mark == (registerRole ? RegisterApplicationId : OutboxApplicationId))
        return true;
    if (mark == (registerRole ? OutboxApplicationId : RegisterApplicationId))
        return failed(registerRole ? QStringLiteral("it is this program's outbox, not a register")
                                   : QStringLiteral("it is a register, not an outbox"));
    if (mark != 0)
        return failed(QStringLiteral("it is another program's SQLite file; it is left as it is"));
    // No mark: a new file, or one of this program's made before files were marked.
    if (!exec(query, QStringLiteral("SELECT name FROM sqlite_master")))
        return false;
    QSet<QString> names;
    while (query.next())
        names.insert(query.value(0).toString());
    query.finish();
    if (names.isEmpty()
        || (names.contains(QStringLiteral("schema_version"))
            && names.contains(
                registerRole ? QStringLiteral("entries") : QStringLiteral("waiting"))))
        return true;
    return failed(QStringLiteral("it is another program's SQLite file; it is left as it is"));
}

bool Connection::placeNewSqliteFile()
{
    // Two programs that meet no register at once would race to switch the new file to
    // WAL, and the loser would fail. Each makes a whole one of its own instead, and the
    // first to give it the register's name wins; the name is never replaced.
    const QString path = m_location.path;
    Location fresh;
    fresh.path = path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128);
    // Made empty first, and only its user's: SQLite gives its WAL file the same rights.
    if (!createPrivateFile(fresh.path))
        return fail(QStringLiteral("it cannot be made"), QString());
    {
        Connection connection(fresh, m_role);
        connection.m_isNewFile = true;
        if (!connection.open()) {
            QFile::remove(fresh.path);
            return fail(QStringLiteral("it cannot be made"), connection.errorString());
        }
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
    const auto failedWith = [this](const QSqlError &error) {
        m_nativeCode = error.nativeErrorCode();
        return fail(QStringLiteral("it refused a statement"), error.text());
    };
    m_watch->started();
    const struct Ended {
        StatementWatch &watch;
        ~Ended() { watch.ended(); }
    } ended { *m_watch };
    if (values.isEmpty()) {
        if (!query.exec(sql))
            return failedWith(query.lastError());
        return true;
    }
    if (!query.prepare(sql))
        return failedWith(query.lastError());
    for (const QVariant &value : values) {
        // Qt binds a null QString as SQL NULL; the register's text is never NULL unless
        // the caller says so with a null QVariant.
        if (value.typeId() == QMetaType::QString && !value.isNull() && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec())
        return failedWith(query.lastError());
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
    const QString error = m_error;
    const QString code = m_nativeCode;
    exec(QStringLiteral("ROLLBACK"));
    m_error = error;
    m_nativeCode = code;
}

} // namespace unitregister
