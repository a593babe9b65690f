#include "unitregister/diskfiles.h"

#include <QDir>

#include <windows.h>

namespace unitregister {

bool syncFolderOf(const QString &)
{
    // NTFS keeps a new file's name in its journal; there is no folder to sync.
    return true;
}

bool placeWithoutReplacing(const QString &from, const QString &to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
               reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
               MOVEFILE_WRITE_THROUGH)
        != 0;
}

} // namespace unitregister
