/*
 * Checks a PORT name and the TLS options of a command line, hands them to a remote device, and
 * words that device's refusals. checkRemotePort stops at the first thing wrong and returns either
 * options or an exit code with a subject and an error. Its options then go to
 * applyRemotePortOptions. The two text functions read the device's lastRefusal, one for several
 * lines on standard error, the other for a single line in a report.
 */
#include "cli/remoteoptions.h"

#include "cli/commands.h"
#include "devices/trustedcertificates.h"
#include "setup/devicetext.h"

#include <QCommandLineParser>

namespace cli {

namespace {

const QString Ca = QStringLiteral("ca");
const QString Cert = QStringLiteral("cert");
const QString Key = QStringLiteral("key");
const QString Fingerprint = QStringLiteral("fingerprint");

RemotePortCheck usage(const QString &subject, const QString &error)
{
    return { std::nullopt, UsageError, subject, error };
}

} // namespace

RemotePortCheck checkRemotePort(const QCommandLineParser &parser, const QString &port)
{
    // Only this test trims: a PORT of blanks counts as empty, but the name goes on to the parser
    // as typed.
    if (port.trimmed().isEmpty())
        return usage(QStringLiteral("PORT"),
            QStringLiteral("PORT is empty: name COM1 to COM4, a serial device, "
                           "rfc2217://HOST:PORT, rfc2217s://HOST:PORT or simulated"));
    RemotePortOptions options;
    bool tls = false;
    if (devices::isRemotePortName(port)) {
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(port);
        if (!parsed.address)
            return usage(setup::quotedForMessage(port), parsed.error);
        tls = parsed.address->tls;
    }
    const bool anyTlsOption
        = parser.isSet(Ca) || parser.isSet(Cert) || parser.isSet(Key) || parser.isSet(Fingerprint);
    if (anyTlsOption && !tls)
        return usage(QStringLiteral("--ca, --cert, --key, --fingerprint"),
            QStringLiteral("these check a port served inside TLS: name it rfc2217s://HOST:PORT"));
    // The two differ exactly when one is given alone, and the subject names the one that was
    // given.
    if (parser.isSet(Cert) != parser.isSet(Key))
        return usage(parser.isSet(Cert) ? QStringLiteral("--cert") : QStringLiteral("--key"),
            QStringLiteral("a client certificate needs --cert and --key together"));
    // The option may be repeated: each value is added in its parsed form, and one bad value
    // rejects the whole command.
    for (const QString &text : parser.values(Fingerprint)) {
        const std::optional<QString> fingerprint = devices::parseFingerprint(text);
        if (!fingerprint)
            return usage(QStringLiteral("--fingerprint"),
                QStringLiteral("%1 is not a SHA-256 fingerprint (32 bytes in hex, such as "
                               "openssl's AB:CD:...)")
                    .arg(setup::quotedForMessage(text)));
        options.tls.fingerprints.append(*fingerprint);
    }
    options.tls.caFile = parser.value(Ca);
    options.tls.certificateFile = parser.value(Cert);
    options.tls.keyFile = parser.value(Key);
    // Whatever is wrong with a file, it is the file's error, before anything connects;
    // nobody is there to give a key's passphrase.
    if (const std::optional<devices::TlsFileProblem> problem
        = devices::checkTlsFiles(options.tls, false))
        return { std::nullopt, FileError, problem->path, problem->text };
    // A local port gets here too, with empty TLS options, so a value in options means "checked",
    // not "remote".
    return { options, 0, {}, {} };
}

void applyRemotePortOptions(devices::Rfc2217Device &device, const RemotePortOptions &options,
    std::optional<std::chrono::milliseconds> limit)
{
    device.setTlsOptions(options.tls);
    // The command's limit can shorten the device's own times but never lengthen them. Without one,
    // setTimeLimits is not called.
    if (limit)
        device.setTimeLimits(std::min(*limit, devices::Rfc2217Device::ConnectTimeout),
            std::min(*limit, devices::Rfc2217Device::AnswerTimeout));
}

QString remoteRefusalText(const devices::Rfc2217Device &device)
{
    const devices::RemoteRefusal &refusal = device.lastRefusal();
    QString text = refusal.detail;
    if (refusal.kind == devices::RemoteRefusal::Kind::UnknownCertificate)
        text += QStringLiteral("\nIf this is the server's own certificate (compare it on the "
                               "server with `openssl x509 -noout -fingerprint -sha256 -in "
                               "CERT`), trust it with --fingerprint %1")
                    .arg(refusal.fingerprint);
    return text;
}

QString reportedPortError(const QString &message, const devices::Rfc2217Device *remote)
{
    if (!remote || remote->lastRefusal().kind == devices::RemoteRefusal::Kind::None)
        return message;
    const devices::RemoteRefusal &refusal = remote->lastRefusal();
    // simplified() turns line breaks into single spaces, so a detail of "a\nb" is reported as "a
    // b".
    QString reason = refusal.detail.simplified();
    // Added only when the detail does not already quote it, so that the report does not give the
    // fingerprint twice.
    if (!refusal.fingerprint.isEmpty() && !reason.contains(refusal.fingerprint))
        reason += QStringLiteral(" SHA-256 fingerprint of its certificate: ") + refusal.fingerprint;
    return message + QStringLiteral(": ") + reason;
}

} // namespace cli
