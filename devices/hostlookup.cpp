#include "devices/hostlookup.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace devices {

struct HostLookup::State {
    std::atomic<bool> finished { false };
    std::mutex mutex;
    std::vector<sockaddr_storage> found;
};

HostLookup::HostLookup(const QString &host)
    : m_state(std::make_shared<State>())
{
    // The thread owns a share of the state, so it may finish after its lookup was
    // given up on and the device is gone.
    std::thread([state = m_state, name = host.toUtf8()] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        std::vector<sockaddr_storage> found;
        if (getaddrinfo(name.constData(), nullptr, &hints, &list) == 0) {
            for (const addrinfo *a = list; a; a = a->ai_next) {
                if (a->ai_addrlen > sizeof(sockaddr_storage))
                    continue;
                sockaddr_storage address {};
                std::memcpy(&address, a->ai_addr, a->ai_addrlen);
                found.push_back(address);
            }
            freeaddrinfo(list);
        }
        std::lock_guard lock(state->mutex);
        state->found = std::move(found);
        state->finished = true;
    }).detach();
}

bool HostLookup::finished() const
{
    return m_state->finished;
}

QList<QHostAddress> HostLookup::addresses() const
{
    std::lock_guard lock(m_state->mutex);
    QList<QHostAddress> addresses;
    for (const sockaddr_storage &address : m_state->found) {
        const QHostAddress a(reinterpret_cast<const sockaddr *>(&address));
        if (!a.isNull() && !addresses.contains(a))
            addresses.append(a);
    }
    return addresses;
}

} // namespace devices
