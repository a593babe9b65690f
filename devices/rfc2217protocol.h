#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

namespace devices {

// The client's side of telnet with the COM-PORT-OPTION (RFC 854, 855, 856, 2217),
// without any input or output: bytes from the server go in through receive(); the
// data, the CTS changes and the answers come out, and whatever must go to the server
// waits in takeOutgoing(). It keeps the negotiation and the requests whose answers are
// awaited, so that the socket device under it only reads, writes and waits.
class Rfc2217Protocol {
public:
    enum class Negotiation {
        Waiting,
        Agreed, // the server serves the COM-PORT-OPTION
        ComPortRefused, // a telnet server that serves no COM port
        BinaryRefused, // the server will not pass 8-bit bytes unchanged
    };
    enum class Answer { Waiting, CarriedOut, Refused };
    using RequestId = quint64;

    // Forgets everything and queues the opening requests: BINARY and SUPPRESS-GO-AHEAD
    // both ways, and the COM-PORT-OPTION offered.
    void start();

    // Bytes as they came from the server, in any pieces.
    void receive(QByteArrayView bytes);

    // What the server's bytes held since the last call.
    QByteArray takeData();
    std::vector<bool> takeCtsChanges();
    // What must go to the server, in order.
    QByteArray takeOutgoing();

    Negotiation negotiation() const;
    // Whether the server has sent any telnet command yet (a doubled IAC is data).
    bool telnetSeen() const { return m_telnetSeen; }
    // CTS as the server last reported it; nullopt before its first report.
    std::optional<bool> cts() const { return m_cts; }

    // Queues a COM-PORT command; its answer is read with answer().
    RequestId request(quint8 command, const QByteArray &value);
    // Queues a command that has no answer to wait for.
    void notify(quint8 command, const QByteArray &value);
    Answer answer(RequestId id) const;
    // The request is no longer waited for; a late answer to it is still taken as its
    // own, so it is not mistaken for the answer to a later request.
    void forget(RequestId id);

    // One data byte for the wire (IAC doubled).
    void send(char byte);

private:
    enum class Receive { Data, Command, Option, Sub, SubCommand };
    struct Pending {
        RequestId id = 0;
        quint8 command = 0; // its answer carries this plus 100
        int group = 0; // requests whose answers stand for one another (all of DTR, say)
        QByteArray value; // what was asked for; an answer with it means carried out
        Answer outcome = Answer::Waiting;
        bool forgotten = false;
    };

    void startCommand(quint8 command);
    void collect(char c);
    void negotiate(quint8 verb, quint8 option);
    void subnegotiation(const QByteArray &sub);
    void answered(quint8 command, const QByteArray &value);
    void sendCommand(quint8 verb, quint8 option);
    void sendComPort(quint8 command, const QByteArray &value);

    QByteArray m_data;
    QByteArray m_outgoing;
    std::vector<bool> m_ctsChanges;

    Receive m_receive = Receive::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    bool m_subOverflow = false; // longer than any the COM-PORT-OPTION has: dropped whole
    // Per option, what this side has already sent, so that no option is asked for or
    // refused twice and two telnet ends cannot answer each other for ever.
    // Indexed by the verb's distance from WILL: WILL, WONT, DO, DONT.
    std::array<std::bitset<256>, 4> m_sent;
    bool m_telnetSeen = false;
    bool m_comPortAgreed = false;
    bool m_comPortRefused = false;
    bool m_binaryRefused = false;
    std::optional<bool> m_cts;

    std::vector<Pending> m_pending;
    RequestId m_nextId = 1;
};

} // namespace devices
