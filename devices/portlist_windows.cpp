#include "devices/portlist_platform.h"

#include <QHash>
#include <QRegularExpression>

#include <iterator>
#include <vector>

// setupapi.h builds on windows.h, so the order is not the alphabet's.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

namespace devices {

namespace {

// The Ports device class (COM and LPT ports), {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID PortsClass
    = { 0x4D36E978, 0xE325, 0x11CE, { 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18 } };

// Lets COM7 and com12 through, but not LPT1, a bare COM or the empty string that a failed registry
// read gives.
bool isComName(const QString &name)
{
    static const QRegularExpression comName(
        QStringLiteral("^COM[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    return comName.match(name).hasMatch();
}

// A REG_SZ value; registry strings need not end in a terminator, so the length rules.
QString registryString(HKEY key, const wchar_t *valueName)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
        || type != REG_SZ || bytes == 0)
        return {};
    // The size is in bytes: COM7 with its terminator takes 10, which makes 6 elements. The extra
    // one also covers an odd byte count, which the division rounds down.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(
            key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &bytes)
        != ERROR_SUCCESS)
        return {};
    // A stored terminator counts in the length, so the text is cut at the first null; otherwise it
    // would stay in the string and isComName would reject the name.
    return QString::fromWCharArray(text.data(), qsizetype(bytes / sizeof(wchar_t)))
        .section(QChar(0), 0, 0)
        .trimmed();
}

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &info, DWORD property)
{
    DWORD type = 0;
    DWORD bytes = 0;
    // With no buffer this call is expected to fail, so its result is ignored and only the size and
    // type it leaves behind are tested.
    SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, nullptr, 0, &bytes);
    if (bytes == 0 || type != REG_SZ)
        return {};
    // The spare zero element ends the text even if the property came without a terminator, as the
    // conversion below reads up to the first null.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(
            set, &info, property, &type, reinterpret_cast<BYTE *>(text.data()), bytes, nullptr))
        return {};
    return QString::fromWCharArray(text.data()).trimmed();
}

QString instanceId(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    DWORD length = 0;
    SetupDiGetDeviceInstanceIdW(set, &info, nullptr, 0, &length);
    if (length == 0)
        return {};
    // Unlike the two readers above, this length counts characters, so it is not divided.
    std::vector<wchar_t> text(length + 1, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &info, text.data(), length, nullptr))
        return {};
    return QString::fromWCharArray(text.data());
}

