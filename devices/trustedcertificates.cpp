#include "devices/trustedcertificates.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace devices {

namespace {

constexpr qsizetype DigestSize = 32;
const QString ServersKey = QStringLiteral("servers");

const QString Organisation = QStringLiteral("kestrova-setup");
const QString StoreName = QStringLiteral("trusted-servers");

// QSettings reads its file as it is made, so the file's place is learnt from settings
// of a name that never has one; the store's own settings are made only once its file
// is known to be a regular file, or none.
QString storePath()
{
    const QString beside = QSettings(QSettings::IniFormat, QSettings::UserScope, Organisation,
        StoreName + QStringLiteral(".where"))
                               .fileName();
    return QFileInfo(beside).dir().filePath(StoreName + QStringLiteral(".ini"));
}

bool readable(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

// A file of its own, so that clearing the window's recent ports never forgets which
// servers were trusted.
QSettings store(const QString &path)
{
    return QSettings(path, QSettings::IniFormat);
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
    const QString path = storePath();
    if (!readable(path))
        return std::nullopt;
    const QString stored = store(path).value(keyFor(hostAndPort)).toString();
    return stored.isEmpty() ? std::nullopt : parseFingerprint(stored);
}

bool TrustedCertificates::trust(const QString &hostAndPort, const QString &fingerprint)
{
    const QString path = storePath();
    if (!readable(path))
        return false;
    QSettings settings = store(path);
    settings.setValue(keyFor(hostAndPort), fingerprint);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void TrustedCertificates::forget(const QString &hostAndPort)
{
    const QString path = storePath();
    if (readable(path))
        store(path).remove(keyFor(hostAndPort));
}

std::optional<QString> TrustedCertificates::problem()
{
    const QString path = storePath();
    if (readable(path))
        return std::nullopt;
    return QStringLiteral("Warning: %1 is not a regular file; it was not read, and no server is "
                          "trusted from it.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace devices
