#pragma once

#include "fakedevice.h"
#include "manualclock.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

// A unit behind a FakeDevice that answers on a ManualClock, so that a whole exchange with
// its pauses runs in no time and every moment in it is exact. Clearing RTS starts its
// power cycle: off `offAfter` later, on again `offFor` after that, sending its banner as
// it comes on. It answers 0x31 with its setup and 0x32 with its prompt, 2 ms later.
//
// The unit takes over the device's onRts and onWrite; a test that sets them itself after
// construction replaces the unit's answer with its own.
class ScriptedUnit {
public:
    ScriptedUnit(FakeDevice &line, ManualClock &lineClock)
        : device(line)
        , clock(lineClock)
    {
        device.ctsLine = true;
        device.onRts = [this](bool on) {
            if (on || !cyclesOnRts)
                return;
            if (beforePowerCycle)
                beforePowerCycle();
            powerCycle(offAfter);
        };
        device.onWrite = [this](char byte) { written(byte); };
    }
    ScriptedUnit(const ScriptedUnit &) = delete;
    ScriptedUnit &operator=(const ScriptedUnit &) = delete;

    FakeDevice &device;
    ManualClock &clock;

    // Script
    QByteArray banner = "Kestrova HF RS232 ver 2.1\n";
    QByteArray setup = QByteArray::fromHex("10414243f0002e402a"); // lead byte, 8 setup bytes
    QByteArray prompt = "\r\nSetup>";
    std::chrono::milliseconds offAfter { 1100 };
    std::chrono::milliseconds offFor { 300 };
    // Nobody switches it off: it stays on, and so sends no banner either.
    bool powersOff = true;
    // Switched off and never on again.
    bool powersOn = true;
    // Clearing RTS starts a power cycle, as an operator answering the prompt would.
    bool cyclesOnRts = true;
    // The setup bytes after 0x32 become its setup, so that a read-back sees them.
    bool keepsProgrammedSetup = false;
    // Keeps the first setup byte wrong, so that a read-back differs.
    bool storesWrong = false;
    // The adapter is pulled out once the unit has asked for its setup bytes.
    bool vanishesAtPrompt = false;
    // Runs as RTS is cleared, before the power cycle is scheduled: the moment to script
    // the unit that comes next.
    std::function<void()> beforePowerCycle;
    // Runs as the unit goes off (false) or comes on (true), and once it has taken all the
    // setup bytes of a program command.
    std::function<void(bool)> onPower;
    std::function<void()> onProgrammed;
    // Runs as the unit takes a program command, before it answers: a test holds the line
    // there while it stops the code under test.
    std::function<void()> onProgramCommand;

    // Record: when each byte reached the line, when the last banner and prompt were fed,
    // how many program commands came.
    QList<std::chrono::nanoseconds> writeTimes;
    int programCommands = 0;
    std::chrono::nanoseconds bannerTime { -1 };
    std::chrono::nanoseconds promptTime { -1 };

    // Schedules a power cycle that starts `after` from now.
    void powerCycle(std::chrono::milliseconds after)
    {
        m_storing = 0;
        const int cycle = m_cycle;
        clock.after(after, [this, cycle] {
            if (cycle == m_cycle)
                powerOff();
        });
        clock.after(after + offFor, [this, cycle] {
            if (cycle == m_cycle && powersOn)
                powerOn();
        });
    }
    // Forgets the power cycles scheduled so far.
    void cancelPowerCycles() { ++m_cycle; }

    // As an operator switches it. On again, it sends its banner.
    void powerOff()
    {
        if (!powersOff || device.ctsLine != true)
            return;
        device.ctsLine = false;
        if (onPower)
            onPower(false);
    }
    void powerOn()
    {
        if (device.ctsLine == true)
            return;
        device.ctsLine = true;
        m_storing = 0;
        if (onPower)
            onPower(true);
        bannerTime = clock.elapsed();
        device.feed(banner);
    }

private:
    void written(char byte)
    {
        using namespace std::chrono_literals;
        writeTimes << clock.elapsed();
        if (m_storing > 0) {
            const qsizetype index = setup.size() - m_storing--;
            if (keepsProgrammedSetup)
                setup[index] = index == 1 && storesWrong ? char(byte ^ 1) : byte;
            if (m_storing == 0 && onProgrammed)
                onProgrammed();
            return;
        }
        if (byte == 0x31) {
            clock.after(2ms, [this] { device.feed(setup); });
        } else if (byte == 0x32) {
            if (onProgramCommand)
                onProgramCommand();
            ++programCommands;
            m_storing = int(setup.size()) - 1;
            clock.after(2ms, [this] {
                if (vanishesAtPrompt) {
                    device.vanish();
                    return;
                }
                promptTime = clock.elapsed();
                device.feed(prompt);
            });
        }
    }

    int m_storing = 0; // setup bytes still to come after 0x32
    int m_cycle = 0; // power cycles of an older count are forgotten
};

// A scripted unit with a clock and a line of its own, for a test that lends the line to
// the code under test.
struct LineOnClock {
    ManualClock ownClock;
    FakeDevice ownDevice;
};
struct UnitOnClock : private LineOnClock, ScriptedUnit {
    UnitOnClock()
        : ScriptedUnit(ownDevice, ownClock)
    {
    }
};
