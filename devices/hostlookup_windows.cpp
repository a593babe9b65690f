#include "devices/hostlookup.h"

#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace devices {

namespace {

// Winsock must be started before a process's first look-up, and Qt starts it only with
// its first socket, which comes after the name is known. Started once for the program
// and left running until it ends (a cleanup here would pull it from under Qt's sockets).
bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data {};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
            // Started, but not the version asked for: it is given back.
            WSACleanup();
            return false;
        }
        return true;
    }();
    return started;
}

} // namespace

QList<QHostAddress> HostLookup::resolve(const QString &host)
{
    QList<QHostAddress> found;
    if (!winsockStarted())
        return found;
    ADDRINFOW hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *list = nullptr;
    // The wide-character call: the ANSI one would pass the name through the system's
    // code page, which cannot hold most names outside ASCII.
    const std::wstring name = host.toStdWString();
    if (GetAddrInfoW(name.c_str(), nullptr, &hints, &list) != 0)
        return found;
    for (const ADDRINFOW *a = list; a; a = a->ai_next) {
        if (a->ai_addr && (a->ai_family == AF_INET || a->ai_family == AF_INET6))
            found.append(QHostAddress(a->ai_addr));
    }
    FreeAddrInfoW(list);
    return found;
}

} // namespace devices
