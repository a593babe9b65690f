#pragma once

// A scripted RFC 2217 server inside the test process, for what the real servers never
// do: refuse, stay silent, answer late, send odd telnet. It answers on the event loop,
// so it runs while the device under test pumps its waits.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <unistd.h>

// A port on 127.0.0.1 that refuses every connection for as long as this lives: bound
// without address reuse and never listening, so that no program running beside the
// test (another test's server) can start listening there meanwhile, as one could on a
// port that was only found free.
class ClosedPort {
public:
    ClosedPort() { m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }
    QString url() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_socket.localPort());
    }

private:
    QTcpSocket m_socket;
};

class FakeServer : public QObject {
public:
    struct Request {
        quint8 command;
        QByteArray value; // IAC undoubled
    };

    // Sent when a client connects; ser2net's agreement by default.
    QByteArray greeting = QByteArray::fromHex("fffd2c"); // IAC DO COM-PORT-OPTION
    // The answer to a COM-PORT request (its value, sent with the command plus 100), or
    // nullopt for none. By default every request is granted as asked, except the
    // modem-state mask, which pyserial's server never answers.
    std::function<std::optional<QByteArray>(const Request &)> answer = [](const Request &r) {
        return r.command == 11 ? std::nullopt : std::optional<QByteArray>(r.value);
    };

    // What the client sent: all of it as it came, its COM-PORT requests, its data.
    QByteArray raw;
    QList<Request> requests;
    QByteArray data;
    int connections = 0;
    bool hangUpAtOnce = false;
    // A server that never ends a connection from its side: a second descriptor of each
    // connection stays open after Qt has closed its own.
    bool holdOpen = false;
    // A server slow to end a connection that its client has ended, as one stalled on its
    // serial line is: the second descriptor is kept this long after Qt has closed its own.
    std::chrono::milliseconds closesAfter { 0 };

    FakeServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    ~FakeServer() override
    {
        for (const int held : m_held)
            ::close(held);
    }

    QString url() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    bool connected() const
    {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }

    // Raw bytes to the client, as they stand (the test doubles IAC where it means to).
    void send(const QByteArray &bytes)
    {
        if (m_client) {
            m_client->write(bytes);
            m_client->flush();
        }
    }
    static QByteArray comPort(quint8 command, const QByteArray &value)
    {
        QByteArray message = QByteArray::fromHex("fffa2c") + char(command);
        for (const char c : value)
            message += quint8(c) == 0xff ? QByteArray(2, c) : QByteArray(1, c);
        return message + QByteArray::fromHex("fff0");
    }
    void hangUp()
    {
        if (m_client)
            m_client->abort();
    }

private:
    enum class Receive { Data, Command, Option, Sub, SubCommand };

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            ++connections;
            m_client = client;
            client->setParent(this);
            if (holdOpen || closesAfter > std::chrono::milliseconds(0)) {
                const int held = ::dup(int(client->socketDescriptor()));
                m_held.append(held);
                if (!holdOpen)
                    QObject::connect(client, &QTcpSocket::disconnected, this, [this, held] {
                        QTimer::singleShot(closesAfter, this, [this, held] {
                            m_held.removeOne(held);
                            ::close(held);
                        });
                    });
            }
            if (hangUpAtOnce) {
                client->abort();
                continue;
            }
            QObject::connect(
                client, &QTcpSocket::readyRead, this, [this, client] { take(client->readAll()); });
            send(greeting);
        }
    }
    void take(const QByteArray &bytes)
    {
        raw += bytes;
        for (const char c : bytes) {
            const auto b = quint8(c);
            switch (m_receive) {
            case Receive::Data:
                if (b == 0xff)
                    m_receive = Receive::Command;
                else
                    data += c;
                break;
            case Receive::Command:
                m_receive = b == 0xff ? Receive::Data
                    : b == 0xfa       ? Receive::Sub
                    : b >= 0xfb       ? Receive::Option
                                      : Receive::Data;
                if (b == 0xff)
                    data += c;
                m_sub.clear();
                break;
            case Receive::Option:
                m_receive = Receive::Data;
                break;
            case Receive::Sub:
                if (b == 0xff)
                    m_receive = Receive::SubCommand;
                else
                    m_sub += c;
                break;
            case Receive::SubCommand:
                if (b == 0xff) {
                    m_sub += c;
                    m_receive = Receive::Sub;
                } else {
                    m_receive = Receive::Data;
                    if (m_sub.size() >= 2 && quint8(m_sub[0]) == 44)
                        request({ quint8(m_sub[1]), m_sub.mid(2) });
                }
                break;
            }
        }
    }
    void request(const Request &r)
    {
        requests.append(r);
        if (const std::optional<QByteArray> value = answer(r))
            send(comPort(quint8(r.command + 100), *value));
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QList<int> m_held;
    Receive m_receive = Receive::Data;
    QByteArray m_sub;
};
