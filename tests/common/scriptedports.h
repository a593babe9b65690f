#pragma once

#include "fakedevice.h"
#include "fleet/fleet.h"
#include "manualclock.h"
#include "scriptedunit.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// One of the units that come to a port, one after the other, as the tests script them.
struct FleetUnit {
    QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    // Never switched off: nobody is at the port.
    bool comes = true;
    // Stores the first setup byte wrong, so the read-back differs.
    bool storesWrong = false;
    // The adapter is pulled out once the unit has asked for its setup bytes.
    bool vanishesAtPrompt = false;
    // Switched off and on for programming, but never again for the read-back.
    bool staysOnForVerify = false;
};

// Ports of scripted units on manual clocks, one clock per port thread, so that a whole
// fleet with its pauses runs in no time. Each power cycle that the fleet asks for brings
// the port's next unit, or, after programming with a read-back, the same one again. A
// port with no more units scripted has nobody at it.
class ScriptedPorts {
public:
    QHash<QString, QList<FleetUnit>> units;
    bool verify = true;
    // Runs on the port's thread as a unit takes the program command, before it answers:
    // a test holds the port there while it stops the fleet.
    std::function<void()> atProgramCommand;

    // How long after its last setup byte each unit was asked for its second power cycle.
    QList<std::chrono::nanoseconds> verifyGaps() const
    {
        QMutexLocker lock(&m_mutex);
        return m_verifyGaps;
    }

    fleet::PortLine line(const QString &port)
    {
        auto clock = std::make_unique<ManualClock>();
        auto device = std::make_unique<FakeDevice>();
        auto state = std::make_shared<PortState>(*device, *clock);
        state->unit.keepsProgrammedSetup = true;
        // A drain lasts as long as the bytes written since the last one take on the
        // line, 10 bits each at 9600 baud, as a real port's does.
        FakeDevice *line = device.get();
        ManualClock *time = clock.get();
        device->onDrain = [line, time, drained = qsizetype(0)](std::chrono::milliseconds) mutable {
            const auto wire = std::chrono::nanoseconds(
                (line->written.size() - drained) * 10 * 1'000'000'000LL / 9600);
            drained = line->written.size();
            const auto until = time->now() + wire;
            while (time->now() < until)
                time->pump(
                    std::max(std::chrono::ceil<std::chrono::milliseconds>(until - time->now()),
                        std::chrono::milliseconds(1)));
            return 0;
        };
        PortState *s = state.get();
        state->unit.beforePowerCycle = [this, s] { nextCycle(*s); };
        state->unit.onProgramCommand = [this] {
            if (atProgramCommand)
                atProgramCommand();
        };
        {
            QMutexLocker lock(&m_mutex);
            state->units = units.value(port);
            // The unit answers on the line for as long as the fleet holds it.
            m_states.push_back(std::move(state));
        }
        return { std::move(device), port, std::move(clock) };
    }

private:
    struct PortState {
        PortState(FakeDevice &device, ManualClock &clock)
            : unit(device, clock)
        {
        }
        ScriptedUnit unit;
        QList<FleetUnit> units;
        int current = -1;
        bool cycledForVerify = false;
    };

    void nextCycle(PortState &s)
    {
        ScriptedUnit &unit = s.unit;
        const bool sameUnit = verify && unit.programCommands > 0 && !s.cycledForVerify;
        if (sameUnit) {
            s.cycledForVerify = true;
            if (!unit.writeTimes.isEmpty()) {
                QMutexLocker lock(&m_mutex);
                m_verifyGaps.append(unit.clock.elapsed() - unit.writeTimes.last());
            }
        } else {
            ++s.current;
            s.cycledForVerify = false;
            unit.programCommands = 0;
            unit.setup = QByteArray(9, char(0xFF));
            unit.setup[0] = 0x10;
        }
        if (s.current >= s.units.size()) {
            unit.powersOff = false;
            return;
        }
        const FleetUnit &next = s.units[s.current];
        unit.banner = next.banner;
        unit.storesWrong = next.storesWrong;
        unit.vanishesAtPrompt = next.vanishesAtPrompt;
        unit.powersOff = next.comes && !(sameUnit && next.staysOnForVerify);
    }

    mutable QMutex m_mutex;
    QList<std::chrono::nanoseconds> m_verifyGaps;
    std::vector<std::shared_ptr<PortState>> m_states;
};
