/*
 * Without a socket to know, there is none to shut down.
 */
#include "unitregister/nativesocket.h"

namespace unitregister {

qintptr nativeSocketOf(const QSqlDatabase &)
{
    return -1;
}

void shutDownSocket(qintptr)
{
}

} // namespace unitregister
