/*
 * Puts refusals and serial line requests into plain sentences for the operator. `refusalWords()`
 * picks the text by the refusal's kind and fills it from the refusal, the certificate, the options
 * and the backend's own words; which of these it needs depends on the kind. `lineRequestWords()`
 * turns a COM-PORT command and its value into a phrase that fits after "set", the place where the
 * refusal texts put `asked`. Nothing here keeps state or decides whether a connection may go on.
 */
#include "devices/remotewords.h"

#include "devices/rfc2217wire.h"

#include <QDateTime>
#include <QtEndian>

namespace devices {

namespace {

using Kind = RemoteRefusal::Kind;

// Shared by `NoTelnet` and `NoComPort`, whose remedy is the same: the port must be served with RFC
// 2217.
QString withRfc2217()
{
    return QStringLiteral("RFC 2217 carries the RTS and CTS lines that the power cycle needs: in "
                          "ser2net, write telnet(rfc2217) in the port's accepter.");
}

// Converted to UTC so that the text does not depend on the machine's time zone: 14:30 at +02:00
// reads "12:30 UTC". The quotes in the format keep the letters of UTC from being read as format
// codes.
QString dateText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

} // namespace

// Stands apart from the fingerprint so that the sentence can be used without it; `refusalWords()`
// adds the fingerprint on a line of its own.
QString unknownCertificateWords(const QString &server)
{
    return QStringLiteral("The server %1 shows a certificate that no certificate authority known "
                          "here has signed, and that was never trusted for it.")
        .arg(server);
}

// `r` must already hold its kind and the fields its sentence uses, as `detail` is made from them.
// The certificate may be null for kinds that print nothing from it. `pinned` serves only
// `ChangedCertificate`, and `systemText` only the kinds that quote or pass on another's words.
QString refusalWords(const RemoteRefusal &r, const QSslCertificate &certificate,
    const RemoteTlsOptions &tls, const QString &pinned, const QString &systemText)
{
    const QString shown
        = QStringLiteral("SHA-256 fingerprint of its certificate:\n") + r.fingerprint;
    // There is no `default`, so a compiler can warn when a new kind is left without words; the
    // return after the switch covers values outside the enum.
    switch (r.kind) {
    case Kind::None:
        return {};
    case Kind::NoTlsSupport:
        return QStringLiteral("This build of the program has no TLS (its TLS plugin is missing "
                              "or the system's TLS library cannot be loaded), so it will not "
                              "connect to an rfc2217s:// port, and never in the clear.");
    case Kind::Files:
    // The whole text comes from the caller, which knows the file and the reason; a refusal of
    // these kinds made without a text would have empty words.
    case Kind::Passphrase:
        return systemText;
    case Kind::NoTlsOnServer:
        return QStringLiteral("The server %1 did not answer in TLS: its first bytes were telnet. "
                              "It serves plain RFC 2217: rfc2217:// connects in the clear.")
            .arg(r.server);
    case Kind::UnknownCertificate:
        return unknownCertificateWords(r.server) + QLatin1Char('\n') + shown;
    case Kind::ChangedCertificate:
        // `pinned` may hold several fingerprints joined by "or", and the shown one follows on its
        // own lines so that the operator can compare them.
        return QStringLiteral("The server %1 shows another certificate than the one trusted for "
                              "it. This may be an interception: someone between you and the "
                              "server reading and changing what is sent. Or the server was "
                              "given a new key. Trusted:\n%2\n%3")
            .arg(r.server, pinned, shown);
    case Kind::Untrusted:
        // All the values go into one `arg()` call, which fills the places in a single pass. The
        // issuer's name comes from the server's certificate, and a "%4" inside it stays as it is;
        // chained calls would replace it with the fingerprint.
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
        // DNS names come first, then addresses. The common name is used only when there are
        // neither, and "no name" when that is missing too, so the sentence never has a gap.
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
        // The inner phrase is completed before it goes into the sentence: an empty `systemText`
        // gives "then closed the connection before", any other text "then failed (text) before".
        return QStringLiteral("The server %1 completed the TLS handshake, then %2 before the "
                              "telnet negotiation, and gave no reason.")
            .arg(r.server,
                systemText.isEmpty() ? QStringLiteral("closed the connection")
                                     : QStringLiteral("failed (%1)").arg(systemText));
    case Kind::Handshake:
        // The backend's text goes in as it came, in the same single pass as the server's name, so
        // percent signs in it do no harm.
        return QStringLiteral("The TLS handshake with %1 failed: %2").arg(r.server, systemText);
    case Kind::BinaryRefused:
        return QStringLiteral("The server %1 refuses telnet BINARY: it would not pass the unit's "
                              "8-bit setup bytes unchanged.")
            .arg(r.server);
    case Kind::TlsOnServer:
        return QStringLiteral("The server %1 answers in TLS: it serves this port inside TLS, so "
                              "name it rfc2217s://%1.")
            .arg(r.server);
    case Kind::NoTelnet:
        return QStringLiteral("The server %1 took the connection but gave no telnet answer: it "
                              "serves this port without RFC 2217 (in ser2net, an accepter of "
                              "plain tcp), or it is stuck. %2")
            .arg(r.server, withRfc2217());
    case Kind::NoComPort:
        return QStringLiteral("The server %1 speaks telnet but serves this port without RFC 2217. "
                              "%2")
            .arg(r.server, withRfc2217());
    case Kind::LineRefused:
        // `asked` has to read on from "set": "its line to 9600 baud" and "RTS on" both do.
        return QStringLiteral("The server %1 would not set %2: it answered with another setting.")
            .arg(r.server, r.asked);
    case Kind::LineUnanswered:
        // The hint about modem lines depends on how `asked` begins. `lineRequestWords()` starts
        // its modem line phrases with "DTR" or "RTS"; if those are reworded, this test must
        // follow, or the hint is lost without an error.
        return QStringLiteral("The server %1 did not answer the request to set %2.%3")
            .arg(r.server, r.asked,
                r.asked.startsWith(QLatin1String("DTR")) || r.asked.startsWith(QLatin1String("RTS"))
                    ? QStringLiteral(" Its serial port may have no modem lines.")
                    : QString());
    case Kind::CloseUnconfirmed:
        return QStringLiteral("Every byte left for the server %1, but the server did not confirm "
                              "the close of the connection, so it is not known whether the unit "
                              "got them all: verify the unit to be sure.")
            .arg(r.server);
    }
    return {};
}

// The first byte is widened through `quint8`, so values from 128 up stay positive and -1 is left
// to mean an empty value. A command or value that no branch names falls through to the last
// sentence, so the result is never empty.
QString lineRequestWords(quint8 command, const QByteArray &value)
{
    using namespace rfc2217;
    // Only what this program asks for is named; anything else by its number.
    const int first = value.isEmpty() ? -1 : quint8(value[0]);
    // The rate is four bytes, most significant first: 00 00 25 80 is 0x2580, or 9600 baud. The
    // size is tested before the read, which always takes four bytes; a value of another length is
    // described by the command's number.
    if (command == SetBaudRate && value.size() == 4)
        return QStringLiteral("its line to %1 baud").arg(qFromBigEndian<quint32>(value.data()));
    if (command == SetDataSize)
        return QStringLiteral("its line to %1 data bits").arg(first);
    // Other parities, like other stop sizes below, are not named and end at the last sentence.
    if (command == SetParity && first == ParityNone)
        return QStringLiteral("its line to no parity");
    if (command == SetStopSize && first == OneStopBit)
        return QStringLiteral("its line to 1 stop bit");
    // One command carries both flow control and the modem lines, so the value alone tells which
    // was asked. An unlisted value leaves the switch and is described by the command's number.
    if (command == SetControl) {
        switch (first) {
        case NoFlowControl:
            return QStringLiteral("its line to no flow control");
        case DtrOff:
            return QStringLiteral("DTR off");
        case RtsOn:
            return QStringLiteral("RTS on");
        case RtsOff:
            return QStringLiteral("RTS off");
        default:
            break;
        }
    }
    return QStringLiteral("what COM-PORT command %1 asked of its line").arg(command);
}

} // namespace devices
