/*
 * Turns the options of one TLS connection to a serial server into a handshake configuration, and
 * turns what the backend reports afterwards into a verdict with words for the operator.
 * `configure()` comes first: it checks the files, opens the client key and either fills in the
 * configuration or says why there is none. Certificate errors then go to `judgeErrors()`, a
 * finished handshake to `judgeEncrypted()`, and a broken connection to `judgeFailure()`. Verdicts
 * are `RemoteRefusal` values, where `Kind::None` means no objection. A policy keeps only its
 * options and the server's name, so pins from the trusted store are looked up anew for each
 * judgement.
 */
#include "devices/remotetls.h"

#include "devices/derkeys.h"
#include "devices/remotewords.h"
#include "devices/trustedcertificates.h"

#include <QCryptographicHash>
#include <QFile>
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

// Pins are compared with this text as whole strings, so it must come from the same
// `fingerprintText()` format in which the options and the trusted store hold theirs.
QString fingerprintOf(const QSslCertificate &certificate)
{
    return fingerprintText(certificate.digest(QCryptographicHash::Sha256));
}

// A subject may carry several common names, which are joined with commas; with none the result is
// empty.
QString commonName(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
}

// Fails only when the file cannot be opened, with the system's reason in `error`. At most
// `MostFileBytes` (1 MiB) are read: whatever follows is left out without an error, and the PEM
// parser then judges what was read.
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

// `QSslKey` must be told the algorithm beforehand, so each is tried until one parses. A null key
// comes back both for a wrong passphrase and for data that is no key at all; callers have to tell
// these apart themselves.
QSslKey privateKeyFrom(const QByteArray &pem, const QByteArray &passphrase)
{
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (!key.isNull())
            return key;
    }
    return {};
}

// False only when the key is known to belong to another certificate; a key whose
// public half cannot be told is left to the handshake.
bool keyBelongsTo(const QSslKey &key, const QSslCertificate &certificate)
{
    // Both sides are reduced to their bare public part first, as a private key and a certificate's
    // key are wrapped differently in DER and could not be compared whole.
    const std::optional<QByteArray> fromKey = publicPartOfPrivate(key.toDer());
    const std::optional<QByteArray> fromCertificate
        = publicPartOfSpki(certificate.publicKey().toDer());
    return !fromKey || !fromCertificate || *fromKey == *fromCertificate;
}

// The article is part of the name because the sentence in `keyUnfitForBackend()` reads "is %2
// key": "is an RSA key", "is a DSA key".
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
    // The errors come as an unordered set of complaints, so each rank searches the whole list. A
    // certificate both expired and self-signed is reported as `Expired`, wherever the two stand in
    // the list.
    if (hasError(errors, QSslError::CertificateExpired))
        return Kind::Expired;
    if (hasError(errors, QSslError::CertificateNotYetValid))
        return Kind::NotYetValid;
    if (hasError(errors, QSslError::InvalidPurpose))
        return Kind::NotForServers;
    // Any error not ranked above counts as a matter of who signed the certificate. The host name
    // is passed over here so that it is reported only when nothing else is wrong: a name mismatch
    // with a self-signed certificate gives `UnknownCertificate`, or `Untrusted` with a CA file,
    // and a mismatch alone gives `WrongHostName`.
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::HostNameMismatch || e.error() == QSslError::NoError)
            continue;
        return caFileGiven ? Kind::Untrusted : Kind::UnknownCertificate;
    }
    return hasError(errors, QSslError::HostNameMismatch) ? Kind::WrongHostName : Kind::None;
}

} // namespace

// Stops at the first problem, going from the CA file to the certificate, the key, and then whether
// the two fit each other and the backend. `nullopt` means that no problem was found, which
// includes options naming no files.
std::optional<TlsFileProblem> checkTlsFiles(const RemoteTlsOptions &o, bool passphraseAsked)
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
    // True when exactly one of the two paths is given. Past this test both are set or both are
    // empty, so the next one need look only at the certificate.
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
        // An unreadable key is either locked or no key. Encrypted PEM carries this word in its
        // header, in the PKCS #8 form as well as in the older one with a `Proc-Type` line.
        if (!contents.contains("ENCRYPTED"))
            return TlsFileProblem { o.keyFile,
                QStringLiteral("The key %1 is not a private key in PEM").arg(o.keyFile) };
        // The checks below need the opened key, so they are skipped here; `configure()` makes them
        // once a passphrase has opened it.
        if (passphraseAsked)
            return std::nullopt;
        return TlsFileProblem { o.keyFile,
            QStringLiteral("The key %1 is encrypted, and the command line takes no passphrase: "
                           "give a key without one (openssl pkey -in %1 -out NEW.key writes "
                           "one).")
                .arg(o.keyFile) };
    }
    // The first certificate in the file is taken as the client's own, with any intermediates after
    // it. A file that begins with an intermediate is reported as a mismatch.
    if (!keyBelongsTo(key, chain.first()))
        return TlsFileProblem { o.keyFile, keyMismatch(o) };
    if (const std::optional<QString> unfit = keyUnfitForBackend(key, o))
        return TlsFileProblem { o.keyFile, *unfit };
    return std::nullopt;
}

