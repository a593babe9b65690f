#pragma once

#include <chrono>

namespace devices {

// Where the link's waits take their time from, and how a turn of a wait lets time
// pass. The program always runs on the system's clock; a test or a fuzzer brings a
// clock of its own, so that a whole exchange with its one-second and half-second
// pauses runs in no time and repeatably.
class LinkClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~LinkClock() = default;

    virtual time_point now() const = 0;
    // One turn of a wait: handles every event that is waiting; when none is, lets at
    // most maxSleep pass, or less when an event arrives first. Zero never sleeps.
    virtual void pump(std::chrono::milliseconds maxSleep) = 0;
};

// The steady clock, with the window thread's message pump.
LinkClock &systemClock();

} // namespace devices
