#include "devices/trustedcertificates.h"

#include <QRegularExpression>
#include <QSettings>

namespace devices {

namespace {

constexpr qsizetype DigestSize = 32;
const QString ServersKey = QStringLiteral("servers");

QSettings store()
{
    // A file of its own, so that clearing the window's recent ports never forgets
    // which servers were trusted.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kestrova-setup"),
        QStringLiteral("trusted-servers"));
}

// "host:port" holds characters that QSettings reads as structure; the key is its hex.
QString keyFor(const QString &hostAndPort)
{
    return ServersKey + QLatin1Char('/') + QString::fromLatin1(hostAndPort.toUtf8().toHex());
}

} // namespace

QString fingerprintText(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

std::optional<QString> parseFingerprint(const QString &text)
{
    QString hex = text.trimmed();
    static const QRegularExpression prefix(QStringLiteral("^sha-?256\\s*fingerprint\\s*=\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    hex.remove(prefix);
    hex.remove(QRegularExpression(QStringLiteral("[:\\s]")));
    static const QRegularExpression onlyHex(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (hex.size() != 2 * DigestSize || !onlyHex.match(hex).hasMatch())
        return std::nullopt;
    return fingerprintText(QByteArray::fromHex(hex.toLatin1()));
}

std::optional<QString> TrustedCertificates::fingerprintFor(const QString &hostAndPort)
{
    const QString stored = store().value(keyFor(hostAndPort)).toString();
    return stored.isEmpty() ? std::nullopt : parseFingerprint(stored);
}

bool TrustedCertificates::trust(const QString &hostAndPort, const QString &fingerprint)
{
    QSettings settings = store();
    settings.setValue(keyFor(hostAndPort), fingerprint);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void TrustedCertificates::forget(const QString &hostAndPort)
{
    store().remove(keyFor(hostAndPort));
}

} // namespace devices
