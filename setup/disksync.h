#pragma once

#include <QString>

namespace setup {

// Makes a file just given its name survive a power cut by that name: the folder that
// holds the name is synced too. False when the folder could not be synced.
bool syncFolderOf(const QString &path);

} // namespace setup
