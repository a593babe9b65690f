#include "devices/simulatedunit.h"
#include "manualclock.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using devices::SerialDevice;
using devices::SimulatedUnit;

namespace {

// Every wait in these tests ends by this time at the latest, so a unit that stays quiet
// fails the test instead of hanging it.
constexpr int Watchdog = 5000;

// Collects what the unit sends, as the serial component does: on each readyRead it
// takes what is waiting, `chunk` bytes per read.
class Collector {
public:
    // The connection captures this object's address and the unit, so a Collector must stay where
    // it was made and live for as long as the unit sends.
    Collector(SimulatedUnit &unit, qint64 chunk)
    {
        QObject::connect(&unit, &SerialDevice::readyRead, &unit, [this, &unit, chunk] {
            // One readyRead may stand for many bytes. With a chunk of 1 a single read would leave
            // the rest waiting, so the loop goes on until the unit has none left.
            while (unit.bytesAvailable() > 0) {
                QByteArray part(chunk, '\0');
                const qint64 got = unit.read(part.data(), chunk);
                // Ends the loop when a read gives nothing, although bytes were announced;
                // otherwise it would spin without end.
                if (got <= 0)
                    return;
                // The buffer is filled with zeros beforehand and a read may return less than a
                // chunk. Keeping only the bytes received prevents padding from passing as zero
                // bytes sent by the unit.
                bytes.append(part.left(got));
            }
        });
    }
    // Waiting runs the event loop, which lets the unit send. It ends at count bytes or more, so
    // callers compare the whole content afterwards to catch extra ones.
    bool waitFor(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return bytes.size() >= count; }, Watchdog);
    }
    // Suits answers whose closing byte is known but whose length is not, such as the prompt. The
    // closing byte must not occur earlier in the answer, or the wait may end too soon.
    bool waitForByte(char last) const
    {
        return QTest::qWaitFor([&] { return bytes.endsWith(last); }, Watchdog);
    }
    // Empties the store as well, so that the next wait cannot be satisfied by bytes of an earlier
    // answer.
    QByteArray take()
    {
        QByteArray taken = bytes;
        bytes.clear();
        return taken;
    }

    QByteArray bytes;
};

// False when the unit did not take every byte.
bool write(SimulatedUnit &unit, const QByteArray &bytes)
{
    for (const char byte : bytes)
        if (unit.writeByte(byte, 1000ms).outcome != SerialDevice::WriteOutcome::Written)
            return false;
    return true;
}

} // namespace

class tst_SimulatedUnit : public QObject {
    Q_OBJECT
private slots:
    void bannerAfterPowerOn_data();
    void bannerAfterPowerOn();
    void bannerSetByHand();
    void ctsFollowsPower();
    void readCommand_data();
    void readCommand();
    void programCommand_data();
    void programCommand();
    void memoryOutlivesClosing();
    void silentUnitSendsNothing();
    void autoPowerCycle();
    void autoPowerCycleWaitsOutTheToolsPause();
    void lineFaults();
    void onTheLinkClock_data();
    void onTheLinkClock();
    void goneBeforeItsMoment();
};

