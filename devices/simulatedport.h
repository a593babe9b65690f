#pragma once

#include "devices/simulatedunit.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// How a port names one of the simulated units built into the program:
//
//   simulated                        unit 1, as it is
//   simulated:3                      unit 3 (1 to SimulatedUnitCount), as it is
//   simulated:3,kind=modbus          unit 3, made a MODBUS unit
//   simulated:3,kind=comli,firmware=1.0
//
// The kinds are the --kind keywords (comli, modbus, hf) and the firmware versions those
// that the window's "Simulated unit settings" offer. A unit keeps what it was last made
// and what was programmed into it for as long as the set it belongs to lives.

namespace devices {

// The port as PORT is typed for the first simulated unit.
inline constexpr char SimulatedPortPrefix[] = "simulated";
inline constexpr int SimulatedUnitCount = 8;
// As the window's "Simulated unit settings" offers them.
inline constexpr std::array<const char *, 6> SimulatedFirmwareVersions { "1.0", "1.1", "2.0", "2.1",
    "2.2", "3.0" };
// "1.0, 1.1, ... or 3.0", for help texts and messages.
QString simulatedFirmwareWords();

struct SimulatedPort {
    int number = 1; // 1 to SimulatedUnitCount
    std::optional<SimulatedUnit::Kind> kind; // unchanged when not given
    std::optional<QByteArray> firmware; // unchanged when not given

    // The shortest spelling that names the same unit and settings.
    QString name() const;
    friend bool operator==(const SimulatedPort &, const SimulatedPort &) = default;
};

struct SimulatedPortParse {
    std::optional<SimulatedPort> port;
    QString error; // why not, in words for the user, when `port` is empty
};

// Whether `name` is meant for a simulated unit: "simulated", or it begins with
// "simulated:" or "simulated,". Such a name is never a device of the system.
bool isSimulatedPortName(const QString &name);
// Reads such a name; anything else is an error, never another unit.
SimulatedPortParse parseSimulatedPort(const QString &name);

// The --kind keyword of a kind, and back: comli, modbus, hf.
QString simulatedKindKeyword(SimulatedUnit::Kind kind);
std::optional<SimulatedUnit::Kind> simulatedKindFromKeyword(const QString &keyword);

// The numbered simulated units, each made when first asked for, on the clock of the
// links they serve. Several routers may share one set, so that "simulated:2" is the same
// unit on every port of a program.
class SimulatedUnits {
public:
    SimulatedUnits();
    explicit SimulatedUnits(LinkClock &clock);
    ~SimulatedUnits();
    SimulatedUnits(const SimulatedUnits &) = delete;
    SimulatedUnits &operator=(const SimulatedUnits &) = delete;

    // number from 1 to SimulatedUnitCount.
    SimulatedUnit &unit(int number);
    // The units made so far.
    QList<SimulatedUnit *> made() const;
    // Applies a port's settings to its unit and returns it.
    SimulatedUnit &unitFor(const SimulatedPort &port);

    // One set for every router of this program that asks for it, so that a unit keeps
    // its memory for as long as the program uses any of them (the set goes with the last
    // holder, before the application object does).
    static std::shared_ptr<SimulatedUnits> shared();

private:
    LinkClock &m_clock;
    std::array<std::unique_ptr<SimulatedUnit>, SimulatedUnitCount> m_units;
};

} // namespace devices
