#include "rfc2217device.h"

#include "pump.h"
#include "terminating.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace unitlink {

namespace {

// Telnet (RFC 854, 855).
constexpr quint8 Iac = 255;
constexpr quint8 Dont = 254;
constexpr quint8 Do = 253;
constexpr quint8 Wont = 252;
constexpr quint8 Will = 251;
constexpr quint8 Sb = 250;
constexpr quint8 Se = 240;
constexpr quint8 Binary = 0;
constexpr quint8 SuppressGoAhead = 3;

// The COM-PORT-OPTION (RFC 2217). The server answers a command with its code plus 100.
constexpr quint8 ComPortOption = 44;
constexpr quint8 SetBaudRate = 1;
constexpr quint8 SetDataSize = 2;
constexpr quint8 SetParity = 3;
constexpr quint8 SetStopSize = 4;
constexpr quint8 SetControl = 5;
constexpr quint8 SetModemStateMask = 11;
constexpr quint8 ServerAnswer = 100;
constexpr quint8 NotifyModemState = 107;
constexpr quint8 ParityNone = 1;
constexpr quint8 OneStopBit = 1;
constexpr quint8 NoFlowControl = 1;
constexpr quint8 DtrOff = 9;
constexpr quint8 RtsOn = 11;
constexpr quint8 RtsOff = 12;
constexpr quint8 CtsOn = 0x10;
constexpr quint8 CtsChanged = 0x01;

constexpr quint32 LineBaudRate = 9600;
constexpr quint8 LineDataBits = 8;

// Only the COM-PORT-OPTION's short commands come in subnegotiations; anything longer
// from a server is cut off rather than collected without end.
constexpr qsizetype MaxSubnegotiation = 64;
// A URL quoted back to the operator is cut to this length.
constexpr qsizetype QuotedLength = 80;

const QString Scheme = QStringLiteral("rfc2217://");

QString quoted(const QString &text)
{
    QString shown = text.size() > QuotedLength ? text.left(QuotedLength) + QChar(0x2026) : text;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// Host names as DNS writes them (letters, digits, hyphens; labels of 1 to 63), with
// the underscore that local names sometimes carry.
bool isHostName(const QString &host)
{
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    return std::all_of(
        labels.cbegin(), labels.cend(), [](const QString &l) { return label.match(l).hasMatch(); });
}

int errnoFor(QAbstractSocket::SocketError error, const QString &text)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        // A name that resolves to nothing is a device that does not exist: the number a
        // missing local port gives.
        return ENOENT;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return ENOBUFS;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        // Qt keeps no errno; its text tells the two unreachable cases apart.
        return text.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive)
            ? ENETUNREACH
            : EHOSTUNREACH;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EAFNOSUPPORT;
    default:
        return -1;
    }
}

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

QByteArray byte(quint8 value)
{
    return QByteArray(1, char(value));
}

} // namespace

QString RemotePortAddress::url() const
{
    const QString shownHost
        = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return Scheme + shownHost + QLatin1Char(':') + QString::number(port);
}

bool isRemotePortName(const QString &name)
{
    return name.trimmed().startsWith(QLatin1String("rfc2217:"), Qt::CaseInsensitive);
}

