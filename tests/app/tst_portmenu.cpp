/*
 * Drives the port menu of the main window without any serial hardware and checks which item is
 * ticked, what the title says and which device name reaches RS232COM. A test puts PortEntry values
 * into the fixture, emits the menu's aboutToShow signal so that the menu lists them, then triggers
 * items as a click would. The list is taken afresh at each opening, so a change to the entries has
 * to be followed by another opening before the items are looked at. The last test goes further and
 * runs a program and a read exchange against the simulated unit.
 */
#include "app/rs232pr.h"
#include "devices/portlist.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "unitlink/tcomm.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using app::TRS232Pr;
using devices::PortEntry;

namespace {

// The port lister captures this and returns the current value of ports, so a test plugs or unplugs
// an adapter by assigning to the list and calling openMenu().
struct Fixture : WindowFixture {
    QList<PortEntry> ports; // what the system reports, changed by the test

    Fixture()
    {
        window->portMenu().setPortLister([this] { return ports; });
    }
    // The menu as the operator sees it when it opens.
    void openMenu() { emit window->COMport->aboutToShow(); }
    // Matches the text of the item, in which an ampersand is doubled: the caption "R&D adapter" is
    // found as "R&&D adapter". Gives nullptr when no item matches, which
    // unpluggedAdapterStaysChosen() uses as its check that the item is still there.
    QAction *other(const QString &caption) const
    {
        for (QAction *item : window->portMenu().otherPortItems())
            if (item->text() == caption)
                return item;
        return nullptr;
    }
};

const PortEntry usbA { "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
    "FTDI_FT232R_USB_UART_A50285BI", "FT232R USB UART — FTDI — A50285BI (/dev/ttyUSB0)" };
const PortEntry usbB { "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0",
    "FTDI_FT232R_USB_UART_A9XYZ", "FT232R USB UART — FTDI — A9XYZ (/dev/ttyUSB1)" };
const PortEntry acm { "/dev/ttyACM0", "ttyACM0", "/dev/ttyACM0" };
// The caption differs from the device path and holds an ampersand, which a menu would otherwise
// take as the mark of an access key.
const PortEntry ampersand { "/dev/ttyUSB7", "R&D adapter", "/dev/ttyUSB7" };

} // namespace

class tst_PortMenu : public QObject {
    Q_OBJECT
private slots:
    void listedAfterTheFourPorts_data();
    void listedAfterTheFourPorts();
    void choosingAnAdapter();
    void unpluggedAdapterStaysChosen();
    void choosingComAgainForgetsTheAdapter();
    void simulatedUnitItem();
    void readAndProgramTheSimulatedUnit();
};

void tst_PortMenu::listedAfterTheFourPorts_data()
{
    QTest::addColumn<QList<PortEntry>>("ports");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("no adapters") << QList<PortEntry> {} << QStringList {};
    QTest::newRow("two by-id and an ACM") << QList<PortEntry> { usbA, usbB,
        acm } << QStringList { usbA.caption, usbB.caption, acm.caption };
    QTest::newRow("ampersand is shown, not an access key")
        << QList<PortEntry> { ampersand } << QStringList { "R&&D adapter" };
}

void tst_PortMenu::listedAfterTheFourPorts()
{
    QFETCH(QList<PortEntry>, ports);
    QFETCH(QStringList, items);
    Fixture f;
    f.ports = ports;
    f.openMenu();
    QStringList texts;
    // Separators and submenus are left out; the rest is compared as a whole list, so order counts.
    // With no adapters six texts remain, with three adapters nine.
    for (QAction *a : f.window->COMport->actions())
        if (!a->isSeparator() && !a->menu())
            texts << a->text();
    const QStringList expected = QStringList { "COM1", "COM2", "COM3", "COM4" } + items
        + QStringList { "Remote port...", "Simulated unit" };
    QCOMPARE(texts, expected);
    // Tool tips are matched by index, so the items must keep the order in which the lister
    // reported the ports.
    for (qsizetype i = 0; i < ports.size(); ++i)
        QCOMPARE(f.window->portMenu().otherPortItems()[i]->toolTip(), ports[i].description);
    // The menu is listed afresh each time it opens.
    f.ports.clear();
    f.openMenu();
    QVERIFY(f.window->portMenu().otherPortItems().isEmpty());
}

void tst_PortMenu::choosingAnAdapter()
{
    Fixture f;
    f.ports = { usbA, acm };
    f.openMenu();
    // Opened first so that the choice has a line to close; otherwise the isOpen() check below
    // would hold without the menu doing anything.
    f.device->open(QStringLiteral("COM1"));
    f.other(usbA.caption)->trigger();
    QCOMPARE(f.checkedPorts(), QStringList { usbA.caption });
    QCOMPARE(f.window->windowTitle(), "RS232Pr   " + usbA.caption + ":");
    QVERIFY(!f.window->RS232COM->isOpen());
    QCOMPARE(f.device->closes, 1);
    QCOMPARE(f.window->RS232COM->deviceName(), usbA.deviceName);
    // Still chosen when the menu opens again.
    f.openMenu();
    QCOMPARE(f.checkedPorts(), QStringList { usbA.caption });
    // The device's own name reaches the title as it is.
    f.ports = { ampersand };
    f.openMenu();
    // The lookup needs the doubled ampersand of the menu text, while the title below shows a
    // single one.
    f.other(QStringLiteral("R&&D adapter"))->trigger();
    QCOMPARE(f.window->windowTitle(), QStringLiteral("RS232Pr   R&D adapter:"));
    QCOMPARE(f.window->RS232COM->deviceName(), ampersand.deviceName);
}

