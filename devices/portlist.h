#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace devices {

// One item of the port menu beyond COM1 to COM4.
struct PortEntry {
    // What QSerialDevice opens: the stable /dev/serial/by-id link where there is one,
    // since /dev/ttyUSBn numbers change between plug-ins; else the system location.
    QString deviceName;
    // Plain text for the menu item and the window title; never holds markup.
    QString caption;
    // For the tool tip: what the adapter says of itself, and where it sits.
    QString description;

    friend bool operator==(const PortEntry &, const PortEntry &) = default;
};

// A serial device as the system reports it.
struct SystemPort {
    QString systemLocation; // /dev/ttyUSB0; \\.\COM7 on Windows
    QString portName; // ttyUSB0; COM7
    QString description; // on Windows the driver's friendly name
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    // Windows' device instance (USB\VID_0403&PID_6001\A50285BI, BTHENUM\..., ACPI\PNP0501\1):
    // which bus the port is on. Empty elsewhere, and for a port with no device.
    QString instanceId;
};

// A link in /dev/serial/by-id.
struct ByIdLink {
    QString linkPath;
    QString target; // the resolved device; empty when the link dangles
};

// Where the port list comes from, so that tests can script it.
struct PortSource {
    std::function<QList<SystemPort>()> ports;
    std::function<QList<ByIdLink>()> byIdLinks;
};

// This machine's serial devices. No device is opened: on Linux the list is read from
// sysfs, because QSerialPortInfo::availablePorts() opens every /dev/ttyS* that the
// 8250 driver owns to ask whether a UART is fitted, and /dev/ttyS0 may be the console.
PortSource systemPortSource();

#ifdef Q_OS_WIN
// The Windows scan: the present devices of the Ports class with their friendly names,
// and the names the serial drivers register under HARDWARE\DEVICEMAP\SERIALCOMM
// (virtual ports among them) that name a device now: the key keeps the names of drivers
// whose device has gone. Reads device properties, the registry and the system's device
// names; opens no port.
QList<SystemPort> windowsSystemPorts();
// Whether the port is a Bluetooth link, which an opening dials.
bool opensABluetoothLink(const SystemPort &port);
#else
// The folders the Linux scan reads; tests point them into a temporary tree.
struct SysfsPaths {
    QString classTty = QStringLiteral("/sys/class/tty");
    QString dev = QStringLiteral("/dev");
    QString byId = QStringLiteral("/dev/serial/by-id");
};

// The Linux scan: ttys under paths.classTty that belong to a device, their USB
// descriptors from sysfs, and the links in paths.byId. Reads sysfs attributes and
// resolves links; opens nothing under paths.dev.
PortSource sysfsPortSource(const SysfsPaths &paths);
#endif

// The platform's serial devices other than the four that COM1 to COM4 already name,
// sorted for a stable menu.
QList<PortEntry> otherSerialPorts();
QList<PortEntry> otherSerialPorts(const PortSource &source);

} // namespace devices