RemotePortParse parseRemotePortUrl(const QString &input)
{
    const QString text = input.trimmed();
    auto refuse = [](const QString &message) { return RemotePortParse { std::nullopt, message }; };
    const QString howTo = QStringLiteral(
        "Type a remote port as rfc2217://host:port, for example rfc2217://192.168.1.20:3001");

    if (!text.startsWith(Scheme, Qt::CaseInsensitive))
        return refuse(text.isEmpty()
                ? howTo
                : quoted(text) + QStringLiteral(" is not a remote port. ") + howTo);
    QString rest = text.mid(Scheme.size());
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    static const QRegularExpression extra(QStringLiteral("[/?#@\\s]"));
    if (rest.contains(extra))
        return refuse(
            QStringLiteral("A remote port is a host and a port, with nothing after them: ")
            + quoted(text) + QStringLiteral(". ") + howTo);

    QString host;
    QString portText;
    bool hasPort = false;
    bool bracketed = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        const QString after = close < 0 ? QString() : rest.mid(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))))
            return refuse(quoted(text) + QStringLiteral(" is not a remote port. ") + howTo);
        host = rest.mid(1, close - 1);
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        bracketed = true;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : rest.mid(colon + 1);
    }
    if (host.isEmpty())
        return refuse(QStringLiteral("The remote port ") + quoted(text)
            + QStringLiteral(" names no host. ") + howTo);

    RemotePortAddress address;
    QHostAddress ip;
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    static const QRegularExpression numeric(QStringLiteral("^[\\d.]+$"));
    if (bracketed) {
        if (!ip.setAddress(host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(quoted(host) + QStringLiteral(" is not an IPv6 address"));
        address.host = ip.toString();
    } else if (host.contains(QLatin1Char(':'))) {
        return refuse(QStringLiteral("An IPv6 address goes in brackets: rfc2217://[") + host
            + QStringLiteral("]:port"));
    } else if (host.contains(numeric)) {
        // Read here, in decimal: the system's parser takes 010 for octal 8.
        QStringList parts = host.split(QLatin1Char('.'));
        const bool valid = host.contains(dottedQuad)
            && std::all_of(parts.begin(), parts.end(), [](QString &part) {
                   const uint value = part.toUInt();
                   part = QString::number(value);
                   return value <= 255;
               });
        if (!valid)
            return refuse(quoted(host) + QStringLiteral(" is not an IPv4 address"));
        address.host = parts.join(QLatin1Char('.'));
    } else if (isHostName(host)) {
        address.host = host.toLower();
    } else {
        return refuse(quoted(host) + QStringLiteral(" is not a host name or address"));
    }

    if (!hasPort || portText.isEmpty())
        return refuse(QStringLiteral("The remote port ") + quoted(text)
            + QStringLiteral(" has no port number. ") + howTo);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    bool number = false;
    const uint port = portText.toUInt(&number);
    if (!portText.contains(digits) || !number || port < 1 || port > 65535)
        return refuse(
            QStringLiteral("A remote port's number is 1 to 65535, not ") + quoted(portText));
    address.port = quint16(port);
    return { address, QString() };
}

Rfc2217Device::Rfc2217Device(QObject *parent)
    : SerialDevice(parent)
{
    // Outside settings must not send the serial line through a proxy.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QTcpSocket::readyRead, this, &Rfc2217Device::handleReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &Rfc2217Device::handleSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &Rfc2217Device::handleDisconnected);
}

Rfc2217Device::~Rfc2217Device()
{
    disconnect(&m_socket, nullptr, this, nullptr);
    close();
}

SerialDevice::OpenResult Rfc2217Device::open(const QString &deviceName)
{
    if (m_state != State::Closed)
        return {};
    const RemotePortParse parsed = parseRemotePortUrl(deviceName);
    if (!parsed.address)
        return { OpenFailure::Access, EINVAL };

    m_failure = 0;
    m_received.clear();
    m_receive = Receive::Data;
    m_sub.clear();
    for (std::bitset<256> &sent : m_sent)
        sent.reset();
    m_comPortAgreed = false;
    m_comPortRefused = false;
    m_cts.reset();
    m_ctsChanges.clear();
    m_pending.clear();

    m_state = State::Connecting;
    const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout;
    m_socket.connectToHost(parsed.address->host, parsed.address->port);
    if (waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, deadline)) {
        // Without it, Nagle's algorithm and delayed acknowledgements hold single bytes
        // back for tens of milliseconds.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendCommand(Will, Binary);
        sendCommand(Do, Binary);
        sendCommand(Will, SuppressGoAhead);
        sendCommand(Do, SuppressGoAhead);
        sendCommand(Will, ComPortOption);
        m_socket.flush();
        waitFor([this] { return m_comPortAgreed || m_comPortRefused; }, deadline);
    }
    if (!m_comPortAgreed) {
        int code = ETIMEDOUT;
        if (m_state == State::Closed)
            code = m_failure != 0 ? m_failure : ECANCELED;
        else if (m_comPortRefused)
            code = EPROTONOSUPPORT;
        else if (terminating())
            code = ECANCELED;
        close();
        return { OpenFailure::Access, code };
    }

    m_state = State::Open;
    sendComPort(SetModemStateMask, byte(CtsOn | CtsChanged));
    QByteArray baud(4, '\0');
    qToBigEndian(LineBaudRate, baud.data());
    // DTR and RTS go off with the line settings, as a local port's do right after
    // opening.
    const int code = request({ { SetBaudRate, baud }, { SetDataSize, byte(LineDataBits) },
        { SetParity, byte(ParityNone) }, { SetStopSize, byte(OneStopBit) },
        { SetControl, byte(NoFlowControl) }, { SetControl, byte(DtrOff) },
        { SetControl, byte(RtsOff) } });
    if (code == 0)
        return {};
    if (m_state == State::Closed)
        return { OpenFailure::Access, code };
    return { OpenFailure::Settings, code };
}

