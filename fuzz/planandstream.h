#pragma once

// How the targets that feed a stream in pieces read their input: the first byte says
// how many plan bytes follow (0 to 7), which choose the cuts; the rest is the stream.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

struct PlanAndStream {
    QByteArray plan;
    QByteArray stream;
};

inline std::optional<PlanAndStream> planAndStream(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 1)
        return std::nullopt;
    const qsizetype planSize = bytes[0] % 8;
    if (size < std::size_t(1 + planSize))
        return std::nullopt;
    return PlanAndStream { QByteArray(reinterpret_cast<const char *>(bytes + 1), planSize),
        QByteArray(
            reinterpret_cast<const char *>(bytes + 1 + planSize), qsizetype(size - 1 - planSize)) };
}
