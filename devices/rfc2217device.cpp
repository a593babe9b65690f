#include "devices/rfc2217device.h"

#include "devices/hostlookup.h"
#include "devices/pump.h"
#include "devices/rfc2217wire.h"
#include "devices/socketshutdown.h"
#include "devices/terminating.h"
#include "devices/trustedcertificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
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

using Kind = RemoteRefusal::Kind;

RemoteRefusal refusalOf(Kind kind, const QString &server)
{
    RemoteRefusal refusal;
    refusal.kind = kind;
    refusal.server = server;
    return refusal;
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

QString fingerprintOf(const QSslCertificate &certificate)
{
    return fingerprintText(certificate.digest(QCryptographicHash::Sha256));
}

// The certificates a server may show: those named for this connection, else the one
// trusted for it earlier; none where the authorities decide.
QStringList pinsFor(const RemoteTlsOptions &tls, const QString &server)
{
    if (!tls.fingerprints.isEmpty())
        return tls.fingerprints;
    if (const std::optional<QString> trusted = TrustedCertificates::fingerprintFor(server))
        return { *trusted };
    return {};
}

QString commonName(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
}

QString dateText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// Every failure's words, for the box and for standard error: what failed, and what it
// protects against where that is the point.
QString explanation(const RemoteRefusal &r, const QSslCertificate &certificate,
    const RemoteTlsOptions &tls, const QString &pinned, const QString &qtText)
{
    const QString shown
        = QStringLiteral("SHA-256 fingerprint of its certificate:\n") + r.fingerprint;
    switch (r.kind) {
    case Kind::None:
        return {};
    case Kind::NoTlsSupport:
        return QStringLiteral("This build of the program has no TLS (its TLS plugin is missing "
                              "or the system's TLS library cannot be loaded), so it will not "
                              "connect to an rfc2217s:// port, and never in the clear.");
    case Kind::Files:
    case Kind::Passphrase:
        return qtText;
    case Kind::NoTlsOnServer:
        return QStringLiteral("The server %1 did not answer in TLS (%2). It may serve plain RFC "
                              "2217: rfc2217:// connects in the clear.")
            .arg(r.server, qtText);
    case Kind::UnknownCertificate:
        return QStringLiteral("The server %1 shows a certificate that no certificate authority "
                              "known here has signed, and that was never trusted for it.\n%2")
            .arg(r.server, shown);
    case Kind::ChangedCertificate:
        return QStringLiteral("The server %1 shows another certificate than the one trusted for "
                              "it. This may be an interception: someone between you and the "
                              "server reading and changing what is sent. Or the server was "
                              "given a new key. Trusted:\n%2\n%3")
            .arg(r.server, pinned, shown);
    case Kind::Untrusted:
        return QStringLiteral("The server %1 shows a certificate that no certificate authority "
                              "in %2 has signed (issued by \"%3\").\n%4")
            .arg(r.server, tls.caFile.isEmpty() ? QStringLiteral("the system's list") : tls.caFile,
                certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")),
                shown);
    case Kind::Expired:
        return QStringLiteral("The server %1 shows a certificate that expired on %2.")
            .arg(r.server, dateText(certificate.expiryDate()));
    case Kind::NotYetValid:
        return QStringLiteral("The server %1 shows a certificate that is not valid before %2 "
                              "(is this machine's clock right?).")
            .arg(r.server, dateText(certificate.effectiveDate()));
    case Kind::WrongHostName: {
        QStringList names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
        names += certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
        if (names.isEmpty())
            names = certificate.subjectInfo(QSslCertificate::CommonName);
        return QStringLiteral("The server %1 shows a certificate for %2, not for the host in the "
                              "URL: it may be another server.")
            .arg(r.server,
                names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", ")));
    }
    case Kind::ClientCertificateDemanded:
        return QStringLiteral("The server %1 demands a client certificate, and none was given.")
            .arg(r.server);
    case Kind::ClientCertificateRefused:
        return QStringLiteral("The server %1 refused the client certificate %2: it is not among "
                              "the certificates the server allows.")
            .arg(r.server, tls.certificateFile);
    case Kind::Handshake:
        return QStringLiteral("The TLS handshake with %1 failed: %2").arg(r.server, qtText);
    case Kind::BinaryRefused:
        return QStringLiteral("The server %1 refuses telnet BINARY: it would not pass the unit's "
                              "8-bit setup bytes unchanged.")
            .arg(r.server);
    }
    return {};
}

