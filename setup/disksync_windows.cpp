#include "setup/disksync.h"

namespace setup {

bool syncFolderOf(const QString &)
{
    // NTFS keeps a new file's name in its journal; there is no folder to sync.
    return true;
}

} // namespace setup
