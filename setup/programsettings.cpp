// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/programsettings.h"

namespace setup {

QSettings programSettings()
{
    // One name serves as organisation and application, so every call opens the same store.
    return QSettings(QSettings::UserScope, QLatin1String(SettingsOrganisation),
        QLatin1String(SettingsOrganisation));
}

} // namespace setup
