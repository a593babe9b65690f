#include "devices/portaccess.h"

// Windows has neither /proc nor POSIX permissions: nothing is known, nothing is said.

namespace devices {

bool isSystemConsole(const QString &, const PortAccessPaths &)
{
    return false;
}

Credentials Credentials::ofThisProcess()
{
    return {};
}

DeviceAccess judgeAccess(const QString &device, const Credentials &, const PortAccessPaths &)
{
    DeviceAccess access;
    access.path = device;
    return access;
}

QList<PortHolder> programsHolding(const QString &, const PortAccessPaths &)
{
    return {};
}

QString explainOpenFailure(const QString &, int, const Credentials &, const PortAccessPaths &)
{
    return {};
}

} // namespace devices
