#pragma once

#include "serialdevice.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace unitlink {

// A serial port on another machine, named "rfc2217://host:port".
struct RemotePortAddress {
    QString host; // a host name, an IPv4 address, or an IPv6 address without brackets
    quint16 port = 0;

    // The URL as the program shows and keeps it: the scheme and host name in lower
    // case, addresses in their usual form, IPv6 in brackets.
    QString url() const;
};

struct RemotePortParse {
    std::optional<RemotePortAddress> address;
    QString error; // with no address: what is wrong, for the operator
};

// Whether a device name is meant for a remote port: it starts with the rfc2217
// scheme, well formed or not.
bool isRemotePortName(const QString &name);

// Reads "rfc2217://host:port": the host a name, an IPv4 address or an IPv6 address in
// brackets; the port 1 to 65535; nothing after it but an optional "/". Anything else
// is refused with a message that says what is wrong.
RemotePortParse parseRemotePortUrl(const QString &text);

// A serial line served over TCP by an RFC 2217 server (ser2net, a device server):
// telnet with the COM-PORT-OPTION, which carries the line settings and the modem
// lines beside the bytes.
//
// Everything runs on the owner's thread through the event loop. Where the device must
// wait for the server (connecting, the answers to settings and to RTS), it pumps the
// event loop until the answer, a failure or its deadline; received bytes keep coming
// meanwhile, as the other devices' do. From the start of open() until close() the
// device counts as open, so that choosing another port while it connects closes it.
class Rfc2217Device final : public SerialDevice {
    Q_OBJECT
public:
    // Connecting and the telnet negotiation together.
    static constexpr std::chrono::milliseconds ConnectTimeout { 4000 };
    // An answer to a line setting or to a change of DTR or RTS.
    static constexpr std::chrono::milliseconds AnswerTimeout { 2000 };

    explicit Rfc2217Device(QObject *parent = nullptr);
    ~Rfc2217Device() override;

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;

    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;

    // CTS as the server last reported it; nullopt until the first report.
    std::optional<bool> cts() const override;
    int setRts(bool on) override;

signals:
    // The server reported a new CTS state.
    void ctsChanged(bool on);

private:
    enum class State { Closed, Connecting, Open };
    enum class Receive { Data, Command, Option, Sub, SubCommand };

    // A request whose answer is awaited. Answers to one kind of request come in the
    // order of the requests; a request that was given up on still takes its answer
    // when it comes late, so the answer is not mistaken for a later one's.
    struct Pending {
        quint64 id = 0;
        quint8 command = 0; // the request's code; its answer carries this plus 100
        int group = 0; // requests whose answers stand for one another (all of DTR, say)
        QByteArray value; // what was asked for; an answer with it means carried out
        int outcome = 0; // 0 waiting, 1 carried out, -1 refused
        bool abandoned = false;
    };

    void handleReadyRead();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleDisconnected();
    void lose(int code);

    void take(const QByteArray &bytes, QByteArray &data);
    void startCommand(quint8 command);
    void negotiate(quint8 verb, quint8 option);
    bool sentBefore(quint8 verb, quint8 option) const;
    void subnegotiation(const QByteArray &sub);
    void answered(quint8 command, const QByteArray &value);

    void sendCommand(quint8 verb, quint8 option);
    void sendComPort(quint8 command, const QByteArray &value);
    // Sends requests and waits for their answers: 0 when all were carried out, -1 when
    // one was refused, otherwise the system's error number (ETIMEDOUT when an answer
    // did not come).
    int request(const std::vector<std::pair<quint8, QByteArray>> &requests);
    // Pumps the event loop until done() holds (true), or the deadline passes, the
    // connection fails or the program is terminating (false).
    bool waitFor(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);

    QTcpSocket m_socket;
    State m_state = State::Closed;
    int m_failure = 0; // why the connection ended while it was waited on
    QByteArray m_received; // bytes for read()
    bool m_taking = false; // inside handleReadyRead

    Receive m_receive = Receive::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    // Per option, what this side has already sent, so that no option is asked for or
    // refused twice and two telnet ends cannot answer each other for ever.
    // Indexed by the verb's distance from WILL: WILL, WONT, DO, DONT.
    std::array<std::bitset<256>, 4> m_sent;
    bool m_comPortAgreed = false;
    bool m_comPortRefused = false;
    std::optional<bool> m_cts;
    std::vector<bool> m_ctsChanges; // reported while a chunk is taken apart

    std::vector<Pending> m_pending;
    quint64 m_nextId = 1;
};

} // namespace unitlink
