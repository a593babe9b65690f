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
    // A COM name that no driver has registered, and a device path that leads nowhere.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return explainMissingDevice(device);
    return {};
}

} // namespace devices
