#include "cli/terminal.h"

namespace cli {

bool standardErrorIsTerminal()
{
    // The Windows console draws cursor controls only once asked to; the fleet's plain
    // lines serve it as they are.
    return false;
}

} // namespace cli
