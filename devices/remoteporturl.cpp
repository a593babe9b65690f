#include "devices/remoteporturl.h"

#include "setup/devicetext.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace devices {

namespace {

const QString PlainScheme = QStringLiteral("rfc2217://");
const QString TlsScheme = QStringLiteral("rfc2217s://");

// Host names as DNS writes them (letters, digits, hyphens; labels of 1 to 63), with
// the underscore that local names sometimes carry.
bool isHostName(const QString &host)
{
    // One character, up to 61 more and a closing one make the limit of 63, and a hyphen can stand
    // neither first nor last. The empty label in "a..b" fails as well.
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    return std::all_of(
        labels.cbegin(), labels.cend(), [](const QString &l) { return label.match(l).hasMatch(); });
}

// The system's resolver reads "127.1", "2130706433", "0x7f.0.0.1" and "017.0.0.1" as
// addresses, each in its own way. A name whose last label is a number (decimal or
// hexadecimal) is such an address, and only the plain four decimal numbers are taken.
bool looksNumeric(const QString &host)
{
    static const QRegularExpression number(QStringLiteral("^(0[xX][0-9A-Fa-f]*|\\d+)$"));
    // Without a dot the whole host is the last label, which is how "2130706433" is caught. A
    // closing dot leaves it empty, and then a host of nothing but digits and dots counts as
    // numeric.
    const QString last = host.section(QLatin1Char('.'), -1);
    return last.isEmpty() ? host.contains(QRegularExpression(QStringLiteral("^[\\d.]+$")))
                          : number.match(last).hasMatch();
}

} // namespace

QString RemotePortAddress::hostAndPort() const
{
    // Only an IPv6 address holds colons here; without brackets its last group could not be told
    // from the port.
    const QString shownHost
        = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString RemotePortAddress::url() const
{
    return (tls ? TlsScheme : PlainScheme) + hostAndPort();
}

bool isRemotePortName(const QString &name)
{
    // Looks for the colon but not the slashes, so "rfc2217:host" counts as a remote port and
    // parseRemotePortUrl() then refuses it with an explanation.
    const QString text = name.trimmed();
    return text.startsWith(QLatin1String("rfc2217:"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("rfc2217s:"), Qt::CaseInsensitive);
}

RemotePortParse parseRemotePortUrl(const QString &input)
{
    const QString text = input.trimmed();
    auto refuse = [](const QString &message) { return RemotePortParse { std::nullopt, message }; };
    const QString howTo = QStringLiteral(
        "Type a remote port as rfc2217://host:port, for example rfc2217://192.168.1.20:3001, "
        "or rfc2217s://host:port for one served inside TLS");
    const QString quotedText = setup::quotedForMessage(text);

    RemotePortAddress address;
    QString rest;
    if (text.startsWith(PlainScheme, Qt::CaseInsensitive)) {
        rest = text.mid(PlainScheme.size());
    } else if (text.startsWith(TlsScheme, Qt::CaseInsensitive)) {
        rest = text.mid(TlsScheme.size());
        address.tls = true;
    } else {
        return refuse(text.isEmpty()
                ? howTo
                : quotedText + QStringLiteral(" is not a remote port. ") + howTo);
    }
    // Takes off a single slash; a second one is caught by the check that follows.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    static const QRegularExpression extra(QStringLiteral("[/?#@\\s]"));
    if (rest.contains(extra))
        return refuse(
            QStringLiteral("A remote port is a host and a port, with nothing after them: ")
            + quotedText + QStringLiteral(". ") + howTo);

    QString host;
    QString portText;
    bool hasPort = false;
    bool bracketed = false;
    if (rest.startsWith(QLatin1Char('['))) {
        // For "[::1]:3001" the bracket closes at 4, which gives the host "::1" and the port text
        // "3001". Only a colon or nothing at all may follow the bracket.
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        const QString after = close < 0 ? QString() : rest.mid(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))))
            return refuse(quotedText + QStringLiteral(" is not a remote port. ") + howTo);
        host = rest.mid(1, close - 1);
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        bracketed = true;
    } else {
        // Splitting at the last colon leaves the colons of a bare IPv6 address in the host:
        // "::1:3001" gives "::1", which is refused below with a request for brackets.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : rest.mid(colon + 1);
    }
    if (host.isEmpty())
        return refuse(QStringLiteral("The remote port ") + quotedText
            + QStringLiteral(" names no host. ") + howTo);

    QHostAddress ip;
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (bracketed) {
        // An IPv4 address in brackets parses too, so the protocol is checked as well.
        if (!ip.setAddress(host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(
                setup::quotedForMessage(host) + QStringLiteral(" is not an IPv6 address"));
        address.host = ip.toString();
    } else if (host.contains(QLatin1Char(':'))) {
        return refuse(QStringLiteral("An IPv6 address goes in brackets: ")
            + setup::quotedForMessage(QStringLiteral("[") + host + QStringLiteral("]:port")));
    } else if (looksNumeric(host)) {
        // Read here, in decimal: the system's parser takes 010 for octal 8.
        QStringList parts = host.split(QLatin1Char('.'));
        const bool valid = host.contains(dottedQuad)
            && std::all_of(parts.begin(), parts.end(), [](QString &part) {
                   const uint value = part.toUInt();
                   part = QString::number(value);
                   return value <= 255;
               });
        if (!valid)
            return refuse(setup::quotedForMessage(host)
                + QStringLiteral(" is not an IPv4 address: write it as four decimal numbers, "
                                 "such as 192.168.1.20"));
        address.host = parts.join(QLatin1Char('.'));
    } else if (isHostName(host)) {
        address.host = host.toLower();
    } else {
        return refuse(
            setup::quotedForMessage(host) + QStringLiteral(" is not a host name or address"));
    }

    // There is no default port: "host" and "host:" are both refused here.
    if (!hasPort || portText.isEmpty())
        return refuse(QStringLiteral("The remote port ") + quotedText
            + QStringLiteral(" has no port number. ") + howTo);
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    bool number = false;
    const uint port = portText.toUInt(&number);
    // The pattern admits bare digits only, so a sign is refused whatever toUInt() makes of it. A
    // number too large for uint clears the flag, and the upper limit lets the value fit quint16
    // below.
    if (!portText.contains(digits) || !number || port < 1 || port > 65535)
        return refuse(QStringLiteral("A remote port's number is 1 to 65535, not ")
            + setup::quotedForMessage(portText));
    address.port = quint16(port);
    return { address, QString() };
}

} // namespace devices
