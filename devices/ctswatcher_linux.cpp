#include "devices/ctswatcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>

namespace devices {

namespace {

// TIOCMIWAIT sleeps in the driver and no closing of the descriptor ends it (the ioctl
// holds the file): a signal does. Its handler does nothing; it only makes the ioctl
// return with EINTR.
int wakeSignal()
{
    return SIGRTMIN + 4;
}

extern "C" void onWake(int)
{
}

// Installs the handler once; false where another part of the program owns the signal.
bool wakeSignalReady()
{
    static const bool ready = [] {
        struct sigaction current { };
        if (::sigaction(wakeSignal(), nullptr, &current) != 0)
            return false;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
            return false;
        struct sigaction action { };
        action.sa_handler = onWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the ioctl must come back
        return ::sigaction(wakeSignal(), &action, nullptr) == 0;
    }();
    return ready;
}

// A driver that answers at once again and again, without any change of CTS, has no
// real wait behind its TIOCMIWAIT; after this many in a row it is polled instead.
constexpr int MostEmptyAnswers = 50;

bool ctsOf(int fd, bool &cts)
{
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    cts = (lines & TIOCM_CTS) != 0;
    return true;
}

} // namespace

struct CtsWatcher::Thread {
    std::atomic<bool> stop { false };
    std::atomic<bool> done { false };
    std::thread thread;
};

CtsWatcher::CtsWatcher(int fd, std::function<void()> changed)
{
    if (fd < 0 || !wakeSignalReady())
        return;
    m_thread = std::make_unique<Thread>();
    m_watching = true;
    Thread *self = m_thread.get();
    self->thread = std::thread([this, self, fd, changed = std::move(changed)] {
        // Only the wake signal reaches this thread: Ctrl+C and the rest stay with the
        // program's own threads.
        sigset_t only;
        sigfillset(&only);
        sigdelset(&only, wakeSignal());
        pthread_sigmask(SIG_SETMASK, &only, nullptr);

        int emptyAnswers = 0;
        bool cts = false;
        bool known = ctsOf(fd, cts);
        while (!self->stop.load()) {
            if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS) != 0) {
                if (errno == EINTR)
                    continue;
                break; // no such request for this driver, or the line is gone
            }
            bool now = false;
            const bool read = ctsOf(fd, now);
            if (read && known && now == cts) {
                // A change that went back before it was read still counts, unless the
                // driver does nothing but answer at once.
                if (++emptyAnswers >= MostEmptyAnswers)
                    break;
            } else {
                emptyAnswers = 0;
            }
            known = read;
            cts = now;
            changed();
        }
        if (!self->stop.load()) {
            m_watching = false;
            changed();
        }
        self->done = true;
    });
}

CtsWatcher::~CtsWatcher()
{
    if (!m_thread)
        return;
    m_thread->stop = true;
    // A signal that comes just before the thread enters the ioctl is lost; it is sent
    // again until the thread has gone.
    while (!m_thread->done.load()) {
        pthread_kill(m_thread->thread.native_handle(), wakeSignal());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    m_thread->thread.join();
}

} // namespace devices
