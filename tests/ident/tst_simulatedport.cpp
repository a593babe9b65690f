/*
 * Tests the port names that stand for simulated units, and the units that opening such a name
 * reaches. A name is parsed into a unit number with an optional kind and firmware, or into an
 * error text; two tables cover these outcomes. RoutingDevice takes the same names in open(), and
 * the last two slots look at the units in its set to see what opening and closing left in them.
 * Those slots are sequences in which each step relies on the state left by the steps before, so
 * their order matters.
 */
#include "devices/routingdevice.h"
#include "devices/simulatedport.h"
#include "devices/simulatedunit.h"

#include <QTest>

using devices::SimulatedPort;
using devices::SimulatedUnit;

// Qt Test keeps table values as QVariant, so these column types have to be declared as metatypes,
// at file level and before their first use.
Q_DECLARE_METATYPE(std::optional<SimulatedUnit::Kind>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

// How a port names one of the numbered simulated units, and that each of them is a unit
// of its own that keeps its kind, firmware and memory.
class tst_SimulatedPort : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void unitsAreIndependent();
    void sharedSetOutlivesRouters();
};

void tst_SimulatedPort::parse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<std::optional<SimulatedUnit::Kind>>("kind");
    QTest::addColumn<std::optional<QByteArray>>("firmware");
    QTest::addColumn<QString>("shortest");

    // Empty optionals mean that the name gives no such setting, which differs from naming a
    // default. They are typed because a streamed value must have exactly its column's type; the
    // rows below wrap their values in std::optional for the same reason.
    const std::optional<SimulatedUnit::Kind> asItIs;
    const std::optional<QByteArray> sameFirmware;
    // The last column is what name() gives back for the parsed port. Unit 1 without settings is
    // written with no number, so this row and the next share one shortest name.
    QTest::newRow("simulated is unit 1")
        << "simulated" << 1 << asItIs << sameFirmware << "simulated";
    QTest::newRow("simulated:1") << "simulated:1" << 1 << asItIs << sameFirmware << "simulated";
    QTest::newRow("simulated:8") << "simulated:8" << 8 << asItIs << sameFirmware << "simulated:8";
    QTest::newRow("kind and firmware")
        << "simulated:3,kind=modbus,firmware=2.1" << 3 << std::optional(SimulatedUnit::Kind::Modbus)
        << std::optional(QByteArray("2.1")) << "simulated:3,kind=modbus,firmware=2.1";
    // Settings are read in either order and the kind in either case, but written back in one form:
    // kind first, in lower case, then firmware.
    QTest::newRow("firmware first, kind in capitals")
        << "simulated:2,firmware=1.0,kind=COMLI" << 2 << std::optional(SimulatedUnit::Kind::Comli)
        << std::optional(QByteArray("1.0")) << "simulated:2,kind=comli,firmware=1.0";
    // Once there are settings, the number is written out even for unit 1.
    QTest::newRow("settings of unit 1 without its number")
        << "simulated,kind=hf" << 1 << std::optional(SimulatedUnit::Kind::HfRs232) << sameFirmware
        << "simulated:1,kind=hf";
}

void tst_SimulatedPort::parse()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(std::optional<SimulatedUnit::Kind>, kind);
    QFETCH(std::optional<QByteArray>, firmware);
    QFETCH(QString, shortest);

    QVERIFY(devices::isSimulatedPortName(name));
    const devices::SimulatedPortParse parsed = devices::parseSimulatedPort(name);
    QVERIFY2(parsed.port.has_value(), qPrintable(parsed.error));
    QCOMPARE(parsed.port->number, number);
    QVERIFY(parsed.port->kind == kind);
    QCOMPARE(parsed.port->firmware, firmware);
    QCOMPARE(parsed.port->name(), shortest);
}

void tst_SimulatedPort::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    QTest::newRow("unit 0") << "simulated:0"
                            << "simulated units are numbered 1 to 8, not \"0\"";
    QTest::newRow("unit 9") << "simulated:9"
                            << "simulated units are numbered 1 to 8, not \"9\"";
    // The number is matched as text, not just by value: 01 and +1 would both convert to 1, yet are
    // refused, and the message quotes them as typed.
    QTest::newRow("leading zero") << "simulated:01"
                                  << "simulated units are numbered 1 to 8, not \"01\"";
    QTest::newRow("sign") << "simulated:+1"
                          << "simulated units are numbered 1 to 8, not \"+1\"";
    QTest::newRow("no number") << "simulated:"
                               << "simulated units are numbered 1 to 8, not \"\"";
    QTest::newRow("unknown kind") << "simulated:1,kind=vhf"
                                  << "kind is comli, modbus or hf, not \"vhf\"";
    // A setting without an equals sign is read as one with an empty value, hence the empty quotes
    // in the message.
    QTest::newRow("kind without value") << "simulated:1,kind"
                                        << "kind is comli, modbus or hf, not \"\"";
    QTest::newRow("firmware the window does not offer")
        << "simulated:1,firmware=4.0"
        << "firmware is 1.0, 1.1, 2.0, 2.1, 2.2 or 3.0, not \"4.0\"";
    // A repeated setting is an error; neither the first nor the last one wins.
    QTest::newRow("kind twice") << "simulated:1,kind=hf,kind=comli"
                                << "kind is given twice";
    QTest::newRow("unknown setting")
        << "simulated:1,baud=300"
        << "a simulated unit takes kind= and firmware=, not \"baud=300\"";
}

