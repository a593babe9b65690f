#include "devices/linkclock.h"

#include "devices/pump.h"

namespace devices {

namespace {

class SystemClock final : public LinkClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void pump(std::chrono::milliseconds maxSleep) override { pumpMessages(maxSleep); }
};

} // namespace

LinkClock &systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace devices
