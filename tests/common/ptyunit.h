#pragma once

#include "pseudoterminal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// A unit on the master of a pseudo-terminal: it follows RTS with its CTS as an operator
// switching it off and on would, sends its banner at power-on and answers the command
// byte. It runs from a timer, inside the exchange's own pumping. Where its modem lines
// live is the test's choice: an ioctl() replaced in the test's own process, or the
// shared file of libmodemshim in a server's.
class PtyUnit {
public:
    // RTS as the program set it; CTS as the unit drives it.
    struct Lines {
        std::function<bool()> rts;
        std::function<void(bool)> setCts;
    };
    enum class Start { Playing, Silent };

    QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    QByteArray setup = QByteArray::fromHex("10414243f0022e402a");
    QByteArray prompt = "\r\nSetup>";
    QByteArray received;
    std::chrono::milliseconds offAfter { 1100 }; // after RTS went off: the tool's pause
    std::chrono::milliseconds offFor { 50 };
    // Called at the moment CTS comes on again.
    std::function<void()> poweredOn;
    // Whether a program command's bytes become the setup that a read gives back.
    bool keepsProgrammedSetup = false;

    PtyUnit(Pty &pty, Lines lines, Start start = Start::Playing)
        : m_pty(pty)
        , m_lines(std::move(lines))
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { turn(); });
        if (start == Start::Playing)
            play();
    }

    // Only a unit that plays answers; a silent one leaves CTS as it is for ever.
    void play() { m_tick.start(std::chrono::milliseconds(2)); }
    // What the program wrote, for a unit that does not play.
    QByteArray drain() { return received += m_pty.readAvailable(); }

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
            // Off only after the tool's one-second pause, as an operator would be.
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
                send(banner);
            }
            break;
        }
    }
    void take(char byte)
    {
        received.append(byte);
        if (m_programming > 0) {
            if (keepsProgrammedSetup)
                setup[1 + 8 - m_programming] = byte;
            --m_programming;
        } else if (byte == 0x31) {
            send(setup);
        } else if (byte == 0x32) {
            send(prompt);
            m_programming = 8;
        }
    }
    void send(const QByteArray &bytes)
    {
        if (!m_pty.write(bytes))
            qWarning("the unit could not send all of its bytes");
    }

    Pty &m_pty;
    Lines m_lines;
    QTimer m_tick;
    Phase m_phase = Phase::On;
    bool m_ready = true;
    int m_programming = 0;
    QElapsedTimer m_since;
};
