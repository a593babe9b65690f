#include "devices/rfc2217device.h"

#include "devices/hostlookup.h"
#include "devices/pump.h"
#include "devices/remoteprobe.h"
#include "devices/remotewords.h"
#include "devices/rfc2217wire.h"
#include "devices/socketshutdown.h"
#include "devices/terminating.h"
#include "devices/trustedcertificates.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace devices {

namespace {

using namespace rfc2217;

constexpr quint32 LineBaudRate = 9600;
constexpr quint8 LineDataBits = 8;

// How often a wait looks at a look-up that runs on its own thread: it raises no event.
constexpr std::chrono::milliseconds LookupTick { 10 };
// The time a server is given to pass the last bytes on: many times what a setup
// block's eight bytes take on the line at 9600 baud (8 ms). It comes on top of a
// drain's limit, which the close keeps whole.
constexpr std::chrono::milliseconds SettleTime { 200 };
// How long the server is given to show, on a second connection, what went wrong.
constexpr std::chrono::milliseconds ProbeTimeout { 500 };

using Kind = RemoteRefusal::Kind;

// Turns Qt's socket error into the errno that a local port's failure would carry. The result is
// never 0, because 0 in m_failure means that nothing failed; -1 stands for an error without a
// matching number.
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
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return EPROTO;
    default:
        return -1;
    }
}

QByteArray byte(quint8 value)
{
    return QByteArray(1, char(value));
}

} // namespace

Rfc2217Device::Rfc2217Device(QObject *parent)
    : Rfc2217Device(systemClock(), parent)
{
}

Rfc2217Device::Rfc2217Device(LinkClock &clock, QObject *parent)
    : SerialDevice(parent)
    , m_clock(clock)
{
}

Rfc2217Device::~Rfc2217Device()
{
    close();
}

// The limits can be shortened but not raised above the built-in ones, and 0 or a negative time
// becomes 1 ms. A wait that is already running keeps its deadline.
void Rfc2217Device::setTimeLimits(
    std::chrono::milliseconds connect, std::chrono::milliseconds answer)
{
    m_connectLimit = std::clamp(connect, std::chrono::milliseconds(1), ConnectTimeout);
    m_answerLimit = std::clamp(answer, std::chrono::milliseconds(1), AnswerTimeout);
}

SerialDevice::OpenResult Rfc2217Device::refuse(const RemoteRefusal &refusal, int code)
{
    m_refusal = refusal;
    if (m_state != State::Closed)
        close();
    return { OpenFailure::Access, code, refusal.detail };
}

SerialDevice::OpenResult Rfc2217Device::open(const QString &deviceName)
{
    if (m_state != State::Closed)
        return {};
    m_refusal = {};
    const RemotePortParse parsed = parseRemotePortUrl(deviceName);
    if (!parsed.address)
        return { OpenFailure::Access, EINVAL, parsed.error };
    const RemotePortAddress &address = *parsed.address;
    m_refusal.server = address.hostAndPort();
    m_server = address.hostAndPort();

    m_address = address;
    m_policy.reset();
    QSslConfiguration configuration;
    if (address.tls) {
        m_policy.emplace(m_tls, m_server);
        if (m_passphraseKey != m_tls.keyFile)
            m_passphrase.clear();
        RemoteTlsPolicy::Configured configured = m_policy->configure(m_prompts, m_passphrase);
        m_passphraseKey = m_passphrase.isEmpty() ? QString() : m_tls.keyFile;
        if (!configured.configuration)
            return refuse(configured.refusal, configured.code);
        configuration = *configured.configuration;
    }
    OpenResult result = connectOnce(address, address.tls ? &configuration : nullptr);
    // An unknown certificate that the operator now trusts: the handshake was refused,
    // and the next one meets a known certificate.
    if (result.failure != OpenFailure::None && m_refusal.kind == Kind::UnknownCertificate
        && m_prompts.trustCertificate && !givingUp()) {
        const RemoteRefusal question = m_refusal;
        if (m_prompts.trustCertificate(question)) {
            if (!TrustedCertificates::trust(question.server, question.fingerprint))
                return { OpenFailure::Access, EIO,
                    QStringLiteral("The trusted certificate could not be stored.") };
            m_refusal = {};
            m_refusal.server = address.hostAndPort();
            result = connectOnce(address, &configuration);
        }
    }
    if (result.failure == OpenFailure::None)
        emit opened(address.url());
    return result;
}