void tst_SimulatedUnit::bannerAfterPowerOn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("lineEnding");
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<bool>("zeroBytes");
    QTest::addColumn<qint64>("byteTimeNs");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<QByteArray>("expected");

    // The enum values travel through the table as plain int and are cast back in the test, so the
    // types need no declaration for the columns.
    const int lf = int(SimulatedUnit::LineEnding::Lf);
    const int crLf = int(SimulatedUnit::LineEnding::CrLf);
    const int none = int(SimulatedUnit::LineEnding::None);

    QTest::newRow("HF RS232 2.1, read whole")
        << 3 << QByteArray("2.1") << lf << QByteArray() << false << qint64(0) << qint64(64)
        << QByteArray("Kestrova HF RS232 ver 2.1\n");
    QTest::newRow("HF RS232 2.1, read one at a time")
        << 3 << QByteArray("2.1") << lf << QByteArray() << false << qint64(0) << qint64(1)
        << QByteArray("Kestrova HF RS232 ver 2.1\n");
    // At 9600 baud a byte of ten bits takes 10 / 9600 s, which is 1,041,667 ns. The 26 bytes of
    // this line therefore need about 27 ms.
    QTest::newRow("paced at 9600 baud")
        << 3 << QByteArray("2.1") << lf << QByteArray() << false << qint64(1'041'667) << qint64(1)
        << QByteArray("Kestrova HF RS232 ver 2.1\n");
    QTest::newRow("COMLI 1.0 with CR LF")
        << 1 << QByteArray("1.0") << crLf << QByteArray() << false << qint64(0) << qint64(64)
        << QByteArray("Kestrova COMLI ver 1.0\r\n");
    // Nothing marks the end of this banner, which is why the test waits for a length and not for a
    // last byte.
    QTest::newRow("MODBUS 2.2 without line feed")
        << 2 << QByteArray("2.2") << none << QByteArray() << false << qint64(0) << qint64(64)
        << QByteArray("Kestrova MODBUS ver 2.2");
    // The length of 3 is given because the noise holds a zero byte; without it the array would end
    // after 0xff.
    QTest::newRow("noise before the banner")
        << 3 << QByteArray("3.0") << lf << QByteArray("\xff\x00\x7e", 3) << false << qint64(0)
        << qint64(1) << QByteArray("\xff\x00\x7e", 3) + "Kestrova HF RS232 ver 3.0\n";
    // The zero bytes stand before the text and before the line feed: 1 + 25 + 1 + 1 = 28. The
    // explicit length is needed here too.
    QTest::newRow("zero bytes in the banner")
        << 3 << QByteArray("2.1") << lf << QByteArray() << true << qint64(0) << qint64(64)
        << QByteArray("\0Kestrova HF RS232 ver 2.1\0\n", 28);
}

void tst_SimulatedUnit::bannerAfterPowerOn()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, firmware);
    QFETCH(int, lineEnding);
    QFETCH(QByteArray, noise);
    QFETCH(bool, zeroBytes);
    QFETCH(qint64, byteTimeNs);
    QFETCH(qint64, chunk);
    QFETCH(QByteArray, expected);

    SimulatedUnit unit;
    unit.setKind(SimulatedUnit::Kind(kind));
    unit.setFirmwareVersion(firmware);
    unit.setLineEnding(SimulatedUnit::LineEnding(lineEnding));
    unit.setNoise(noise);
    unit.setSendsZeroBytes(zeroBytes);
    unit.setByteTime(std::chrono::nanoseconds(byteTimeNs));
    // Connected before the power is switched, so no announcement is missed.
    Collector line(unit, chunk);
    QCOMPARE(unit.open("anything").failure, SerialDevice::OpenFailure::None);

    // An opened unit already has power. It must go off first, since the banner belongs to the
    // change from off to on.
    unit.powerOff();
    unit.powerOn();
    QVERIFY(line.waitFor(expected.size()));
    QCOMPARE(line.bytes, expected);
}

void tst_SimulatedUnit::bannerSetByHand()
{
    SimulatedUnit unit;
    unit.setByteTime(0ns);
    Collector line(unit, 64);
    unit.open("anything");

    // A banner set by hand goes out exactly as given: no version, kind or line ending is added, so
    // the CR is its last byte.
    unit.setBanner(QByteArray("MODBUS ver2.0 HF RS232\r"));
    unit.powerOff();
    unit.powerOn();
    QVERIFY(line.waitForByte('\r'));
    QCOMPARE(line.take(), QByteArray("MODBUS ver2.0 HF RS232\r"));

    // Without a banner of its own the unit builds one again from its kind, firmware and line
    // ending, here the defaults.
    unit.setBanner(std::nullopt);
    unit.powerOff();
    unit.powerOn();
    QVERIFY(line.waitForByte('\n'));
    QCOMPARE(line.take(), QByteArray("Kestrova HF RS232 ver 2.1\n"));
}

void tst_SimulatedUnit::ctsFollowsPower()
{
    SimulatedUnit unit;
    QSignalSpy powered(&unit, &SimulatedUnit::poweredChanged);
    // A closed port has no CTS state at all, which is not the same as CTS being off.
    QVERIFY(!unit.cts().has_value());

    unit.open("anything");
    QCOMPARE(unit.cts(), std::optional<bool>(true));
    unit.powerOff();
    QCOMPARE(unit.cts(), std::optional<bool>(false));
    unit.powerOn();
    QCOMPARE(unit.cts(), std::optional<bool>(true));
    // One change for off and one for on. Opening the unit does not count as a change of power.
    QCOMPARE(powered.count(), 2);

    // With this setting powerOff() has no effect, so CTS stays on as if nobody had touched the
    // switch.
    unit.setNeverPowersOff(true);
    unit.powerOff();
    QCOMPARE(unit.cts(), std::optional<bool>(true));

    unit.close();
    QVERIFY(!unit.cts().has_value());
}

