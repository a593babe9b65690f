#include "unitlink/porterrortext.h"

#include "devices/remoteporturl.h"

#include <cerrno>

namespace unitlink {

QString portErrorExplanation(int code, const QString &port)
{
    // The remote port reports socket failures with these numbers; a local port never
    // meets the network ones. A name is a remote port's as the router reads it.
    const bool remote = devices::isRemotePortName(port);
    // A local port's numbers are its system's own for the device, GetLastError()'s on
    // Windows, where 110 is ERROR_OPEN_FAILED and MinGW's EHOSTUNREACH alike; what the
    // device found out about them comes with the error itself.
    if (!remote)
        return {};
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("The connection was refused: nothing serves that port at that "
                              "address, or a firewall turned the connection away.");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("There is no route to that host: check the address and the "
                              "network connection.");
    case ECONNRESET:
        return QStringLiteral("The other end closed the connection.");
    case ETIMEDOUT:
        if (remote)
            return QStringLiteral("The connection timed out: the host did not answer.");
        break;
    case ENOENT:
        if (remote)
            return QStringLiteral("The host name was not found.");
        break;
    default:
        break;
    }
    return {};
}

} // namespace unitlink
