#pragma once

#include "devices/linkclock.h"
#include "devices/remoteporturl.h"
#include "devices/remotetls.h"
#include "devices/rfc2217protocol.h"
#include "devices/serialdevice.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace devices {

// A serial line served over TCP by an RFC 2217 server (ser2net, a device server), in the
// clear or inside TLS. This is the socket side only: the telnet and COM-PORT protocol is
// Rfc2217Protocol's, and this class connects, reads, writes and waits.
//
// Everything runs on the owner's thread through the event loop. Where the device must
// wait for the server (the name's look-up, connecting, the TLS handshake, the answers
// to settings and to RTS), it turns the link clock until the answer, a failure, its
// deadline, the stop check or the program's end; received bytes keep coming meanwhile.
// From the start of open() until close() the device counts as open, so that choosing
// another port while it connects closes it.
class Rfc2217Device final : public SerialDevice {
    Q_OBJECT
public:
    // Connecting (with the look-up and the TLS handshake) and the telnet negotiation
    // together.
    static constexpr std::chrono::milliseconds ConnectTimeout { 4000 };
    // An answer to a line setting or to a change of DTR or RTS.
    static constexpr std::chrono::milliseconds AnswerTimeout { 2000 };

    explicit Rfc2217Device(QObject *parent = nullptr);
    explicit Rfc2217Device(LinkClock &clock, QObject *parent = nullptr);
    ~Rfc2217Device() override;

    // Shorter limits for a caller that will not wait as long (at most the defaults are
    // kept: a longer wait for a server that does not answer gains nothing).
    void setTimeLimits(std::chrono::milliseconds connect, std::chrono::milliseconds answer);
    void setTlsOptions(const RemoteTlsOptions &options) { m_tls = options; }
    const RemoteTlsOptions &tlsOptions() const { return m_tls; }
    void setPrompts(RemotePrompts prompts) { m_prompts = std::move(prompts); }
    // Checked on every turn of a wait: when it holds, the wait gives up (Esc).
    void setStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Why the last open(), setRts() or drain() failed, where the server was the reason:
    // its TLS, its telnet, its serial line or its close.
    const RemoteRefusal &lastRefusal() const { return m_refusal; }

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;

    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    // Written out, this side's sending shut down, then the server's last bytes read up
    // to its own close: only then has the server taken every byte. Within `limit`, not
    // counting the pause that lets the last bytes reach the unit. The device is closed
    // afterwards, whatever the outcome.
    int drain(std::chrono::milliseconds limit) override;

    // CTS as the server last reported it; nullopt until the first report.
    std::optional<bool> cts() const override;
    int setRts(bool on) override;
    QString failureDetail() const override { return m_refusal.detail; }

signals:
    // The server reported a new CTS state.
    void ctsChanged(bool on);
    // open() succeeded; `url` as the program keeps it.
    void opened(const QString &url);

private:
    // Closing: this side has shut down its sending and reads until the server closes.
    enum class State { Closed, Connecting, Open, Closing };

    OpenResult connectOnce(const RemotePortAddress &address, const QSslConfiguration *tls);
    // The steps of connectOnce(). Up to the negotiation each closes the device when it
    // fails; a line setting that the server refuses leaves it open (Settings).
    OpenResult lookUp(
        const QString &host, LinkClock::time_point deadline, QList<QHostAddress> &addresses);
    void makeSocket(const QSslConfiguration *tls);
    // Tries the host's addresses in turn: only a refusal goes on to the next one.
    OpenResult reachServer(const RemotePortAddress &address, const QList<QHostAddress> &addresses,
        const QSslConfiguration *tls, LinkClock::time_point deadline, QHostAddress &peer);
    OpenResult negotiate(bool tls, const QHostAddress &peer, LinkClock::time_point deadline);
    OpenResult applyLineSettings();
    OpenResult refuse(const RemoteRefusal &refusal, int code);
    // Why a TLS connection failed, with what the server shows when asked again apart
    // (its first bytes; whether it requests a client certificate).
    void judgeTlsFailure(QAbstractSocket::SocketError error, const QString &text);
    // Connects once more to the server at `address` and gives it `hello` (nothing when
    // empty); reads until `decided` has an answer, the server ends, or half a second.
    QByteArray askServer(const QHostAddress &address, const QByteArray &hello,
        const std::function<bool(const QByteArray &)> &decided);
    // What a server at `peer` that took the connection but never agreed to RFC 2217
    // serves, from what it sent, or, when it closed before it said anything, from its
    // answer to a ClientHello on a connection of its own.
    RemoteRefusal withoutRfc2217(const QHostAddress &peer);
    RemoteRefusal binaryRefused() const;
    void forgetRefusal();
    void handleSslErrors(const QList<QSslError> &errors);
    void checkEncrypted();
    void handleReadyRead();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void lose(int code);
    void dropSocket();
    void flushOutgoing();

    // Sends requests and waits for their answers: 0 when all were carried out, -1 when
    // one was refused, otherwise the system's error number (ETIMEDOUT when an answer
    // did not come). A server that was the reason is in m_refusal.
    int request(const std::vector<std::pair<quint8, QByteArray>> &requests);
    // Turns the clock until done() holds (true), or the deadline passes, the connection
    // fails, the stop check holds or the program is terminating (false).
    bool waitFor(const std::function<bool()> &done, LinkClock::time_point deadline,
        std::chrono::milliseconds tick = std::chrono::milliseconds::max());
    bool givingUp() const;
    // Why a wait that did not meet its condition ended, as the system's error number:
    // the connection's failure, a stop (ECANCELED), or its deadline (ETIMEDOUT).
    int whyWaitEnded() const;
    bool allWritten() const;

    LinkClock &m_clock;
    std::chrono::milliseconds m_connectLimit = ConnectTimeout;
    std::chrono::milliseconds m_answerLimit = AnswerTimeout;
    RemoteTlsOptions m_tls;
    RemotePrompts m_prompts;
    std::function<bool()> m_stop;
    // The passphrase the operator gave for a key, kept in memory for this key only.
    QString m_passphraseKey;
    QByteArray m_passphrase;
    std::optional<RemoteTlsPolicy> m_policy; // of the rfc2217s:// connection being made
    RemotePortAddress m_address;

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_encrypted = false;
    bool m_receivedAfterHandshake = false; // in the clear: anything received
    bool m_serverClosed = false; // while Closing
    LinkClock::time_point m_lastWritten {}; // when the last data byte left
    RemoteRefusal m_refusal;
    QString m_server; // "host:port" of the connection being made
    State m_state = State::Closed;
    int m_failure = 0; // why the connection ended while it was waited on
    QByteArray m_received; // bytes for read()
    bool m_taking = false; // inside handleReadyRead

    Rfc2217Protocol m_protocol;
};

} // namespace devices
