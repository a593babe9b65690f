#include "cli/terminal.h"

#include <cstdlib>
#include <cstring>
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

} // namespace cli
