#include "devices/keepawake.h"

#include <atomic>

namespace devices {

namespace {

std::atomic<KeepAwake::Hold> g_hold { systemKeepAwake };
thread_local int t_depth = 0;

} // namespace

KeepAwake::KeepAwake()
{
    if (t_depth++ == 0)
        g_hold.load()(true);
}

KeepAwake::~KeepAwake()
{
    if (--t_depth == 0)
        g_hold.load()(false);
}

KeepAwake::Hold KeepAwake::useHold(Hold hold)
{
    return g_hold.exchange(hold ? hold : systemKeepAwake);
}

} // namespace devices
