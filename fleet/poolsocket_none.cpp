#include "fleet/poolsocket.h"

namespace fleet {

// This build has no PostgreSQL: a shared register's statements are bounded by the
// server's time-outs alone.
qintptr postgresqlSocket(const QSqlDatabase &database)
{
    Q_UNUSED(database)
    return -1;
}

void cutSocket(qintptr socket)
{
    Q_UNUSED(socket)
}

} // namespace fleet
