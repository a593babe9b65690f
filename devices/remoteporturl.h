#pragma once

#include <QString>

#include <optional>

namespace devices {

// A serial port on another machine: "rfc2217://host:port" in the clear, or
// "rfc2217s://host:port" inside TLS.
struct RemotePortAddress {
    QString host; // a host name, an IPv4 address, or an IPv6 address without brackets
    quint16 port = 0;
    bool tls = false;

    // The URL as the program shows and keeps it: the scheme and host name in lower
    // case, addresses in their usual form, IPv6 in brackets.
    QString url() const;
    // "host:port" (IPv6 in brackets): what certificates are trusted for.
    QString hostAndPort() const;
};

struct RemotePortParse {
    std::optional<RemotePortAddress> address;
    QString error; // with no address: what is wrong, for the operator
};

// Whether a device name is meant for a remote port: it starts with one of the two
// schemes, well formed or not.
bool isRemotePortName(const QString &name);

// Reads "rfc2217://host:port" and "rfc2217s://host:port": the host a name, an IPv4
// address in four decimal numbers or an IPv6 address in brackets; the port 1 to 65535;
// nothing after it but an optional "/". Anything else is refused with a message that
// says what is wrong, the typed text shortened where it is long.
RemotePortParse parseRemotePortUrl(const QString &text);

} // namespace devices
