#include "devices/linkclock.h"

#include "devices/pump.h"

#include <QTimer>

namespace devices {

namespace {

class SystemClock final : public LinkClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void pump(std::chrono::milliseconds maxSleep) override { pumpMessages(maxSleep); }
    void after(std::chrono::nanoseconds delay, Action action) override
    {
        // QTimer counts whole milliseconds: rounded up, an action never comes early. A
        // precise timer keeps a 1.04 ms byte from drifting into a coarse timer's 5%
        // slack.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(delay, std::chrono::nanoseconds::zero()));
        QTimer::singleShot(ms, Qt::PreciseTimer, std::move(action));
    }
};

} // namespace

LinkClock &systemClock()
{
    static SystemClock clock;
    return clock;
}

struct ClockTimer::Pending {
    // Each start counts one up, so that an action of an earlier start does nothing.
    unsigned start = 0;
    bool active = false;
    LinkClock::Action action;
};

ClockTimer::ClockTimer(LinkClock &clock)
    : m_clock(clock)
    , m_pending(std::make_shared<Pending>())
{
}

ClockTimer::~ClockTimer() = default;

void ClockTimer::start(std::chrono::nanoseconds delay, LinkClock::Action action)
{
    Pending &pending = *m_pending;
    const unsigned start = ++pending.start;
    pending.active = true;
    pending.action = std::move(action);
    m_clock.after(delay, [weak = std::weak_ptr<Pending>(m_pending), start] {
        const std::shared_ptr<Pending> pending = weak.lock();
        if (!pending || pending->start != start || !pending->active)
            return;
        pending->active = false;
        // The action may start the timer again, which replaces the one held.
        const LinkClock::Action action = std::move(pending->action);
        action();
    });
}

void ClockTimer::stop()
{
    ++m_pending->start;
    m_pending->active = false;
    m_pending->action = nullptr;
}

bool ClockTimer::isActive() const
{
    return m_pending->active;
}

} // namespace devices
