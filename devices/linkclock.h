#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace devices {

// Where the link's waits take their time from, how a turn of a wait lets time pass, and
// when what the far end of a line does next happens. The program always runs on the
// system's clock; a test or a fuzzer brings a clock of its own, so that a whole exchange
// with its one-second and half-second pauses, and the unit answering it, runs in no time
// and repeatably.
class LinkClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using Action = std::function<void()>;

    virtual ~LinkClock() = default;

    virtual time_point now() const = 0;
    // One turn of a wait: handles every event that is waiting; when none is, lets at
    // most maxSleep pass, or less when an event arrives first. Zero never sleeps.
    virtual void pump(std::chrono::milliseconds maxSleep) = 0;
    // Runs `action` once, `delay` from now, on the calling thread, in a turn of its
    // pump. Actions cannot be taken back: ClockTimer below can.
    virtual void after(std::chrono::nanoseconds delay, Action action) = 0;
};

// The steady clock, with the calling thread's message pump and timers.
LinkClock &systemClock();

// A single-shot timer on a link clock, as QTimer is one on the system's: started again
// it forgets the earlier start, stopped or destroyed it never fires.
class ClockTimer {
public:
    explicit ClockTimer(LinkClock &clock);
    ~ClockTimer();
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    void start(std::chrono::nanoseconds delay, LinkClock::Action action);
    void stop();
    bool isActive() const;

private:
    struct Pending;

    LinkClock &m_clock;
    // Shared with what is scheduled on the clock, which outlives the timer there.
    std::shared_ptr<Pending> m_pending;
};

} // namespace devices
