#include "setup/unitkinds.h"

#include <QStringList>

#include <array>

namespace setup {

namespace {

constexpr std::array<UnitKind, 3> Kinds { {
    { 1, "COMLI", "comli", "COMLI unit", "ComliM", "COMLI unit", "simulatedComli",
        "Kestrova SETUP of COMLI RS232 modules ver 2.0", "Toggle power (OFF - ON) to COMLI unit",
        false, "UNIT is NOT COMLI", 2 },
    { 2, "MODBUS", "modbus", "MODBUS unit", "ModbusM", "MODBUS unit", "simulatedModbus",
        "Kestrova SETUP of MODBUS RS232 modules ver 2.0", "Toggle power (OFF - ON) to MODBUS unit",
        true, "UNIT is NOT MODBUS", 1 },
    // The module type menu calls it "HF RS232" with no "unit", unlike the other two.
    { 3, "HF RS232", "hf", "HF RS232", "HFRS232", "HF RS232 unit", "simulatedHfRs232",
        "Kestrova SETUP of HF RS232 modules ver 2.0", "Toggle power (OFF - ON) to HF RS232 unit",
        false, "UNIT is NOT HF RS232", 3 },
} };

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
    const QString last = words.takeLast();
    return words.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

} // namespace setup
