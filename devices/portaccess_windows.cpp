#include "devices/portaccess.h"

#include <windows.h>

// Windows has neither /proc nor POSIX permissions: who holds a port and who may use it
// are not known here, and the error numbers are GetLastError()'s.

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

QString explainOpenFailure(
    const QString &device, int code, const Credentials &, const PortAccessPaths &)
{
    return code > 0 ? explainWin32OpenFailure(device, static_cast<unsigned long>(code)) : QString();
}

} // namespace devices
