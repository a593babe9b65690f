// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/programsettings.h"

namespace app {

// QSettings cannot be copied, so it is built in the return itself.
QSettings programSettings()
{
    return QSettings(
        QSettings::UserScope, QStringLiteral("kestrova-setup"), QStringLiteral("kestrova-setup"));
}

} // namespace app
