#include "cli/interrupt.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// The self-pipe: the handler may do nothing but write to it, the signal's number.
int g_pipe[2] = { -1, -1 };

// A terminal closed (SIGHUP) and a service manager or kill stopping the program
// (SIGTERM) must leave the port closed and unlocked just as Ctrl+C does.
constexpr std::array<int, 3> WatchedSignals { SIGINT, SIGTERM, SIGHUP };

extern "C" void onInterrupt(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

struct InterruptWatch::Platform {
    std::array<struct sigaction, WatchedSignals.size()> previous {};
    std::unique_ptr<QSocketNotifier> notifier;
};

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return; // Ctrl+C keeps its default: the program ends at once
    }
    m_platform->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_platform->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t got = 0;
        int first = 0;
        while ((got = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
            if (!first)
                first = bytes[0];
        }
        if (first)
            interruptedBy(first);
    });

    struct sigaction action { };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The first signal of each kind is this watch's; the next one has the default effect.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (std::size_t i = 0; i < WatchedSignals.size(); ++i)
        ::sigaction(WatchedSignals[i], &action, &m_platform->previous[i]);
}

InterruptWatch::~InterruptWatch()
{
    if (g_pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < WatchedSignals.size(); ++i)
        ::sigaction(WatchedSignals[i], &m_platform->previous[i], nullptr);
    m_platform->notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace cli
