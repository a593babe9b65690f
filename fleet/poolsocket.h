#pragma once

#include <QSqlDatabase>

namespace fleet {

// The socket under a PostgreSQL connection of Qt's driver, or -1 (another engine, none
// open, or no PostgreSQL in this build). A server that has stopped (SIGSTOP, a hung
// machine whose kernel still acknowledges) never answers, and no time-out of libpq's
// fires then: cutting the socket from another thread ends the statement that waits.
qintptr postgresqlSocket(const QSqlDatabase &database);
// Shuts the socket down both ways; the connection stays the one thread's to close.
void cutSocket(qintptr socket);

} // namespace fleet
