#include "devices/portlist_platform.h"
#include "devices/qserialdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#ifndef Q_OS_LINUX
#include <QSerialPortInfo>
#endif

namespace devices {

namespace {

constexpr int FirstUart = 1;
constexpr int LastUart = 4;

// From a tty's device up to its USB device: the usb-serial port and the interface lie
// between. Climbing further would take a Bluetooth or hub ancestor for the adapter.
constexpr int UsbDeviceLevels = 3;

// /dev/ttyS* are the 8250 UARTs: COM1 to COM4 and the phantom ports that the driver
// registers whether or not a UART is fitted. ttySAC0 and ttySC0 are other drivers.
bool isLegacyUartName(const QString &portName)
{
    static const QRegularExpression legacy(QStringLiteral("^ttyS[0-9]+$"));
    return legacy.match(portName).hasMatch();
}

bool namedByComPorts(const SystemPort &port)
{
    for (int number = FirstUart; number <= LastUart; ++number) {
        if (port.systemLocation
            == QSerialDevice::systemLocation(QStringLiteral("COM%1").arg(number)))
            return true;
    }
    return false;
}

#ifndef Q_OS_LINUX
QList<SystemPort> qtReportedPorts()
{
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SystemPort port;
        port.systemLocation = info.systemLocation();
        port.portName = info.portName();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports << port;
    }
    return ports;
}
#endif

QString readAttribute(const QDir &dir, const QString &name)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

std::optional<quint16> readHexId(const QDir &dir, const QString &name)
{
    bool ok = false;
    const ushort value = readAttribute(dir, name).toUShort(&ok, 16);
    return ok ? std::optional<quint16>(value) : std::nullopt;
}

void addUsbDescriptors(const QString &devicePath, SystemPort &port)
{
    QDir dir(devicePath);
    for (int level = 0; level < UsbDeviceLevels; ++level) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor")))) {
            port.description = readAttribute(dir, QStringLiteral("product"));
            port.manufacturer = readAttribute(dir, QStringLiteral("manufacturer"));
            port.serialNumber = readAttribute(dir, QStringLiteral("serial"));
            port.vendorId = readHexId(dir, QStringLiteral("idVendor"));
            port.productId = readHexId(dir, QStringLiteral("idProduct"));
            return;
        }
        if (!dir.cdUp())
            return;
    }
}

QList<SystemPort> scanClassTty(const SysfsPaths &paths)
{
    QList<SystemPort> ports;
    const QDir classDir(paths.classTty);
    const QDir devDir(paths.dev);
    const QStringList names
        = classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (isLegacyUartName(name))
            continue;
        // Virtual terminals, ptmx and the console have no device behind them. An
        // RFCOMM port bound before it connects has none either, and is still a port.
        const QFileInfo device(classDir.filePath(name + QStringLiteral("/device")));
        const bool hasDevice = device.exists();
        if (!hasDevice && !name.startsWith(QLatin1String("rfcomm")))
            continue;
        // A node that udev has not made (or a container without it) cannot be opened.
        const QString location = QFileInfo(devDir.filePath(name)).canonicalFilePath();
        if (location.isEmpty())
            continue;
        SystemPort port;
        port.systemLocation = location;
        port.portName = name;
        if (hasDevice)
            addUsbDescriptors(device.canonicalFilePath(), port);
        ports << port;
    }
    return ports;
}

QList<ByIdLink> scanByIdLinks(const QString &byIdPath)
{
    QList<ByIdLink> links;
    // System: a dangling link is listed only with it.
    const QFileInfoList infos = QDir(byIdPath).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos)
        links << ByIdLink { info.absoluteFilePath(), info.canonicalFilePath() };
    return links;
}

} // namespace

PortSource sysfsPortSource(const SysfsPaths &paths)
{
    return PortSource { [paths] { return scanClassTty(paths); },
        [paths] { return scanByIdLinks(paths.byId); } };
}

bool platform::excluded(const SystemPort &port)
{
    return namedByComPorts(port) || isLegacyUartName(port.portName)
        || isLegacyUartName(QFileInfo(port.systemLocation).fileName());
}

bool platform::captionIsDescription()
{
    return false;
}

bool platform::tipShowsLocation()
{
    return true;
}

bool platform::sortsByDeviceName()
{
    return false;
}

void platform::nameWithoutLink(const SystemPort &port, PortEntry &entry)
{
    entry.deviceName = port.systemLocation;
    entry.caption = port.portName.isEmpty() ? port.systemLocation : port.portName;
}

PortSource systemPortSource()
{
#ifdef Q_OS_LINUX
    return sysfsPortSource(SysfsPaths {});
#else
    return PortSource { qtReportedPorts, [] { return QList<ByIdLink> {}; } };
#endif
}

} // namespace devices
