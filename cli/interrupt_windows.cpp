#include "cli/interrupt.h"

#include <QMetaObject>

#include <csignal>
#include <windows.h>

namespace cli {

namespace {

// The console's handler runs on a thread that the system starts for each event, while
// the watch may be going on the program's own thread: the lock keeps the watch alive
// for as long as the handler uses it.
SRWLOCK g_lock = SRWLOCK_INIT;
InterruptWatch *g_watch = nullptr;
int g_events = 0;

// The system ends the process once the handler of a closing console returns, and at
// the latest after about five seconds. The handler waits this long so that the
// program's own thread can close the port and say how the exchange ended; the
// program's end, which comes first, ends the handler too.
constexpr DWORD ClosingGraceMs = 4500;

constexpr wchar_t SessionWindowClass[] = L"KestrovaSetupSessionEnd";

bool endsTheProgram(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return true;
    case CTRL_LOGOFF_EVENT: {
        // A service (session 0) hears of every user's logoff, not its own.
        DWORD session = 0;
        return !ProcessIdToSessionId(GetCurrentProcessId(), &session) || session != 0;
    }
    default:
        return false;
    }
}

// Posts the event to the watch; false when there is no watch, or the event is the
// second Ctrl+C, which is to end the program at once.
bool postToWatch(int signal, bool ending)
{
    AcquireSRWLockExclusive(&g_lock);
    InterruptWatch *watch = g_watch;
    const bool first = watch && g_events++ == 0;
    if (first)
        QMetaObject::invokeMethod(watch, "interruptedBy", Qt::QueuedConnection, Q_ARG(int, signal));
    ReleaseSRWLockExclusive(&g_lock);
    return watch && (first || ending);
}

BOOL WINAPI consoleHandler(DWORD event)
{
    const bool ending = endsTheProgram(event);
    if (!ending && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // FALSE hands the event on to the default handler, which ends the program.
    if (!postToWatch(ending ? SIGTERM : SIGINT, ending))
        return FALSE;
    if (ending)
        Sleep(ClosingGraceMs);
    return TRUE;
}

// A program that has loaded user32, as Qt's core does, is told of a logoff or a
// shutdown by messages to its top-level windows, not by the console's handler. The
// session may end as soon as WM_ENDSESSION has been answered, so the watch is told at
// once, on the program's own thread: its handler closes the port before this returns.
LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (wParam) {
            AcquireSRWLockExclusive(&g_lock);
            InterruptWatch *watch = g_events++ == 0 ? g_watch : nullptr;
            ReleaseSRWLockExclusive(&g_lock);
            // On the watch's own thread, which alone destroys it.
            if (watch)
                QMetaObject::invokeMethod(
                    watch, "interruptedBy", Qt::DirectConnection, Q_ARG(int, SIGTERM));
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeSessionWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = sessionWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = SessionWindowClass;
    // A second watch finds the class registered already.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    // Top-level and never shown: message-only windows hear no session messages.
    return CreateWindowExW(
        0, SessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

} // namespace

struct InterruptWatch::Platform {
    HWND sessionWindow = nullptr;
};

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{
    AcquireSRWLockExclusive(&g_lock);
    g_events = 0;
    g_watch = this;
    ReleaseSRWLockExclusive(&g_lock);
    SetConsoleCtrlHandler(consoleHandler, TRUE);
    m_platform->sessionWindow = makeSessionWindow();
}

InterruptWatch::~InterruptWatch()
{
    if (m_platform->sessionWindow)
        DestroyWindow(m_platform->sessionWindow);
    // Once the lock is had, no handler holds the watch any more, and none will find it.
    AcquireSRWLockExclusive(&g_lock);
    g_watch = nullptr;
    ReleaseSRWLockExclusive(&g_lock);
    SetConsoleCtrlHandler(consoleHandler, FALSE);
}

} // namespace cli
