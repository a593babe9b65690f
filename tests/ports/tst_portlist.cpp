/*
 * Checks how the system's serial ports and the /dev/serial/by-id links become the entries of a
 * port menu. The table rows wrap fixed lists in a PortSource, pass it to otherSerialPorts() and
 * compare the whole menu, each entry flattened to one line of text. Windows and other systems have
 * separate rows, because their port names and the rules for captions differ. Each platform then
 * has one test closer to the system: on Windows with names registered in the running system,
 * elsewhere with a small sysfs tree built in a temporary folder.
 */
#include "devices/portlist.h"
#include "filebytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#ifdef Q_OS_WIN
#include "devicename_windows.h"

#include <windows.h>
#endif

using devices::ByIdLink;
using devices::PortEntry;
using devices::PortSource;
using devices::SystemPort;

// Both list types are columns of the table, which QTest can store and fetch only for types known
// to the meta-object system.
Q_DECLARE_METATYPE(QList<SystemPort>)
Q_DECLARE_METATYPE(QList<ByIdLink>)

namespace {

// A port as the system lists it: COMn at \\.\COMn on Windows, a device in /dev elsewhere.
SystemPort port(const QString &name, const QString &description = {},
    const QString &manufacturer = {}, const QString &serial = {})
{
    // The vendor and product ids stay unset here; rows that are about them fill them in
    // afterwards.
    SystemPort result;
#ifdef Q_OS_WIN
    result.systemLocation = QStringLiteral("\\\\.\\") + name;
#else
    result.systemLocation = QStringLiteral("/dev/") + name;
#endif
    result.portName = name;
    result.description = description;
    result.manufacturer = manufacturer;
    result.serialNumber = serial;
    return result;
}

#ifndef Q_OS_WIN
// A port with a usable link is expected under this prefix plus the link's name instead of its
// /dev/tty name.
const QString ById = QStringLiteral("/dev/serial/by-id/");

// Adapters from here differ only in name and serial number, which is what the rows with two
// identical adapters need.
SystemPort ftdi(const QString &name, const QString &serial)
{
    SystemPort result
        = port(name, QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), serial);
    result.vendorId = 0x0403;
    result.productId = 0x6001;
    return result;
}

// An empty target stands for a dangling link and stays empty; otherwise it becomes a full path, so
// "ttyUSB0" matches the systemLocation "/dev/ttyUSB0" that port() makes.
ByIdLink link(const QString &name, const QString &target)
{
    return ByIdLink { ById + name,
        target.isEmpty() ? QString() : QStringLiteral("/dev/") + target };
}
#endif

// Builds the expected text and the actual text alike, so the two can differ only in the fields
// themselves.
QString item(const QString &deviceName, const QString &caption, const QString &description)
{
    return deviceName + QStringLiteral(" | ") + caption + QStringLiteral(" | ") + description;
}

// One line per item, so that a failure shows every field of the whole menu.
QStringList lines(const QList<PortEntry> &entries)
{
    QStringList result;
    for (const PortEntry &entry : entries)
        result << item(entry.deviceName, entry.caption, entry.description);
    return result;
}

// The lists are captured by value, so the source keeps its own copies and a caller may reorder its
// lists afterwards without changing it.
PortSource scripted(const QList<SystemPort> &ports, const QList<ByIdLink> &links)
{
    return PortSource { [ports] { return ports; }, [links] { return links; } };
}

} // namespace

class tst_PortList : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
    void missingSourceFunctions();
#ifdef Q_OS_WIN
    void registeredPortsListed();
#else
    void sysfsScan();
#endif
};