SerialDevice::OpenResult Rfc2217Device::connectOnce(
    const RemotePortAddress &address, const QSslConfiguration *tls)
{
    m_failure = 0;
    m_received.clear();
    m_encrypted = false;
    m_receivedAfterHandshake = false;
    m_protocol.start();
    m_state = State::Connecting;
    const auto deadline = m_clock.now() + m_connectLimit;

    QList<QHostAddress> addresses;
    if (const OpenResult found = lookUp(address.host, deadline, addresses);
        found.failure != OpenFailure::None)
        return found;
    QHostAddress peer;
    if (const OpenResult reached = reachServer(address, addresses, tls, deadline, peer);
        reached.failure != OpenFailure::None)
        return reached;
    if (const OpenResult agreed = negotiate(tls != nullptr, peer, deadline);
        agreed.failure != OpenFailure::None)
        return agreed;
    return applyLineSettings();
}

SerialDevice::OpenResult Rfc2217Device::lookUp(
    const QString &host, LinkClock::time_point deadline, QList<QHostAddress> &addresses)
{
    if (const QHostAddress literal(host); !literal.isNull()) {
        addresses = { literal };
        return {};
    }
    const HostLookup lookup(host);
    if (!waitFor([&lookup] { return lookup.finished(); }, deadline, LookupTick)) {
        const int code = whyWaitEnded();
        close();
        return { OpenFailure::Access, code,
            code == ETIMEDOUT ? QStringLiteral("The name %1 was not found in time.").arg(host)
                              : QString() };
    }
    addresses = lookup.addresses();
    if (addresses.isEmpty()) {
        close();
        return { OpenFailure::Access, ENOENT,
            QStringLiteral("No host is known by the name %1.").arg(host) };
    }
    return {};
}

void Rfc2217Device::makeSocket(const QSslConfiguration *tls)
{
    if (tls) {
        auto *socket = new QSslSocket;
        m_socket.reset(socket);
        socket->setSslConfiguration(*tls);
        connect(socket, &QSslSocket::sslErrors, this, &Rfc2217Device::handleSslErrors);
        connect(socket, &QSslSocket::encrypted, this, &Rfc2217Device::checkEncrypted);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
    // Outside settings must not send the serial line through a proxy.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &Rfc2217Device::handleReadyRead);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &Rfc2217Device::handleSocketError);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &Rfc2217Device::handleDisconnected);
}

SerialDevice::OpenResult Rfc2217Device::reachServer(const RemotePortAddress &address,
    const QList<QHostAddress> &addresses, const QSslConfiguration *tls,
    LinkClock::time_point deadline, QHostAddress &peer)
{
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        dropSocket();
        m_failure = 0;
        m_state = State::Connecting;
        makeSocket(tls);
        if (tls)
            static_cast<QSslSocket *>(m_socket.get())
                ->connectToHostEncrypted(addresses[i].toString(), address.port, address.host);
        else
            m_socket->connectToHost(addresses[i], address.port);
        const bool reached = waitFor(
            [this, tls] {
                return m_socket
                    && (tls ? m_encrypted : m_socket->state() == QAbstractSocket::ConnectedState);
            },
            deadline);
        if (reached) {
            peer = addresses[i];
            return {};
        }
        // Only a refusal tries the host's next address; anything else is the answer.
        if (m_state != State::Closed || m_failure != ECONNREFUSED || i + 1 == addresses.size()
            || m_refusal.kind != Kind::None) {
            const int code = whyWaitEnded();
            close();
            if (m_refusal.kind != Kind::None)
                return { OpenFailure::Access, code, m_refusal.detail };
            return { OpenFailure::Access, code,
                tls && code == ETIMEDOUT
                    ? QStringLiteral("The server %1 did not complete the TLS "
                                     "handshake in time: it may not serve TLS.")
                          .arg(m_server)
                    : QString() };
        }
    }
    return {};
}

