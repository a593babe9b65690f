#pragma once

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace setup {

// The 128-byte setup block that units and setup files hold.
using SetupBlock = std::array<std::uint8_t, 128>;

// Units with firmware "1.1", "2.0", "2.1" or "2.2" have the character-delay setting
// and exchange 8 setup bytes. The whole text counts, case and all.
inline bool hasCharDelay(QByteArrayView firmwareVersion)
{
    return firmwareVersion == "1.1" || firmwareVersion == "2.0" || firmwareVersion == "2.1"
        || firmwareVersion == "2.2";
}

} // namespace setup