// What the server's certificate needs beyond its fingerprint, in the order an operator
// should hear it: a date that is wrong outranks who signed it, which outranks its name.
Kind judge(const QList<QSslError> &errors, bool caFileGiven)
{
    const auto has = [&errors](QSslError::SslError e) {
        return std::any_of(
            errors.cbegin(), errors.cend(), [e](const QSslError &x) { return x.error() == e; });
    };
    if (has(QSslError::CertificateExpired))
        return Kind::Expired;
    if (has(QSslError::CertificateNotYetValid))
        return Kind::NotYetValid;
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::HostNameMismatch || e.error() == QSslError::NoError)
            continue;
        return caFileGiven ? Kind::Untrusted : Kind::UnknownCertificate;
    }
    return has(QSslError::HostNameMismatch) ? Kind::WrongHostName : Kind::None;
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

void Rfc2217Device::setTimeLimits(
    std::chrono::milliseconds connect, std::chrono::milliseconds answer)
{
    m_connectLimit = std::clamp(connect, std::chrono::milliseconds(1), ConnectTimeout);
    m_answerLimit = std::clamp(answer, std::chrono::milliseconds(1), AnswerTimeout);
}

SerialDevice::OpenResult Rfc2217Device::refuse(Kind kind, int code, const QString &detail)
{
    m_refusal.kind = kind;
    m_refusal.detail = detail;
    if (m_state != State::Closed)
        close();
    return { OpenFailure::Access, code, detail };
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

    QSslConfiguration configuration;
    if (address.tls) {
        OpenResult failure;
        if (!prepareTls(address, configuration, failure))
            return failure;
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

bool Rfc2217Device::prepareTls(
    const RemotePortAddress &address, QSslConfiguration &configuration, OpenResult &failure)
{
    Q_UNUSED(address);
    if (!QSslSocket::supportsSsl()) {
        failure = refuse(Kind::NoTlsSupport, EPROTONOSUPPORT,
            explanation(refusalOf(Kind::NoTlsSupport, m_server), QSslCertificate(), m_tls, {}, {}));
        return false;
    }
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const auto fileProblem = [&](const QString &text) {
        failure = refuse(Kind::Files, ENOENT, text);
        return false;
    };
    const auto readFile = [](const QString &path, QByteArray &contents, QString &error) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return false;
        }
        contents = file.read(1 << 20);
        return true;
    };
    QByteArray contents;
    QString error;
    if (!m_tls.caFile.isEmpty()) {
        if (!readFile(m_tls.caFile, contents, error))
            return fileProblem(
                QStringLiteral("The CA file %1 cannot be read: %2").arg(m_tls.caFile, error));
        const QList<QSslCertificate> authorities = QSslCertificate::fromData(contents, QSsl::Pem);
        if (authorities.isEmpty())
            return fileProblem(
                QStringLiteral("The CA file %1 holds no certificate in PEM").arg(m_tls.caFile));
        configuration.setCaCertificates(authorities);
    }
    if (m_tls.certificateFile.isEmpty() != m_tls.keyFile.isEmpty())
        return fileProblem(QStringLiteral("A client certificate needs its key, and a key its "
                                          "certificate: give both files."));
    if (m_tls.certificateFile.isEmpty())
        return true;

    if (!readFile(m_tls.certificateFile, contents, error))
        return fileProblem(QStringLiteral("The client certificate %1 cannot be read: %2")
                               .arg(m_tls.certificateFile, error));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(contents, QSsl::Pem);
    if (chain.isEmpty())
        return fileProblem(QStringLiteral("The client certificate %1 holds no certificate in PEM")
                               .arg(m_tls.certificateFile));
    if (!readFile(m_tls.keyFile, contents, error))
        return fileProblem(
            QStringLiteral("The key %1 cannot be read: %2").arg(m_tls.keyFile, error));
    const bool encrypted = contents.contains("ENCRYPTED");
    QByteArray passphrase = m_passphraseKey == m_tls.keyFile ? m_passphrase : QByteArray();
    bool again = false;
    for (;;) {
        QSslKey key;
        for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
            key = QSslKey(contents, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
            if (!key.isNull())
                break;
        }
        if (!key.isNull()) {
            // The key must belong to the certificate, or the server would only say that
            // the handshake failed.
            configuration.setLocalCertificateChain(chain);
            configuration.setPrivateKey(key);
            if (encrypted) {
                m_passphraseKey = m_tls.keyFile;
                m_passphrase = passphrase;
            }
            return true;
        }
        if (!encrypted)
            return fileProblem(
                QStringLiteral("The key %1 is not a private key in PEM").arg(m_tls.keyFile));
        const std::optional<QByteArray> asked
            = m_prompts.passphrase ? m_prompts.passphrase(m_tls.keyFile, again) : std::nullopt;
        if (!asked) {
            m_passphrase.clear();
            m_passphraseKey.clear();
            failure = refuse(Kind::Passphrase, EACCES,
                again || !passphrase.isEmpty()
                    ? QStringLiteral("The passphrase for the key %1 is wrong.").arg(m_tls.keyFile)
                    : QStringLiteral("The key %1 is encrypted and no passphrase was given.")
                          .arg(m_tls.keyFile));
            return false;
        }
        again = true;
        passphrase = *asked;
    }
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
    if (const QHostAddress literal(address.host); !literal.isNull()) {
        addresses = { literal };
    } else {
        const HostLookup lookup(address.host);
        if (!waitFor([&lookup] { return lookup.finished(); }, deadline, LookupTick)) {
            const int code = whyWaitEnded();
            close();
            return { OpenFailure::Access, code,
                code == ETIMEDOUT
                    ? QStringLiteral("The name %1 was not found in time.").arg(address.host)
                    : QString() };
        }
        addresses = lookup.addresses();
        if (addresses.isEmpty()) {
            close();
            return { OpenFailure::Access, ENOENT,
                QStringLiteral("No host is known by the name %1.").arg(address.host) };
        }
    }

    for (qsizetype i = 0; i < addresses.size(); ++i) {
        dropSocket();
        m_failure = 0;
        m_state = State::Connecting;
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
        connect(
            m_socket.get(), &QTcpSocket::errorOccurred, this, &Rfc2217Device::handleSocketError);
        connect(
            m_socket.get(), &QTcpSocket::disconnected, this, &Rfc2217Device::handleDisconnected);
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
        if (reached)
            break;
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

    // Without it, Nagle's algorithm and delayed acknowledgements hold single bytes
    // back for tens of milliseconds.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    flushOutgoing();
    waitFor([this] { return m_protocol.negotiation() != Rfc2217Protocol::Negotiation::Waiting; },
        deadline);
    const Rfc2217Protocol::Negotiation negotiation = m_protocol.negotiation();
    if (negotiation != Rfc2217Protocol::Negotiation::Agreed) {
        int code = whyWaitEnded();
        if (m_state != State::Closed && negotiation == Rfc2217Protocol::Negotiation::ComPortRefused)
            code = EPROTONOSUPPORT;
        else if (m_state != State::Closed
            && negotiation == Rfc2217Protocol::Negotiation::BinaryRefused)
            return refuse(Kind::BinaryRefused, EPROTONOSUPPORT,
                explanation(
                    refusalOf(Kind::BinaryRefused, m_server), QSslCertificate(), m_tls, {}, {}));
        close();
        if (m_refusal.kind != Kind::None)
            return { OpenFailure::Access, code, m_refusal.detail };
        return { OpenFailure::Access, code };
    }

    m_state = State::Open;
    m_protocol.notify(SetModemStateMask, byte(CtsOn | CtsChanged));
    QByteArray baud(4, '\0');
    qToBigEndian(LineBaudRate, baud.data());
    // DTR and RTS go off with the line settings, as a local port's do right after
    // opening.
    const int code = request({ { SetBaudRate, baud }, { SetDataSize, byte(LineDataBits) },
        { SetParity, byte(ParityNone) }, { SetStopSize, byte(OneStopBit) },
        { SetControl, byte(NoFlowControl) }, { SetControl, byte(DtrOff) },
        { SetControl, byte(RtsOff) } });
    // A refusal of BINARY may come after the agreement to the COM port; the settings'
    // answers come after it.
    if (m_protocol.negotiation() == Rfc2217Protocol::Negotiation::BinaryRefused)
        return refuse(Kind::BinaryRefused, EPROTONOSUPPORT,
            explanation(
                refusalOf(Kind::BinaryRefused, m_server), QSslCertificate(), m_tls, {}, {}));
    if (code == 0)
        return {};
    if (m_state == State::Closed)
        return { OpenFailure::Access, code, m_refusal.detail };
    return { OpenFailure::Settings, code };
}

void Rfc2217Device::handleSslErrors(const QList<QSslError> &errors)
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket.get());
    if (!socket || sender() != socket)
        return;
    const QSslCertificate certificate = socket->peerCertificate();
    const QString fingerprint = fingerprintOf(certificate);
    const QStringList pins = pinsFor(m_tls, m_server);

    RemoteRefusal refusal;
    refusal.server = m_server;
    refusal.fingerprint = fingerprint;
    refusal.subject = commonName(certificate);
    if (!pins.isEmpty()) {
        // A pinned certificate stands for itself: who signed it and the name in it do
        // not matter, but its dates still do.
        if (!pins.contains(fingerprint))
            refusal.kind = Kind::ChangedCertificate;
        else if (certificate.expiryDate() < QDateTime::currentDateTimeUtc())
            refusal.kind = Kind::Expired;
        else if (certificate.effectiveDate() > QDateTime::currentDateTimeUtc())
            refusal.kind = Kind::NotYetValid;
    } else {
        refusal.kind = judge(errors, !m_tls.caFile.isEmpty());
    }
    if (refusal.kind == Kind::None) {
        socket->ignoreSslErrors();
        return;
    }
    refusal.detail
        = explanation(refusal, certificate, m_tls, pins.join(QStringLiteral(" or ")), QString());
    m_refusal = refusal;
}