SerialDevice::OpenResult Rfc2217Device::negotiate(
    bool tls, const QHostAddress &peer, LinkClock::time_point deadline)
{
    // Without it, Nagle's algorithm and delayed acknowledgements hold single bytes
    // back for tens of milliseconds.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    flushOutgoing();
    waitFor([this] { return m_protocol.negotiation() != Rfc2217Protocol::Negotiation::Waiting; },
        deadline);
    const Rfc2217Protocol::Negotiation negotiation = m_protocol.negotiation();
    if (negotiation != Rfc2217Protocol::Negotiation::Agreed) {
        const int code = whyWaitEnded();
        if (m_state != State::Closed && negotiation == Rfc2217Protocol::Negotiation::ComPortRefused)
            return refuse(serverRefusal(Kind::NoComPort, m_server), EPROTONOSUPPORT);
        if (m_state != State::Closed && negotiation == Rfc2217Protocol::Negotiation::BinaryRefused)
            return refuse(binaryRefused(), EPROTONOSUPPORT);
        // A server that took the connection and then never agreed, or closed it before
        // it said anything in the clear.
        if (m_refusal.kind == Kind::None
            && (code == ETIMEDOUT || (code == ECONNRESET && !tls && !m_receivedAfterHandshake)))
            m_refusal = withoutRfc2217(peer);
        close();
        if (m_refusal.kind != Kind::None)
            return { OpenFailure::Access, code, m_refusal.detail };
        return { OpenFailure::Access, code };
    }
    return {};
}

// DTR and RTS go off with the line settings, as a local port's do right after opening.
SerialDevice::OpenResult Rfc2217Device::applyLineSettings()
{
    m_state = State::Open;
    m_protocol.notify(SetModemStateMask, byte(CtsOn | CtsChanged));
    QByteArray baud(4, '\0');
    qToBigEndian(LineBaudRate, baud.data());
    const int code = request({ { SetBaudRate, baud }, { SetDataSize, byte(LineDataBits) },
        { SetParity, byte(ParityNone) }, { SetStopSize, byte(OneStopBit) },
        { SetControl, byte(NoFlowControl) }, { SetControl, byte(DtrOff) },
        { SetControl, byte(RtsOff) } });
    // A refusal of BINARY may come after the agreement to the COM port; the settings'
    // answers come after it.
    if (m_protocol.negotiation() == Rfc2217Protocol::Negotiation::BinaryRefused)
        return refuse(binaryRefused(), EPROTONOSUPPORT);
    if (code == 0)
        return {};
    if (m_state == State::Closed)
        return { OpenFailure::Access, code, m_refusal.detail };
    return { OpenFailure::Settings, code, m_refusal.detail };
}

void Rfc2217Device::handleSslErrors(const QList<QSslError> &errors)
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket.get());
    if (!socket || sender() != socket || !m_policy)
        return;
    const RemoteRefusal refusal = m_policy->judgeErrors(socket->peerCertificate(), errors);
    if (refusal.kind == Kind::None)
        socket->ignoreSslErrors();
    else
        m_refusal = refusal;
}

void Rfc2217Device::checkEncrypted()
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket.get());
    if (!socket || sender() != socket || !m_policy)
        return;
    // A certificate that a known authority signed raises no error, but where one was
    // pinned only that one will do, and a name must be one that browsers accept.
    const RemoteRefusal refusal = m_policy->judgeEncrypted(socket->peerCertificate());
    if (refusal.kind != Kind::None) {
        m_refusal = refusal;
        lose(EACCES);
        return;
    }
    m_encrypted = true;
}

// Ends the connection without a signal; vanished() comes from lose(). The state changes before the
// socket is dropped, so a handler that still runs finds the device closed. m_failure and m_refusal
// are kept for the call that is waiting, while received bytes that were not read are thrown away.
void Rfc2217Device::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    dropSocket();
    m_received.clear();
}

void Rfc2217Device::dropSocket()
{
    if (!m_socket)
        return;
    // Disconnecting first keeps abort() from calling the handlers back, which would report this
    // deliberate end as a lost connection.
    m_socket->disconnect(this);
    m_socket->abort();
    // It may be the sender of the signal being handled.
    m_socket.release()->deleteLater();
}

bool Rfc2217Device::isOpen() const
{
    return m_state != State::Closed;
}

qint64 Rfc2217Device::bytesAvailable() const
{
    return m_received.size();
}

