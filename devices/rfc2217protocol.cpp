#include "devices/rfc2217protocol.h"

#include "devices/rfc2217wire.h"

#include <algorithm>

namespace devices {

using namespace rfc2217;

namespace {

// Only the COM-PORT-OPTION's short commands come in subnegotiations; anything longer
// from a server is cut off rather than collected without end.
constexpr qsizetype MaxSubnegotiation = 64;

// SET-CONTROL's values fall into kinds whose answers may stand for one another (asked
// to switch DTR off, a server may answer that DTR is on).
int controlKind(quint8 value)
{
    if (value <= 3)
        return 1; // outbound flow control
    if (value <= 6)
        return 2; // BREAK
    if (value <= 9)
        return 3; // DTR
    if (value <= 12)
        return 4; // RTS
    if (value <= 16)
        return 5; // inbound flow control
    return 6;
}

int answerGroup(quint8 command, const QByteArray &value)
{
    const int kind = command == SetControl && !value.isEmpty() ? controlKind(quint8(value[0])) : 0;
    return command * 16 + kind;
}

} // namespace

void Rfc2217Protocol::start()
{
    *this = Rfc2217Protocol();
    sendCommand(Will, Binary);
    sendCommand(Do, Binary);
    sendCommand(Will, SuppressGoAhead);
    sendCommand(Do, SuppressGoAhead);
    sendCommand(Will, ComPortOption);
}

void Rfc2217Protocol::receive(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto b = quint8(c);
        switch (m_receive) {
        case Receive::Data:
            if (b == Iac)
                m_receive = Receive::Command;
            else
                m_data += c;
            break;
        case Receive::Command:
            m_receive = Receive::Data;
            if (b == Iac)
                m_data += c;
            else
                startCommand(b);
            break;
        case Receive::Option:
            m_receive = Receive::Data;
            negotiate(m_verb, b);
            break;
        case Receive::Sub:
            if (b == Iac)
                m_receive = Receive::SubCommand;
            else
                collect(c);
            break;
        case Receive::SubCommand:
            if (b == Iac) {
                collect(c);
                m_receive = Receive::Sub;
            } else if (b == Se) {
                m_receive = Receive::Data;
                // Cut short, it would be read as something it is not.
                if (!m_subOverflow)
                    subnegotiation(m_sub);
            } else {
                // A command inside a subnegotiation ends it unfinished; the command
                // itself is taken as it would be anywhere else.
                m_receive = Receive::Data;
                startCommand(b);
            }
            break;
        }
    }
}

QByteArray Rfc2217Protocol::takeData()
{
    return std::exchange(m_data, {});
}

std::vector<bool> Rfc2217Protocol::takeCtsChanges()
{
    return std::exchange(m_ctsChanges, {});
}

QByteArray Rfc2217Protocol::takeOutgoing()
{
    return std::exchange(m_outgoing, {});
}

Rfc2217Protocol::Negotiation Rfc2217Protocol::negotiation() const
{
    if (m_binaryRefused)
        return Negotiation::BinaryRefused;
    if (m_comPortRefused)
        return Negotiation::ComPortRefused;
    return m_comPortAgreed ? Negotiation::Agreed : Negotiation::Waiting;
}

void Rfc2217Protocol::startCommand(quint8 command)
{
    m_telnetSeen = true;
    if (command == Will || command == Wont || command == Do || command == Dont) {
        m_verb = command;
        m_receive = Receive::Option;
    } else if (command == Sb) {
        m_sub.clear();
        m_subOverflow = false;
        m_receive = Receive::Sub;
    }
    // Every other command (NOP, GA, a stray SE) means nothing on a serial line.
}

void Rfc2217Protocol::collect(char c)
{
    if (m_sub.size() < MaxSubnegotiation)
        m_sub += c;
    else
        m_subOverflow = true;
}

