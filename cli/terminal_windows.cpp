#include "cli/terminal.h"

#include <QByteArray>

#include <cstdlib>
#include <windows.h>

namespace cli {

namespace {

UINT g_previousOutputPage = 0;
HANDLE g_console = nullptr;
DWORD g_previousMode = 0;

// The console outlives the program (the shell it was started from goes on), so it gets
// its own code page and mode back.
void restoreOutputPage()
{
    if (g_previousOutputPage != 0)
        SetConsoleOutputCP(g_previousOutputPage);
}

void restoreMode()
{
    SetConsoleMode(g_console, g_previousMode);
}

// Standard error's console, or null for a file, a pipe or no console at all.
HANDLE errorConsole()
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return nullptr;
    return error;
}

} // namespace

bool standardErrorIsTerminal()
{
    const HANDLE console = errorConsole();
    DWORD mode = 0;
    if (!console || !GetConsoleMode(console, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Windows 10 consoles draw cursor controls once asked to; older ones refuse, and get
    // the fleet's plain lines.
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (!g_console) {
        g_console = console;
        g_previousMode = mode;
        std::atexit(restoreMode);
    }
    return true;
}

void useUtf8Console()
{
    // No console (output to a file or a pipe, or a program without one) leaves the page 0.
    const UINT previous = GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8)
        return;
    if (!SetConsoleOutputCP(CP_UTF8))
        return;
    g_previousOutputPage = previous;
    std::atexit(restoreOutputPage);
}

int standardErrorColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (const HANDLE console = errorConsole();
        console && GetConsoleScreenBufferInfo(console, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 0;
}

} // namespace cli
