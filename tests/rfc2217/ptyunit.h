#pragma once

#include "modemshimfile.h"
#include "remoteservers.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// A unit behind a served pseudo-terminal: it follows RTS with its CTS as an operator
// switching it off and on would, sends its banner at power-on and answers the command
// byte. It runs from a timer, inside the exchange's own pumping.
//
// ser2net reads the modem lines about once a second, so the unit stays off well over a
// second: a shorter pulse is missed, as it would be with a real unit.
class PtyUnit {
public:
    QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    QByteArray setup = QByteArray::fromHex("10414243f0022e402a");
    QByteArray prompt = "\r\nSetup>";
    QByteArray received;
    std::chrono::milliseconds offAfter { 1100 }; // after RTS went off: the tool's pause
    std::chrono::milliseconds offFor { 1500 };
    // Called at the moment CTS comes on again.
    std::function<void()> poweredOn;

    PtyUnit(remote::Pty &pty, const ModemShimFile &lines)
        : m_pty(pty)
        , m_lines(lines)
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { turn(); });
        m_tick.start(std::chrono::milliseconds(2));
    }

private:
    enum class Phase { On, WaitingToSwitchOff, Off };

    void turn()
    {
        for (const char byte : m_pty.readAvailable())
            take(byte);
        switch (m_phase) {
        case Phase::On:
            // RTS set again after a power-on readies the unit for the next cycle.
            if (m_lines.rts()) {
                m_ready = true;
            } else if (m_ready) {
                m_phase = Phase::WaitingToSwitchOff;
                m_since.start();
            }
            break;
        case Phase::WaitingToSwitchOff:
            if (m_since.elapsed() >= offAfter.count()) {
                m_lines.setCts(false);
                m_phase = Phase::Off;
                m_since.start();
            }
            break;
        case Phase::Off:
            if (m_since.elapsed() >= offFor.count()) {
                m_lines.setCts(true);
                if (poweredOn)
                    poweredOn();
                m_phase = Phase::On;
                m_ready = false;
                m_programming = 0;
                m_pty.write(banner);
            }
            break;
        }
    }
    void take(char byte)
    {
        received.append(byte);
        if (m_programming > 0) {
            --m_programming;
        } else if (byte == 0x31) {
            m_pty.write(setup);
        } else if (byte == 0x32) {
            m_pty.write(prompt);
            m_programming = 8;
        }
    }

    remote::Pty &m_pty;
    const ModemShimFile &m_lines;
    QTimer m_tick;
    Phase m_phase = Phase::On;
    bool m_ready = true;
    int m_programming = 0;
    QElapsedTimer m_since;
};
