#include "cli/terminal.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

bool standardErrorIsTerminal()
{
    // A dumb terminal moves no cursor: it gets the plain lines.
    const char *term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term && std::strcmp(term, "dumb") != 0;
}

void useUtf8Console()
{
}

int standardErrorColumns()
{
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 0;
}

} // namespace cli
