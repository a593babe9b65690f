#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace devices {

// How an rfc2217s:// server is checked and how this side shows itself to it.
struct RemoteTlsOptions {
    // Certificate authorities in PEM; empty: the system's. With authorities, the
    // server's certificate must be signed by one of them and name the host.
    QString caFile;
    // A client certificate and its key (PEM), for servers that demand one.
    QString certificateFile;
    QString keyFile;
    // Fingerprints the server's certificate may have (as fingerprintText() writes
    // them), given on the command line; the trusted store is read as well. A pin
    // stands for itself: with one, the authorities are not asked.
    QStringList fingerprints;
};

// Why a remote port was refused, beyond the error number: its TLS, its telnet or its
// serial line; the reason, the certificate it concerns, and the words for the operator.
struct RemoteRefusal {
    enum class Kind {
        None,
        NoTlsSupport, // this build has no TLS backend
        Files, // a CA, certificate or key file cannot be used
        Passphrase, // the key is encrypted and no (or a wrong) passphrase was given
        NoTlsOnServer, // its first bytes were telnet: it serves RFC 2217 in the clear
        UnknownCertificate, // not signed by a known authority, and not trusted
        ChangedCertificate, // not the certificate trusted or given for this server
        Untrusted, // not signed by an authority in the CA file
        Expired,
        NotYetValid,
        WrongHostName,
        NoAlternativeName, // names its host only in the common name
        NotForServers, // its key usage allows no TLS server
        ClientCertificateDemanded,
        ClientCertificateRefused,
        ClosedAfterHandshake, // gone, or not telnet, right after the handshake; no reason given
        Handshake, // any other failure of the TLS handshake
        BinaryRefused, // the server will not pass 8-bit bytes unchanged
        // rfc2217://, and the server answered a ClientHello: it serves the port in TLS.
        TlsOnServer,
        NoTelnet, // the connection stands, but nothing telnet came (a raw TCP port)
        NoComPort, // telnet, but it refused or never took up the COM-PORT-OPTION
        LineRefused, // a line setting or modem line answered otherwise (`asked`)
        LineUnanswered, // a line setting or modem line not answered in time (`asked`)
        // Every byte was written and this side shut down, but the server's close did
        // not come: the bytes left, their delivery is not confirmed.
        CloseUnconfirmed,
    };
    Kind kind = Kind::None;
    QString server; // "host:port"
    QString fingerprint; // the certificate the server showed, where one was seen
    QString subject; // its subject's common name, where one was seen
    QString asked; // what the server would not do: "9600 baud", "RTS on"
    QString detail; // the whole explanation for the operator, plain text
};

// A refusal of a server's telnet or serial line, which concerns no certificate.
RemoteRefusal serverRefusal(
    RemoteRefusal::Kind kind, const QString &server, const QString &asked = {});

// The window's questions to the operator while a connection is made. Without them the
// device refuses what it would have asked about.
struct RemotePrompts {
    // An unknown certificate: true when the operator trusts it for this server.
    std::function<bool(const RemoteRefusal &)> trustCertificate;
    // The passphrase of an encrypted key (`again` after a wrong one); nullopt: none.
    std::function<std::optional<QByteArray>(const QString &keyFile, bool again)> passphrase;
};

// A file named in the options that cannot serve: which, and why, in words.
struct TlsFileProblem {
    QString path;
    QString text;
};

// Whether the TLS backend named `backend` (as QSslSocket::activeBackend() names it) can
// show a client certificate with this private key. Qt's Schannel backend, the one on
// Windows, packs the key into a PKCS #12 of its own making that holds RSA keys only;
// with any other key it connects without the certificate.
bool clientKeyFitsBackend(const QSslKey &key, const QString &backend);

// Every file of the options read and checked as the connection will use it: readable,
// PEM inside, a key that belongs to its certificate. An encrypted key is only known to
// be one: where a passphrase can be asked for, it is asked for when connecting; where
// none can (`passphraseAsked` false), the key cannot serve.
std::optional<TlsFileProblem> checkTlsFiles(
    const RemoteTlsOptions &options, bool passphraseAsked = true);

// What rfc2217s:// offers a server: TLS 1.3 as the backend has it, and in TLS 1.2 only
// ephemeral elliptic-curve key exchange with an AEAD cipher (forward secrecy, no CBC,
// no static RSA, no pre-shared keys).
QList<QSslCipher> offeredCiphers(const QList<QSslCipher> &supported);

// The policy of one rfc2217s:// connection to `server` ("host:port"): the configuration
// it is made with, and the judgement of what the server shows and does. It does no
// input or output of its own beyond reading the options' files and the trusted store.
class RemoteTlsPolicy {
public:
    RemoteTlsPolicy(RemoteTlsOptions options, QString server);

    const RemoteTlsOptions &options() const { return m_options; }
    const QString &server() const { return m_server; }

    // The handshake's configuration, or the refusal why there is none. An encrypted key
    // asks `passphrase` (until it gives up); `remembered` is the passphrase given for
    // this key before and is updated to the one that opened it.
    struct Configured {
        std::optional<QSslConfiguration> configuration;
        RemoteRefusal refusal;
        int code = 0; // with a refusal: the system's error number
    };
    Configured configure(const RemotePrompts &prompts, QByteArray &remembered) const;

    // The backend's certificate errors: Kind::None when the connection may go on.
    RemoteRefusal judgeErrors(
        const QSslCertificate &certificate, const QList<QSslError> &errors) const;
    // The handshake is done: what a certificate without errors still needs (a pin,
    // where one is; a host name in its alternative names).
    RemoteRefusal judgeEncrypted(const QSslCertificate &certificate) const;

    // How a handshake failed or a connection ended before the telnet negotiation, and
    // what is known of the server.
    struct Failure {
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QString text; // the backend's words
        bool encrypted = false; // the handshake was complete
        bool receivedAfterHandshake = false;
        std::optional<bool> firstBytesTelnet; // nullopt: not looked at
        std::optional<bool> certificateRequested; // nullopt: not known
    };
    // Kind::None when the failure says nothing about TLS.
    RemoteRefusal judgeFailure(const Failure &failure) const;
    // Whether the server's first bytes are worth looking at, and whether it is worth
    // asking the server if it requests a client certificate, for this failure.
    static bool needsFirstBytes(const Failure &failure);
    static bool needsCertificateRequest(const Failure &failure);

    RemoteRefusal refusal(RemoteRefusal::Kind kind, const QString &systemText = {}) const;

private:
    QStringList pins() const;
    RemoteRefusal certificateRefusal(
        RemoteRefusal::Kind kind, const QSslCertificate &certificate) const;

    RemoteTlsOptions m_options;
    QString m_server;
};

} // namespace devices
