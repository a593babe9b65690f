#include "devices/keepawake.h"

#include <windows.h>

namespace devices {

// ES_CONTINUOUS keeps the state until the thread sets another; ES_CONTINUOUS alone then
// clears it. The display may still turn itself off: nobody watches a fleet's screen.
void systemKeepAwake(bool on)
{
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

} // namespace devices
