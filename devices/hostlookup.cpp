#include "devices/hostlookup.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace devices {

struct HostLookup::State {
    std::atomic<bool> finished { false };
    std::mutex mutex;
    QList<QHostAddress> found;
};

HostLookup::HostLookup(const QString &host)
    : m_state(std::make_shared<State>())
{
    // The thread owns a share of the state, so it may finish after its lookup was
    // given up on and the device is gone.
    std::thread([state = m_state, host] {
        QList<QHostAddress> found;
        for (const QHostAddress &address : resolve(host)) {
            if (!address.isNull() && !found.contains(address))
                found.append(address);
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
    return m_state->found;
}

} // namespace devices