void tst_PortMenu::unpluggedAdapterStaysChosen()
{
    Fixture f;
    f.ports = { usbA, usbB };
    f.openMenu();
    f.other(usbB.caption)->trigger();
    f.ports = { usbA }; // usbB pulled out
    f.openMenu();
    QVERIFY(f.other(usbB.caption));
    QCOMPARE(f.checkedPorts(), QStringList { usbB.caption });
    QCOMPARE(f.window->RS232COM->deviceName(), usbB.deviceName);
    // Plugged in again, it is listed once.
    f.ports = { usbA, usbB };
    f.openMenu();
    // Two, not three: the entry kept for the chosen adapter and the one reported again must merge.
    QCOMPARE(f.window->portMenu().otherPortItems().size(), 2);
    QCOMPARE(f.checkedPorts(), QStringList { usbB.caption });
}

void tst_PortMenu::choosingComAgainForgetsTheAdapter()
{
    Fixture f;
    f.ports = { usbA };
    f.openMenu();
    f.other(usbA.caption)->trigger();
    f.window->COM2->trigger();
    QCOMPARE(f.checkedPorts(), QStringList { "COM2" });
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("COM2"));
    // With nothing reported, only a remembered choice could keep usbA in the menu, as it does for
    // usbB in unpluggedAdapterStaysChosen().
    f.ports.clear();
    f.openMenu();
    QVERIFY(f.window->portMenu().otherPortItems().isEmpty());
}

void tst_PortMenu::simulatedUnitItem()
{
    Fixture f;
    f.device->open(QStringLiteral("COM1"));
    f.window->portMenu().simulatedUnitItem()->trigger();
    QCOMPARE(f.checkedPorts(), QStringList { "Simulated unit" });
    QCOMPARE(f.window->windowTitle(), QStringLiteral("RS232Pr   Simulated unit:"));
    QCOMPARE(f.device->closes, 1);
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("Simulated unit"));
    f.window->COM1->trigger();
    QCOMPARE(f.checkedPorts(), QStringList { "COM1" });
}

void tst_PortMenu::readAndProgramTheSimulatedUnit()
{
    // A newcomer's three clicks: the port item, "Prog. unit", "Read unit". The unit
    // switches itself off and on while the prompt shows.
    Fixture f;
    TRS232Pr &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    using namespace std::chrono_literals;

    w.findChild<QAction *>(QStringLiteral("simulatedFirmware2.0"))->trigger();
    w.portMenu().simulatedUnitItem()->trigger();

    w.IDmode->setChecked(true);
    w.IDnavn->setText(QStringLiteral("K7Q"));
    // These settings must come back in the read below: index 3 for the baud rate, index 2 for the
    // parity and a delay of 42.
    w.Baudrate->setCurrentIndex(3);
    w.Paritetsbits->setCurrentIndex(2);
    w.KarDelay->setText(QStringLiteral("42"));
    QVERIFY(clickWithin(w.WriteUnit, 20s));
    QVERIFY(f.dialogs->boxes.isEmpty());
    QVERIFY(!w.WriteUnit->isHidden());
    QCOMPARE(w.Label9->text(), QString::fromLatin1(w.portMenu().simulatedUnit().banner()));

    // Change the window, then read back what the unit holds.
    w.IDnavn->setText(QStringLiteral("ZZZ"));
    // Every value set here differs from the one programmed, so the comparisons after the read pass
    // only if the controls were filled again from the unit.
    w.Baudrate->setCurrentIndex(6);
    w.Paritetsbits->setCurrentIndex(0);
    w.KarDelay->setText(QStringLiteral("7"));
    QVERIFY(clickWithin(w.ReadUnit, 20s));
    QVERIFY(f.dialogs->boxes.isEmpty());
    QVERIFY(!w.ReadUnit->isHidden());
    QCOMPARE(w.IDnavn->text(), QStringLiteral("K7Q"));
    QCOMPARE(w.Baudrate->currentIndex(), 3);
    QCOMPARE(w.Paritetsbits->currentIndex(), 2);
    QCOMPARE(w.KarDelay->text(), QStringLiteral("42"));
    QVERIFY(w.IDmode->isChecked());
    QCOMPARE(w.FirmwareVersion, QByteArray("2.0"));
    // The bytes of both exchanges, since nothing clears them in between: 32 and eight setup bytes
    // from programming, then 31 from reading. The setup starts with the ID "K7Q" and ends with 2A,
    // the delay of 42. The length 8 counts the three letters and the five bytes after them.
    QCOMPARE(w.portMenu().simulatedUnit().received(),
        QByteArray("\x32") + QByteArray("K7Q\xF8\x02\x27\x40\x2A", 8) + "\x31");
}

QTEST_MAIN(tst_PortMenu)
#include "tst_portmenu.moc"
