#pragma once

#include "devices/linkclock.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <map>

// A clock on which the link's waits pass no real time. A turn that may sleep moves the
// clock on to the next scheduled action or by the sleep it asked for, whichever comes
// first; a turn that may not sleep leaves the clock where it is. Actions play the other
// end of the line at the moments they are scheduled for.
class ManualClock final : public devices::LinkClock {
public:
    time_point now() const override { return m_now; }

    void pump(std::chrono::milliseconds maxSleep) override
    {
        ++turns;
        QCoreApplication::processEvents();
        if (maxSleep <= std::chrono::milliseconds::zero()) {
            if (++wakefulTurnsInARow == spinLimit && onSpin)
                onSpin();
            return;
        }
        wakefulTurnsInARow = 0;
        const time_point until = m_now + maxSleep;
        if (!m_schedule.empty() && m_schedule.begin()->first <= until) {
            const auto next = m_schedule.begin();
            m_now = std::max(m_now, next->first);
            const Action action = std::move(next->second);
            m_schedule.erase(next);
            action();
            // What the action made arrive is handled within the same turn, as a real
            // pump woken by it would.
            QCoreApplication::processEvents();
        } else {
            m_now = until;
        }
    }

    // Runs `action` once the clock reaches start + at.
    void at(std::chrono::nanoseconds at, Action action)
    {
        // Actions for one moment run in the order they were scheduled.
        m_schedule.emplace(start() + at, std::move(action));
    }
    // Runs `action` `after` from now.
    void after(std::chrono::nanoseconds after, Action action) override
    {
        at(m_now - start() + after, std::move(action));
    }
    std::chrono::nanoseconds elapsed() const { return m_now - start(); }

    int turns = 0;
    // Turns that did not sleep since the last one that did: a wait that spins keeps
    // adding to it, and time stands still meanwhile. At spinLimit onSpin runs, so that
    // a test can end the wait and fail instead of hanging.
    int spinLimit = 1'000'000;
    int wakefulTurnsInARow = 0;
    std::function<void()> onSpin;

private:
    static time_point start() { return time_point {} + std::chrono::hours(1); }

    time_point m_now = start();
    std::multimap<time_point, Action> m_schedule;
};
