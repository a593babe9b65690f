/*
 * Turns typed port names such as "simulated:3,kind=modbus" into a unit number with optional
 * settings, writes them back as text, and keeps the units they refer to. Parsing yields either a
 * SimulatedPort or an error message; unitFor() takes a parsed port, finds or makes the unit with
 * that number and applies the settings that were given. The set owns its units and hands out plain
 * references and pointers, so a caller must hold the set for as long as it uses one.
 */
#include "devices/simulatedport.h"

#include "setup/unitkinds.h"
#include "setup/wordlist.h"

#include <QStringList>

#include <algorithm>

namespace devices {

QString simulatedFirmwareWords()
{
    QStringList versions;
    for (const char *version : SimulatedFirmwareVersions)
        versions << QLatin1String(version);
    return setup::listed(versions, QLatin1String(" or "));
}

QString simulatedKindKeyword(SimulatedUnit::Kind kind)
{
    // The enum's values double as the table's module types, so the cast gives the lookup key; a
    // kind with no row yields an empty string.
    const setup::UnitKind *row = setup::unitKindOf(qint32(kind));
    return row ? QLatin1String(row->keyword) : QString();
}

std::optional<SimulatedUnit::Kind> simulatedKindFromKeyword(const QString &keyword)
{
    if (const setup::UnitKind *row = setup::unitKindNamed(keyword))
        return SimulatedUnit::Kind(row->moduleType);
    return std::nullopt;
}

QString SimulatedPort::name() const
{
    QString text = QLatin1String(SimulatedPortPrefix);
    if (number != 1 || kind || firmware)
        text += QLatin1Char(':') + QString::number(number);
    if (kind)
        text += QStringLiteral(",kind=") + simulatedKindKeyword(*kind);
    if (firmware)
        text += QStringLiteral(",firmware=") + QString::fromLatin1(*firmware);
    return text;
}

bool isSimulatedPortName(const QString &name)
{
    const QLatin1String prefix(SimulatedPortPrefix);
    if (!name.startsWith(prefix))
        return false;
    // The character after the prefix decides, so "simulated2" is not taken for a unit. The size
    // test comes first because the bare prefix has no such character to read.
    return name.size() == prefix.size() || name[prefix.size()] == QLatin1Char(':')
        || name[prefix.size()] == QLatin1Char(',');
}

SimulatedPortParse parseSimulatedPort(const QString &name)
{
    if (!isSimulatedPortName(name))
        return { std::nullopt,
            QStringLiteral("a simulated unit is named \"simulated\" or "
                           "\"simulated:N\"") };
    // sizeof counts the terminating zero, hence the minus one: "simulated:3,kind=modbus" loses
    // nine characters and splits into ":3" and "kind=modbus".
    QStringList parts = name.mid(qsizetype(sizeof SimulatedPortPrefix) - 1).split(QLatin1Char(','));
    SimulatedPort port;
    // The first part is empty or ":N".
    const QString head = parts.takeFirst();
    if (!head.isEmpty()) {
        const QString digits = head.mid(1);
        bool ok = false;
        const int number = digits.toInt(&ok);
        // Only plain digits: "+3", " 3" or "03" would be another spelling of the same unit
        // that a script could not match.
        const bool plain = !digits.isEmpty() && digits.size() <= 1
            && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit(); });
        // The one-character limit above works only while SimulatedUnitCount is below 10; "0" and
        // "9" pass it and are refused by the range.
        if (!ok || !plain || number < 1 || number > SimulatedUnitCount)
            return { std::nullopt,
                QStringLiteral("simulated units are numbered 1 to %1, not \"%2\"")
                    .arg(SimulatedUnitCount)
                    .arg(digits) };
        port.number = number;
    }
    for (const QString &part : std::as_const(parts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // left() with the -1 of a missing "=" returns the whole part, so a bare "kind" is still
        // recognised as the key, with an empty value.
        const QString key = part.left(equals);
        const QString value = equals < 0 ? QString() : part.mid(equals + 1);
        if (key == QLatin1String("kind")) {
            if (port.kind)
                return { std::nullopt, QStringLiteral("kind is given twice") };
            port.kind = simulatedKindFromKeyword(value);
            const QString kinds = setup::unitKindKeywords();
            if (!port.kind)
                return { std::nullopt, QStringLiteral("kind is %1, not \"%2\"").arg(kinds, value) };
        } else if (key == QLatin1String("firmware")) {
            if (port.firmware)
                return { std::nullopt, QStringLiteral("firmware is given twice") };
            for (const char *version : SimulatedFirmwareVersions) {
                if (value == QLatin1String(version))
                    port.firmware = QByteArray(version);
            }
            if (!port.firmware)
                return { std::nullopt,
                    QStringLiteral("firmware is %1, not \"%2\"")
                        .arg(simulatedFirmwareWords(), value) };
        } else {
            return {
                std::nullopt,
                QStringLiteral("a simulated unit takes kind= and firmware=, not \"%1\"").arg(part)
            };
        }
    }
    return { port, {} };
}

SimulatedUnits::SimulatedUnits()
    : SimulatedUnits(systemClock())
{
}

SimulatedUnits::SimulatedUnits(LinkClock &clock)
    : m_clock(clock)
{
}

SimulatedUnits::~SimulatedUnits() = default;

SimulatedUnit &SimulatedUnits::unit(int number)
{
    // Numbers out of range are clamped, not refused: 0 gives unit 1 and 12 gives unit 8.
    auto &slot = m_units.at(std::size_t(qBound(1, number, SimulatedUnitCount) - 1));
    if (!slot)
        slot = std::make_unique<SimulatedUnit>(m_clock);
    return *slot;
}

QList<SimulatedUnit *> SimulatedUnits::made() const
{
    QList<SimulatedUnit *> units;
    for (const auto &unit : m_units) {
        if (unit)
            units.append(unit.get());
    }
    return units;
}

std::shared_ptr<SimulatedUnits> SimulatedUnits::shared()
{
    // A weak pointer does not keep the set alive: once the last holder lets go, lock() yields null
    // and the next call makes a set of fresh units.
    static std::weak_ptr<SimulatedUnits> current;
    std::shared_ptr<SimulatedUnits> units = current.lock();
    if (!units) {
        units = std::make_shared<SimulatedUnits>();
        current = units;
    }
    return units;
}

SimulatedUnit &SimulatedUnits::unitFor(const SimulatedPort &port)
{
    SimulatedUnit &simulated = unit(port.number);
    // Settings left out are skipped, so "simulated:3" after "simulated:3,kind=modbus" on the same
    // set still returns a MODBUS unit.
    if (port.kind)
        simulated.setKind(*port.kind);
    if (port.firmware)
        simulated.setFirmwareVersion(*port.firmware);
    return simulated;
}

} // namespace devices
