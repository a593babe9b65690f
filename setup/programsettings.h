// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>

namespace setup {

// The name under which the program keeps its settings for the user who runs it; the
// folder of the settings on Linux.
inline constexpr char SettingsOrganisation[] = "kestrova-setup";

// What the program keeps between runs: the remote ports that connected with the paths of
// their TLS files, and the station's register. The certificates trusted for servers are
// a store of their own in the same folder.
QSettings programSettings();

} // namespace setup
