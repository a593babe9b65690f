#include "fleet/poolsocket.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/socket.h>

namespace fleet {

qintptr postgresqlSocket(const QSqlDatabase &database)
{
    if (!database.isOpen() || !database.driver())
        return -1;
    // Qt's PostgreSQL driver hands out its PGconn as the handle, under the name of the
    // struct that libpq's typedef names.
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0
            && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return -1;
    auto *connection = *static_cast<PGconn *const *>(handle.constData());
    return connection ? PQsocket(connection) : -1;
}

void cutSocket(qintptr socket)
{
    if (socket >= 0)
        ::shutdown(int(socket), SHUT_RDWR);
}

} // namespace fleet
