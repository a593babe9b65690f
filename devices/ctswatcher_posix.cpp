#include "devices/ctswatcher.h"

// Systems without TIOCMIWAIT: no events; the line is polled.

namespace devices {

struct CtsWatcher::Thread { };

CtsWatcher::CtsWatcher(int, std::function<void()>)
{
}

CtsWatcher::~CtsWatcher() = default;

} // namespace devices
