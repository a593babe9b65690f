#include "devices/trustedcertificates.h"

#include "setup/programsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

#include <memory>
#include <utility>

namespace devices {

namespace {

constexpr qsizetype DigestSize = 32;

const QString Organisation = QLatin1String(setup::SettingsOrganisation);
const QString StoreName = QStringLiteral("trusted-servers");

// What a new store begins with, so that whoever opens it knows what it is.
constexpr char Heading[]
    = "# Servers whose certificates were trusted in kestrova-setup, one a line: host:port\n"
      "# and the certificate's SHA-256 fingerprint, as SSH keeps its known hosts. Remove a\n"
      "# server's line to forget it; the window then asks again.";

// The first form of the store: QSettings' INI, keyed by the hex of "host:port" in this
// group, since QSettings reads ':' and '/' as structure.
const QString FirstFormGroup = QStringLiteral("servers");

// Another program (a second window, say) writing the store at the same moment waits
// this long for the first.
constexpr int LockWaitMs = 5000;

// QSettings reads its file as it is made, so the file's place is learnt from settings
// of a name that never has one.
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

// One line of the store as it is written. A line that is no server's (a comment, a blank
// line) or that a person got wrong stays as it is, and trusts nothing.
struct Line {
    QString text;
    QString server; // "host:port"; empty where the line names none
    std::optional<QString> fingerprint;
};

Line serverLine(const QString &server, const QString &fingerprint)
{
    return { server + QLatin1Char(' ') + fingerprint, server, fingerprint };
}

Line parsedLine(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return { text, {}, {} };
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = trimmed.split(blanks);
    return { text, fields[0], fields.size() > 1 ? parseFingerprint(fields[1]) : std::nullopt };
}

struct Store {
    QList<Line> lines;
    // In the first form: written anew in this one.
    bool firstForm = false;
};

QList<Line> headingLines()
{
    QList<Line> lines;
    for (const QString &text : QString::fromLatin1(Heading).split(QLatin1Char('\n')))
        lines.append({ text, {}, {} });
    return lines;
}

bool isFirstForm(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        if (line.trimmed() == '[' + FirstFormGroup.toLatin1() + ']')
            return true;
    }
    return false;
}

Store fromFirstForm(const QString &path)
{
    Store store { headingLines(), true };
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(FirstFormGroup);
    for (const QString &key : settings.childKeys()) {
        const QString server = QString::fromUtf8(QByteArray::fromHex(key.toLatin1()));
        const std::optional<QString> fingerprint = parseFingerprint(settings.value(key).toString());
        if (!server.isEmpty() && fingerprint)
            store.lines.append(serverLine(server, *fingerprint));
    }
    return store;
}

// A store that is not there yet holds nothing.
Store read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    if (isFirstForm(lines))
        return fromFirstForm(path);
    Store store;
    for (QByteArray &line : lines) {
        // Saved by an editor on Windows.
        if (line.endsWith('\r'))
            line.chop(1);
        store.lines.append(parsedLine(QString::fromUtf8(line)));
    }
    return store;
}

// The whole store is written anew and takes the old one's place, so a reader never sees
// half of it.
bool write(const QString &path, const Store &store)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return false;
    if (!QDir().mkpath(info.path()))
        return false;
    QByteArray text;
    for (const Line &line : store.lines)
        text += line.text.toUtf8() + '\n';
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Held while the store is read to be written, so that two programs that trust a server
// each at the same moment both keep theirs.
std::unique_ptr<QLockFile> lockFor(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return nullptr;
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    return lock->tryLock(LockWaitMs) ? std::move(lock) : nullptr;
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
    // Both tests are needed: fromHex() skips characters that are not hex, so a stray letter would
    // otherwise shorten the digest unnoticed. 32 bytes make 64 digits.
    if (hex.size() != 2 * DigestSize || !onlyHex.match(hex).hasMatch())
        return std::nullopt;
    return fingerprintText(QByteArray::fromHex(hex.toLatin1()));
}

std::optional<QString> TrustedCertificates::fingerprintFor(const QString &hostAndPort)
{
    const QString path = storePath();
    if (!readable(path))
        return std::nullopt;
    const Store store = read(path);
    // The first form is read this once: the store is written in this one, where that can
    // be done, and answers from what was read either way.
    if (store.firstForm) {
        if (const std::unique_ptr<QLockFile> lock = lockFor(path)) {
            const Store fresh = read(path);
            if (fresh.firstForm)
                write(path, fresh);
        }
    }
    // The first line of a server counts, as the window writes one.
    for (const Line &line : store.lines) {
        if (line.server == hostAndPort)
            return line.fingerprint;
    }
    return std::nullopt;
}

bool TrustedCertificates::trust(const QString &hostAndPort, const QString &fingerprint)
{
    const QString path = storePath();
    const std::optional<QString> parsed = parseFingerprint(fingerprint);
    if (!readable(path) || !parsed || hostAndPort.isEmpty()
        || hostAndPort.contains(QRegularExpression(QStringLiteral("\\s"))))
        return false;
    const std::unique_ptr<QLockFile> lock = lockFor(path);
    if (!lock)
        return false;
    Store store = read(path);
    if (store.lines.isEmpty())
        store.lines = headingLines();
    bool placed = false;
    QList<Line> lines;
    for (const Line &line : std::as_const(store.lines)) {
        if (line.server != hostAndPort)
            lines.append(line);
        else if (!std::exchange(placed, true))
            lines.append(serverLine(hostAndPort, *parsed));
    }
    if (!placed)
        lines.append(serverLine(hostAndPort, *parsed));
    store.lines = lines;
    return write(path, store);
}

void TrustedCertificates::forget(const QString &hostAndPort)
{
    const QString path = storePath();
    if (!readable(path) || !QFileInfo::exists(path))
        return;
    const std::unique_ptr<QLockFile> lock = lockFor(path);
    if (!lock)
        return;
    Store store = read(path);
    const qsizetype before = store.lines.size();
    store.lines.removeIf([&](const Line &line) { return line.server == hostAndPort; });
    if (store.lines.size() != before || store.firstForm)
        write(path, store);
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