// Takes bytes from the front of the buffer: with 5 stored and room for 3, it returns 3 and keeps
// 2. An empty buffer gives 0, while -1 means that the device is closed.
qint64 Rfc2217Device::read(char *data, qint64 maxSize)
{
    if (m_state == State::Closed)
        return -1;
    const qint64 n = std::min<qint64>(maxSize, m_received.size());
    std::copy_n(m_received.constData(), n, data);
    m_received.remove(0, n);
    return n;
}

void Rfc2217Device::flushOutgoing()
{
    // Without a socket the taken bytes are dropped. Failures of the write are not looked at here;
    // they arrive through handleSocketError().
    const QByteArray bytes = m_protocol.takeOutgoing();
    if (!bytes.isEmpty() && m_socket) {
        m_socket->write(bytes);
        m_socket->flush();
    }
}

SerialDevice::WriteResult Rfc2217Device::writeByte(char value, std::chrono::milliseconds timeout)
{
    if (m_state != State::Open)
        return { WriteOutcome::Failed, ENOTCONN };
    m_protocol.send(value);
    const QByteArray bytes = m_protocol.takeOutgoing();
    if (m_socket->write(bytes) != bytes.size())
        return { WriteOutcome::Failed, errnoFor(m_socket->error(), m_socket->errorString()) };
    m_socket->flush();
    m_lastWritten = m_clock.now();
    if (waitFor([this] { return allWritten(); }, m_clock.now() + timeout)) {
        m_lastWritten = m_clock.now();
        return {};
    }
    if (m_state == State::Closed)
        return { WriteOutcome::Failed, m_failure != 0 ? m_failure : ENOTCONN };
    return { WriteOutcome::TimedOut, 0 };
}

bool Rfc2217Device::allWritten() const
{
    if (!m_socket)
        return false;
    auto *tls = qobject_cast<QSslSocket *>(m_socket.get());
    return m_socket->bytesToWrite() == 0 && (!tls || tls->encryptedBytesToWrite() == 0);
}

int Rfc2217Device::drain(std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    if (m_state != State::Open)
        return m_failure != 0 ? m_failure : ENOTCONN;
    forgetRefusal();
    auto deadline = m_clock.now() + limit;
    flushOutgoing();
    bool written = false;
    const int code = [&] {
        if (!allWritten()) {
            if (!waitFor([this] { return allWritten(); }, deadline))
                return whyWaitEnded();
            m_lastWritten = m_clock.now();
        }
        written = true;
        // A server passes bytes on to its line at the line's pace, and one that flushes
        // its port when its client goes (as ser2net was seen to) throws away what is
        // still on its way: the last bytes are given time to reach the unit before the
        // end. No event marks the end of that time, so the turns wake for it: on a port's
        // thread where nothing else happens, one turn would otherwise sleep away the
        // whole drain. The time is this side's own, not the server's: the close still
        // has the whole of its allowance afterwards.
        const auto settling = m_clock.now();
        const auto settledAt = m_lastWritten + SettleTime;
        const auto untilSettled = std::max(ceil<milliseconds>(settledAt - settling), 1ms);
        if (!waitFor(
                [this, settledAt] { return m_clock.now() >= settledAt; }, settledAt, untilSettled))
            return whyWaitEnded();
        deadline += m_clock.now() - settling;
        // What the server sends from now on is read and dropped: a socket closed with
        // unread bytes is reset, and the reset may overtake what the server had yet to
        // read.
        m_state = State::Closing;
        m_serverClosed = false;
        if (const int shutDown = shutDownSending(m_socket->socketDescriptor()); shutDown != 0)
            return shutDown;
        return waitFor([this] { return m_serverClosed; }, deadline) ? 0 : whyWaitEnded();
    }();
    if (code != 0 && code != ECANCELED && written)
        m_refusal = serverRefusal(Kind::CloseUnconfirmed, m_server);
    close();
    return code;
}

std::optional<bool> Rfc2217Device::cts() const
{
    return m_state == State::Open ? m_protocol.cts() : std::nullopt;
}

int Rfc2217Device::setRts(bool on)
{
    if (m_state != State::Open)
        return ENOTCONN;
    forgetRefusal();
    return request({ { SetControl, byte(on ? RtsOn : RtsOff) } });
}

