#include "devices/keepawake.h"

namespace devices {

// A desktop's idle sleep is its session's to inhibit (systemd-inhibit, the desktop's own
// settings); the program asks for nothing here.
void systemKeepAwake(bool)
{
}

} // namespace devices