void tst_SimulatedUnit::readCommand_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("missing");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<QByteArray>("answer");

    // A block is 128 bytes: 0x10, eight setup bytes and 119 bytes of 0xff.
    const QByteArray block = QByteArray::fromHex("10414243fe02244014") + QByteArray(119, '\xff');
    // Here 0x0a follows the eight zero setup bytes. It lies just past the answer, so a unit that
    // sends one byte too many would show it.
    const QByteArray zeros = QByteArray::fromHex("1000000000000000000a") + QByteArray(118, '\xff');

    QTest::newRow("2.1 sends 8 setup bytes") << QByteArray("2.1") << block << 0 << qint64(64)
                                             << QByteArray::fromHex("10414243fe02244014");
    QTest::newRow("1.1 sends 8 setup bytes, read one at a time") << QByteArray(
        "1.1") << block << 0 << qint64(1) << QByteArray::fromHex("10414243fe02244014");
    // The answer is the block's first byte plus the setup bytes: 1 + 7 = 8 bytes for this firmware
    // and 9 for 2.1.
    QTest::newRow("1.0 sends 7 setup bytes")
        << QByteArray("1.0") << block << 0 << qint64(64) << QByteArray::fromHex("10414243fe022440");
    QTest::newRow("3.0 sends 7 setup bytes")
        << QByteArray("3.0") << block << 0 << qint64(64) << QByteArray::fromHex("10414243fe022440");
    QTest::newRow("zero setup bytes sent as they are") << QByteArray(
        "2.0") << zeros << 0 << qint64(1) << QByteArray::fromHex("100000000000000000");
    // Two bytes are held back from the end, 9 - 2 = 7, as when a transfer breaks off.
    QTest::newRow("too few setup bytes")
        << QByteArray("2.1") << block << 2 << qint64(64) << QByteArray::fromHex("10414243fe0224");
}

void tst_SimulatedUnit::readCommand()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, block);
    QFETCH(int, missing);
    QFETCH(qint64, chunk);
    QFETCH(QByteArray, answer);

    SimulatedUnit unit;
    unit.setByteTime(0ns);
    unit.setFirmwareVersion(firmware);
    unit.setStoredBlock(block);
    unit.setMissingSetupBytes(missing);
    Collector line(unit, chunk);
    unit.open("anything");

    QVERIFY(write(unit, "1"));
    // A second command shows where the first answer ends.
    QVERIFY(write(unit, "1"));
    QVERIFY(line.waitFor(2 * answer.size()));
    QCOMPARE(line.bytes, answer + answer);
    QCOMPARE(unit.received(), QByteArray("11"));
    QCOMPARE(unit.storedBlock(), block);
}

void tst_SimulatedUnit::programCommand_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<bool>("zeroBytes");
    QTest::addColumn<QByteArray>("setupBytes");

    // Setup bytes that look like commands, a line feed and a zero byte must be stored
    // like any other.
    QTest::newRow("2.1 stores 8") << QByteArray("2.1") << false
                                  << QByteArray::fromHex("3132000affc03e77");
    QTest::newRow("2.2 stores 8, zero bytes in the prompt")
        << QByteArray("2.2") << true << QByteArray::fromHex("3132000affc03e77");
    QTest::newRow("1.0 stores 7") << QByteArray("1.0") << false
                                  << QByteArray::fromHex("3132000affc03e");
}

void tst_SimulatedUnit::programCommand()
{
    QFETCH(QByteArray, firmware);
    QFETCH(bool, zeroBytes);
    QFETCH(QByteArray, setupBytes);

    SimulatedUnit unit;
    unit.setByteTime(0ns);
    unit.setFirmwareVersion(firmware);
    unit.setSendsZeroBytes(zeroBytes);
    const QByteArray before = unit.storedBlock();
    QSignalSpy programmed(&unit, &SimulatedUnit::programmed);
    Collector line(unit, 1);
    unit.open("anything");

    QVERIFY(write(unit, "2"));
    QVERIFY(line.waitForByte('>'));
    const QByteArray prompt = line.take();
    QCOMPARE(prompt.count('>'), 1);
    QCOMPARE(prompt.contains('\0'), zeroBytes);

    QVERIFY(write(unit, setupBytes));
    QCOMPARE(programmed.count(), 1);
    // The byte after the setup bytes is a command again.
    QVERIFY(write(unit, "1"));
    const QByteArray expectedBlock
        = before.left(1) + setupBytes + before.mid(setupBytes.size() + 1);
    QVERIFY(line.waitFor(setupBytes.size() + 1));
    QCOMPARE(line.bytes, expectedBlock.left(setupBytes.size() + 1));
    QCOMPARE(unit.storedBlock(), expectedBlock);
    QCOMPARE(unit.received(), "2" + setupBytes + "1");
}

