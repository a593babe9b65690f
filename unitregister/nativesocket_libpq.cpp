#include "unitregister/nativesocket.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/socket.h>

namespace unitregister {

qintptr nativeSocketOf(const QSqlDatabase &database)
{
    const QSqlDriver *driver = database.driver();
    if (!driver)
        return -1;
    // Qt's PostgreSQL driver hands out libpq's connection as its handle, under the name
    // of the struct that PGconn stands for.
    const QVariant handle = driver->handle();
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0
            && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return -1;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    return connection ? PQsocket(connection) : -1;
}

void shutDownSocket(qintptr socket)
{
    if (socket >= 0)
        ::shutdown(int(socket), SHUT_RDWR);
}

} // namespace unitregister
