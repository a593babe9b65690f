#include "devices/remotetls.h"

#include "devices/trustedcertificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace devices {

namespace {

using Kind = RemoteRefusal::Kind;

// No PEM file of this kind comes near it; a larger one is not what it claims to be.
constexpr qint64 MostFileBytes = 1 << 20;

QString fingerprintOf(const QSslCertificate &certificate)
{
    return fingerprintText(certificate.digest(QCryptographicHash::Sha256));
}

QString commonName(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
}

QString dateText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

bool readFile(const QString &path, QByteArray &contents, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    contents = file.read(MostFileBytes);
    return true;
}

QSslKey privateKeyFrom(const QByteArray &pem, const QByteArray &passphrase)
{
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (!key.isNull())
            return key;
    }
    return {};
}

// Just enough DER to find a key's public half: one tag-length-value at a time.
struct Der {
    QByteArrayView rest;

    bool next(quint8 &tag, QByteArrayView &value)
    {
        if (rest.size() < 2)
            return false;
        tag = quint8(rest[0]);
        qsizetype length = quint8(rest[1]);
        qsizetype header = 2;
        if (length & 0x80) {
            const int bytes = length & 0x7f;
            if (bytes < 1 || bytes > 3 || rest.size() < 2 + bytes)
                return false;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | quint8(rest[2 + i]);
            header += bytes;
        }
        if (rest.size() - header < length)
            return false;
        value = rest.sliced(header, length);
        rest = rest.sliced(header + length);
        return true;
    }
    // The contents of the next element when it has `tag`.
    std::optional<QByteArrayView> take(quint8 tag)
    {
        quint8 t = 0;
        QByteArrayView value;
        if (!next(t, value) || t != tag)
            return std::nullopt;
        return value;
    }
};

constexpr quint8 Sequence = 0x30;
constexpr quint8 Integer = 0x02;
constexpr quint8 BitString = 0x03;
constexpr quint8 OctetString = 0x04;

QByteArrayView withoutLeadingZeros(QByteArrayView integer)
{
    while (integer.size() > 1 && integer[0] == 0)
        integer = integer.sliced(1);
    return integer;
}

// What identifies a public key: an RSA modulus, or an elliptic curve's point.
std::optional<QByteArray> publicPartOfSpki(const QByteArray &der)
{
    Der outer { der };
    const std::optional<QByteArrayView> spki = outer.take(Sequence);
    if (!spki)
        return std::nullopt;
    Der fields { *spki };
    if (!fields.take(Sequence))
        return std::nullopt;
    const std::optional<QByteArrayView> bits = fields.take(BitString);
    if (!bits || bits->isEmpty())
        return std::nullopt;
    const QByteArrayView key = bits->sliced(1);
    // An RSA key is itself a sequence of modulus and exponent; a point is not.
    Der rsa { key };
    if (const std::optional<QByteArrayView> pair = rsa.take(Sequence)) {
        Der numbers { *pair };
        if (const std::optional<QByteArrayView> modulus = numbers.take(Integer))
            return withoutLeadingZeros(*modulus).toByteArray();
    }
    return key.toByteArray();
}

std::optional<QByteArray> publicPartOfPrivate(QByteArrayView der)
{
    Der outer { der };
    std::optional<QByteArrayView> body = outer.take(Sequence);
    if (!body)
        return std::nullopt;
    Der fields { *body };
    if (!fields.take(Integer)) // the version
        return std::nullopt;
    quint8 tag = 0;
    QByteArrayView value;
    if (!fields.next(tag, value))
        return std::nullopt;
    if (tag == Integer) // PKCS #1: the modulus follows the version
        return withoutLeadingZeros(value).toByteArray();
    if (tag == Sequence) { // PKCS #8: the algorithm, then the key it wraps
        const std::optional<QByteArrayView> inner = fields.take(OctetString);
        return inner ? publicPartOfPrivate(*inner) : std::nullopt;
    }
    if (tag == OctetString) { // SEC 1: the private number, then [0] curve and [1] point
        while (fields.next(tag, value)) {
            if (tag == 0xa1) {
                Der point { value };
                const std::optional<QByteArrayView> bits = point.take(BitString);
                if (bits && !bits->isEmpty())
                    return bits->sliced(1).toByteArray();
            }
        }
    }
    return std::nullopt;
}