void Rfc2217Device::handleReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (m_state == State::Closed || m_state == State::Closing)
        return;
    if (!bytes.isEmpty())
        m_receivedAfterHandshake = true;
    m_taking = true;
    m_protocol.receive(bytes);
    m_taking = false;
    flushOutgoing();
    // Signals go out once the whole chunk is taken apart, so that a receiver that
    // reads or waits sees the stream in order.
    for (const bool on : m_protocol.takeCtsChanges())
        emit ctsChanged(on);
    const QByteArray data = m_protocol.takeData();
    if (!data.isEmpty() && m_state != State::Closed) {
        m_received += data;
        emit readyRead();
    }
}

void Rfc2217Device::handleSocketError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Closed)
        return;
    if (m_state == State::Closing && error == QAbstractSocket::RemoteHostClosedError) {
        m_serverClosed = true;
        return;
    }
    const QString text = m_socket ? m_socket->errorString() : QString();
    const bool tls = qobject_cast<QSslSocket *>(m_socket.get()) != nullptr;
    if (tls && m_policy && m_refusal.kind == Kind::None && m_state == State::Connecting)
        judgeTlsFailure(error, text);
    lose(errnoFor(error, text));
}

void Rfc2217Device::handleDisconnected()
{
    if (m_state == State::Closing)
        m_serverClosed = true;
    else if (m_state != State::Closed)
        lose(ECONNRESET);
}

void Rfc2217Device::lose(int code)
{
    // A dropped connection is a device that went away: the port closes itself, and
    // an opening or a wait that was under way learns why.
    const bool wasOpen = m_state == State::Open;
    // The code is stored before close(), so a wait that ends on the closed state finds the reason.
    // vanished() comes last, when the device is fully closed and a receiver may open it again, and
    // not for an opening that failed before the port was agreed.
    m_failure = code;
    close();
    if (wasOpen)
        emit vanished();
}

int Rfc2217Device::request(const std::vector<std::pair<quint8, QByteArray>> &requests)
{
    std::vector<Rfc2217Protocol::RequestId> ids;
    for (const auto &[command, value] : requests)
        ids.push_back(m_protocol.request(command, value));
    flushOutgoing();
    const auto all = [&](Rfc2217Protocol::Answer answer) {
        return std::all_of(
            ids.cbegin(), ids.cend(), [&](auto id) { return m_protocol.answer(id) == answer; });
    };
    const bool answered = waitFor(
        [&] {
            return std::none_of(ids.cbegin(), ids.cend(),
                [&](auto id) { return m_protocol.answer(id) == Rfc2217Protocol::Answer::Waiting; });
        },
        m_clock.now() + m_answerLimit);

    int code = 0;
    if (m_state == State::Closed || !answered)
        code = whyWaitEnded();
    else if (!all(Rfc2217Protocol::Answer::CarriedOut))
        code = -1;
    if (code == -1 || (code == ETIMEDOUT && m_state != State::Closed)) {
        // The first request the server did not carry out names what went wrong.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Rfc2217Protocol::Answer answer = m_protocol.answer(ids[i]);
            if (answer == Rfc2217Protocol::Answer::CarriedOut)
                continue;
            m_refusal
                = serverRefusal(answer == Rfc2217Protocol::Answer::Refused ? Kind::LineRefused
                                                                           : Kind::LineUnanswered,
                    m_server, lineRequestWords(requests[i].first, requests[i].second));
            break;
        }
    }
    for (const auto id : ids)
        m_protocol.forget(id);
    return code;
}

void Rfc2217Device::judgeTlsFailure(QAbstractSocket::SocketError error, const QString &text)
{
    RemoteTlsPolicy::Failure failure;
    failure.error = error;
    failure.text = text;
    failure.encrypted = m_encrypted;
    failure.receivedAfterHandshake = m_receivedAfterHandshake;
    const QHostAddress peer = m_socket->peerAddress();
    // The socket is dropped first: asking the server again pumps events, and nothing of
    // this connection may be handled meanwhile.
    dropSocket();
    if (RemoteTlsPolicy::needsFirstBytes(failure)) {
        const QByteArray first = askServer(
            peer, {}, [](const QByteArray &b) { return looksLikeTelnet(b).has_value(); });
        failure.firstBytesTelnet = looksLikeTelnet(first).value_or(false);
    } else if (RemoteTlsPolicy::needsCertificateRequest(failure)) {
        const QByteArray answer = askServer(peer, clientHelloForProbe(m_address.host),
            [](const QByteArray &b) { return certificateRequestIn(b).has_value(); });
        const std::optional<CertificateRequestAnswer> request = certificateRequestIn(answer);
        if (request && request->known)
            failure.certificateRequested = request->requested;
    }
    const RemoteRefusal refusal = m_policy->judgeFailure(failure);
    if (refusal.kind != Kind::None)
        m_refusal = refusal;
}