void Rfc2217Device::checkEncrypted()
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket.get());
    if (!socket || sender() != socket)
        return;
    // A certificate that a known authority signed raises no error, but where one was
    // pinned only that one will do.
    const QSslCertificate certificate = socket->peerCertificate();
    const QString fingerprint = fingerprintOf(certificate);
    const QStringList pins = pinsFor(m_tls, m_server);
    if (!pins.isEmpty() && !pins.contains(fingerprint)) {
        m_refusal = refusalOf(Kind::ChangedCertificate, m_server);
        m_refusal.fingerprint = fingerprint;
        m_refusal.subject = commonName(certificate);
        m_refusal.detail = explanation(
            m_refusal, certificate, m_tls, pins.join(QStringLiteral(" or ")), QString());
        lose(EACCES);
        return;
    }
    m_encrypted = true;
}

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
    if (waitFor([this] { return allWritten(); }, m_clock.now() + timeout))
        return {};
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
    if (m_state != State::Open)
        return m_failure != 0 ? m_failure : ENOTCONN;
    const auto deadline = m_clock.now() + limit;
    flushOutgoing();
    int code = 0;
    if (!waitFor([this] { return allWritten(); }, deadline)) {
        code = whyWaitEnded();
    } else {
        // What the server sends from now on is read and dropped: a socket closed with
        // unread bytes is reset, and the reset may overtake what the server had yet to
        // read.
        m_state = State::Closing;
        m_serverClosed = false;
        code = shutDownSending(m_socket->socketDescriptor());
        if (code == 0 && !waitFor([this] { return m_serverClosed; }, deadline))
            code = whyWaitEnded();
    }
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
    if (tls && m_refusal.kind == Kind::None && m_state == State::Connecting) {
        RemoteRefusal refusal = refusalOf(Kind::None, m_server);
        const bool clientCertificate = !m_tls.certificateFile.isEmpty();
        if (m_encrypted && !m_receivedAfterHandshake
            && (error == QAbstractSocket::RemoteHostClosedError
                || error == QAbstractSocket::SslInternalError
                || error == QAbstractSocket::SslHandshakeFailedError)) {
            // ser2net checks the client's certificate once the handshake is over and
            // drops the connection, telling nothing more.
            refusal.kind = clientCertificate ? Kind::ClientCertificateRefused
                                             : Kind::ClientCertificateDemanded;
        } else if (!m_encrypted && error == QAbstractSocket::SslHandshakeFailedError) {
            const bool alert = text.contains(QLatin1String("alert"), Qt::CaseInsensitive);
            if (alert && text.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
                refusal.kind = clientCertificate ? Kind::ClientCertificateRefused
                                                 : Kind::ClientCertificateDemanded;
            else
                refusal.kind = alert ? Kind::Handshake : Kind::NoTlsOnServer;
        } else if (!m_encrypted && error == QAbstractSocket::RemoteHostClosedError) {
            refusal.kind = Kind::Handshake;
        }
        if (refusal.kind != Kind::None) {
            refusal.detail = explanation(refusal, QSslCertificate(), m_tls, {}, text);
            m_refusal = refusal;
        }
    }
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
    for (const auto id : ids)
        m_protocol.forget(id);
    return code;
}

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

bool Rfc2217Device::waitFor(const std::function<bool()> &done, LinkClock::time_point deadline,
    std::chrono::milliseconds tick)
{
    using namespace std::chrono;
    for (;;) {
        // QTcpSocket does not announce bytes that came while a readyRead handler ran.
        if (!m_taking && m_socket && m_socket->bytesAvailable() > 0)
            handleReadyRead();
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
