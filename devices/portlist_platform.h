#pragma once

#include "devices/portlist.h"

// What the port list does differently on each platform; portlist_posix.cpp and
// portlist_windows.cpp each give one answer.

namespace devices::platform {

// Ports never listed: those COM1 to COM4 already name, and the 8250's phantom UARTs.
bool excluded(const SystemPort &port);
// Whether the description is the driver's friendly name, which the caption shows already.
bool captionIsDescription();
// Whether the tool tip ends with the port's place in the file system.
bool tipShowsLocation();
// Whether the menu is ordered by the names ports are opened by before their captions.
bool sortsByDeviceName();
// The device name and caption of a port that no stable link names.
void nameWithoutLink(const SystemPort &port, PortEntry &entry);

} // namespace devices::platform
