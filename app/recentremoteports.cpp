/*
 * Keeps the remote ports used lately in the user's settings: a list of URLs under one key, and a
 * group of file paths for each URL that has them. Reading checks the list afresh and looks files
 * up only for the URLs it yields. Remembering a port rewrites both, so the files of a port that
 * leaves the list go with it.
 */
#include "app/recentremoteports.h"

#include "devices/remoteporturl.h"
#include "setup/programsettings.h"

#include <QSettings>

namespace app {

namespace {

const QString RecentRemotePortsKey = QStringLiteral("remotePorts/recent");
const QString RemotePortFilesGroup = QStringLiteral("remotePorts/files");

// URLs hold characters that QSettings reads as structure.
QString filesGroup(const QString &url)
{
    // Hex keeps the URL one flat name: "a/b" becomes 612f62, with no slash to open a group inside
    // the group.
    return RemotePortFilesGroup + QLatin1Char('/') + QString::fromLatin1(url.toUtf8().toHex());
}

} // namespace

QStringList recentRemotePorts()
{
    QStringList urls;
    for (const QString &text :
        setup::programSettings().value(RecentRemotePortsKey).toStringList()) {
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(text);
        // Spellings that parse to the same URL count once, at the place of the first.
        if (parsed.address && !urls.contains(parsed.address->url()))
            urls.append(parsed.address->url());
    }
    return urls.mid(0, RecentRemotePortsKept);
}

QMap<QString, Dialogs::RemotePortFiles> rememberedRemotePortFiles()
{
    QSettings settings = setup::programSettings();
    QMap<QString, Dialogs::RemotePortFiles> files;
    for (const QString &url : recentRemotePorts()) {
        settings.beginGroup(filesGroup(url));
        const Dialogs::RemotePortFiles remembered { settings.value(QStringLiteral("ca")).toString(),
            settings.value(QStringLiteral("certificate")).toString(),
            settings.value(QStringLiteral("key")).toString() };
        settings.endGroup();
        if (!(remembered == Dialogs::RemotePortFiles {}))
            files.insert(url, remembered);
    }
    return files;
}

void rememberRemotePort(const QString &url, const Dialogs::RemotePortFiles &files)
{
    QSettings settings = setup::programSettings();
    QStringList kept = recentRemotePorts();
    kept.removeAll(url);
    kept.prepend(url);
    kept = kept.mid(0, RecentRemotePortsKept);
    settings.setValue(RecentRemotePortsKey, kept);
    // Must be read before the group is removed below, as the paths of the other ports are written
    // back from it.
    const QMap<QString, Dialogs::RemotePortFiles> before = rememberedRemotePortFiles();
    settings.remove(RemotePortFilesGroup);
    for (const QString &recent : std::as_const(kept)) {
        // `files` replaces what was stored for `url`, even when it is empty.
        const Dialogs::RemotePortFiles checkedWith = recent == url ? files : before.value(recent);
        if (checkedWith == Dialogs::RemotePortFiles {})
            continue;
        settings.beginGroup(filesGroup(recent));
        settings.setValue(QStringLiteral("ca"), checkedWith.caFile);
        settings.setValue(QStringLiteral("certificate"), checkedWith.certificateFile);
        settings.setValue(QStringLiteral("key"), checkedWith.keyFile);
        settings.endGroup();
    }
}

} // namespace app
