/*
 * Checks that listing the machine's serial ports opens no device. Both tests share the record that
 * opentrap keeps, so each clears it before it acts. The first shows that an opening through QFile
 * lands in that record, which gives the empty lists in the second their meaning.
 */
#include "devices/portlist.h"
#include "opentrap.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

class tst_SystemPorts : public QObject {
    Q_OBJECT
private slots:
    void trapSeesDeviceOpenings();
    void machineListOpensNothing();
};

// Without this the next test could pass only because the trap saw nothing.
void tst_SystemPorts::trapSeesDeviceOpenings()
{
    opentrap::clear();
    QFile zero(QStringLiteral("/dev/zero"));
    QVERIFY(zero.open(QIODevice::ReadOnly));
    zero.close();
    QCOMPARE(opentrap::devicesOpened(), QStringList { QStringLiteral("/dev/zero") });
}

void tst_SystemPorts::machineListOpensNothing()
{
    opentrap::clear();
    const QList<devices::PortEntry> entries = devices::otherSerialPorts();
    QCOMPARE(opentrap::refused(), QStringList {});
    QCOMPARE(opentrap::devicesOpened(), QStringList {});

    static const QRegularExpression uart(QStringLiteral("(^|/)ttyS[0-9]+$"));
    for (const devices::PortEntry &entry : entries) {
        // Both "ttyS0" and "/dev/ttyS0" fail here; "ttyUSB0" passes.
        QVERIFY2(!uart.match(entry.deviceName).hasMatch(), qPrintable(entry.deviceName));
        QVERIFY2(!entry.caption.isEmpty(), qPrintable(entry.deviceName));
    }
}

QTEST_GUILESS_MAIN(tst_SystemPorts)
#include "tst_systemports.moc"