// An RSA key fits any backend; another kind fits any but Schannel, whose name is compared without
// regard to case.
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
        // TLS 1.3 suites are taken by protocol, since their names say nothing of the key exchange
        // and would not match the pattern.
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

// For refusals that concern no certificate: the words are made with a null one, so kinds that
// print dates or names from it belong in `certificateRefusal()`.
RemoteRefusal RemoteTlsPolicy::refusal(Kind kind, const QString &systemText) const
{
    RemoteRefusal r;
    r.kind = kind;
    r.server = m_server;
    // The words are built from `r` itself, so its kind and server must be set before this call.
    r.detail = refusalWords(r, QSslCertificate(), m_options, {}, systemText);
    return r;
}

RemoteRefusal serverRefusal(Kind kind, const QString &server, const QString &asked)
{
    RemoteRefusal r;
    r.kind = kind;
    r.server = server;
    r.asked = asked;
    r.detail = refusalWords(r, QSslCertificate(), {}, {}, {});
    return r;
}

// Exactly one of `configuration` and `refusal` is filled in on return. `remembered` changes only
// for a client key: it is set when the key opens and cleared when the operator gives up.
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
    // Called with `passphraseAsked` at its default of true, so an encrypted key passes here and is
    // dealt with in the loop below.
    if (const std::optional<TlsFileProblem> problem = checkTlsFiles(m_options))
        return refused(Kind::Files, ENOENT, problem->text);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // With `VerifyPeer` the handshake does not get past a certificate error unless the socket's
    // owner chooses to ignore it; `judgeErrors()` supplies the verdict for that choice.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setCiphers(offeredCiphers(QSslConfiguration::supportedCiphers()));
    QByteArray contents;
    QString error;
    if (!m_options.caFile.isEmpty()) {
        readFile(m_options.caFile, contents, error);
        // This replaces the system's authorities rather than adding to them, so a certificate from
        // a public authority fails too unless that authority is in the file.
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
    // The first round tries the remembered passphrase without asking. It may be empty, which is
    // all that an unencrypted key needs.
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
        // `again` is still false at the first question, even if a remembered passphrase has just
        // failed: the operator has typed nothing wrong yet. Without a prompt function the answer
        // counts as giving up.
        const std::optional<QByteArray> asked
            = prompts.passphrase ? prompts.passphrase(m_options.keyFile, again) : std::nullopt;
        if (!asked) {
            remembered.clear();
            // A passphrase was tried if the operator gave one or a remembered one was not empty;
            // then it is called wrong. With nothing remembered and the first question declined,
            // the key is called encrypted instead.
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

// Fingerprints in the options replace the stored one: the trusted store is asked only when they
// are empty. An empty result means that nothing is pinned and the authorities decide.
QStringList RemoteTlsPolicy::pins() const
{
    if (!m_options.fingerprints.isEmpty())
        return m_options.fingerprints;
    if (const std::optional<QString> trusted = TrustedCertificates::fingerprintFor(m_server))
        return { *trusted };
    return {};
}

// Fills in the fingerprint and subject even for `Kind::None`, so a caller can show which
// certificate was accepted; only `detail` stays empty then.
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
        = refusalWords(r, certificate, m_options, pins().join(QStringLiteral(" or ")), QString());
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
    // With a pin, `errors` is not consulted at all, which is why the dates are compared with the
    // clock below. The fingerprint goes first: an expired certificate that is not the pinned one
    // is reported as changed, not as expired.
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
    // A matching pin ends the matter here, so a pinned certificate without alternative names is
    // accepted.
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
    // An alert is itself a TLS record, so a failure that mentions one already shows that the
    // server speaks TLS and its first bytes would add nothing.
    return !f.encrypted && f.error == QAbstractSocket::SslHandshakeFailedError
        && !f.text.contains(QLatin1String("alert"), Qt::CaseInsensitive);
}

bool RemoteTlsPolicy::needsCertificateRequest(const Failure &f)
{
    // In TLS 1.3 the client's side of the handshake is complete before the server has checked the
    // client's certificate, so a rejection can show up as a connection lost just afterwards. Once
    // data has come, the server had let the client in.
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
    // Asks the same question as the caller's test for probing, so the probe's answer is used for
    // just the failures it was made for. An answer not known counts as no.
    if (needsCertificateRequest(f)) {
        // Servers that check a client's certificate once the handshake is over (ser2net)
        // drop the connection, telling nothing more. Only a server that asked for one
        // can have done it for that.
        if (f.certificateRequested.value_or(false))
            return refusal(aboutTheCertificate);
        // The backend's text is dropped for a plain close: `refusalWords()` takes an empty text to
        // mean "closed the connection" and otherwise quotes it as a failure.
        return refusal(Kind::ClosedAfterHandshake,
            f.error == QAbstractSocket::RemoteHostClosedError ? QString() : f.text);
    }
    if (!f.encrypted && f.error == QAbstractSocket::SslHandshakeFailedError) {
        // The backend's wording is all there is to go by. "alert certificate required" names both
        // words and concerns the client's certificate; "alert handshake failure" names only the
        // first and ends as `Handshake` with its text.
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
    // Whatever is left, such as a refused connection or a close after data had come, is no matter
    // of TLS.
    return refusal(Kind::None);
}

} // namespace devices
