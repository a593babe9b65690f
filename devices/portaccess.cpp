#include "devices/portaccess.h"

#include <QRegularExpression>

namespace devices {

namespace {

// Spelled out rather than taken from windows.h, which other systems do not have.
constexpr unsigned long Win32FileNotFound = 2; // ERROR_FILE_NOT_FOUND
constexpr unsigned long Win32PathNotFound = 3; // ERROR_PATH_NOT_FOUND
constexpr unsigned long Win32AccessDenied = 5; // ERROR_ACCESS_DENIED

} // namespace

DeviceAccess::Verdict win32Verdict(bool listed, std::optional<unsigned long> openError)
{
    if (!openError)
        return DeviceAccess::Verdict::Present;
    switch (*openError) {
    case 0:
        return DeviceAccess::Verdict::Allowed;
    // Windows opens a COM port for one program at a time.
    case Win32AccessDenied:
        return DeviceAccess::Verdict::Busy;
    case Win32FileNotFound:
    case Win32PathNotFound:
        return listed ? DeviceAccess::Verdict::Present : DeviceAccess::Verdict::Unknown;
    default:
        return DeviceAccess::Verdict::Present;
    }
}

QString explainMissingDevice(const QString &device)
{
    return QStringLiteral("%1 is not there. Is the adapter plugged in? \"kestrova-setup-cli "
                          "ports\" lists the ports there are.")
        .arg(device);
}

QString explainWin32OpenFailure(const QString &device, unsigned long win32Error)
{
    // A COM name that no driver has registered, and a device path that leads nowhere.
    if (win32Error == Win32FileNotFound || win32Error == Win32PathNotFound)
        return explainMissingDevice(device);
    if (win32Error != Win32AccessDenied)
        return {};
    // COM7, com7 or \\.\COM7. Another device's refusal may be its access control list.
    static const QRegularExpression comName(QStringLiteral(R"(^(?:\\\\[.?]\\)?(COM[0-9]+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(device);
    if (!match.hasMatch())
        return {};
    return QStringLiteral("%1 is in use by another program: a terminal, a serial monitor, "
                          "another copy of this tool. Close it and try again.")
        .arg(match.captured(1).toUpper());
}

} // namespace devices