void Rfc2217Device::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_socket.abort();
    m_received.clear();
    m_pending.clear();
    m_cts.reset();
}

bool Rfc2217Device::isOpen() const
{
    return m_state != State::Closed;
}

qint64 Rfc2217Device::bytesAvailable() const
{
    return m_received.size();
}

qint64 Rfc2217Device::read(char *data, qint64 maxSize)
{
    if (m_state == State::Closed)
        return -1;
    const qint64 n = std::min<qint64>(maxSize, m_received.size());
    std::copy_n(m_received.constData(), n, data);
    m_received.remove(0, n);
    return n;
}

SerialDevice::WriteResult Rfc2217Device::writeByte(char value, std::chrono::milliseconds timeout)
{
    if (m_state != State::Open)
        return { WriteOutcome::Failed, ENOTCONN };
    // A data byte that equals IAC travels doubled.
    const QByteArray bytes = quint8(value) == Iac ? QByteArray(2, value) : QByteArray(1, value);
    if (m_socket.write(bytes) != bytes.size())
        return { WriteOutcome::Failed, errnoFor(m_socket.error(), m_socket.errorString()) };
    m_socket.flush();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (waitFor([this] { return m_socket.bytesToWrite() == 0; }, deadline))
        return {};
    if (m_state == State::Closed)
        return { WriteOutcome::Failed, m_failure != 0 ? m_failure : ENOTCONN };
    return { WriteOutcome::TimedOut, 0 };
}

std::optional<bool> Rfc2217Device::cts() const
{
    return m_state == State::Open ? m_cts : std::nullopt;
}

int Rfc2217Device::setRts(bool on)
{
    if (m_state != State::Open)
        return ENOTCONN;
    return request({ { SetControl, byte(on ? RtsOn : RtsOff) } });
}

void Rfc2217Device::handleReadyRead()
{
    if (m_state == State::Closed) {
        m_socket.readAll();
        return;
    }
    QByteArray data;
    m_taking = true;
    take(m_socket.readAll(), data);
    m_taking = false;
    // Signals go out once the whole chunk is taken apart, so that a receiver that
    // reads or waits sees the stream in order.
    const std::vector<bool> changes = std::exchange(m_ctsChanges, {});
    for (const bool on : changes)
        emit ctsChanged(on);
    if (!data.isEmpty() && m_state != State::Closed) {
        m_received += data;
        emit readyRead();
    }
}

void Rfc2217Device::handleSocketError(QAbstractSocket::SocketError error)
{
    if (m_state != State::Closed)
        lose(errnoFor(error, m_socket.errorString()));
}

void Rfc2217Device::handleDisconnected()
{
    if (m_state != State::Closed)
        lose(ECONNRESET);
}

void Rfc2217Device::lose(int code)
{
    // A dropped connection is a device that went away: the port closes itself, and
    // an opening or a wait that was under way learns why.
    const bool wasOpen = m_state == State::Open;
    m_failure = code;
    close();
    if (wasOpen)
        emit vanished();
}

