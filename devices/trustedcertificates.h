#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devices {

// A certificate's SHA-256 fingerprint as `openssl x509 -noout -fingerprint -sha256`
// prints it: upper-case hex bytes joined by colons.
QString fingerprintText(const QByteArray &digest);

// Reads a fingerprint as an operator may paste it: with or without colons or blanks,
// in either case, with or without openssl's "sha256 Fingerprint=" in front. nullopt
// unless it is 32 bytes.
std::optional<QString> parseFingerprint(const QString &text);

// The servers whose self-signed certificates the operator has trusted, one fingerprint
// per host and port, as SSH keeps its known hosts: trusted-servers.ini holds one line per
// server, "host:port" and the fingerprint after a blank, and "#" comments, so a person
// reads it and removes a server's line to forget it. The window writes it; the window
// and the command line read it. A store of the first form (QSettings' INI keyed by hex)
// is read once and written anew in this one. It lives in the user's configuration folder
// beside the window's settings, so a test that points QSettings at a scratch folder gets
// a store of its own.
class TrustedCertificates {
public:
    // The fingerprint trusted for "host:port", if any.
    static std::optional<QString> fingerprintFor(const QString &hostAndPort);
    // Trusts `fingerprint` for "host:port", in place of any trusted before, keeping every
    // other line as it is; false when it could not be stored, the store left as it was and
    // `why` (where given) naming it and the reason where the store was the reason.
    static bool trust(
        const QString &hostAndPort, const QString &fingerprint, QString *why = nullptr);
    static void forget(const QString &hostAndPort);
    // Why the store is not read, when it is not: its file is no regular file (a FIFO
    // would block the program for ever, a device could be anything). Nothing is
    // trusted from it then.
    static std::optional<QString> problem();
};

} // namespace devices
