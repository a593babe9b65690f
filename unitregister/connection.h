#pragma once

#include "unitregister/location.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace unitregister {

// One connection to one register, of one thread: Qt's connections must not be shared
// across threads, so each Connection has a name of its own and lives and dies on the
// thread that made it.
class Connection {
public:
    // A register holds the entries and the ID pools; an outbox, a local SQLite file,
    // the entries that wait for a shared register.
    enum class Role { Register, Outbox };
    Connection(const Location &location, Role role);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the database (SQLite: creates the file and its folder) and brings its schema
    // to this program's version. False with errorString() set; a later call tries again.
    bool open();
    bool isOpen() const;
    // After a failure that may have broken the connection: the next open() starts anew.
    void close();

    const Location &location() const { return m_location; }
    bool isPostgresql() const { return m_location.isShared(); }
    QSqlDatabase database() const;
    QString errorString() const { return m_error; }

    // A statement with its values bound in order; false with errorString() set.
    bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});

    // Write transactions. SQLite's begins at once with the write lock (BEGIN IMMEDIATE),
    // so a second writer waits for it under the busy time-out instead of failing later.
    bool begin();
    bool commit();
    void rollback();

    // The schema version this program creates and reads.
    static constexpr int SchemaVersion = 2;

private:
    bool upgradeSchema();
    bool placeNewSqliteFile();
    bool fail(const QString &what, const QString &why);

    Location m_location;
    Role m_role;
    QString m_name;
    QString m_error;
    bool m_inTransaction = false;
    // A file being made under a name of its own, before it takes the register's.
    bool m_isNewFile = false;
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
