#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/serialdevice.h"

#include <algorithm>
#include <string>
#include <windows.h>

// Windows has neither /proc nor POSIX permissions: which program holds a port and who
// may use it are not known here, only whether an opening works; the error numbers are
// GetLastError()'s.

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
    const QString location = systemPortLocation(device);
    const QList<SystemPort> ports = windowsSystemPorts();
    const auto listed = std::find_if(ports.cbegin(), ports.cend(), [&](const SystemPort &port) {
        return port.systemLocation.compare(location, Qt::CaseInsensitive) == 0;
    });
    std::optional<unsigned long> openError;
    if (listed == ports.cend() || !opensABluetoothLink(*listed)) {
        // Exclusive, as the port is opened for a unit: another program's hold refuses it.
        const std::wstring path = location.toStdWString();
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        openError = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    access.verdict = win32Verdict(listed != ports.cend(), openError);
    if (access.verdict == DeviceAccess::Verdict::Busy)
        access.fix = explainWin32OpenFailure(device, ERROR_ACCESS_DENIED);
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
