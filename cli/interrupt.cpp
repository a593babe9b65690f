#include "interrupt.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

#ifdef Q_OS_WIN

namespace {

std::atomic<InterruptWatch *> g_watch { nullptr };
std::atomic<int> g_presses { 0 };

// Runs on a thread of its own, which the system starts for the console event.
BOOL WINAPI consoleHandler(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterruptWatch *watch = g_watch.load();
    // FALSE hands the event on to the default handler, which ends the program.
    if (!watch || g_presses.fetch_add(1) > 0)
        return FALSE;
    QMetaObject::invokeMethod(watch, &InterruptWatch::interrupted, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

struct InterruptWatch::Platform { };

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
{
    g_presses = 0;
    g_watch = this;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    g_watch = nullptr;
}

#else

namespace {

// The self-pipe: the handler may do nothing but write to it.
int g_pipe[2] = { -1, -1 };

extern "C" void onInterrupt(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

struct InterruptWatch::Platform {
    struct sigaction previous { };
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
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) { }
        emit interrupted();
    });

    struct sigaction action { };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The first Ctrl+C is this watch's; the next one has the default effect.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, &m_platform->previous);
}

InterruptWatch::~InterruptWatch()
{
    if (g_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &m_platform->previous, nullptr);
    m_platform->notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

#endif

} // namespace cli