// USB\VID_0403&PID_6001\A50285BI: the ids, and the serial number where the last part
// is one (Windows makes up a part with '&' in it for devices without one).
void addUsbIds(const QString &instance, SystemPort &port)
{
    // The dot takes whichever single character stands between the two ids.
    static const QRegularExpression ids(QStringLiteral("VID_([0-9A-F]{4}).PID_([0-9A-F]{4})"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = ids.match(instance);
    if (!match.hasMatch())
        return;
    port.vendorId = quint16(match.captured(1).toUShort(nullptr, 16));
    port.productId = quint16(match.captured(2).toUShort(nullptr, 16));
    const QStringList parts = instance.split(QLatin1Char('\\'));
    // An id from another bus keeps its vendor and product numbers but gets no serial number, since
    // its last part need not be one.
    if (parts.size() == 3 && parts[0].compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0
        && !parts[2].contains(QLatin1Char('&')))
        port.serialNumber = parts[2];
}

// Upper case makes com7 and COM7 the same key for the merge. The prefix is what lets Windows open
// ports from COM10 upwards.
SystemPort portNamed(const QString &name)
{
    SystemPort port;
    port.portName = name.toUpper();
    port.systemLocation = QStringLiteral("\\\\.\\") + port.portName;
    return port;
}

QList<SystemPort> devicesOfPortsClass()
{
    QList<SystemPort> ports;
    const HDEVINFO set = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info {};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set, index, &info))
            break;
        const HKEY key
            = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString name = registryString(key, L"PortName");
        RegCloseKey(key);
        if (!isComName(name))
            continue; // a printer port
        SystemPort port = portNamed(name);
        port.description = deviceProperty(set, info, SPDRP_FRIENDLYNAME);
        if (port.description.isEmpty())
            port.description = deviceProperty(set, info, SPDRP_DEVICEDESC);
        port.manufacturer = deviceProperty(set, info, SPDRP_MFG);
        port.instanceId = instanceId(set, info);
        addUsbIds(port.instanceId, port);
        ports << port;
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// Whether the system has a device of that name now: a driver makes the name when it
// makes its port, and the name goes with the device.
bool isDeviceName(const QString &name)
{
    const std::wstring wide = name.toStdWString();
    wchar_t target[1024];
    return QueryDosDeviceW(wide.c_str(), target, DWORD(std::size(target))) != 0
        || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

QStringList registeredSerialNames()
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(
            HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return names;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
        &longestName, nullptr, nullptr, nullptr);
    std::vector<wchar_t> valueName(longestName + 2, L'\0');
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = DWORD(valueName.size());
        if (RegEnumValueW(
                key, index, valueName.data(), &nameLength, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            continue;
        const QString name = registryString(key, valueName.data());
        if (isComName(name) && isDeviceName(name))
            names << name;
    }
    RegCloseKey(key);
    return names;
}

} // namespace

// The class devices go first so that the entry with the fuller details wins: with COM3 from the
// class and COM3 and com5 from the registry, the result is the detailed COM3 and a bare COM5.
QList<SystemPort> windowsSystemPorts()
{
    QList<SystemPort> ports = devicesOfPortsClass();
    QHash<QString, bool> known;
    for (const SystemPort &port : std::as_const(ports))
        known.insert(port.portName, true);
    // Virtual port drivers register their names without a device of the Ports class.
    for (const QString &name : registeredSerialNames()) {
        const SystemPort port = portNamed(name);
        if (!known.contains(port.portName)) {
            known.insert(port.portName, true);
            ports << port;
        }
    }
    return ports;
}

bool opensABluetoothLink(const SystemPort &port)
{
    return port.instanceId.startsWith(QLatin1String("BTHENUM\\"), Qt::CaseInsensitive);
}

namespace {

constexpr int FirstUart = 1;
constexpr int LastUart = 4;

// The PC's own 8250-type UART, which Windows' serial driver calls by its number alone.
bool isOnBoardUart(const SystemPort &port)
{
    static const QRegularExpression uart(
        QStringLiteral(R"(^ACPI\\PNP050[01]\\)"), QRegularExpression::CaseInsensitiveOption);
    return uart.match(port.instanceId).hasMatch();
}

} // namespace

// COM1 to COM4 have their items already. An adapter that Windows numbered among them
// (USB adapters often get COM3) gets one beside them too, with its driver's name: the
// number alone does not say which adapter it is.
bool platform::excluded(const SystemPort &port)
{
    for (int number = FirstUart; number <= LastUart; ++number) {
        if (port.portName.compare(QStringLiteral("COM%1").arg(number), Qt::CaseInsensitive) == 0)
            return port.description.isEmpty() || isOnBoardUart(port);
    }
    return false;
}

bool platform::captionIsDescription()
{
    return true;
}

bool platform::tipShowsLocation()
{
    return false;
}

// Technicians know their ports by number: COM5 before COM12, whatever the driver.
bool platform::sortsByDeviceName()
{
    return true;
}

// The item of a port: the driver's friendly name, which mostly names the port already
// ("USB Serial Port (COM7)"); else the port's name alone.
void platform::nameWithoutLink(const SystemPort &port, PortEntry &entry)
{
    entry.deviceName = port.portName;
    const QString suffix = QStringLiteral("(%1)").arg(port.portName);
    if (port.description.isEmpty())
        entry.caption = port.portName;
    else if (port.description.contains(suffix, Qt::CaseInsensitive))
        entry.caption = port.description;
    else
        entry.caption = port.description + QLatin1Char(' ') + suffix;
}

PortSource systemPortSource()
{
    return PortSource { windowsSystemPorts, [] { return QList<ByIdLink> {}; } };
}

} // namespace devices
