/*
 * Keeps one constant table of unit kinds and answers lookups on it by module type number and by
 * keyword. The lookups walk the rows in order and return pointers into the table, which lives as
 * long as the program, so callers may keep them and must not free them. The keyword text for
 * messages is built from the same rows, so a row added to the table reaches the lookups and that
 * text together.
 */
#include "setup/unitkinds.h"

#include "setup/wordlist.h"

#include <QStringList>

namespace setup {

namespace {

// Row order is the order unitKinds() and unitKindKeywords() give. Keep moduleType and keyword
// unique, since a lookup stops at its first match. mismatchRank follows neither the row order nor
// the type number: MODBUS has 1, COMLI 2, HF RS232 3.
constexpr UnitKind Kinds[] {
    {
        .moduleType = 1,
        .bannerWord = "COMLI",
        .keyword = "comli",
        .menuCaption = "COMLI unit",
        .menuObjectName = "ComliM",
        .simulatedCaption = "COMLI unit",
        .simulatedObjectName = "simulatedComli",
        .windowTitle = "Kestrova SETUP of COMLI RS232 modules ver 2.0",
        .powerPrompt = "Toggle power (OFF - ON) to COMLI unit",
        .hasHandshake = false,
        .mismatchMessage = "UNIT is NOT COMLI",
        .mismatchRank = 2,
    },
    {
        .moduleType = 2,
        .bannerWord = "MODBUS",
        .keyword = "modbus",
        .menuCaption = "MODBUS unit",
        .menuObjectName = "ModbusM",
        .simulatedCaption = "MODBUS unit",
        .simulatedObjectName = "simulatedModbus",
        .windowTitle = "Kestrova SETUP of MODBUS RS232 modules ver 2.0",
        .powerPrompt = "Toggle power (OFF - ON) to MODBUS unit",
        .hasHandshake = true,
        .mismatchMessage = "UNIT is NOT MODBUS",
        .mismatchRank = 1,
    },
    {
        .moduleType = 3,
        .bannerWord = "HF RS232",
        .keyword = "hf",
        // The module type menu calls it "HF RS232" with no "unit", unlike the other two.
        .menuCaption = "HF RS232",
        .menuObjectName = "HFRS232",
        .simulatedCaption = "HF RS232 unit",
        .simulatedObjectName = "simulatedHfRs232",
        .windowTitle = "Kestrova SETUP of HF RS232 modules ver 2.0",
        .powerPrompt = "Toggle power (OFF - ON) to HF RS232 unit",
        .hasHandshake = false,
        .mismatchMessage = "UNIT is NOT HF RS232",
        .mismatchRank = 3,
    },
};

} // namespace

std::span<const UnitKind> unitKinds()
{
    return Kinds;
}

const UnitKind *unitKindOf(qint32 moduleType)
{
    for (const UnitKind &kind : Kinds)
        if (kind.moduleType == moduleType)
            return &kind;
    return nullptr;
}

const UnitKind *unitKindNamed(QStringView keyword)
{
    // The whole keyword must match: "HF" finds type 3, while "h" or an empty keyword finds
    // nothing.
    for (const UnitKind &kind : Kinds)
        if (keyword.compare(QLatin1String(kind.keyword), Qt::CaseInsensitive) == 0)
            return &kind;
    return nullptr;
}

QString unitKindKeywords()
{
    QStringList words;
    for (const UnitKind &kind : Kinds)
        words << QLatin1String(kind.keyword);
    return listed(words, QLatin1String(" or "));
}

} // namespace setup