void Rfc2217Protocol::negotiate(quint8 verb, quint8 option)
{
    const bool wanted = option == Binary || option == SuppressGoAhead || option == ComPortOption;
    if (verb == Do || verb == Will) {
        // DO is answered with WILL or WONT, WILL with DO or DONT; each at most once.
        const quint8 answer = verb == Do ? (wanted ? Will : Wont) : (wanted ? Do : Dont);
        if (!m_sent[answer - Will][option])
            sendCommand(answer, option);
        m_comPortAgreed = m_comPortAgreed || (wanted && option == ComPortOption);
    } else if (verb == Dont) {
        // The answer to this side's WILL: the server does not serve a COM port, or
        // will not take 8-bit bytes.
        m_comPortRefused = m_comPortRefused || option == ComPortOption;
        m_binaryRefused = m_binaryRefused || option == Binary;
    } else if (verb == Wont) {
        // Without BINARY from the server, a telnet end may take CR NUL for CR and the
        // unit's setup bytes would not arrive as sent.
        m_binaryRefused = m_binaryRefused || option == Binary;
        // A server that offers the COM port with WILL (as pyserial's does) refuses it
        // with WONT. Once it has agreed, a WONT speaks only of its own side.
        m_comPortRefused = m_comPortRefused || (option == ComPortOption && !m_comPortAgreed);
    }
}

void Rfc2217Protocol::subnegotiation(const QByteArray &sub)
{
    if (sub.size() < 2 || quint8(sub[0]) != ComPortOption)
        return;
    const auto command = quint8(sub[1]);
    const QByteArray value = sub.mid(2);
    if (command == NotifyModemState) {
        if (value.isEmpty())
            return;
        const bool on = (quint8(value[0]) & CtsOn) != 0;
        if (m_cts != on)
            m_ctsChanges.push_back(on);
        m_cts = on;
    } else if (command > ServerAnswer) {
        answered(quint8(command - ServerAnswer), value);
    }
}

void Rfc2217Protocol::answered(quint8 command, const QByteArray &value)
{
    const int group = answerGroup(command, value);
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending &p) {
        return p.command == command && p.group == group && p.outcome == Answer::Waiting;
    });
    if (pending == m_pending.end())
        return;
    if (pending->forgotten)
        m_pending.erase(pending);
    else
        pending->outcome = value == pending->value ? Answer::CarriedOut : Answer::Refused;
}

Rfc2217Protocol::RequestId Rfc2217Protocol::request(quint8 command, const QByteArray &value)
{
    sendComPort(command, value);
    m_pending.push_back({ m_nextId, command, answerGroup(command, value), value });
    return m_nextId++;
}

void Rfc2217Protocol::notify(quint8 command, const QByteArray &value)
{
    sendComPort(command, value);
}

Rfc2217Protocol::Answer Rfc2217Protocol::answer(RequestId id) const
{
    const auto pending = std::find_if(
        m_pending.cbegin(), m_pending.cend(), [id](const Pending &p) { return p.id == id; });
    return pending == m_pending.cend() ? Answer::Waiting : pending->outcome;
}

void Rfc2217Protocol::forget(RequestId id)
{
    const auto pending = std::find_if(
        m_pending.begin(), m_pending.end(), [id](const Pending &p) { return p.id == id; });
    if (pending == m_pending.end())
        return;
    if (pending->outcome != Answer::Waiting)
        m_pending.erase(pending);
    else
        pending->forgotten = true;
}

void Rfc2217Protocol::send(char byte)
{
    m_outgoing += byte;
    // A data byte that equals IAC travels doubled.
    if (quint8(byte) == Iac)
        m_outgoing += byte;
}

void Rfc2217Protocol::sendCommand(quint8 verb, quint8 option)
{
    m_sent[verb - Will].set(option);
    m_outgoing += char(Iac);
    m_outgoing += char(verb);
    m_outgoing += char(option);
}

void Rfc2217Protocol::sendComPort(quint8 command, const QByteArray &value)
{
    m_outgoing += char(Iac);
    m_outgoing += char(Sb);
    m_outgoing += char(ComPortOption);
    m_outgoing += char(command);
    for (const char c : value) {
        m_outgoing += c;
        if (quint8(c) == Iac)
            m_outgoing += c;
    }
    m_outgoing += char(Iac);
    m_outgoing += char(Se);
}

} // namespace devices