void tst_SimulatedPort::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const devices::SimulatedPortParse parsed = devices::parseSimulatedPort(name);
    // A refused name gives no port at all, not one with the valid parts filled in.
    QVERIFY(!parsed.port);
    QCOMPARE(parsed.error, error);
}

void tst_SimulatedPort::unitsAreIndependent()
{
    // Names that only look alike are no simulated units: they are the system's devices.
    for (const char *other : { "simulatedx", "Simulated", "/dev/simulated", "simulated unit" })
        QVERIFY2(!devices::isSimulatedPortName(QLatin1String(other)), other);

    // One router serves the whole slot, so what is checked after each open() is the state its
    // units kept from earlier ones.
    devices::RoutingDevice router(nullptr);
    QCOMPARE(router.open(QStringLiteral("simulated:2,kind=modbus,firmware=1.0")).failure,
        devices::SerialDevice::OpenFailure::None);
    // The port is closed before unit 2 is looked at, so the checks also show that kind and
    // firmware outlast the connection.
    router.close();
    // This reference is used to the end of the slot, across later opens and closes, so it relies
    // on the set keeping the same unit object for number 2.
    devices::SimulatedUnit &two = router.simulatedUnits().unit(2);
    QCOMPARE(two.kind(), SimulatedUnit::Kind::Modbus);
    QCOMPARE(two.firmwareVersion(), QByteArray("1.0"));
    two.setStoredBlock(QByteArray(9, 'x'));
    // Unit 1, the window's, is untouched by what unit 2 was made.
    QCOMPARE(router.simulatedUnit().kind(), SimulatedUnit::Kind::HfRs232);
    QCOMPARE(router.simulatedUnit().firmwareVersion(), QByteArray("2.1"));
    QVERIFY(&router.simulatedUnit() != &two);
    // The router's own constant must lead to unit 1, the same object that simulatedUnit() gives;
    // the isOpen() check after it proves that.
    QCOMPARE(router.open(QString::fromLatin1(devices::RoutingDevice::SimulatedUnitName)).failure,
        devices::SerialDevice::OpenFailure::None);
    QVERIFY(router.simulatedUnit().isOpen());
    router.close();

    // Named again without settings, a unit is as it was left.
    QCOMPARE(router.open(QStringLiteral("simulated:2")).failure,
        devices::SerialDevice::OpenFailure::None);
    QCOMPARE(two.kind(), SimulatedUnit::Kind::Modbus);
    // Only the first nine bytes are compared, those written above; the length of the whole stored
    // block is not tested here.
    QCOMPARE(two.storedBlock().left(9), QByteArray(9, 'x'));
    router.close();

    // A malformed name opens nothing.
    const devices::SerialDevice::OpenResult bad = router.open(QStringLiteral("simulated:9"));
    // A bad number is reported as a failed open with a detail text, so a caller handles it like
    // any port that cannot be opened.
    QCOMPARE(bad.failure, devices::SerialDevice::OpenFailure::Access);
    QVERIFY(!bad.detail.isEmpty());
    QVERIFY(!router.isOpen());
}

void tst_SimulatedPort::sharedSetOutlivesRouters()
{
    // The test holds the set itself, so the units live on when a router given the same set is
    // destroyed. A set made here also starts with no units left by other slots, which the count
    // below relies on.
    auto units = std::make_shared<devices::SimulatedUnits>();
    {
        devices::RoutingDevice first(nullptr, units);
        // The port is left open on purpose: the end of the block destroys the router, and its
        // destructor has to close unit 5.
        QCOMPARE(first.open(QStringLiteral("simulated:5,kind=comli")).failure,
            devices::SerialDevice::OpenFailure::None);
        units->unit(5).setStoredBlock(QByteArray(9, 'k'));
    }
    // The router that went closed the unit; the next one finds it as it was.
    QVERIFY(!units->unit(5).isOpen());
    devices::RoutingDevice second(nullptr, units);
    // No kind is named this time, so Comli below can only come from the first router's open.
    QCOMPARE(second.open(QStringLiteral("simulated:5")).failure,
        devices::SerialDevice::OpenFailure::None);
    QCOMPARE(units->unit(5).kind(), SimulatedUnit::Kind::Comli);
    QCOMPARE(units->unit(5).storedBlock().left(9), QByteArray(9, 'k'));
    QCOMPARE(units->made().size(), 2); // unit 1, which every router has, and unit 5

    // The program's own set is one while anyone holds it.
    const std::shared_ptr<devices::SimulatedUnits> shared = devices::SimulatedUnits::shared();
    // The pointer held in shared keeps the set alive between the two calls, so the second must
    // return the same one.
    QCOMPARE(devices::SimulatedUnits::shared(), shared);
    // A set made directly, like units, never becomes the program's own.
    QVERIFY(shared != units);
}

// Runs the slots under a QCoreApplication, with no need of a display.
QTEST_GUILESS_MAIN(tst_SimulatedPort)
#include "tst_simulatedport.moc"
