#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a server shows when asked again on a connection of its own, after a connection
// failed without saying why: bytes in, an answer out, no sockets.

namespace devices {

// What the server's first bytes tell, for a connection that was not TLS: nullopt while
// too few have come, true when they are plainly telnet (IAC with a negotiation verb).
std::optional<bool> looksLikeTelnet(const QByteArray &firstBytes);

// Whether a server's answer to a ClientHello is TLS: a handshake record or an alert of
// TLS 1.0 or later. nullopt while too few bytes have come to tell.
std::optional<bool> looksLikeTls(const QByteArray &answer);

// A TLS 1.2 ClientHello that offers only what offeredCiphers() does, naming `host`
// (unless it is an address), for asking a TLS server whether it requests a client
// certificate. It carries no data for the serial line.
QByteArray clientHelloForProbe(const QString &host);
// Reads the server's answer to that ClientHello: nullopt while its first flight is
// not complete; true when it holds a CertificateRequest, false when it ended without
// one; false as well for anything else (an alert, TLS 1.3 only, not TLS), together
// with `known` false.
struct CertificateRequestAnswer {
    bool known = false;
    bool requested = false;
};
std::optional<CertificateRequestAnswer> certificateRequestIn(const QByteArray &serverBytes);

} // namespace devices
