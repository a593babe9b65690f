#include "cli/terminal.h"

#include <QByteArray>

#include <cstdlib>
#include <windows.h>

namespace cli {

bool standardErrorIsTerminal()
{
    // The Windows console draws cursor controls only once asked to; the fleet's plain
    // lines serve it as they are.
    return false;
}

namespace {

UINT g_previousOutputPage = 0;

// The console outlives the program (the shell it was started from goes on), so it gets
// its own code page back.
void restoreConsole()
{
    if (g_previousOutputPage != 0)
        SetConsoleOutputCP(g_previousOutputPage);
}

} // namespace

void useUtf8Console()
{
    // No console (output to a file or a pipe, or a program without one) leaves the page 0.
    const UINT previous = GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8)
        return;
    if (!SetConsoleOutputCP(CP_UTF8))
        return;
    g_previousOutputPage = previous;
    std::atexit(restoreConsole);
}

int standardErrorColumns()
{
    // Only a terminal that draws lines in place needs them fitted; see above.
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 0;
}

} // namespace cli