// False only when the key is known to belong to another certificate; a key whose
// public half cannot be told is left to the handshake.
bool keyBelongsTo(const QSslKey &key, const QSslCertificate &certificate)
{
    const std::optional<QByteArray> fromKey = publicPartOfPrivate(key.toDer());
    const std::optional<QByteArray> fromCertificate
        = publicPartOfSpki(certificate.publicKey().toDer());
    return !fromKey || !fromCertificate || *fromKey == *fromCertificate;
}

QString keyAlgorithmName(QSsl::KeyAlgorithm algorithm)
{
    switch (algorithm) {
    case QSsl::Rsa:
        return QStringLiteral("an RSA");
    case QSsl::Ec:
        return QStringLiteral("an elliptic-curve");
    case QSsl::Dsa:
        return QStringLiteral("a DSA");
    case QSsl::Dh:
        return QStringLiteral("a Diffie-Hellman");
    case QSsl::Opaque:
        break;
    }
    return QStringLiteral("an opaque");
}

// Said before connecting, as the handshake would go on without the certificate and the
// server's refusal would not tell why.
std::optional<QString> keyUnfitForBackend(const QSslKey &key, const RemoteTlsOptions &o)
{
    if (clientKeyFitsBackend(key, QSslSocket::activeBackend()))
        return std::nullopt;
    return QStringLiteral("The key %1 is %2 key, and on Windows a client certificate works "
                          "only with an RSA key: make an RSA key and certificate for this "
                          "program (for example openssl req -x509 -newkey rsa:2048).")
        .arg(o.keyFile, keyAlgorithmName(key.algorithm()));
}

QString keyMismatch(const RemoteTlsOptions &o)
{
    return QStringLiteral("The key %1 does not belong to the client certificate %2: give the "
                          "key that was made with the certificate.")
        .arg(o.keyFile, o.certificateFile);
}

// Every refusal's words, for the box and for standard error: what failed, and what it
// protects against where that is the point.
QString explanation(const RemoteRefusal &r, const QSslCertificate &certificate,
    const RemoteTlsOptions &tls, const QString &pinned, const QString &systemText)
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
        return systemText;
    case Kind::NoTlsOnServer:
        return QStringLiteral("The server %1 did not answer in TLS: its first bytes were telnet. "
                              "It serves plain RFC 2217: rfc2217:// connects in the clear.")
            .arg(r.server);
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
    case Kind::NoAlternativeName:
        return QStringLiteral("The server %1 shows a certificate that names its host only in its "
                              "common name (\"%2\"), with no subject alternative name. Browsers "
                              "refuse such a certificate, and so does this program: the "
                              "certificate must be made anew with the host's name or address "
                              "as a subject alternative name.\n%3")
            .arg(r.server, r.subject, shown);
    case Kind::NotForServers:
        return QStringLiteral("The server %1 shows a certificate that is allowed only for "
                              "clients (its extended key usage leaves out TLS servers): it is "
                              "not a server's certificate.\n%2")
            .arg(r.server, shown);
    case Kind::ClientCertificateDemanded:
        return QStringLiteral("The server %1 demands a client certificate, and none was given.")
            .arg(r.server);
    case Kind::ClientCertificateRefused:
        return QStringLiteral("The server %1 refused the client certificate %2: it is not among "
                              "the certificates the server allows.")
            .arg(r.server, tls.certificateFile);
    case Kind::ClosedAfterHandshake:
        return QStringLiteral("The server %1 completed the TLS handshake, then %2 before the "
                              "telnet negotiation, and gave no reason.")
            .arg(r.server,
                systemText.isEmpty() ? QStringLiteral("closed the connection")
                                     : QStringLiteral("failed (%1)").arg(systemText));
    case Kind::Handshake:
        return QStringLiteral("The TLS handshake with %1 failed: %2").arg(r.server, systemText);
    case Kind::BinaryRefused:
        return QStringLiteral("The server %1 refuses telnet BINARY: it would not pass the unit's "
                              "8-bit setup bytes unchanged.")
            .arg(r.server);
    }
    return {};
}