void tst_SimulatedUnit::memoryOutlivesClosing()
{
    SimulatedUnit unit;
    unit.setByteTime(0ns);
    Collector line(unit, 64);
    unit.open("anything");
    QVERIFY(write(unit, "2"));
    QVERIFY(line.waitForByte('>'));
    line.take();
    QVERIFY(write(unit, QByteArray::fromHex("5859 5afc 0304 80ff")));
    unit.close();

    unit.open("anything");
    QVERIFY(write(unit, "1"));
    QVERIFY(line.waitFor(9));
    QCOMPARE(line.bytes, QByteArray::fromHex("10 5859 5afc 0304 80ff"));
}

void tst_SimulatedUnit::silentUnitSendsNothing()
{
    SimulatedUnit unit;
    unit.setByteTime(0ns);
    Collector line(unit, 64);
    unit.open("anything");

    unit.setSilent(true);
    unit.powerOff();
    unit.powerOn();
    QVERIFY(write(unit, "12"));
    QVERIFY(write(unit, QByteArray::fromHex("5859 5afc 0304 80ff")));
    QCOMPARE(unit.cts(), std::optional<bool>(true));

    // Had anything been sent while silent, it would arrive ahead of this answer; nor may
    // the silent unit have taken the bytes after 0x32 as a setup.
    unit.setSilent(false);
    QVERIFY(write(unit, "1"));
    QVERIFY(line.waitFor(9));
    QCOMPARE(line.bytes, QByteArray::fromHex("10303031fe02244014"));
}

void tst_SimulatedUnit::autoPowerCycle()
{
    SimulatedUnit unit;
    unit.setByteTime(0ns);
    // Short delays keep the test quick; the default ones take more than a second.
    unit.setPowerCycleTiming(30ms, 20ms);
    Collector line(unit, 64);
    unit.open("anything");
    QVERIFY(!unit.rts());

    // RTS is already off, so the cycle has to follow from the call that clears it and not from a
    // change of the line.
    QCOMPARE(unit.setRts(false), 0);
    // Power does not go at once: CTS must still be on when the call returns.
    QCOMPARE(unit.cts(), std::optional<bool>(true));
    // Off and on are awaited in turn, since CTS is on both before and after the cycle and one look
    // could not tell the two apart.
    QVERIFY(QTest::qWaitFor([&] { return unit.cts() == false; }, Watchdog));
    QVERIFY(QTest::qWaitFor([&] { return unit.cts() == true; }, Watchdog));
    QCOMPARE(unit.setRts(true), 0);
    QVERIFY(unit.rts());
    QVERIFY(line.waitForByte('\n'));
    QCOMPARE(line.take(), QByteArray("Kestrova HF RS232 ver 2.1\n"));

    // Every exchange clears RTS again and gets its own cycle.
    QCOMPARE(unit.setRts(false), 0);
    QVERIFY(QTest::qWaitFor([&] { return unit.cts() == false; }, Watchdog));
    QVERIFY(QTest::qWaitFor([&] { return unit.cts() == true; }, Watchdog));
    QVERIFY(line.waitForByte('\n'));
    QCOMPARE(line.take(), QByteArray("Kestrova HF RS232 ver 2.1\n"));
}

void tst_SimulatedUnit::autoPowerCycleWaitsOutTheToolsPause()
{
    // The tool only starts watching CTS a second after clearing RTS; a unit that is
    // back on by then is never noticed and the exchange waits for ever.
    SimulatedUnit unit;
    QVERIFY(unit.autoPowerCycle());
    QVERIFY(unit.powerOffAfter() > 1s);
    // With no time off, CTS would never be seen to drop.
    QVERIFY(unit.powerOffFor() > 0ms);
}

