#include "cli/terminal.h"

#include <QByteArray>

namespace cli {

bool standardErrorIsTerminal()
{
    // The Windows console draws cursor controls only once asked to; the fleet's plain
    // lines serve it as they are.
    return false;
}

int standardErrorColumns()
{
    // Only a terminal that draws lines in place needs them fitted; see above.
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 0;
}

} // namespace cli