bool hasError(const QList<QSslError> &errors, QSslError::SslError e)
{
    return std::any_of(
        errors.cbegin(), errors.cend(), [e](const QSslError &x) { return x.error() == e; });
}

// What the server's certificate needs beyond its fingerprint, in the order an operator
// should hear it: a date that is wrong outranks what it is for, which outranks who
// signed it, which outranks its name.
Kind judge(const QList<QSslError> &errors, bool caFileGiven)
{
    if (hasError(errors, QSslError::CertificateExpired))
        return Kind::Expired;
    if (hasError(errors, QSslError::CertificateNotYetValid))
        return Kind::NotYetValid;
    if (hasError(errors, QSslError::InvalidPurpose))
        return Kind::NotForServers;
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::HostNameMismatch || e.error() == QSslError::NoError)
            continue;
        return caFileGiven ? Kind::Untrusted : Kind::UnknownCertificate;
    }
    return hasError(errors, QSslError::HostNameMismatch) ? Kind::WrongHostName : Kind::None;
}

} // namespace

std::optional<TlsFileProblem> checkTlsFiles(const RemoteTlsOptions &o)
{
    QByteArray contents;
    QString error;
    if (!o.caFile.isEmpty()) {
        if (!readFile(o.caFile, contents, error))
            return TlsFileProblem { o.caFile,
                QStringLiteral("The CA file %1 cannot be read: %2").arg(o.caFile, error) };
        if (QSslCertificate::fromData(contents, QSsl::Pem).isEmpty())
            return TlsFileProblem { o.caFile,
                QStringLiteral("The CA file %1 holds no certificate in PEM").arg(o.caFile) };
    }
    if (o.certificateFile.isEmpty() != o.keyFile.isEmpty())
        return TlsFileProblem { o.certificateFile.isEmpty() ? o.keyFile : o.certificateFile,
            QStringLiteral("A client certificate needs its key, and a key its certificate: give "
                           "both files.") };
    if (o.certificateFile.isEmpty())
        return std::nullopt;
    if (!readFile(o.certificateFile, contents, error))
        return TlsFileProblem { o.certificateFile,
            QStringLiteral("The client certificate %1 cannot be read: %2")
                .arg(o.certificateFile, error) };
    const QList<QSslCertificate> chain = QSslCertificate::fromData(contents, QSsl::Pem);
    if (chain.isEmpty())
        return TlsFileProblem { o.certificateFile,
            QStringLiteral("The client certificate %1 holds no certificate in PEM")
                .arg(o.certificateFile) };
    if (!readFile(o.keyFile, contents, error))
        return TlsFileProblem { o.keyFile,
            QStringLiteral("The key %1 cannot be read: %2").arg(o.keyFile, error) };
    const QSslKey key = privateKeyFrom(contents, {});
    if (key.isNull()) {
        if (contents.contains("ENCRYPTED"))
            return std::nullopt;
        return TlsFileProblem { o.keyFile,
            QStringLiteral("The key %1 is not a private key in PEM").arg(o.keyFile) };
    }
    if (!keyBelongsTo(key, chain.first()))
        return TlsFileProblem { o.keyFile, keyMismatch(o) };
    if (const std::optional<QString> unfit = keyUnfitForBackend(key, o))
        return TlsFileProblem { o.keyFile, *unfit };
    return std::nullopt;
}

bool clientKeyFitsBackend(const QSslKey &key, const QString &backend)
{
    return key.algorithm() == QSsl::Rsa
        || backend.compare(QLatin1String("schannel"), Qt::CaseInsensitive) != 0;
}

QList<QSslCipher> offeredCiphers(const QList<QSslCipher> &supported)
{
    // OpenSSL's names and the IANA names that other backends use.
    static const QRegularExpression tls12(QStringLiteral(
        "^(ECDHE-(RSA|ECDSA)-(AES(128|256)-GCM-SHA(256|384)|CHACHA20-POLY1305)"
        "|TLS_ECDHE_(RSA|ECDSA)_WITH_(AES_(128|256)_GCM_SHA(256|384)|CHACHA20_POLY1305_SHA256))$"));
    QList<QSslCipher> offered;
    for (const QSslCipher &cipher : supported) {
        if (cipher.protocol() == QSsl::TlsV1_3 || tls12.match(cipher.name()).hasMatch())
            offered.append(cipher);
    }
    return offered;
}

