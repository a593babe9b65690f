// Any banner bytes, under any module type the caller may hold and any preset block
// length: what identification reports against a second, plainer reading of the rule.
#include "unitlink/identification.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool holds(std::string_view banner, std::string_view word)
{
    return banner.find(word) != std::string_view::npos;
}

std::string_view wordOf(int moduleType)
{
    switch (moduleType) {
    case 1:
        return "COMLI";
    case 2:
        return "MODBUS";
    case 3:
        return "HF RS232";
    default:
        return {};
    }
}

std::string_view versionIn(std::string_view banner)
{
    const std::size_t marker = banner.find("ver");
    const std::size_t start = marker == std::string_view::npos ? 3 : marker + 4;
    return start < banner.size() ? banner.substr(start, 3) : std::string_view();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Mostly the three module types, now and then one that names no kind.
    const int moduleType = int(data[0] % 6) - 1; // -1 to 4
    const int preset = static_cast<std::int8_t>(data[1]);
    const std::string_view banner(reinterpret_cast<const char *>(data + 2), size - 2);
    const QByteArray bytes(banner.data(), static_cast<qsizetype>(banner.size()));

    const unitlink::Identification id = unitlink::identifyUnit(bytes, moduleType, preset);

    const std::string_view version = versionIn(banner);
    check(id.firmwareVersion.size() <= 3);
    check(std::string_view(id.firmwareVersion.constData(), std::size_t(id.firmwareVersion.size()))
        == version);

    constexpr std::array<std::string_view, 4> CharDelayVersions { "1.1", "2.0", "2.1", "2.2" };
    const bool hasCharDelay = std::find(CharDelayVersions.begin(), CharDelayVersions.end(), version)
        != CharDelayVersions.end();
    check(id.blockLength == (version == "1.0" ? 7 : hasCharDelay ? 8 : preset));

    const bool known = moduleType >= 1 && moduleType <= 3;
    check(unitlink::kindWord(moduleType)
        == QByteArray(
            wordOf(moduleType).data(), static_cast<qsizetype>(wordOf(moduleType).size())));
    const bool mismatch = known && !holds(banner, wordOf(moduleType));
    check(id.typeMismatch == mismatch);
    check(id.message
        == (mismatch ? QStringLiteral("UNIT is NOT ") + QLatin1StringView(wordOf(moduleType))
                     : QString()));

    // On a mismatch the other kinds are tried in a fixed order and the last one named
    // wins; without one the operator's choice stands.
    int expected = moduleType;
    if (mismatch) {
        constexpr std::array<std::array<int, 2>, 3> Others { { { 2, 3 }, { 1, 3 }, { 2, 1 } } };
        for (const int other : Others[std::size_t(moduleType - 1)]) {
            if (holds(banner, wordOf(other)))
                expected = other;
        }
    }
    check(id.moduleType == expected);
    if (known)
        check(id.moduleType >= 1 && id.moduleType <= 3);
    return 0;
}
