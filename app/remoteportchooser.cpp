/*
 * Asks the operator for a remote port's URL and the files it is checked with, hands the files to
 * the device and returns the URL; opening the port is left to the caller. The constructor hangs
 * callbacks on the device, so its questions about certificates and passphrases come back here as
 * dialogs. The files last accepted stay in m_files, which the device's opened signal passes on
 * with the URL.
 */
#include "app/remoteportchooser.h"

#include "app/recentremoteports.h"
#include "devices/remoteporturl.h"
#include "devices/remotewords.h"
#include "devices/rfc2217device.h"

namespace app {

RemotePortChooser::RemotePortChooser(
    devices::Rfc2217Device &remote, Dialogs &dialogs, QWidget &window, std::function<bool()> stop)
    : m_remote(remote)
    , m_dialogs(dialogs)
    , m_window(window)
{
    // Both callbacks capture this, so they may stay on the device only as long as the chooser
    // lives.
    devices::RemotePrompts prompts;
    prompts.trustCertificate
        = [this](const devices::RemoteRefusal &question) { return trustCertificate(question); };
    prompts.passphrase
        = [this](const QString &keyFile, bool again) { return passphrase(keyFile, again); };
    m_remote.setPrompts(std::move(prompts));
    m_remote.setStopCheck(std::move(stop));
    // Only a port that connected is offered again.
    connect(&m_remote, &devices::Rfc2217Device::opened, this,
        [this](const QString &url) { rememberRemotePort(url, m_files); });
}

RemotePortChooser::~RemotePortChooser()
{
    // The port outlives its chooser: it must not ask it anything more.
    m_remote.setPrompts({});
    m_remote.setStopCheck({});
}

std::optional<QString> RemotePortChooser::choose(const QString &current)
{
    const QStringList recent = recentRemotePorts();
    QMap<QString, Dialogs::RemotePortFiles> files = rememberedRemotePortFiles();
    // insert replaces a remembered entry for the same URL, so the files in use now win over those
    // stored earlier.
    if (!current.isEmpty())
        files.insert(current, m_files);
    QString proposed = !current.isEmpty() ? current : recent.value(0, QStringLiteral("rfc2217://"));
    for (;;) {
        const std::optional<Dialogs::RemotePortChoice> answer
            = m_dialogs.remotePort(&m_window, { recent, proposed, files });
        if (!answer)
            return std::nullopt;
        // A malformed URL is refused here, before anything is connected to, and comes
        // back in the dialog for correction.
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(answer->url);
        // Files that check a server, given for a port in the clear, would be dropped
        // without a word: the operator meant TLS.
        const bool filesInTheClear = parsed.address && !parsed.address->tls
            && answer->files != Dialogs::RemotePortFiles {};
        // A URL that does not parse has no address, so that is tested before tls is read. A port
        // in the clear with a CA file is sent back; with no files it passes.
        if (!parsed.address || filesInTheClear) {
            m_dialogs.plainMessage(&m_window,
                parsed.address ? QStringLiteral("The CA file, client certificate and key check a "
                                                "port served inside TLS: name it "
                                                "rfc2217s://HOST:PORT.")
                               : parsed.error);
            proposed = answer->url;
            files.insert(answer->url.trimmed(), answer->files);
            continue;
        }
        // Reached only by an accepted answer: cancelling or a refused URL leaves the earlier files
        // in place.
        m_files = parsed.address->tls ? answer->files : Dialogs::RemotePortFiles {};
        m_remote.setTlsOptions({ m_files.caFile, m_files.certificateFile, m_files.keyFile, {} });
        return parsed.address->url();
    }
}

bool RemotePortChooser::trustCertificate(const devices::RemoteRefusal &question)
{
    // arg fills both markers of the second text in one pass, so a server name such as fe80::1%2 is
    // not expanded again.
    return m_dialogs.trustCertificate(&m_window, QStringLiteral("Unknown server certificate"),
        devices::unknownCertificateWords(question.server)
            + QStringLiteral("\n\nSHA-256 fingerprint:\n%1\n\n"
                             "Compare it with the fingerprint of the server's certificate (on "
                             "the server: openssl x509 -noout -fingerprint -sha256 -in CERT). "
                             "Only if they are the same, trust this certificate for %2 from "
                             "now on?")
                  .arg(question.fingerprint, question.server));
}

// nullopt means the operator cancelled, while an empty passphrase comes back as an empty array.
std::optional<QByteArray> RemotePortChooser::passphrase(const QString &keyFile, bool again)
{
    const std::optional<QString> answer = m_dialogs.passphrase(&m_window,
        again
            ? QStringLiteral("The passphrase was wrong. Passphrase of the key %1:").arg(keyFile)
            : QStringLiteral("The key %1 is protected by a passphrase. Passphrase:").arg(keyFile));
    if (!answer)
        return std::nullopt;
    // The key is tried with UTF-8 bytes: "ø" becomes two, C3 B8.
    return answer->toUtf8();
}

} // namespace app