RemoteTlsPolicy::RemoteTlsPolicy(RemoteTlsOptions options, QString server)
    : m_options(std::move(options))
    , m_server(std::move(server))
{
}

RemoteRefusal RemoteTlsPolicy::refusal(Kind kind, const QString &systemText) const
{
    RemoteRefusal r;
    r.kind = kind;
    r.server = m_server;
    r.detail = explanation(r, QSslCertificate(), m_options, {}, systemText);
    return r;
}

RemoteTlsPolicy::Configured RemoteTlsPolicy::configure(
    const RemotePrompts &prompts, QByteArray &remembered) const
{
    Configured result;
    const auto refused = [&](Kind kind, int code, const QString &text) {
        result.refusal = refusal(kind, text);
        result.code = code;
        return result;
    };
    if (!QSslSocket::supportsSsl())
        return refused(Kind::NoTlsSupport, EPROTONOSUPPORT, {});
    if (const std::optional<TlsFileProblem> problem = checkTlsFiles(m_options))
        return refused(Kind::Files, ENOENT, problem->text);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setCiphers(offeredCiphers(QSslConfiguration::supportedCiphers()));
    QByteArray contents;
    QString error;
    if (!m_options.caFile.isEmpty()) {
        readFile(m_options.caFile, contents, error);
        configuration.setCaCertificates(QSslCertificate::fromData(contents, QSsl::Pem));
    }
    if (m_options.certificateFile.isEmpty()) {
        result.configuration = configuration;
        return result;
    }
    readFile(m_options.certificateFile, contents, error);
    const QList<QSslCertificate> chain = QSslCertificate::fromData(contents, QSsl::Pem);
    if (!readFile(m_options.keyFile, contents, error))
        return refused(Kind::Files, ENOENT,
            QStringLiteral("The key %1 cannot be read: %2").arg(m_options.keyFile, error));
    QByteArray passphrase = remembered;
    bool again = false;
    for (;;) {
        const QSslKey key = privateKeyFrom(contents, passphrase);
        if (!key.isNull()) {
            // A key of another certificate would only make the handshake fail.
            if (!keyBelongsTo(key, chain.first()))
                return refused(Kind::Files, EINVAL, keyMismatch(m_options));
            if (const std::optional<QString> unfit = keyUnfitForBackend(key, m_options))
                return refused(Kind::Files, EINVAL, *unfit);
            configuration.setLocalCertificateChain(chain);
            configuration.setPrivateKey(key);
            remembered = passphrase;
            result.configuration = configuration;
            return result;
        }
        const std::optional<QByteArray> asked
            = prompts.passphrase ? prompts.passphrase(m_options.keyFile, again) : std::nullopt;
        if (!asked) {
            remembered.clear();
            return refused(Kind::Passphrase, EACCES,
                again || !passphrase.isEmpty()
                    ? QStringLiteral("The passphrase for the key %1 is wrong.")
                          .arg(m_options.keyFile)
                    : QStringLiteral("The key %1 is encrypted and no passphrase was given.")
                          .arg(m_options.keyFile));
        }
        again = true;
        passphrase = *asked;
    }
}

QStringList RemoteTlsPolicy::pins() const
{
    if (!m_options.fingerprints.isEmpty())
        return m_options.fingerprints;
    if (const std::optional<QString> trusted = TrustedCertificates::fingerprintFor(m_server))
        return { *trusted };
    return {};
}

RemoteRefusal RemoteTlsPolicy::certificateRefusal(
    Kind kind, const QSslCertificate &certificate) const
{
    RemoteRefusal r;
    r.kind = kind;
    r.server = m_server;
    r.fingerprint = fingerprintOf(certificate);
    r.subject = commonName(certificate);
    if (kind == Kind::None)
        return r;
    r.detail
        = explanation(r, certificate, m_options, pins().join(QStringLiteral(" or ")), QString());
    // A store that could not be read trusts nobody; the operator learns why.
    if (kind == Kind::UnknownCertificate || kind == Kind::ChangedCertificate) {
        if (const std::optional<QString> problem = TrustedCertificates::problem())
            r.detail += QLatin1Char('\n') + *problem;
    }
    return r;
}

