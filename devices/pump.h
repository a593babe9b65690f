#pragma once

#include <chrono>

namespace devices {

// How long a pump that finds nothing waiting may sleep. CTS changes raise no event and
// are only seen when a loop polls the line, so this bounds how late a CTS wait notices
// the operator's power switch; received bytes and every other event wake it at once.
inline constexpr std::chrono::milliseconds PollTick { 10 };
// The same for a wait whose port posts an event at every CTS change: the line is read
// again at least this often all the same, for a change the driver's wait missed (one
// that came between two of its waits).
inline constexpr std::chrono::milliseconds EventTick { 100 };

// Runs the calling thread's message pump once: every event that is waiting is handled,
// receive events included. When nothing is waiting it sleeps until an event arrives or
// maxSleep has passed, so that wait loops built on it do not burn a core. With a
// maxSleep of zero it never sleeps.
void pumpMessages(std::chrono::milliseconds maxSleep = PollTick);

} // namespace devices
