#pragma once

// A unit behind the scripted server, for what real servers do only by accident: the
// connection drops at a chosen step of an exchange. The unit follows RTS as an operator
// switching it off and on would, reports CTS through NOTIFY-MODEMSTATE, sends its
// banner at power-on and answers the command byte; the server hangs up at `hangUp`.

#include "fakeserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

class FakeUnit {
public:
    enum class HangUp {
        Never,
        UnitOff, // during the power cycle, while the unit is switched off
        AfterBanner, // once the banner is out, before the command comes
        AmidSetup, // after the read command, with half of the setup bytes sent
        AmidPrompt, // after the program command, before its ">"
    };

    FakeServer server;
    HangUp hangUp = HangUp::Never;
    QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    QByteArray setup = QByteArray::fromHex("10414243f0022e402a");
    QByteArray prompt = "\r\nSetup>";
    bool hungUp = false;
    QElapsedTimer sinceHangUp; // started when the server hung up

    FakeUnit()
    {
        // CTS on from the start, as a unit that is switched on.
        server.greeting = QByteArray::fromHex("fffd2c") + FakeServer::comPort(107, cts(true));
        server.answer = [this](const FakeServer::Request &r) -> std::optional<QByteArray> {
            // SET-CONTROL with RTS off: the first of a connection comes with the
            // opening, every later one asks the operator for a power cycle.
            if (server.connections != m_connection) {
                m_connection = server.connections;
                m_rtsOffs = 0;
            }
            if (r.command == 5 && r.value == QByteArray(1, 12) && ++m_rtsOffs > 1)
                powerCycle();
            if (r.command == 11)
                return std::nullopt;
            return r.value;
        };
        QObject::connect(&m_listen, &QTimer::timeout, [this] { listen(); });
        m_listen.start(std::chrono::milliseconds(2));
    }

private:
    static QByteArray cts(bool on) { return QByteArray(1, char(on ? 0x11 : 0x01)); }

    void powerCycle()
    {
        using namespace std::chrono_literals;
        // Off once the tool's one-second pause is over.
        QTimer::singleShot(1100ms, &server, [this] {
            server.send(FakeServer::comPort(107, cts(false)));
            if (hangUp == HangUp::UnitOff)
                QTimer::singleShot(200ms, &server, [this] { end(); });
        });
        QTimer::singleShot(1400ms, &server, [this] {
            if (hungUp)
                return;
            server.send(FakeServer::comPort(107, cts(true)));
            server.send(banner);
            if (hangUp == HangUp::AfterBanner)
                QTimer::singleShot(100ms, &server, [this] { end(); });
        });
    }
    void listen()
    {
        if (hungUp || server.data.size() == m_seen)
            return;
        const QByteArray fresh = server.data.mid(m_seen);
        m_seen = server.data.size();
        if (fresh.contains('\x31')) {
            if (hangUp == HangUp::AmidSetup) {
                server.send(setup.left(setup.size() / 2));
                end();
            } else {
                server.send(setup);
            }
        } else if (fresh.contains('\x32')) {
            if (hangUp == HangUp::AmidPrompt) {
                server.send(prompt.left(2));
                end();
            } else {
                server.send(prompt);
            }
        }
    }
    void end()
    {
        hungUp = true;
        sinceHangUp.start();
        server.hangUp();
    }

    QTimer m_listen;
    int m_connection = 0;
    int m_rtsOffs = 0;
    qsizetype m_seen = 0;
};