RemoteRefusal RemoteTlsPolicy::judgeErrors(
    const QSslCertificate &certificate, const QList<QSslError> &errors) const
{
    const QStringList pinned = pins();
    if (pinned.isEmpty())
        return certificateRefusal(judge(errors, !m_options.caFile.isEmpty()), certificate);
    // A pinned certificate stands for itself: who signed it, what for and the name in it
    // do not matter, but its dates still do.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!pinned.contains(fingerprintOf(certificate)))
        return certificateRefusal(Kind::ChangedCertificate, certificate);
    if (certificate.expiryDate() < now)
        return certificateRefusal(Kind::Expired, certificate);
    if (certificate.effectiveDate() > now)
        return certificateRefusal(Kind::NotYetValid, certificate);
    return certificateRefusal(Kind::None, certificate);
}

RemoteRefusal RemoteTlsPolicy::judgeEncrypted(const QSslCertificate &certificate) const
{
    const QStringList pinned = pins();
    if (!pinned.isEmpty())
        return certificateRefusal(
            pinned.contains(fingerprintOf(certificate)) ? Kind::None : Kind::ChangedCertificate,
            certificate);
    // The backend falls back to the common name where a certificate has no alternative
    // names; browsers no longer do.
    if (certificate.subjectAlternativeNames().isEmpty())
        return certificateRefusal(Kind::NoAlternativeName, certificate);
    return certificateRefusal(Kind::None, certificate);
}

bool RemoteTlsPolicy::needsFirstBytes(const Failure &f)
{
    return !f.encrypted && f.error == QAbstractSocket::SslHandshakeFailedError
        && !f.text.contains(QLatin1String("alert"), Qt::CaseInsensitive);
}

bool RemoteTlsPolicy::needsCertificateRequest(const Failure &f)
{
    return f.encrypted && !f.receivedAfterHandshake
        && (f.error == QAbstractSocket::RemoteHostClosedError
            || f.error == QAbstractSocket::SslInternalError
            || f.error == QAbstractSocket::SslHandshakeFailedError);
}

