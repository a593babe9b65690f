#include "fleet/station.h"

#include "fleet/appendfile.h"
#include "fleet/localsystem.h"
#include "setup/disksync.h"
#include "unitregister/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace fleet {

namespace {

constexpr char StationSuffix[] = ".station";
// 64 random bits: stations of one register never meet twice.
constexpr int StationDigits = 16;

bool isStationId(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{%1}$").arg(StationDigits));
    return form.match(text).hasMatch();
}

// The station kept at `path`: empty when there is no such file; with `error` set when
// there is one that holds no station.
QString readStation(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return {};
    }
    const QString text = QString::fromLatin1(file.read(256)).trimmed();
    if (!isStationId(text)) {
        // A station made anew would leave the IDs in the old one's hand for good.
        error = QStringLiteral("%1 holds no station's identity; the fleet does not start, as "
                               "the IDs its station has in hand would stay there")
                    .arg(path);
        return {};
    }
    return text;
}

} // namespace

QString recordsBase(const QString &recordsPath)
{
    // The same name before the fleet makes the file and after.
    const QFileInfo info(recordsPath);
    const QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

QStringList otherNamesOf(const QString &recordsPath)
{
    const QString base = recordsBase(recordsPath);
    const std::optional<FileIdentity> records = fileIdentity(base);
    if (!records || records->names < 2)
        return {};
    QStringList names;
    const QFileInfoList entries = QFileInfo(base).absoluteDir().entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path == base)
            continue;
        const std::optional<FileIdentity> other = fileIdentity(path);
        if (other && other->sameFile(*records))
            names.append(path);
    }
    return names;
}

QString stationPath(const QString &recordsPath)
{
    return recordsBase(recordsPath) + QLatin1String(StationSuffix);
}

QString stationOf(const QString &recordsPath, QString &error)
{
    const QString path = stationPath(recordsPath);
    QString station = readStation(path, error);
    if (!station.isEmpty() || !error.isEmpty())
        return station;
    for (const QString &other : otherNamesOf(recordsPath)) {
        station = readStation(other + QLatin1String(StationSuffix), error);
        if (!station.isEmpty() || !error.isEmpty())
            return station;
    }

    QString made;
    for (int i = 0; i < StationDigits / 8; ++i)
        made += QStringLiteral("%1").arg(
            QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    // Written whole under a name of its own first: a crash leaves no half a station, and
    // of two fleets that make one at once, one wins and both use it.
    const QString fresh
        = path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        AppendFile file;
        if (!file.open(fresh) || !file.append((made + QLatin1Char('\n')).toLatin1())
            || !file.sync()) {
            error = QStringLiteral("%1: %2").arg(path, file.errorString());
            file.close();
            QFile::remove(fresh);
            return {};
        }
    }
    const bool placed = unitregister::placeWithoutReplacing(fresh, path);
    QFile::remove(fresh);
    if (placed && !setup::syncFolderOf(path)) {
        error = QStringLiteral("%1: its folder cannot be synced to the disk").arg(path);
        return {};
    }
    station = readStation(path, error);
    if (station.isEmpty() && error.isEmpty())
        error = QStringLiteral("%1 cannot be made").arg(path);
    return station;
}

} // namespace fleet
