#pragma once

#include <cstdlib>
#include <cstring>

// CI runs every benchmark once in a quick mode to see that it still reaches its end; the
// figures of such a run mean nothing, so each benchmark then does one short round of
// each measurement.
inline bool benchQuick()
{
    const char *quick = std::getenv("KESTROVA_BENCH_QUICK");
    return quick && *quick && std::strcmp(quick, "0") != 0;
}

// The full count, or the least that still walks the measurement's whole path.
template <typename T> T fullOrQuick(T full, T quick)
{
    return benchQuick() ? quick : full;
}