RemoteRefusal RemoteTlsPolicy::judgeFailure(const Failure &f) const
{
    const bool clientCertificate = !m_options.certificateFile.isEmpty();
    const Kind aboutTheCertificate
        = clientCertificate ? Kind::ClientCertificateRefused : Kind::ClientCertificateDemanded;
    if (needsCertificateRequest(f)) {
        // Servers that check a client's certificate once the handshake is over (ser2net)
        // drop the connection, telling nothing more. Only a server that asked for one
        // can have done it for that.
        if (f.certificateRequested.value_or(false))
            return refusal(aboutTheCertificate);
        return refusal(Kind::ClosedAfterHandshake,
            f.error == QAbstractSocket::RemoteHostClosedError ? QString() : f.text);
    }
    if (!f.encrypted && f.error == QAbstractSocket::SslHandshakeFailedError) {
        const bool alert = f.text.contains(QLatin1String("alert"), Qt::CaseInsensitive);
        if (alert && f.text.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
            return refusal(aboutTheCertificate);
        // The clear is suggested only to a server that plainly speaks telnet: after a
        // TLS record it would be the way around a server's own refusal.
        if (!alert && f.firstBytesTelnet.value_or(false))
            return refusal(Kind::NoTlsOnServer);
        return refusal(Kind::Handshake, f.text);
    }
    if (!f.encrypted && f.error == QAbstractSocket::RemoteHostClosedError)
        return refusal(Kind::Handshake, f.text);
    return refusal(Kind::None);
}

std::optional<bool> looksLikeTelnet(const QByteArray &firstBytes)
{
    constexpr quint8 Iac = 255;
    constexpr quint8 FirstNegotiation = 250; // SB, then WILL, WONT, DO, DONT
    if (firstBytes.isEmpty())
        return std::nullopt;
    if (quint8(firstBytes[0]) != Iac)
        return false;
    if (firstBytes.size() < 2)
        return std::nullopt;
    return quint8(firstBytes[1]) >= FirstNegotiation && quint8(firstBytes[1]) != Iac;
}

QByteArray clientHelloForProbe(const QString &host)
{
    const auto u16 = [](int v) {
        QByteArray b(2, '\0');
        b[0] = char(v >> 8);
        b[1] = char(v);
        return b;
    };
    const auto u24 = [](int v) {
        QByteArray b(3, '\0');
        b[0] = char(v >> 16);
        b[1] = char(v >> 8);
        b[2] = char(v);
        return b;
    };
    const auto extension = [&](int type, const QByteArray &body) {
        return u16(type) + u16(int(body.size())) + body;
    };
    // ECDHE with AES-GCM or ChaCha20-Poly1305, as offeredCiphers() keeps them.
    const QByteArray suites = QByteArray::fromHex("c02bc02fc02cc030cca9cca8");
    QByteArray extensions;
    if (QHostAddress(host).isNull()) {
        const QByteArray name = host.toUtf8();
        const QByteArray entry = QByteArray(1, '\0') + u16(int(name.size())) + name;
        extensions += extension(0, u16(int(entry.size())) + entry);
    }
    const QByteArray groups = QByteArray::fromHex("001d00170018"); // x25519, P-256, P-384
    extensions += extension(10, u16(int(groups.size())) + groups);
    extensions += extension(11, QByteArray::fromHex("0100")); // uncompressed points
    const QByteArray signatures = QByteArray::fromHex("040305030804080508060401050106010201");
    extensions += extension(13, u16(int(signatures.size())) + signatures);
    extensions += extension(0xff01, QByteArray(1, '\0')); // renegotiation info, empty

    QByteArray random(32, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray hello = QByteArray::fromHex("0303") + random + QByteArray(1, '\0')
        + u16(int(suites.size())) + suites + QByteArray::fromHex("0100")
        + u16(int(extensions.size())) + extensions;
    const QByteArray handshake = QByteArray(1, '\x01') + u24(int(hello.size())) + hello;
    return QByteArray::fromHex("160301") + u16(int(handshake.size())) + handshake;
}

std::optional<CertificateRequestAnswer> certificateRequestIn(const QByteArray &serverBytes)
{
    constexpr quint8 HandshakeRecord = 22;
    constexpr quint8 CertificateRequest = 13;
    constexpr quint8 ServerHelloDone = 14;
    constexpr quint8 ServerHello = 2;
    // A server's first flight fits in this; more is not worth waiting for.
    constexpr qsizetype MostBytes = 1 << 17;

    QByteArray messages;
    qsizetype at = 0;
    while (serverBytes.size() - at >= 5) {
        const auto type = quint8(serverBytes[at]);
        const qsizetype length
            = (qsizetype(quint8(serverBytes[at + 3])) << 8) | quint8(serverBytes[at + 4]);
        if (type != HandshakeRecord)
            return CertificateRequestAnswer {}; // an alert, or not TLS
        if (serverBytes.size() - at - 5 < length)
            break;
        messages += serverBytes.mid(at + 5, length);
        at += 5 + length;
    }
    qsizetype m = 0;
    bool first = true;
    while (messages.size() - m >= 4) {
        const auto type = quint8(messages[m]);
        const qsizetype length = (qsizetype(quint8(messages[m + 1])) << 16)
            | (qsizetype(quint8(messages[m + 2])) << 8) | quint8(messages[m + 3]);
        if (first && type != ServerHello)
            return CertificateRequestAnswer {};
        first = false;
        if (type == CertificateRequest)
            return CertificateRequestAnswer { true, true };
        if (type == ServerHelloDone)
            return CertificateRequestAnswer { true, false };
        if (messages.size() - m - 4 < length)
            break;
        m += 4 + length;
    }
    if (serverBytes.size() > MostBytes)
        return CertificateRequestAnswer {};
    return std::nullopt;
}

} // namespace devices