void tst_SimulatedUnit::lineFaults()
{
    SimulatedUnit unit;
    // The result is set in advance and must be returned unchanged, code included, with the port
    // left closed.
    unit.setOpenResult({ SerialDevice::OpenFailure::Access, 2 });
    const SerialDevice::OpenResult refused = unit.open("anything");
    QCOMPARE(refused.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(refused.code, 2);
    QVERIFY(!unit.isOpen());
    // On a closed port a write fails and setRts() gives a non-zero error, where an open one gives
    // 0.
    QCOMPARE(unit.writeByte('1', 1000ms).outcome, SerialDevice::WriteOutcome::Failed);
    QVERIFY(unit.setRts(true) != 0);

    // An empty result means success again, so one refused opening does not spoil the unit.
    unit.setOpenResult({});
    QCOMPARE(unit.open("anything").failure, SerialDevice::OpenFailure::None);
    unit.setWriteResult({ SerialDevice::WriteOutcome::Failed, 5 });
    const SerialDevice::WriteResult failed = unit.writeByte('1', 1000ms);
    QCOMPARE(failed.outcome, SerialDevice::WriteOutcome::Failed);
    QCOMPARE(failed.code, 5);
    // A byte whose write failed never reached the unit and must not appear in its log.
    QVERIFY(unit.received().isEmpty());

    QSignalSpy vanished(&unit, &SerialDevice::vanished);
    unit.vanish();
    // The signal is emitted inside vanish(), so it can be counted without waiting, and the port is
    // closed afterwards.
    QCOMPARE(vanished.count(), 1);
    QVERIFY(!unit.isOpen());
}

void tst_SimulatedUnit::onTheLinkClock_data()
{
    QTest::addColumn<bool>("offBeforeTheEnd");
    QTest::addColumn<QByteArray>("arrived");

    QTest::newRow("stays on: the whole banner")
        << false << QByteArray("Kestrova HF RS232 ver 2.1\n");
    // Switched off after ten byte times and a half, the unit has sent ten bytes.
    QTest::newRow("switched off on the way: what was on the line is lost")
        << true << QByteArray("Kestrova H");
}

void tst_SimulatedUnit::onTheLinkClock()
{
    // Its pauses and its line take the link clock's time, not the wall's: on a clock of
    // the test's own, each byte of the banner comes one byte time at 9600 baud after the
    // one before, and nothing comes while the clock stands still.
    QFETCH(bool, offBeforeTheEnd);
    QFETCH(QByteArray, arrived);

    ManualClock clock;
    SimulatedUnit unit(clock);
    QList<std::chrono::nanoseconds> arrivals;
    QByteArray bytes;
    QObject::connect(&unit, &SerialDevice::readyRead, &unit, [&] {
        char byte = 0;
        while (unit.read(&byte, 1) == 1) {
            bytes.append(byte);
            arrivals.append(clock.elapsed());
        }
    });
    unit.open("anything");
    unit.setPowerCycleTiming(1200ms, 300ms);
    QCOMPARE(unit.setRts(false), 0);
    for (int turn = 0; turn < 10; ++turn)
        clock.pump(0ms);
    QCOMPARE(unit.cts(), std::optional<bool>(true));
    QCOMPARE(clock.elapsed(), 0ns);

    const auto on = 1500ms;
    if (offBeforeTheEnd)
        clock.at(on + 10'500us, [&] { unit.powerOff(); });
    while (clock.elapsed() < on + 100ms)
        clock.pump(10ms);

    QCOMPARE(bytes, arrived);
    for (qsizetype i = 0; i < arrivals.size(); ++i)
        QCOMPARE(arrivals[i], on + (i + 1) * 1'041'667ns);
}

void tst_SimulatedUnit::goneBeforeItsMoment()
{
    // A unit destroyed with bytes on their way and its power cycle under way: what it
    // had scheduled on the clock does nothing once the moment comes.
    ManualClock clock;
    auto unit = std::make_unique<SimulatedUnit>(clock);
    unit->open("anything");
    unit->powerOff();
    unit->powerOn();
    QCOMPARE(unit->setRts(false), 0);
    unit.reset();
    while (clock.elapsed() < 3s)
        clock.pump(10ms);
}

QTEST_GUILESS_MAIN(tst_SimulatedUnit)
#include "tst_simulatedunit.moc"
