#include "devices/hostlookup.h"

#include <netdb.h>
#include <sys/socket.h>

namespace devices {

QList<QHostAddress> HostLookup::resolve(const QString &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    QList<QHostAddress> found;
    // getaddrinfo takes the name as the C library's locale has it; Qt's programs run
    // with UTF-8, and IDNA is the resolver's business.
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return found;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_addr && (a->ai_family == AF_INET || a->ai_family == AF_INET6))
            found.append(QHostAddress(a->ai_addr));
    }
    freeaddrinfo(list);
    return found;
}

} // namespace devices