QByteArray Rfc2217Device::askServer(const QHostAddress &address, const QByteArray &hello,
    const std::function<bool(const QByteArray &)> &decided)
{
    using namespace std::chrono;
    if (address.isNull())
        return {};
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    QByteArray received;
    bool ended = false;
    connect(&probe, &QTcpSocket::readyRead, this, [&] { received += probe.readAll(); });
    connect(&probe, &QTcpSocket::errorOccurred, this, [&] { ended = true; });
    connect(&probe, &QTcpSocket::connected, this, [&] {
        if (!hello.isEmpty())
            probe.write(hello);
    });
    probe.connectToHost(address, m_address.port);
    const auto deadline = m_clock.now() + ProbeTimeout;
    while (!ended && !decided(received) && !givingUp() && m_clock.now() < deadline)
        m_clock.pump(std::clamp(ceil<milliseconds>(deadline - m_clock.now()), milliseconds(1),
            milliseconds(ProbeTimeout)));
    probe.disconnect(this);
    probe.abort();
    return received;
}

RemoteRefusal Rfc2217Device::withoutRfc2217(const QHostAddress &peer)
{
    if (m_state != State::Closed)
        return serverRefusal(m_protocol.telnetSeen() ? Kind::NoComPort : Kind::NoTelnet, m_server);
    // A TLS server drops a client that opens in the clear, and says nothing that would
    // tell why; asked in TLS, it answers.
    const QByteArray answer = askServer(peer, clientHelloForProbe(m_address.host),
        [](const QByteArray &b) { return looksLikeTls(b).has_value(); });
    if (looksLikeTls(answer).value_or(false))
        return serverRefusal(Kind::TlsOnServer, m_server);
    return m_refusal;
}

RemoteRefusal Rfc2217Device::binaryRefused() const
{
    return serverRefusal(Kind::BinaryRefused, m_server);
}

void Rfc2217Device::forgetRefusal()
{
    m_refusal = {};
    m_refusal.server = m_server;
}

// True when the program is ending or the caller's optional stop function says so; it is asked
// again on each round of a wait.
bool Rfc2217Device::givingUp() const
{
    return terminating() || (m_stop && m_stop());
}

int Rfc2217Device::whyWaitEnded() const
{
    if (m_state == State::Closed)
        return m_failure != 0 ? m_failure : ECANCELED;
    return givingUp() ? ECANCELED : ETIMEDOUT;
}

// Pumps events until done() holds, and returns false when the device closes, the caller gives up
// or the deadline passes. The reason is not returned, so callers work it out from m_state,
// m_failure and givingUp(). Handlers and signals run in here, so members may have changed
// afterwards.
bool Rfc2217Device::waitFor(const std::function<bool()> &done, LinkClock::time_point deadline,
    std::chrono::milliseconds tick)
{
    using namespace std::chrono;
    for (;;) {
        // QTcpSocket does not announce bytes that came while a readyRead handler ran.
        if (!m_taking && m_socket && m_socket->bytesAvailable() > 0)
            handleReadyRead();
        // The condition is tested before the closed state and the deadline, so an answer that
        // arrived at the last moment still counts, and it is tested once even with a deadline
        // already past.
        if (done())
            return true;
        if (m_state == State::Closed || givingUp())
            return false;
        const auto left = deadline - m_clock.now();
        if (left <= LinkClock::time_point::duration::zero())
            return false;
        // Answers and failures arrive as socket events, which end the sleep at once.
        m_clock.pump(std::clamp(ceil<milliseconds>(left), milliseconds(1), tick));
    }
}

} // namespace devices
