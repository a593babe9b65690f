#pragma once

#include <QSqlDatabase>

namespace unitregister {

// The system's socket under an open PostgreSQL connection of Qt's driver; -1 where it
// cannot be known (SQLite, or a build without libpq's headers, which has no PostgreSQL
// driver either).
qintptr nativeSocketOf(const QSqlDatabase &database);

// Ends both directions of the socket: a call blocked on it returns with an error, while
// its descriptor stays the connection's until the connection closes it.
void shutDownSocket(qintptr socket);

} // namespace unitregister
