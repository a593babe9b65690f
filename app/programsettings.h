// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>

namespace app {

// What the window keeps between runs, for the user who runs it: the remote ports that
// connected with the paths of their TLS files, and where the register is kept. The
// certificates trusted for servers are the devices' own store.
QSettings programSettings();

} // namespace app
