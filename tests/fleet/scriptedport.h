#pragma once

#include "fakedevice.h"
#include "fleet/fleet.h"
#include "manualclock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The units that come to one port, one after the other, as the tests script them.
struct ScriptedUnit {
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
// fleet with its pauses runs in no time. A port with no more units scripted has nobody
// at it. What each port's units were sent is kept for the test.
class ScriptedPorts {
public:
    QHash<QString, QList<ScriptedUnit>> units;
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
        auto state = std::make_shared<PortState>();
        {
            QMutexLocker lock(&m_mutex);
            state->units = units.value(port);
        }
        auto clock = std::make_unique<ManualClock>();
        auto device = std::make_unique<FakeDevice>();
        state->clock = clock.get();
        state->device = device.get();
        device->ctsLine = true;
        device->onRts = [this, state](bool on) {
            if (!on)
                powerCycleAsked(*state);
        };
        device->onWrite = [this, state](char byte) { written(*state, byte); };
        return { std::move(device), port, std::move(clock) };
    }

private:
    struct PortState {
        QList<ScriptedUnit> units;
        int current = -1;
        bool programmed = false; // the current unit got 0x32
        bool cycledForVerify = false;
        int storing = 0; // setup bytes still to store
        QByteArray memory = QByteArray(9, char(0xFF));
        ManualClock *clock = nullptr;
        FakeDevice *device = nullptr;
        std::chrono::nanoseconds lastWrite {};
    };

    void powerCycleAsked(PortState &s)
    {
        using namespace std::chrono_literals;
        const bool sameUnit = verify && s.programmed && !s.cycledForVerify;
        if (sameUnit) {
            s.cycledForVerify = true;
            QMutexLocker lock(&m_mutex);
            m_verifyGaps.append(s.clock->elapsed() - s.lastWrite);
        } else {
            ++s.current;
            s.programmed = false;
            s.cycledForVerify = false;
            s.memory = QByteArray(9, char(0xFF));
            s.memory[0] = 0x10;
        }
        if (s.current >= s.units.size())
            return;
        const ScriptedUnit unit = s.units[s.current];
        if (!unit.comes || (sameUnit && unit.staysOnForVerify))
            return;
        PortState *state = &s;
        s.clock->after(1100ms, [state] { state->device->ctsLine = false; });
        s.clock->after(1400ms, [state, unit] {
            state->device->ctsLine = true;
            state->device->feed(unit.banner);
        });
    }

    void written(PortState &s, char byte)
    {
        using namespace std::chrono_literals;
        if (s.current < 0 || s.current >= s.units.size())
            return;
        const ScriptedUnit unit = s.units[s.current];
        PortState *state = &s;
        s.lastWrite = s.clock->elapsed();
        if (s.storing > 0) {
            const int index = 9 - s.storing;
            s.memory[index] = (index == 1 && unit.storesWrong) ? char(byte ^ 1) : byte;
            --s.storing;
            return;
        }
        if (byte == 0x32) {
            if (atProgramCommand)
                atProgramCommand();
            s.programmed = true;
            s.storing = 8;
            if (unit.vanishesAtPrompt) {
                s.clock->after(2ms, [state] { state->device->vanish(); });
                return;
            }
            s.clock->after(2ms, [state] { state->device->feed("\r\nSetup>"); });
        } else if (byte == 0x31) {
            s.clock->after(2ms, [state] { state->device->feed(state->memory); });
        }
    }

    mutable QMutex m_mutex;
    QList<std::chrono::nanoseconds> m_verifyGaps;
};
