#pragma once

// TLS servers written for the test, on 127.0.0.1, for what ser2net never does: close
// or send garbage right after a complete handshake, with or without asking for a client
// certificate;
// answer with a handshake message too large for any; offer only the suites that a
// client should refuse. None of them speaks telnet.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>
#include <unistd.h>

class HostileTls : public QTcpServer {
public:
    enum class Act {
        CloseAfterHandshake,
        GarbageAfterHandshake, // a record that no key opens
        AskForCertificateThenClose,
        OversizedHandshakeMessage, // "excessive message size"
        OfferOnly, // TLS 1.2 with the one suite in `cipher`, then silence
    };

    HostileTls(Act act, const QByteArray &certificatePem, const QByteArray &keyPem,
        const QString &cipher = {})
        : m_act(act)
    {
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setLocalCertificate(QSslCertificate(certificatePem));
        m_configuration.setPrivateKey(QSslKey(keyPem, QSsl::Rsa));
        m_configuration.setPeerVerifyMode(act == Act::AskForCertificateThenClose
                ? QSslSocket::QueryPeer
                : QSslSocket::VerifyNone);
        if (act == Act::OfferOnly) {
            m_configuration.setProtocol(QSsl::TlsV1_2);
            m_configuration.setCiphers({ QSslCipher(cipher) });
        }
        listen(QHostAddress::LocalHost, 0);
    }

    QString url() const { return QStringLiteral("rfc2217s://127.0.0.1:%1").arg(serverPort()); }
    int handshakes = 0; // completed

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_act == Act::OversizedHandshakeMessage) {
            auto *plain = new QTcpSocket(this);
            plain->setSocketDescriptor(descriptor);
            // A ServerHello that claims 16 MiB.
            plain->write(QByteArray::fromHex("1603030004") + QByteArray::fromHex("02ffffff"));
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(m_configuration);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QSslSocket::encrypted, this, [this, socket] {
            ++handshakes;
            if (m_act == Act::GarbageAfterHandshake) {
                // Past the TLS layer, straight onto the connection.
                const QByteArray garbage = QByteArray::fromHex("1703030005") + "hello";
                if (::write(int(socket->socketDescriptor()), garbage.constData(),
                        size_t(garbage.size()))
                    != garbage.size())
                    socket->abort();
            } else if (m_act != Act::OfferOnly) {
                socket->abort();
            }
        });
        socket->startServerEncryption();
    }

private:
    Act m_act;
    QSslConfiguration m_configuration;
};