void Rfc2217Device::take(const QByteArray &bytes, QByteArray &data)
{
    for (const char c : bytes) {
        const auto b = quint8(c);
        switch (m_receive) {
        case Receive::Data:
            if (b == Iac)
                m_receive = Receive::Command;
            else
                data += c;
            break;
        case Receive::Command:
            m_receive = Receive::Data;
            if (b == Iac)
                data += c;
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
            else if (m_sub.size() < MaxSubnegotiation)
                m_sub += c;
            break;
        case Receive::SubCommand:
            if (b == Iac) {
                if (m_sub.size() < MaxSubnegotiation)
                    m_sub += c;
                m_receive = Receive::Sub;
            } else if (b == Se) {
                m_receive = Receive::Data;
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

void Rfc2217Device::startCommand(quint8 command)
{
    if (command == Will || command == Wont || command == Do || command == Dont) {
        m_verb = command;
        m_receive = Receive::Option;
    } else if (command == Sb) {
        m_sub.clear();
        m_receive = Receive::Sub;
    }
    // Every other command (NOP, GA, a stray SE) means nothing on a serial line.
}

void Rfc2217Device::negotiate(quint8 verb, quint8 option)
{
    const bool wanted = option == Binary || option == SuppressGoAhead || option == ComPortOption;
    if (verb == Do || verb == Will) {
        // DO is answered with WILL or WONT, WILL with DO or DONT; each at most once.
        const quint8 answer = verb == Do ? (wanted ? Will : Wont) : (wanted ? Do : Dont);
        if (!sentBefore(answer, option))
            sendCommand(answer, option);
        m_comPortAgreed = m_comPortAgreed || (wanted && option == ComPortOption);
    } else if (verb == Dont) {
        // The answer to this side's WILL: the server does not serve a COM port.
        m_comPortRefused = m_comPortRefused || option == ComPortOption;
    }
    m_socket.flush();
}

bool Rfc2217Device::sentBefore(quint8 verb, quint8 option) const
{
    return m_sent[verb - Will][option];
}

void Rfc2217Device::subnegotiation(const QByteArray &sub)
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

void Rfc2217Device::answered(quint8 command, const QByteArray &value)
{
    const int group = answerGroup(command, value);
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending &p) {
        return p.command == command && p.group == group && p.outcome == 0;
    });
    if (pending == m_pending.end())
        return;
    if (pending->abandoned)
        m_pending.erase(pending);
    else
        pending->outcome = value == pending->value ? 1 : -1;
}

void Rfc2217Device::sendCommand(quint8 verb, quint8 option)
{
    m_sent[verb - Will].set(option);
    const char command[] = { char(Iac), char(verb), char(option) };
    m_socket.write(command, sizeof command);
}

void Rfc2217Device::sendComPort(quint8 command, const QByteArray &value)
{
    QByteArray message;
    message += char(Iac);
    message += char(Sb);
    message += char(ComPortOption);
    message += char(command);
    for (const char c : value) {
        message += c;
        if (quint8(c) == Iac)
            message += c;
    }
    message += char(Iac);
    message += char(Se);
    m_socket.write(message);
}

int Rfc2217Device::request(const std::vector<std::pair<quint8, QByteArray>> &requests)
{
    std::vector<quint64> ids;
    for (const auto &[command, value] : requests) {
        sendComPort(command, value);
        ids.push_back(m_nextId);
        m_pending.push_back({ m_nextId++, command, answerGroup(command, value), value });
    }
    m_socket.flush();
    auto mine = [&ids](const Pending &p) {
        return std::find(ids.cbegin(), ids.cend(), p.id) != ids.cend();
    };
    const bool answered = waitFor(
        [&] {
            return std::none_of(m_pending.cbegin(), m_pending.cend(),
                [&](const Pending &p) { return mine(p) && p.outcome == 0; });
        },
        std::chrono::steady_clock::now() + AnswerTimeout);

    int code = 0;
    if (m_state == State::Closed)
        code = m_failure != 0 ? m_failure : ECANCELED;
    else if (!answered)
        code = terminating() ? ECANCELED : ETIMEDOUT;
    else if (std::any_of(m_pending.cbegin(), m_pending.cend(),
                 [&](const Pending &p) { return mine(p) && p.outcome < 0; }))
        code = -1;
    for (Pending &p : m_pending)
        if (mine(p))
            p.abandoned = true;
    std::erase_if(m_pending, [&](const Pending &p) { return mine(p) && p.outcome != 0; });
    return code;
}

bool Rfc2217Device::waitFor(
    const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        // QTcpSocket does not announce bytes that came while a readyRead handler ran.
        if (!m_taking && m_socket.bytesAvailable() > 0)
            handleReadyRead();
        if (done())
            return true;
        if (m_state == State::Closed || terminating())
            return false;
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return false;
        // Answers and failures arrive as socket events, which end the sleep at once.
        pumpMessages(std::max(milliseconds(1), ceil<milliseconds>(left)));
    }
}

} // namespace unitlink
