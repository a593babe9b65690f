#pragma once

#include "devices/remotetls.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

namespace devices {

// Every refusal's words, for the box and for standard error: what failed, and what it
// protects against where that is the point. `certificate` is the one the server showed
// (null where none was seen), `pinned` the fingerprints trusted for the server, and
// `systemText` the words of the file check or the TLS backend where those are the reason.
QString refusalWords(const RemoteRefusal &refusal, const QSslCertificate &certificate,
    const RemoteTlsOptions &tls, const QString &pinned, const QString &systemText);

// What is wrong with a certificate that the server shows when no authority known here
// signed it and it was never trusted for the server: the refusal's words and the first
// of the window's question whether to trust it.
QString unknownCertificateWords(const QString &server);

// What a COM-PORT request asks of the server's serial line, as a refusal names it:
// "its line to 9600 baud", "RTS on".
QString lineRequestWords(quint8 command, const QByteArray &value);

} // namespace devices
