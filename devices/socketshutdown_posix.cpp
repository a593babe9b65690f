/*
 * Half-closes a socket through POSIX shutdown(), answering ENOTCONN for a negative descriptor
 * without calling it.
 */
#include "devices/socketshutdown.h"

#include <cerrno>
#include <sys/socket.h>

namespace devices {

int shutDownSending(qintptr descriptor)
{
    if (descriptor < 0)
        return ENOTCONN;
    return ::shutdown(int(descriptor), SHUT_WR) == 0 ? 0 : errno;
}

} // namespace devices
