#include "devices/portaccess.h"

namespace devices {

QString explainMissingDevice(const QString &device)
{
    return QStringLiteral("%1 is not there. Is the adapter plugged in? \"kestrova-setup-cli "
                          "ports\" lists the ports there are.")
        .arg(device);
}

} // namespace devices
