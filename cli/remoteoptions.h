#pragma once

#include "devices/rfc2217device.h"

#include <QString>

#include <chrono>
#include <optional>

class QCommandLineParser;

namespace cli {

// The options of a port on another machine (--ca, --cert, --key and --fingerprint, which
// the command table lists) for rfc2217s:// ports, and the checks of PORT that come before
// anything is opened.
struct RemotePortOptions {
    devices::RemoteTlsOptions tls;
};

struct RemotePortCheck {
    std::optional<RemotePortOptions> options;
    int exitCode = 0; // with no options: the usage error or the file error
    QString subject; // what the error is about (an option, a file)
    QString error;
};

// Checks PORT and the remote options: an empty PORT, a malformed URL and options that
// do not fit the port are usage errors; a file that cannot be read is a file error.
RemotePortCheck checkRemotePort(const QCommandLineParser &parser, const QString &port);

// The device gets the options, and time limits no longer than the command's.
void applyRemotePortOptions(devices::Rfc2217Device &device, const RemotePortOptions &options,
    std::optional<std::chrono::milliseconds> limit);

// Lines for standard error after a refused connection: the device's explanation and
// what trusts an unknown certificate here.
QString remoteRefusalText(const devices::Rfc2217Device &device);

// A port's error as a script's report holds it: with a remote port's refusal, its
// reason and the certificate's fingerprint, on one line.
QString reportedPortError(const QString &message, const devices::Rfc2217Device *remote);

} // namespace cli
