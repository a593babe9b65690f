#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

namespace unitregister {

// Where a register is: a SQLite file, or a PostgreSQL database named by a connection
// URL. A password is never taken from the URL: libpq finds it in its password file
// (passwordFileWords()), the service file or PGPASSWORD, so this program neither shows
// nor stores one.
struct Location {
    enum class Engine { Sqlite, Postgresql };
    Engine engine = Engine::Sqlite;
    QString path; // SQLite
    QString host; // PostgreSQL; empty for libpq's default
    int port = -1; // -1 for libpq's default
    QString database;
    QString user;
    // libpq's connection parameters (sslmode, sslrootcert, connect_timeout, ...), in the
    // URL's order.
    QList<QPair<QString, QString>> parameters;

    bool isShared() const { return engine == Engine::Postgresql; }
    // How messages and the outbox name it: the URL or the path, never a password.
    QString display() const;
    // Qt's QPSQL connect options: the parameters, each value quoted as libpq reads it,
    // with a connect time-out and the program's name where the URL sets none, and the
    // server's bounds on every statement (StatementTimeout, LockTimeout) before the
    // URL's own options.
    QString postgresqlOptions() const;
};

// How long the server lets one statement of the program's run, and wait for a lock:
// a register that waits (a table locked by someone's psql, a server under load) fails
// the statement instead, and the entries wait in the outbox.
inline constexpr std::chrono::milliseconds StatementTimeout { 10000 };
inline constexpr std::chrono::milliseconds LockTimeout { 2000 };
// What a connection to a PostgreSQL server may take at most (libpq's shortest).
inline constexpr std::chrono::seconds ConnectTimeout { 2 };

// A register's text as messages may show it: a password in it (which parseLocation()
// refuses) as ***, so that a URL that does not parse is never echoed with its secret.
QString withoutSecrets(const QString &text);

// The user's data folder for the program, shared by the window and the command line.
QString defaultFolder();
// register.sqlite and outbox.sqlite in `folder`.
Location defaultLocation(const QString &folder = defaultFolder());
QString defaultOutboxPath(const QString &folder = defaultFolder());

// `postgresql://[user@]host[:port][/database][?param=value&...]` (or postgres://), or a
// file path for SQLite. nullopt with `problem` set when the text is no such location.
std::optional<Location> parseLocation(const QString &text, QString &problem);

// Whether this program has Qt's driver for the location's engine: the Windows build has
// none for PostgreSQL. Why not, when it has none.
QString driverProblem(const Location &location);

} // namespace unitregister
