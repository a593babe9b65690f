#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace devices {

// Hears of CTS changes on an open terminal as they happen, where the driver can say:
// a thread of its own blocks in TIOCMIWAIT and calls `changed` (on that thread) after
// every change. Drivers without it (pseudo-terminals, some USB adapters) end the
// watch at once, and the caller keeps polling the line.
class CtsWatcher {
public:
    CtsWatcher(int fd, std::function<void()> changed);
    // Stops the thread before it returns: the descriptor may be closed right after.
    ~CtsWatcher();
    CtsWatcher(const CtsWatcher &) = delete;
    CtsWatcher &operator=(const CtsWatcher &) = delete;

    // Whether changes still arrive: false once the driver refused the watch or the line
    // failed. `changed` is called once more when that happens, so that a wait that
    // counted on events learns of it at once.
    bool watching() const { return m_watching.load(); }

private:
    struct Thread;

    std::atomic<bool> m_watching { false };
    std::unique_ptr<Thread> m_thread;
};

} // namespace devices
