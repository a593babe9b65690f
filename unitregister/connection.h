#pragma once

#include "unitregister/location.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace unitregister {

// A statement that its server never answers (a server that hangs, a link that went
// dead while the server's kernel still acknowledges) would hold its thread for ever:
// no time-out of the server's can fire then. Whoever waits for the thread cuts the
// connection's socket under it once the statement is overdue, from its own thread; the
// statement then fails at once.
class StatementWatch {
public:
    void attach(qintptr socket);
    void detach();
    void started();
    void ended();
    // From any thread: cuts the statement under way once it has run for `limit`. True
    // when it cut.
    bool cutIfOverdue(std::chrono::milliseconds limit);
    // From any thread: cuts the connection at once, idle or not.
    void cut();

private:
    std::mutex m_mutex;
    qintptr m_socket = -1;
    std::optional<std::chrono::steady_clock::time_point> m_since;
};

// One connection to one register, of one thread: Qt's connections must not be shared
// across threads, so each Connection has a name of its own and lives and dies on the
// thread that made it.
//
// Every statement is bounded: on PostgreSQL by the server's statement_timeout and
// lock_timeout, set as the connection starts, and by the StatementWatch; on SQLite by
// the busy time-out.
class Connection {
public:
    // A register holds the entries and the ID pools; an outbox, a local SQLite file,
    // the entries that wait for a register.
    enum class Role { Register, Outbox };
    // `watch`: one that a service on another thread holds too; a fresh one when none.
    Connection(const Location &location, Role role, std::shared_ptr<StatementWatch> watch = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the database and brings its schema to this program's version. SQLite: a new
    // file and the folders made for it are its user's alone; a file that is not this
    // program's is refused and left as it is. False with errorString() set; a later call
    // tries again.
    bool open();
    bool isOpen() const;
    // After a failure that may have broken the connection: the next open() starts anew.
    void close();

    const Location &location() const { return m_location; }
    Role role() const { return m_role; }
    bool isPostgresql() const { return m_location.isShared(); }
    QSqlDatabase database() const;
    QString errorString() const { return m_error; }
    // The engine's code for the last failed statement: PostgreSQL's SQLSTATE, SQLite's
    // result code; empty when it gave none (a connection that broke, say).
    QString nativeErrorCode() const { return m_nativeCode; }
    // The last statement failed for what it carried, not for where it went: the
    // engine refused the values (a data exception, a constraint, a trigger's veto),
    // and the same statement with other values would have gone.
    bool refusedWhatItCarried() const;
    std::shared_ptr<StatementWatch> watch() const { return m_watch; }

    // A statement with its values bound in order; false with errorString() set.
    bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});
    // Sets errorString() to `why` and gives false, for a failure of the caller's finding.
    bool failed(const QString &why);

    // Write transactions. SQLite's begins at once with the write lock (BEGIN IMMEDIATE),
    // so a second writer waits for it under the busy time-out instead of failing later.
    bool begin();
    bool commit();
    void rollback();

    // The schema version this program creates and reads.
    static const int SchemaVersion;

private:
    bool openSqlite(QSqlDatabase &db);
    bool isOurs(QSqlDatabase &db);
    bool placeNewSqliteFile();
    bool fail(const QString &what, const QString &why);

    Location m_location;
    Role m_role;
    QString m_name;
    QString m_error;
    QString m_nativeCode;
    bool m_inTransaction = false;
    // A file being made under a name of its own, before it takes the register's.
    bool m_isNewFile = false;
    std::shared_ptr<StatementWatch> m_watch;
};

// Commits on commit(); rolls back when it goes out of scope first.
class Transaction {
public:
    explicit Transaction(Connection &connection)
        : m_connection(connection)
        , m_begun(connection.begin())
    {
    }
    ~Transaction()
    {
        if (m_begun && !m_done)
            m_connection.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool begun() const { return m_begun; }
    bool commit()
    {
        m_done = true;
        return m_connection.commit();
    }

private:
    Connection &m_connection;
    bool m_begun;
    bool m_done = false;
};

} // namespace unitregister