// The third column is the complete menu in its order, so an entry too many, one missing or one
// misplaced fails the row.
void tst_PortList::entries_data()
{
    QTest::addColumn<QList<SystemPort>>("ports");
    QTest::addColumn<QList<ByIdLink>>("links");
    QTest::addColumn<QStringList>("expected");

#ifdef Q_OS_WIN
    // Windows names every port COMn; the driver gives a friendly name, which mostly
    // names the port again.
    QTest::newRow("no ports") << QList<SystemPort> {} << QList<ByIdLink> {} << QStringList {};
    // Their items say all that a number without a driver's name, or the PC's own UART,
    // could say.
    SystemPort onBoard = port("COM1", "Communications Port (COM1)");
    // The raw string keeps the backslashes as they are. This id begins with ACPI, while those of
    // the plug-in adapters below begin with USB.
    onBoard.instanceId = QStringLiteral(R"(ACPI\PNP0501\1)");
    // None of these is an adapter with a driver's name of its own, and "com3" must count as COM3
    // despite its small letters.
    QTest::newRow("COM1 to COM4 left out, case aside")
        << QList<SystemPort> { onBoard, port("COM2"), port("com3"), port("COM4") }
        << QList<ByIdLink> {} << QStringList {};
    // An adapter that Windows numbered COM3 is known by its driver's name only here.
    SystemPort ch340 = port("COM3", "USB-SERIAL CH340 (COM3)", "wch.cn");
    ch340.instanceId = QStringLiteral(R"(USB\VID_1A86&PID_7523\5&2F5B8E0B&0&2)");
    ch340.vendorId = 0x1a86;
    ch340.productId = 0x7523;
    SystemPort prolific = port("COM4", "Prolific USB-to-Serial Comm Port (COM4)", "Prolific");
    // No vendor or product id is set here, so the adapter must be recognised without them.
    prolific.instanceId = QStringLiteral(R"(USB\VID_067B&PID_2303\6&1A2B3C4D&0&1)");
    // COM1 is in the list again and must still be left out, while COM3 and COM4 now appear: the
    // number alone does not decide.
    QTest::newRow("adapters numbered COM3 and COM4, beside their items")
        << QList<SystemPort> { onBoard, ch340, prolific, port("COM7", "USB Serial Port (COM7)") }
        << QList<ByIdLink> {}
        << QStringList { item("COM3", "USB-SERIAL CH340 (COM3)", "wch.cn"),
               item("COM4", "Prolific USB-to-Serial Comm Port (COM4)", "Prolific"),
               item("COM7", "USB Serial Port (COM7)", "") };
    SystemPort ftdi = port("COM7", "USB Serial Port (COM7)", "FTDI", "A50285BI");
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    // The caption already contains "(COM7)", so the port is not added again. Maker and serial
    // number form the description, joined by a dash.
    QTest::newRow("friendly name that names its port")
        << QList<SystemPort> { ftdi } << QList<ByIdLink> {}
        << QStringList { item("COM7", "USB Serial Port (COM7)", "FTDI \u2014 A50285BI") };
    // Here the friendly name lacks the port, so "(COM9)" is appended; without it the menu would
    // not show which port the entry opens.
    QTest::newRow("friendly name without the port gets it")
        << QList<SystemPort> { port("COM9", "Kestrova Link", "Kestrova") } << QList<ByIdLink> {}
        << QStringList { item("COM9", "Kestrova Link (COM9)", "Kestrova") };
    SystemPort anonymous = port("COM6");
    anonymous.vendorId = 0x1a86;
    anonymous.productId = 0x7523;
    // The USB ID is only a last resort for a port that has no text of its own. COM5 has no id
    // either, so its description stays empty.
    QTest::newRow("port without a friendly name, known by its USB ID")
        << QList<SystemPort> { anonymous, port("COM5") } << QList<ByIdLink> {}
        << QStringList { item("COM5", "COM5", ""), item("COM6", "COM6", "USB ID 1a86:7523") };
    // The order is 5, 10, 12. Sorted as text COM10 would come before COM5, and sorted by caption
    // "A Adapter (COM12)" would come first.
    QTest::newRow("ports by number, whatever their names")
        << QList<SystemPort> { port("COM12", "A Adapter (COM12)"), port("COM10"),
               port("COM5", "Z Adapter (COM5)") }
        << QList<ByIdLink> {}
        << QStringList { item("COM5", "Z Adapter (COM5)", ""), item("COM10", "COM10", ""),
               item("COM12", "A Adapter (COM12)", "") };
    QTest::newRow("one port reported twice") << QList<SystemPort> { port("COM8"),
        port("COM8") } << QList<ByIdLink> {} << QStringList { item("COM8", "COM8", "") };
#else

    // Description, maker and serial number in this order. Rows add the device path in brackets,
    // because the caption may be a link's name that does not show it.
    const QString ftdiA = QStringLiteral("FT232R USB UART \u2014 FTDI \u2014 A50285BI");
    const QString ftdiB = QStringLiteral("FT232R USB UART \u2014 FTDI \u2014 AB0JQ3RV");
    // The caption drops "usb-" in front and "-if00-port0" behind, which leaves
    // FTDI_FT232R_USB_UART_A50285BI.
    const QString linkA = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString linkB = QStringLiteral("usb-FTDI_FT232R_USB_UART_AB0JQ3RV-if00-port0");

    // All 32 names, used alone in one row and together with a real adapter in another, where they
    // must not hide it.
    QList<SystemPort> uarts;
    for (int number = 0; number < 32; ++number)
        uarts << port(QStringLiteral("ttyS%1").arg(number));

    QTest::newRow("no adapters") << QList<SystemPort> {} << QList<ByIdLink> {} << QStringList {};
    QTest::newRow("ttyS0 to ttyS3 and phantom ttyS4 to ttyS31 left out")
        << uarts << QList<ByIdLink> {} << QStringList {};
    // Neither a description nor a link brings a ttyS port into the menu: the name alone rules it
    // out.
    QTest::newRow("ttyS with a by-id link still left out")
        << QList<SystemPort> { port(QStringLiteral("ttyS4"), QStringLiteral("PCIe card")) }
        << QList<ByIdLink> { link(QStringLiteral("pci-Card-port0"), QStringLiteral("ttyS4")) }
        << QStringList {};
    // Both names begin with "ttyS" but go on with a letter, so a test of the first four characters
    // would wrongly drop them. With nothing known about a port, its path is the whole description,
    // without brackets.
    QTest::newRow("ttySAC0 and ttySC0 are other drivers' ports")
        << QList<SystemPort> { port(QStringLiteral("ttySAC0")), port(QStringLiteral("ttySC0")) }
        << QList<ByIdLink> {}
        << QStringList { item("/dev/ttySAC0", "ttySAC0", "/dev/ttySAC0"),
               item("/dev/ttySC0", "ttySC0", "/dev/ttySC0") };
    // Without a link, the entry opens the plain /dev path and the port name is the caption.
    QTest::newRow("USB adapter without a by-id link")
        << QList<SystemPort> { ftdi(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI")) }
        << QList<ByIdLink> {}
        << QStringList { item("/dev/ttyUSB0", "ttyUSB0", ftdiA + " (/dev/ttyUSB0)") };
    // With a link, the entry opens the link's path, which follows the adapter when its ttyUSB
    // number changes. The description still shows the present node.
    QTest::newRow("USB adapter named by its by-id link")
        << (QList<SystemPort>(uarts) << ftdi(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI")))
        << QList<ByIdLink> { link(linkA, QStringLiteral("ttyUSB0")) }
        << QStringList { item(
               ById + linkA, "FTDI_FT232R_USB_UART_A50285BI", ftdiA + " (/dev/ttyUSB0)") };
    // The serial numbers decide the order, A50285BI before AB0JQ3RV, whichever adapter has the
    // lower number or was listed first.
    QTest::newRow("two identical adapters told apart by serial number")
        << QList<SystemPort> { ftdi(QStringLiteral("ttyUSB1"), QStringLiteral("AB0JQ3RV")),
               ftdi(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI")) }
        << QList<ByIdLink> { link(linkB, QStringLiteral("ttyUSB1")),
               link(linkA, QStringLiteral("ttyUSB0")) }
        << QStringList { item(ById + linkA, "FTDI_FT232R_USB_UART_A50285BI",
                             ftdiA + " (/dev/ttyUSB0)"),
               item(ById + linkB, "FTDI_FT232R_USB_UART_AB0JQ3RV", ftdiB + " (/dev/ttyUSB1)") };
    // udev gives two adapters without serial numbers one link, the last plugged in's.
    QTest::newRow("two identical adapters without serial numbers")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB0"),
                                   QStringLiteral("USB-Serial Controller"),
                                   QStringLiteral("Prolific Technology Inc.")),
               port(QStringLiteral("ttyUSB1"), QStringLiteral("USB-Serial Controller"),
                   QStringLiteral("Prolific Technology Inc.")) }
        << QList<ByIdLink> { link(
               QStringLiteral("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"),
               QStringLiteral("ttyUSB1")) }
        << QStringList {
               item(ById + "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
                   "Prolific_Technology_Inc._USB-Serial_Controller",
                   "USB-Serial Controller \u2014 Prolific Technology Inc. (/dev/ttyUSB1)"),
               item("/dev/ttyUSB0", "ttyUSB0",
                   "USB-Serial Controller \u2014 Prolific Technology Inc. (/dev/ttyUSB0)")
           };
    // An ACM link ends in "-if00" with no port part, and that shorter ending is dropped from the
    // caption as well.
    QTest::newRow("ACM device")
        << QList<SystemPort> { port(QStringLiteral("ttyACM0"), QStringLiteral("Arduino Uno"),
               QStringLiteral("Arduino (www.arduino.cc)"), QStringLiteral("75833353035351B0A1C1")) }
        << QList<ByIdLink> { link(
               QStringLiteral("usb-Arduino__www.arduino.cc__0043_75833353035351B0A1C1-if00"),
               QStringLiteral("ttyACM0")) }
        << QStringList { item(ById + "usb-Arduino__www.arduino.cc__0043_75833353035351B0A1C1-if00",
               "Arduino__www.arduino.cc__0043_75833353035351B0A1C1",
               "Arduino Uno \u2014 Arduino (www.arduino.cc) \u2014 75833353035351B0A1C1 "
               "(/dev/ttyACM0)") };
    // Only the ending of interface 00 is dropped. The second port keeps "-if01-port0", or both
    // would be captioned FTDI_Dual_RS232-HS_FT4X5Y6Z.
    QTest::newRow("second port of a dual adapter keeps its interface")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB0")), port(QStringLiteral("ttyUSB1")) }
        << QList<ByIdLink> { link(QStringLiteral("usb-FTDI_Dual_RS232-HS_FT4X5Y6Z-if01-port0"),
                                 QStringLiteral("ttyUSB1")),
               link(QStringLiteral("usb-FTDI_Dual_RS232-HS_FT4X5Y6Z-if00-port0"),
                   QStringLiteral("ttyUSB0")) }
        << QStringList { item(ById + "usb-FTDI_Dual_RS232-HS_FT4X5Y6Z-if00-port0",
                             "FTDI_Dual_RS232-HS_FT4X5Y6Z", "/dev/ttyUSB0"),
               item(ById + "usb-FTDI_Dual_RS232-HS_FT4X5Y6Z-if01-port0",
                   "FTDI_Dual_RS232-HS_FT4X5Y6Z-if01-port0", "/dev/ttyUSB1") };
    // Both names would shorten to Kestrova_Link, so both entries keep the full link name, "usb-"
    // included; shortening just one would hide how they differ.
    QTest::newRow("links that shorten alike keep their whole names")
        << QList<SystemPort> { port(QStringLiteral("ttyACM0")), port(QStringLiteral("ttyUSB0")) }
        << QList<ByIdLink> { link(QStringLiteral("usb-Kestrova_Link-if00"),
                                 QStringLiteral("ttyACM0")),
               link(QStringLiteral("usb-Kestrova_Link-if00-port0"), QStringLiteral("ttyUSB0")) }
        << QStringList { item(ById + "usb-Kestrova_Link-if00", "usb-Kestrova_Link-if00",
                             "/dev/ttyACM0"),
               item(ById + "usb-Kestrova_Link-if00-port0", "usb-Kestrova_Link-if00-port0",
                   "/dev/ttyUSB0") };
    // Dropping "usb-" and "-if00-port0" would leave an empty caption, so the ending stays and only
    // the prefix goes.
    QTest::newRow("a link named only by its suffix is kept whole")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB0")) }
        << QList<ByIdLink> { link(QStringLiteral("usb--if00-port0"), QStringLiteral("ttyUSB0")) }
        << QStringList { item(ById + "usb--if00-port0", "-if00-port0", "/dev/ttyUSB0") };
    // The link leads nowhere, so it neither names ttyUSB0 nor makes an entry of its own.
    QTest::newRow("dangling by-id link")
        << QList<SystemPort> { ftdi(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI")) }
        << QList<ByIdLink> { link(linkB, QString()) }
        << QStringList { item("/dev/ttyUSB0", "ttyUSB0", ftdiA + " (/dev/ttyUSB0)") };
    // Links only give names to ports that the system reports; a link to ttyUSB7 does not add that
    // port to the menu.
    QTest::newRow("by-id link to a port not reported")
        << QList<SystemPort> { ftdi(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI")) }
        << QList<ByIdLink> { link(linkB, QStringLiteral("ttyUSB7")) }
        << QStringList { item("/dev/ttyUSB0", "ttyUSB0", ftdiA + " (/dev/ttyUSB0)") };
    // The B link is listed first, yet A_Adapter is chosen, so the choice rests on the names and
    // not on the order of the list.
    QTest::newRow("two links to one port: the first by name")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB0")) }
        << QList<ByIdLink> { link(QStringLiteral("usb-B_Adapter-if00-port0"),
                                 QStringLiteral("ttyUSB0")),
               link(QStringLiteral("usb-A_Adapter-if00-port0"), QStringLiteral("ttyUSB0")) }
        << QStringList { item(ById + "usb-A_Adapter-if00-port0", "A_Adapter", "/dev/ttyUSB0") };
    QTest::newRow("one port reported twice")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB0")), port(QStringLiteral("ttyUSB0")) }
        << QList<ByIdLink> {} << QStringList { item("/dev/ttyUSB0", "ttyUSB0", "/dev/ttyUSB0") };
    SystemPort anonymous = port(QStringLiteral("ttyUSB0"));
    anonymous.vendorId = 0x1a86;
    anonymous.productId = 0x7523;
    // Vendor and product id appear as hexadecimal digits, with the path after them, since no other
    // text describes the port.
    QTest::newRow("adapter that names nothing shows its USB ID")
        << QList<SystemPort> { anonymous } << QList<ByIdLink> {}
        << QStringList { item("/dev/ttyUSB0", "ttyUSB0", "USB ID 1a86:7523 (/dev/ttyUSB0)") };
    // The maker equals the description except for capitals, so it is left out and the serial
    // number follows directly.
    QTest::newRow("maker that repeats the description is said once")
        << QList<SystemPort> { port(QStringLiteral("ttyACM0"),
               QStringLiteral("STM32 Virtual ComPort"), QStringLiteral("stm32 virtual comport"),
               QStringLiteral("6D8F3A5B")) }
        << QList<ByIdLink> {}
        << QStringList { item(
               "/dev/ttyACM0", "ttyACM0", "STM32 Virtual ComPort \u2014 6D8F3A5B (/dev/ttyACM0)") };
    // Compared as plain text, TTYUSB3 would come first, since capitals sort before small letters,
    // and ttyUSB10 would precede ttyUSB2. The expected order ignores case and compares digits as
    // numbers: 2, 3, 10.
    QTest::newRow("numbers in order, case aside")
        << QList<SystemPort> { port(QStringLiteral("ttyUSB10")), port(QStringLiteral("ttyAMA0")),
               port(QStringLiteral("ttyUSB2")), port(QStringLiteral("rfcomm0")),
               port(QStringLiteral("ttyACM0")), port(QStringLiteral("TTYUSB3")) }
        << QList<ByIdLink> {}
        << QStringList { item("/dev/rfcomm0", "rfcomm0", "/dev/rfcomm0"),
               item("/dev/ttyACM0", "ttyACM0", "/dev/ttyACM0"),
               item("/dev/ttyAMA0", "ttyAMA0", "/dev/ttyAMA0"),
               item("/dev/ttyUSB2", "ttyUSB2", "/dev/ttyUSB2"),
               item("/dev/TTYUSB3", "TTYUSB3", "/dev/TTYUSB3"),
               item("/dev/ttyUSB10", "ttyUSB10", "/dev/ttyUSB10") };
#endif
}

void tst_PortList::entries()
{
    QFETCH(QList<SystemPort>, ports);
    QFETCH(QList<ByIdLink>, links);
    QFETCH(QStringList, expected);

    // The fetched lists are local copies, so they can be reversed below without touching the
    // table.
    QCOMPARE(lines(devices::otherSerialPorts(scripted(ports, links))), expected);

    // The menu must not change with the order in which the system lists things.
    std::reverse(ports.begin(), ports.end());
    // Both lists are turned round together. Rows with duplicates, or with two links to one port,
    // would fail here if the first or last item simply won.
    std::reverse(links.begin(), links.end());
    QCOMPARE(lines(devices::otherSerialPorts(scripted(ports, links))), expected);
}

void tst_PortList::missingSourceFunctions()
{
    // Either function of a source may be left out. Without ports the menu is empty; with ports but
    // no links, below, each port goes by its own name.
    QVERIFY(devices::otherSerialPorts(PortSource {}).isEmpty());
#ifdef Q_OS_WIN
    const PortSource portsOnly { [] { return QList<SystemPort> { port("COM5") }; }, {} };
    QCOMPARE(lines(devices::otherSerialPorts(portsOnly)), QStringList { item("COM5", "COM5", "") });
#else
    // The empty braces leave the second function, the one for links, unset.
    const PortSource portsOnly {
        [] { return QList<SystemPort> { port(QStringLiteral("ttyUSB0")) }; }, {}
    };
    QCOMPARE(lines(devices::otherSerialPorts(portsOnly)),
        QStringList { item("/dev/ttyUSB0", "ttyUSB0", "/dev/ttyUSB0") });
#endif
}

#ifdef Q_OS_WIN

// Virtual port drivers only register their names under SERIALCOMM; such a port is
// listed too, while its device is there. The key keeps the names of drivers whose
// device has gone: those are not. Changing that key needs administrator rights, which
// Wine grants.
void tst_PortList::registeredPortsListed()
{
    // An optional lets the announced ports be destroyed by reset() before the checks below,
    // instead of at the end of the function.
    std::optional<AnnouncedPort> live;
    // This name is given the null device, which Windows always has, as its target; COM27 below is
    // registered with no device behind it.
    live.emplace(L"\\Device\\KestrovaTestPort", L"COM28", L"\\Device\\Null");
    // Without the right to write the key nothing can be shown either way, so the test is skipped
    // rather than failed.
    if (!live->keyWritable())
        QSKIP("SERIALCOMM cannot be written here (no administrator rights)");
    std::optional<AnnouncedPort> stale;
    stale.emplace(L"\\Device\\KestrovaGonePort", L"COM27");
    QVERIFY(live->named());
    QVERIFY(live->registered());
    QVERIFY(stale->registered());
    // Both lists must be taken while the two names are still registered: one is the raw list of
    // ports, the other the menu from the default source.
    const QList<SystemPort> ports = devices::windowsSystemPorts();
    const QList<PortEntry> entries = devices::otherSerialPorts();
    live.reset();
    stale.reset();

    // Searches the list taken above, so it still works after both names have been withdrawn; end()
    // means that the port was not listed.
    const auto named = [&ports](const char *name) {
        return std::find_if(ports.begin(), ports.end(),
            [name](const SystemPort &p) { return p.portName == QLatin1String(name); });
    };
    // This must come before the next check, which dereferences the iterator.
    QVERIFY(named("COM28") != ports.end());
    QCOMPARE(named("COM28")->systemLocation, QStringLiteral("\\\\.\\COM28"));
    // Only the presence of the entry is checked, because the machine may have ports of its own.
    QVERIFY(lines(entries).contains(item("COM28", "COM28", "")));
    QVERIFY(named("COM27") == ports.end());
}
#else
// A sysfs and /dev in miniature, laid out as the kernel and udev lay them out.
void tst_PortList::sysfsScan()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // The temporary folder may itself be reached through a link. The expected paths start from its
    // resolved form, so that they agree with paths resolved during the scan.
    const QString root = QFileInfo(temporary.path()).canonicalFilePath();
    QDir dir(root);

    // The folders of the two USB devices. The attribute files lie directly in them, above the
    // interface folders such as 1-1:1.0.
    const QString usbFtdi = QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
    const QString usbAcm = QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    // The depth differs on purpose: ttyUSB0 has a folder of its own between interface and tty,
    // ttyACM0 has not. A scan that climbed a fixed number of levels would miss the attributes of
    // one of them.
    const QStringList folders {
        usbFtdi + "/1-1:1.0/ttyUSB0/tty/ttyUSB0",
        usbFtdi + "/1-1:1.0/ttyUSB1/tty/ttyUSB1",
        usbAcm + "/1-2:1.0/tty/ttyACM0",
        "sys/devices/platform/fe201000.serial/tty/ttyAMA0",
        "sys/devices/pnp0/00:00/tty/ttyS0",
        "sys/devices/platform/serial8250/tty/ttyS4",
        "sys/devices/virtual/tty/tty0",
        "sys/devices/virtual/tty/rfcomm0",
        "sys/class/tty",
        "dev/serial/by-id",
    };
    for (const QString &folder : folders)
        QVERIFY2(dir.mkpath(folder), qPrintable(folder));

    // Each value ends in a newline, as in sysfs, and must be read without it. The second device
    // has no maker or serial number, so its description is expected to be "Arduino Uno" alone.
    const QList<std::pair<QString, QByteArray>> attributes {
        { usbFtdi + "/idVendor", "0403\n" },
        { usbFtdi + "/idProduct", "6001\n" },
        { usbFtdi + "/product", "FT232R USB UART\n" },
        { usbFtdi + "/manufacturer", "FTDI\n" },
        { usbFtdi + "/serial", "A50285BI\n" },
        { usbAcm + "/idVendor", "2341\n" },
        { usbAcm + "/idProduct", "0043\n" },
        { usbAcm + "/product", "Arduino Uno\n" },
    };
    for (const auto &[path, contents] : attributes)
        QVERIFY2(writeBytes(dir.filePath(path), contents), qPrintable(path));

    // Targets count from the folder that holds the link: three levels up from
    // 1-1:1.0/ttyUSB0/tty/ttyUSB0 is 1-1:1.0, so "../../../ttyUSB0" gives 1-1:1.0/ttyUSB0. The two
    // virtual terminals get no device link. The last by-id link points to ttyUSB9, which does not
    // exist here.
    const QList<std::pair<QString, QString>> symlinks {
        { usbFtdi + "/1-1:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0" },
        { usbFtdi + "/1-1:1.0/ttyUSB1/tty/ttyUSB1/device", "../../../ttyUSB1" },
        { usbAcm + "/1-2:1.0/tty/ttyACM0/device", "../../../1-2:1.0" },
        { "sys/devices/platform/fe201000.serial/tty/ttyAMA0/device", "../../../fe201000.serial" },
        { "sys/devices/pnp0/00:00/tty/ttyS0/device", "../../../00:00" },
        { "sys/devices/platform/serial8250/tty/ttyS4/device", "../../../serial8250" },
        { "sys/class/tty/ttyUSB0",
            "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" },
        { "sys/class/tty/ttyUSB1",
            "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB1/tty/ttyUSB1" },
        { "sys/class/tty/ttyACM0",
            "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0" },
        { "sys/class/tty/ttyAMA0", "../../devices/platform/fe201000.serial/tty/ttyAMA0" },
        { "sys/class/tty/ttyS0", "../../devices/pnp0/00:00/tty/ttyS0" },
        { "sys/class/tty/ttyS4", "../../devices/platform/serial8250/tty/ttyS4" },
        { "sys/class/tty/tty0", "../../devices/virtual/tty/tty0" },
        { "sys/class/tty/rfcomm0", "../../devices/virtual/tty/rfcomm0" },
        { "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0" },
        { "dev/serial/by-id/usb-Gone_Adapter_0001-if00-port0", "../../ttyUSB9" },
    };
    // QFile::link takes the target first and stores it as written, so relative and dangling
    // targets stay as they are in the table.
    for (const auto &[path, target] : symlinks)
        QVERIFY2(QFile::link(target, dir.filePath(path)), qPrintable(path));

    // Plain files stand in for the nodes; ttyUSB1 has none, as before udev makes it.
    for (const char *node :
        { "ttyUSB0", "ttyACM0", "ttyAMA0", "ttyS0", "ttyS4", "tty0", "rfcomm0" })
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("dev/") + QLatin1String(node)), {}));

    // All three paths lead into the temporary folder, so the ports of the machine running the test
    // cannot show up in the result.
    devices::SysfsPaths paths;
    paths.classTty = dir.filePath(QStringLiteral("sys/class/tty"));
    paths.dev = dir.filePath(QStringLiteral("dev"));
    paths.byId = dir.filePath(QStringLiteral("dev/serial/by-id"));
    const PortSource source = devices::sysfsPortSource(paths);

    const QString dev = root + QStringLiteral("/dev/");
    // The raw list is looked at before the menu, because the menu shows no USB ID for a port that
    // has other text.
    const QList<SystemPort> ports = source.ports();
    const auto ftdiPort = std::find_if(ports.begin(), ports.end(),
        [](const SystemPort &p) { return p.portName == QLatin1String("ttyUSB0"); });
    QVERIFY(ftdiPort != ports.end());
    QCOMPARE(ftdiPort->systemLocation, dev + "ttyUSB0");
    QVERIFY(ftdiPort->vendorId.has_value());
    // The attribute text is hexadecimal: "0403" must become 0x0403, which is 1027, and not the
    // decimal number 403.
    QCOMPARE(*ftdiPort->vendorId, quint16(0x0403));
    QVERIFY(ftdiPort->productId.has_value());
    QCOMPARE(*ftdiPort->productId, quint16(0x6001));

    // Four of the eight terminals remain. ttyS0 and ttyS4 are left out by name, tty0 is no serial
    // port, and ttyUSB1 has no node to open. rfcomm0 is virtual too, yet listed. Captions sort
    // without regard to case, so FTDI comes before rfcomm0.
    QCOMPARE(lines(devices::otherSerialPorts(source)),
        (QStringList {
            item(dev + "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                "FTDI_FT232R_USB_UART_A50285BI",
                "FT232R USB UART \u2014 FTDI \u2014 A50285BI (" + dev + "ttyUSB0)"),
            item(dev + "rfcomm0", "rfcomm0", dev + "rfcomm0"),
            item(dev + "ttyACM0", "ttyACM0", "Arduino Uno (" + dev + "ttyACM0)"),
            item(dev + "ttyAMA0", "ttyAMA0", dev + "ttyAMA0"),
        }));
}
#endif

// Runs either platform's set of tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_PortList)
#include "tst_portlist.moc"
