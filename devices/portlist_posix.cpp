#include "devices/portlist_platform.h"
#include "devices/qserialdevice.h"

#include <QFileInfo>
#ifndef Q_OS_LINUX
#include <QSerialPortInfo>
#endif

namespace devices {

namespace {

constexpr int FirstUart = 1;
constexpr int LastUart = 4;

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

} // namespace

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
