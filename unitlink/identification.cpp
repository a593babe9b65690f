#include "unitlink/identification.h"

#include "setup/setupblock.h"
#include "setup/unitkinds.h"

#include <algorithm>
#include <vector>

namespace unitlink {

namespace {

constexpr QByteArrayView VersionMarker = "ver";

// The banner's "ver" is followed by one separator before the version itself.
constexpr qsizetype VersionSkip = VersionMarker.size() + 1;
// A banner without the marker is still read, from its fourth byte on, rather than
// refused: the exchange goes on with whatever version that gives.
constexpr qsizetype UnmarkedVersionStart = 3;
constexpr qsizetype VersionLength = 3;

} // namespace

QByteArray kindWord(qint32 moduleType)
{
    const setup::UnitKind *kind = setup::unitKindOf(moduleType);
    return kind ? QByteArray(kind->bannerWord) : QByteArray();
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
        result.blockLength = setup::BlockLengthWithoutDelay;
    else if (setup::hasCharDelay(version))
        result.blockLength = setup::BlockLengthWithDelay;

    const setup::UnitKind *chosen = setup::unitKindOf(moduleType);
    if (!chosen || banner.contains(chosen->bannerWord))
        return result;
    result.typeMismatch = true;
    result.message = QString::fromLatin1(chosen->mismatchMessage);
    std::vector<const setup::UnitKind *> others;
    for (const setup::UnitKind &kind : setup::unitKinds())
        if (&kind != chosen)
            others.push_back(&kind);
    std::ranges::sort(others, {}, &setup::UnitKind::mismatchRank);
    for (const setup::UnitKind *other : others) {
        if (banner.contains(other->bannerWord))
            result.moduleType = other->moduleType;
    }
    return result;
}

} // namespace unitlink
