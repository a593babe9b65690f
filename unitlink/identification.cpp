#include "identification.h"

#include "setupblock.h"

#include <array>

namespace unitlink {

namespace {

constexpr QByteArrayView VersionMarker = "ver";

// The banner's "ver" is followed by one separator before the version itself.
constexpr qsizetype VersionSkip = VersionMarker.size() + 1;
// A banner without the marker is still read, from its fourth byte on, rather than
// refused: the exchange goes on with whatever version that gives.
constexpr qsizetype UnmarkedVersionStart = 3;
constexpr qsizetype VersionLength = 3;

struct KindCheck {
    qint32 moduleType;
    const char *message;
    // Tested in this order on a mismatch, so the second word found wins.
    std::array<qint32, 2> others;
};

constexpr std::array<KindCheck, 3> KindChecks { {
    { 1, "UNIT is NOT COMLI", { 2, 3 } },
    { 2, "UNIT is NOT MODBUS", { 1, 3 } },
    { 3, "UNIT is NOT HF RS232", { 2, 1 } },
} };

} // namespace

QByteArray kindWord(qint32 moduleType)
{
    switch (moduleType) {
    case 1:
        return QByteArrayLiteral("COMLI");
    case 2:
        return QByteArrayLiteral("MODBUS");
    case 3:
        return QByteArrayLiteral("HF RS232");
    default:
        return {};
    }
}

Identification identifyUnit(const QByteArray &banner, qint32 moduleType, qint32 blockLength)
{
    Identification result;
    result.moduleType = moduleType;
    result.blockLength = blockLength;

    const qsizetype marker = banner.indexOf(VersionMarker);
    const qsizetype versionStart = marker < 0 ? UnmarkedVersionStart : marker + VersionSkip;
    if (versionStart < banner.size())
        result.firmwareVersion = banner.mid(versionStart, VersionLength);

    const QByteArray &version = result.firmwareVersion;
    if (version == "1.0")
        result.blockLength = 7;
    else if (setup::hasCharDelay(version))
        result.blockLength = 8;

    for (const KindCheck &check : KindChecks) {
        if (check.moduleType != moduleType || banner.contains(kindWord(moduleType)))
            continue;
        result.typeMismatch = true;
        result.message = QString::fromLatin1(check.message);
        for (const qint32 other : check.others) {
            if (banner.contains(kindWord(other)))
                result.moduleType = other;
        }
    }
    return result;
}

} // namespace unitlink
