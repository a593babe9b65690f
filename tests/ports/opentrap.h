#pragma once

#include <QStringList>

// Replaces open() and its variants in the test executable: every character device
// opened through them is noted, and any path under /dev/ttyS is refused (EACCES)
// without reaching the system.
namespace opentrap {

void clear();
QStringList devicesOpened();
QStringList refused();

} // namespace opentrap
