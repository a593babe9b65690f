#include "cli/interrupt.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace cli {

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
    QMetaObject::invokeMethod(watch, "interruptedBy", Qt::QueuedConnection, Q_ARG(int, SIGINT));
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

} // namespace cli
