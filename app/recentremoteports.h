#pragma once

#include "app/dialogs.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The one thing the window keeps between runs: the remote ports that connected, the
// latest first, with the paths of the files each rfc2217s:// port was checked with. The
// certificates trusted for servers are the devices' own store.
namespace app {

constexpr int RecentRemotePortsKept = 8;

// Only well-formed URLs, however the settings file was edited.
QStringList recentRemotePorts();
QMap<QString, Dialogs::RemotePortFiles> rememberedRemotePortFiles();
// `url` connected, checked with `files`: it comes first in the list.
void rememberRemotePort(const QString &url, const Dialogs::RemotePortFiles &files);

} // namespace app
