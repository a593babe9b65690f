#include "devices/socketshutdown.h"

#include <cerrno>
#include <winsock2.h>

namespace devices {

int shutDownSending(qintptr descriptor)
{
    // Qt hands out the SOCKET as a qintptr; INVALID_SOCKET is -1 there too.
    if (descriptor < 0)
        return ENOTCONN;
    if (::shutdown(SOCKET(descriptor), SD_SEND) == 0)
        return 0;
    // Winsock's numbers are not errno's; the caller only words the failure.
    switch (WSAGetLastError()) {
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return ECONNRESET;
    default:
        return EIO;
    }
}

} // namespace devices
