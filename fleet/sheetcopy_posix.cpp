#include "fleet/sheetcopy.h"

namespace fleet {

// A rename replaces a name whoever holds the file open: the holder keeps the old file.
bool isHeldAgainstReplacing(const QString &)
{
    return false;
}

} // namespace fleet
