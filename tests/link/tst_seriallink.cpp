/*
 * Drives a SerialLink and its TComm against a scripted fake device and checks error texts, queued
 * bytes and the way waits end. A test scripts the fake, opens the port, feeds bytes and turns the
 * event loop, usually with Wait(0), because fed bytes reach the link's queue through a receive
 * event. Waits block the test's own thread, so whatever must happen meanwhile is put on a QTimer
 * beforehand, often beside a later timer that requests termination so that a stuck wait still
 * ends. That flag is shared by the whole process, and cleanup() clears it after each row.
 */
#include "devices/terminating.h"
#include "fakedevice.h"
#include "manualclock.h"
#include "unitlink/ecommerror.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using devices::SerialDevice;
using unitlink::ECommError;
using unitlink::SerialLink;
using unitlink::TComm;
using OpenFailure = SerialDevice::OpenFailure;
using WriteOutcome = SerialDevice::WriteOutcome;

namespace {

// How the waits are told to give up: the application terminates, or the operator
// abandons the exchange (Esc) and the program goes on.
enum class Stop { None, Terminating, Abandoned };

// Terminating sets a flag for the whole process, Abandoned one kept by this link alone; None does
// nothing, so rows without a stop can pass through here too.
void stop(SerialLink &link, Stop how)
{
    if (how == Stop::Terminating)
        devices::requestTermination();
    else if (how == Stop::Abandoned)
        link.abandon();
}

// Needs a stop other than None, which would read as abandoned as well; the rows that use it loop
// over the other two.
const char *stopName(Stop how)
{
    return how == Stop::Terminating ? "terminating" : "abandoned";
}

// The fake device behind a component and a link, as the window holds them.
struct Rig {
    // The component owns the device; this pointer is kept for scripting it and is valid as long as
    // comm lives. The order of the members matters, as each is built from the one before.
    FakeDevice *device = new FakeDevice;
    TComm comm { std::unique_ptr<SerialDevice>(device) };
    SerialLink link { &comm };
};

// The error text an operation raised, or an empty text when it raised nothing.
QString raised(const std::function<void()> &operation)
{
    // Only ECommError becomes text. Another exception passes through to the caller.
    try {
        operation();
    } catch (const ECommError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Holds zero, the line feed and the values above 127, which are negative where char is signed;
// these are the ones a path made for text would alter.
QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

// Takes what is queued now and does not turn the loop, so bytes still with the device need a
// Wait(0) first.
QByteArray drain(SerialLink &link)
{
    QByteArray bytes;
    while (link.RxCount() > 0)
        bytes += char(link.GetRxByte());
    return bytes;
}

// A wait that ignores the terminating flag would run into this timer; one that obeys
// returns long before it fires.
struct LateTimer {
    bool fired = false;
    QTimer timer;
    LateTimer()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { fired = true; });
        // One second is shorter than the 2.0 s rows, so a wait that ran its full time would have
        // let this fire.
        timer.start(std::chrono::seconds(1));
    }
};

} // namespace

// The enums travel as columns of the test data, which are stored as QVariant and need a registered
// type.
Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(WriteOutcome)
Q_DECLARE_METATYPE(Stop)

class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each data row, also after one that failed and returned early, so a
    // termination requested there cannot stop the waits of the next.
    void cleanup();

    void openFailures_data();
    void openFailures();
    void openingTwice();
    void failedOpeningIsTriedAgain();
    void deviceName_data();
    void deviceName();
    void cts_data();
    void cts();
    void rts_data();
    void rts();
    void vanishedDeviceIsClosed_data();
    void vanishedDeviceIsClosed();
    void lostPortEndsEveryWait_data();
    void lostPortEndsEveryWait();

    void readUntil_data();
    void readUntil();
    void readUntilWhileTerminating_data();
    void readUntilWhileTerminating();
    void readUntilWaitsUntilTermination_data();
    void readUntilWaitsUntilTermination();
    void waitZeroPumpsOnce();
    void waitRunsTheLoopToItsEnd();
    void waitWhileTerminating_data();
    void waitWhileTerminating();
    void sendChar_data();
    void sendChar();
    void everyByteValuePassesUnchanged();
    void sendingTurnsTheLinksClock();
    void clearRxWithBytesPending();
    void receiveEventsInChunks_data();
    void receiveEventsInChunks();
    void fullQueueTakesOneMoreAfterOneTaken();
    void orderKeptAcrossRingEnd();
    void receiveEventAfterPortClosed();
    void receiveEventWithFailingRead();
};

void TestSerialLink::cleanup()
{
    devices::clearTermination();
}

void TestSerialLink::openFailures_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<OpenFailure>("failure");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // What isOpen() must say after the error. Access and NotATerminal leave the port closed; a
    // refusal of settings, time-outs or queue sizes is raised as well, yet the port stays open.
    QTest::addColumn<bool>("open");

    QTest::newRow("missing device") << true << OpenFailure::Access << 2
                                    << "Error accessing specified device (Error: 2) " << false;
    QTest::newRow("device held by another program")
        << true << OpenFailure::Access << 16 << "Error accessing specified device (Error: 16) "
        << false;
    QTest::newRow("not a terminal") << true << OpenFailure::NotATerminal << -1
                                    << "Invalid device handle, access denied (Error: -1) " << false;
    QTest::newRow("line settings refused, port stays open")
        << true << OpenFailure::Settings << 5 << "Error updating DataControlBlock (Error: 5) "
        << true;
    QTest::newRow("time-outs refused, port stays open")
        << true << OpenFailure::Timeouts << 87 << "Error updating CommTimeouts (Error: 87) "
        << true;
    QTest::newRow("queue sizes refused, port stays open")
        << true << OpenFailure::Buffers << 87
        << "Error initializing Read/Write Buffers (Error: 87) " << true;
    // The failure and code columns play no part in this row, since there is no fake to return
    // them; the 2 in the message has to come from the component.
    QTest::newRow("no device behind the component")
        << false << OpenFailure::None << 0 << "Error accessing specified device (Error: 2) "
        << false;
}

void TestSerialLink::openFailures()
{
    QFETCH(bool, withDevice);
    QFETCH(OpenFailure, failure);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, open);

    auto *device = new FakeDevice;
    device->openResult = { failure, code };
    TComm comm(withDevice ? std::unique_ptr<SerialDevice>(device) : nullptr);
    // Without a device the component received a null pointer, so the fake was never handed over
    // and is freed here.
    if (!withDevice)
        delete device;

    QCOMPARE(raised([&] { comm.open(); }), message);
    QCOMPARE(comm.isOpen(), open);
    // On the second call a port that stayed open reports -1, as already assigned, while a closed
    // one is tried afresh and fails with its own code. So Settings with code 5 gives -1, Access
    // with code 16 gives 16, and no device gives 2.
    try {
        comm.open();
    } catch (const ECommError &error) {
        // The number is kept apart from the text as well.
        QCOMPARE(error.code(), open ? -1 : (withDevice ? code : 2));
    }
}

void TestSerialLink::openingTwice()
{
    Rig rig;
    rig.comm.open();
    QCOMPARE(raised([&] { rig.comm.open(); }), "Port already assigned (open) (Error: -1) ");
    QVERIFY(rig.comm.isOpen());
    // The second call must be refused before it reaches the device, which would otherwise count
    // two openings.
    QCOMPARE(rig.device->opens, 1);
}

void TestSerialLink::failedOpeningIsTriedAgain()
{
    Rig rig;
    rig.device->openResult = { OpenFailure::Access, 2 };
    QVERIFY(!raised([&] { rig.comm.open(); }).isEmpty());
    rig.device->openResult = {};
    QCOMPARE(raised([&] { rig.comm.open(); }), QString());
    QVERIFY(rig.comm.isOpen());
    // Both calls reached the device: a failed opening leaves nothing behind that would block the
    // next.
    QCOMPARE(rig.device->opens, 2);
}

void TestSerialLink::deviceName_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("nameAfter");

    QTest::newRow("another name while closed") << false << "COM3"
                                               << ""
                                               << "COM3";
    // Setting the name the port already has is no change, so it is accepted even while open;
    // another name is refused and the old one kept.
    QTest::newRow("the same name while open") << true << "COM1"
                                              << ""
                                              << "COM1";
    QTest::newRow("another name while open") << true << "COM2"
                                             << "Port already assigned (open) (Error: -1) "
                                             << "COM1";
}

void TestSerialLink::deviceName()
{
    QFETCH(bool, open);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QString, nameAfter);

    Rig rig;
    rig.comm.setDeviceName(QStringLiteral("COM1"));
    if (open)
        rig.comm.open();
    QCOMPARE(raised([&] { rig.comm.setDeviceName(name); }), message);
    QCOMPARE(rig.comm.deviceName(), nameAfter);
    QCOMPARE(rig.comm.isOpen(), open);
}

void TestSerialLink::cts_data()
{
    QTest::addColumn<bool>("open");
    // An empty optional stands for a modem status that could not be read, which must count as CTS
    // off.
    QTest::addColumn<std::optional<bool>>("line");
    QTest::addColumn<bool>("expected");

    // The line itself is on here, so the false can come only from the port being closed.
    QTest::newRow("closed port") << false << std::optional<bool>(true) << false;
    QTest::newRow("CTS on") << true << std::optional<bool>(true) << true;
    QTest::newRow("CTS off") << true << std::optional<bool>(false) << false;
    QTest::newRow("modem status unreadable") << true << std::optional<bool>() << false;
}

void TestSerialLink::cts()
{
    QFETCH(bool, open);
    QFETCH(std::optional<bool>, line);
    QFETCH(bool, expected);

    Rig rig;
    rig.device->ctsLine = line;
    if (open)
        rig.comm.open();
    QCOMPARE(rig.link.cts(), expected);
    // The link and the component must agree, as either may be asked.
    QCOMPARE(rig.comm.cts(), expected);
}

void TestSerialLink::rts_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("systemError");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("message");

    QTest::newRow("set on a closed port")
        << false << 0 << true << "Port not open, unable to complete operation (Error: -1) ";
    QTest::newRow("clear on a closed port")
        << false << 0 << false << "Port not open, unable to complete operation (Error: -1) ";
    QTest::newRow("set refused by the system")
        << true << 5 << true << "EscapeCommFunction failure (Error: 5) ";
    QTest::newRow("set") << true << 0 << true << "";
    QTest::newRow("clear") << true << 0 << false << "";
}

void TestSerialLink::rts()
{
    QFETCH(bool, open);
    QFETCH(int, systemError);
    QFETCH(bool, on);
    QFETCH(QString, message);

    Rig rig;
    rig.device->rtsError = systemError;
    if (open)
        rig.comm.open();
    QCOMPARE(raised([&] { rig.link.setRts(on); }), message);
    // A refused call is still recorded by the fake, so the open rows expect one entry even with an
    // error. On a closed port the list stays empty: the check comes before the device is asked.
    QCOMPARE(rig.device->rtsCalls, open ? QList<bool> { on } : QList<bool> {});
}

void TestSerialLink::vanishedDeviceIsClosed_data()
{
    QTest::addColumn<bool>("closesItself");
    QTest::newRow("device closed itself") << true;
    QTest::newRow("device left itself open") << false;
}

void TestSerialLink::vanishedDeviceIsClosed()
{
    QFETCH(bool, closesItself);

    Rig rig;
    rig.device->ctsLine = true;
    rig.comm.open();
    if (closesItself) {
        rig.device->vanish();
    } else {
        // The bare signal leaves the fake open, so the component has to close it itself; the check
        // on the device's isOpen() below is what shows this.
        emit rig.device->vanished();
    }
    QVERIFY(!rig.comm.isOpen());
    QVERIFY(!rig.device->isOpen());
    // The loss is remembered apart from the closed state, and it selects the lost text below
    // instead of the one for a port that was never opened.
    QVERIFY(rig.comm.lost());
    QVERIFY(!rig.link.cts());
    const QString lost = "Connection to the port lost (Error: -1) ";
    QCOMPARE(raised([&] { rig.link.SendChar(0x31); }), lost);
    QCOMPARE(raised([&] { rig.link.setRts(true); }), lost);
    QVERIFY(rig.device->written.isEmpty());

    // Opened again, the port is a fresh one; closing it is no loss.
    rig.comm.open();
    QVERIFY(!rig.comm.lost());
    rig.comm.close();
    QVERIFY(!rig.comm.lost());
    // A port closed on purpose is no reason for a pause to raise; after a loss the same call
    // would.
    QCOMPARE(raised([&] { rig.link.Wait(0); }), QString());
}

void TestSerialLink::lostPortEndsEveryWait_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QByteArray>("queued"); // received before the port went away
    QTest::addColumn<bool>("limited"); // with a deadline far beyond the test
    QTest::addColumn<QString>("message"); // empty: the wait ends as it would have
    QTest::addColumn<QByteArray>("text"); // what ReadUntil collected

    const QString lost = "Connection to the port lost (Error: -1) ";
    for (const bool limited : { false, true }) {
        const char *limit = limited ? "with a limit" : "without a limit";
        QTest::addRow("line, nothing queued, %s", limit)
            << "line" << QByteArray() << limited << lost << QByteArray();
        // The half line must still be in the caller's buffer when the error is raised, so the text
        // is expected together with the message.
        QTest::addRow("line, half a line queued, %s", limit)
            << "line" << QByteArray("KEST") << limited << lost << QByteArray("KEST");
        // The terminator is already queued, so the wait can be met without the port: it returns
        // KEST with its line feed, raises nothing and leaves RO behind.
        QTest::addRow("line, whole line queued, %s", limit)
            << "line" << QByteArray("KEST\nRO") << limited << "" << QByteArray("KEST\n");
        // A closed port reads as CTS off: that must not pass for the unit switched off.
        QTest::addRow("CTS to go off, %s", limit)
            << "cts off" << QByteArray() << limited << lost << QByteArray();
        QTest::addRow("CTS to come on, %s", limit)
            << "cts on" << QByteArray() << limited << lost << QByteArray();
        // The pair of byte rows draws the line between the two outcomes: a condition that already
        // holds wins over the loss, one that does not hold ends in the error.
        QTest::addRow("a byte, none queued, %s", limit)
            << "byte" << QByteArray() << limited << lost << QByteArray();
        QTest::addRow("a byte, one queued before, %s", limit)
            << "byte" << QByteArray("\x10") << limited << "" << QByteArray();
    }
    QTest::newRow("pause") << "pause" << QByteArray() << false << lost << QByteArray();
    QTest::newRow("sending") << "send" << QByteArray() << false << lost << QByteArray();
}

void TestSerialLink::lostPortEndsEveryWait()
{
    QFETCH(QString, wait);
    QFETCH(QByteArray, queued);
    QFETCH(bool, limited);
    QFETCH(QString, message);
    QFETCH(QByteArray, text);

    Rig rig;
    // The line starts in the state opposite to the awaited one: on for the row that waits for off,
    // off for the rest. Otherwise the condition would hold at once and no wait would take place.
    rig.device->ctsLine = wait == QLatin1String("cts off");
    rig.comm.open();
    rig.device->feed(queued);
    // Moves the fed bytes from the device into the link's queue before the port goes; bytes still
    // with the device could not be read afterwards.
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(queued.size()));
    // Gone during the wait; or, where bytes came first, before it began.
    if (queued.isEmpty())
        QTimer::singleShot(std::chrono::milliseconds(20), &rig.link, [&] { rig.device->vanish(); });
    else
        rig.device->vanish();
    // A wait that misses the loss runs into this instead.
    QTimer::singleShot(std::chrono::seconds(3), &rig.link, [] { devices::requestTermination(); });
    // A minute lies far beyond the 3 s guard, so a row with a limit cannot pass by timing out.
    const SerialLink::Deadline deadline
        = rig.link.deadlineIn(limited ? std::optional(std::chrono::minutes(1)) : std::nullopt);
    using Watching = SerialLink::Watching;
    QByteArray collected;
    // Stays empty when the wait raised an error, and in the pause and sending rows, which have no
    // WaitEnd to give.
    std::optional<SerialLink::WaitEnd> end;
    const QString error = raised([&] {
        if (wait == QLatin1String("line"))
            end = rig.link.ReadUntil(collected, 10, SerialLink::LineKeep, deadline);
        else if (wait == QLatin1String("cts off"))
            end = rig.link.waitFor([&] { return !rig.link.cts(); }, Watching::Line, deadline);
        else if (wait == QLatin1String("cts on"))
            end = rig.link.waitFor([&] { return rig.link.cts(); }, Watching::Line, deadline);
        else if (wait == QLatin1String("byte"))
            end = rig.link.waitFor(
                [&] { return rig.link.RxCount() > 0; }, Watching::Queue, deadline);
        else if (wait == QLatin1String("pause"))
            rig.link.Wait(60);
        else
            while (!devices::terminating())
                rig.link.SendChar(0x31);
    });
    // Checked first, because the guard's termination ends a wait without an error and would
    // otherwise show up as a mere mismatch of messages.
    QVERIFY2(!devices::terminating(), "the wait went on after the port was lost");
    QCOMPARE(error, message);
    QCOMPARE(collected, text);
    if (message.isEmpty() && wait != QLatin1String("send")) {
        QVERIFY(end);
        QCOMPARE(*end, SerialLink::WaitEnd::Met);
    }
}

void TestSerialLink::readUntil_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<quint8>("terminator");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("left");

    // Six bytes come in: the zero is dropped, a, b, c and the line feed are collected, and d stays
    // queued, hence 1 left. The explicit length is needed because the literal holds a zero, at
    // which the array would otherwise end.
    QTest::newRow("zero byte dropped, terminator kept, rest queued")
        << QByteArray("ab\0c\nd", 6) << quint8(10) << QByteArray("abc\n") << 1;
    QTest::newRow("banner with carriage return")
        << QByteArray("COMLI 2.1\r\n") << quint8(10) << QByteArray("COMLI 2.1\r\n") << 0;
    // The terminator is a parameter, not fixed to the line feed: 62 is the > sign. The leading
    // zero is dropped and the two bytes after the prompt must stay for the next reader.
    QTest::newRow("reply up to the prompt")
        << QByteArray("\0OK>\x10\x20", 6) << quint8(62) << QByteArray("OK>") << 2;
    QTest::newRow("terminator first") << QByteArray("\nxy") << quint8(10) << QByteArray("\n") << 2;
    QTest::newRow("second terminator stays queued")
        << QByteArray("a>b>") << quint8(62) << QByteArray("a>") << 2;
}

void TestSerialLink::readUntil()
{
    QFETCH(QByteArray, received);
    QFETCH(quint8, terminator);
    QFETCH(QByteArray, text);
    QFETCH(int, left);

    // Bytes that are all waiting at the start, and bytes that trickle in one at a time
    // while the collecting runs, must give the same result.
    for (const bool trickle : { false, true }) {
        Rig rig;
        rig.comm.open();
        QTimer feeder;
        int fed = 0;
        if (trickle) {
            QObject::connect(&feeder, &QTimer::timeout, [&] {
                // Feeds one byte a millisecond, so the collecting runs dry and has to wait between
                // bytes; fed also records how far the feeding got.
                if (fed < received.size())
                    rig.device->feed(received.mid(fed++, 1));
            });
            feeder.start(1);
        } else {
            rig.device->feed(received);
        }
        // A missing terminator ends the collecting here rather than hanging the test.
        QTimer::singleShot(
            std::chrono::seconds(5), &rig.link, [] { devices::requestTermination(); });

        // The old content must be gone from the result, which shows that ReadUntil empties the
        // buffer before it collects.
        QByteArray collected("stale");
        rig.link.ReadUntil(collected, terminator);
        // Stopped before counting, so that fed no longer changes while the waits below turn the
        // loop.
        feeder.stop();
        rig.link.Wait(0);
        rig.link.Wait(0);
        QCOMPARE(collected, text);
        // The remainder may lie in three places: the link's queue, the device, or not yet fed. In
        // the first row, a collecting that returns after the fifth of six bytes leaves notFed at 1
        // and the other two at 0.
        const int notFed = trickle ? int(received.size()) - fed : 0;
        QCOMPARE(int(rig.link.RxCount() + rig.device->pending()) + notFed, left);
        // Proves that the terminator ended the collecting and not the 5 s guard.
        QVERIFY(!devices::terminating());
    }
}

void TestSerialLink::readUntilWhileTerminating_data()
{
    QTest::addColumn<Stop>("how");
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("left");

    for (const Stop how : { Stop::Terminating, Stop::Abandoned }) {
        // A stopped collecting still takes one queued byte before it gives up: x is collected and
        // two stay.
        QTest::addRow("%s, bytes queued, no terminator among them", stopName(how))
            << how << QByteArray("xyz") << QByteArray("x") << 2;
        // The one byte taken is the zero, which is dropped as usual, so the text is empty although
        // the queue shrank from three to two.
        QTest::addRow("%s, zero byte first", stopName(how))
            << how << QByteArray("\0yz", 3) << QByteArray() << 2;
        QTest::addRow("%s, queue empty", stopName(how)) << how << QByteArray() << QByteArray() << 0;
    }
}

void TestSerialLink::readUntilWhileTerminating()
{
    QFETCH(Stop, how);
    QFETCH(QByteArray, queued);
    QFETCH(QByteArray, text);
    QFETCH(int, left);

    Rig rig;
    rig.comm.open();
    rig.device->feed(queued);
    // The bytes must be in the queue before the stop is set, since the test is about what a
    // stopped collecting does with bytes already there.
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(queued.size()));

    stop(rig.link, how);
    // A collecting that ignored the flag would end only at this terminator.
    QTimer::singleShot(std::chrono::seconds(2), &rig.link, [&] { rig.device->feed("\n"); });
    QByteArray collected;
    rig.link.ReadUntil(collected, 10);
    QCOMPARE(collected, text);
    QCOMPARE(int(rig.link.RxCount()), left);
}

void TestSerialLink::readUntilWaitsUntilTermination_data()
{
    QTest::addColumn<Stop>("how");
    QTest::newRow("terminating") << Stop::Terminating;
    QTest::newRow("abandoned") << Stop::Abandoned;
}

void TestSerialLink::readUntilWaitsUntilTermination()
{
    QFETCH(Stop, how);
    Rig rig;
    rig.comm.open();
    bool sawWait = false;
    // Runs from inside the blocked ReadUntil, 50 ms into it. The link is the timer's context
    // object, so a shot still pending at the end of the row is dropped with the link.
    QTimer::singleShot(std::chrono::milliseconds(50), &rig.link, [&] {
        sawWait = true;
        stop(rig.link, how);
    });
    // Only a collecting that gave up by itself and then took more would see this.
    QTimer::singleShot(std::chrono::seconds(5), &rig.link, [&] { rig.device->feed("late\n"); });
    QByteArray collected("stale");
    rig.link.ReadUntil(collected, 10);
    // Without this a collecting that returned at once on an empty queue would pass, as it also
    // leaves the buffer empty.
    QVERIFY(sawWait);
    QCOMPARE(collected, QByteArray());
    // Giving up on one exchange does not end the program; the next one clears it.
    QCOMPARE(devices::terminating(), how == Stop::Terminating);
    // An abandoned link stays so until clearAbandon(); the second collecting then gets its line in
    // full, which shows that no trace of the stop is left.
    if (how == Stop::Abandoned) {
        rig.link.clearAbandon();
        rig.device->feed("next\n");
        QTimer::singleShot(
            std::chrono::seconds(5), &rig.link, [] { devices::requestTermination(); });
        rig.link.ReadUntil(collected, 10);
        QCOMPARE(collected, QByteArray("next\n"));
        QVERIFY(!devices::terminating());
    }
}

void TestSerialLink::waitZeroPumpsOnce()
{
    Rig rig;
    rig.comm.open();
    rig.device->feed("abc");
    // A queued call runs only when the event loop turns, so the flag shows that Wait(0) really
    // pumped.
    bool posted = false;
    QMetaObject::invokeMethod(
        this, [&] { posted = true; }, Qt::QueuedConnection);
    // Feeding alone puts nothing in the queue; the three bytes arrive with the turn of the loop
    // below.
    QCOMPARE(rig.link.RxCount(), quint16(0));
    rig.link.Wait(0);
    QVERIFY(posted);
    QCOMPARE(rig.link.RxCount(), quint16(3));
}

void TestSerialLink::waitRunsTheLoopToItsEnd()
{
    Rig rig;
    rig.comm.open();
    QTimer::singleShot(std::chrono::milliseconds(20), &rig.link, [&] { rig.device->feed("12"); });
    // The bytes come 20 ms into a pause of 100 ms, so the pause has to keep handling events while
    // it lasts and not just sleep.
    rig.link.Wait(0.1);
    QCOMPARE(rig.link.RxCount(), quint16(2));
}

void TestSerialLink::waitWhileTerminating_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<Stop>("how");

    QTest::newRow("two seconds while terminating") << 2.0 << Stop::Terminating;
    QTest::newRow("zero seconds while terminating") << 0.0 << Stop::Terminating;
    QTest::newRow("two seconds while abandoned") << 2.0 << Stop::Abandoned;
    QTest::newRow("zero seconds while abandoned") << 0.0 << Stop::Abandoned;
    // Negative and not-a-number seconds count as no pause, without any stop set: one turn of the
    // loop and back.
    QTest::newRow("negative seconds") << -3.0 << Stop::None;
    QTest::newRow("not a number") << std::nan("") << Stop::None;
}

void TestSerialLink::waitWhileTerminating()
{
    QFETCH(double, seconds);
    QFETCH(Stop, how);

    Rig rig;
    rig.comm.open();
    // One byte is fed as a probe: it reaches the queue only if the loop turned at least once, even
    // though the wait was already told to stop.
    rig.device->feed("q");
    stop(rig.link, how);
    LateTimer late;
    rig.link.Wait(seconds);
    // One pump ran: the waiting byte is queued.
    QCOMPARE(rig.link.RxCount(), quint16(1));
    QVERIFY(!late.fired);
}

void TestSerialLink::sendChar_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<Stop>("how");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("message");

    QTest::newRow("open port") << true << Stop::None << WriteOutcome::Written << QByteArray("1")
                               << "";
    // A time-out is silent for the caller; only a write that cannot start raises an error.
    QTest::newRow("write times out, nothing reported")
        << true << Stop::None << WriteOutcome::TimedOut << QByteArray() << "";
    QTest::newRow("write cannot start")
        << true << Stop::None << WriteOutcome::Failed << QByteArray() << "Write error (Error: 5) ";
    // The fake would accept the byte, so an empty written column means that it was never asked.
    QTest::newRow("terminating, open port")
        << true << Stop::Terminating << WriteOutcome::Written << QByteArray() << "";
    // No error although the port is closed: the stop is looked at before the state of the port.
    // The last row, closed without a stop, raises one.
    QTest::newRow("terminating, closed port")
        << false << Stop::Terminating << WriteOutcome::Written << QByteArray() << "";
    QTest::newRow("abandoned, open port")
        << true << Stop::Abandoned << WriteOutcome::Written << QByteArray() << "";
    QTest::newRow("abandoned, closed port")
        << false << Stop::Abandoned << WriteOutcome::Written << QByteArray() << "";
    QTest::newRow("closed port") << false << Stop::None << WriteOutcome::Written << QByteArray()
                                 << "Write error (Error: -1) ";
}

void TestSerialLink::sendChar()
{
    QFETCH(bool, open);
    QFETCH(Stop, how);
    QFETCH(WriteOutcome, outcome);
    QFETCH(QByteArray, written);
    QFETCH(QString, message);

    Rig rig;
    // The system error 5 goes with Failed alone, and the message of that row must carry it.
    rig.device->writeResult = { outcome, outcome == WriteOutcome::Failed ? 5 : 0 };
    if (open)
        rig.comm.open();
    // Fed before the call, so that the loop's turn inside SendChar leaves one byte in the queue,
    // in the stopped rows too; a closed port delivers none.
    rig.device->feed("r");
    stop(rig.link, how);
    QCOMPARE(raised([&] { rig.link.SendChar(0x31); }), message);
    QCOMPARE(rig.device->written, written);
    // The pump ran before the sending.
    QCOMPARE(rig.link.RxCount(), quint16(open ? 1 : 0));
}

void TestSerialLink::everyByteValuePassesUnchanged()
{
    Rig rig;
    rig.comm.open();
    const QByteArray all = everyByteValue();
    for (const char byte : all)
        rig.link.SendChar(quint8(byte));
    QCOMPARE(rig.device->written, all);

    // All 256 values arrive in one go here, whereas the sending above went byte by byte.
    rig.device->feed(all);
    rig.link.Wait(0);
    QCOMPARE(drain(rig.link), all);
}

void TestSerialLink::sendingTurnsTheLinksClock()
{
    // The pump before a byte goes out is the link's, as every wait's is: a test's clock
    // sees it, and it never sleeps.
    ManualClock clock;
    auto *device = new FakeDevice;
    TComm comm { std::unique_ptr<SerialDevice>(device) };
    // The clock is handed in at construction; a Rig would use the default one, whose turns the
    // test cannot count.
    SerialLink link(&comm, clock);
    comm.open();
    device->feed("r");
    const auto before = clock.now();
    const int turns = clock.turns;
    link.SendChar(0x31);
    // Exactly one more turn, and the manual time below has not moved, so the turn asked for no
    // sleep.
    QCOMPARE(clock.turns, turns + 1);
    QCOMPARE(clock.now(), before);
    QCOMPARE(link.RxCount(), quint16(1));
}

void TestSerialLink::clearRxWithBytesPending()
{
    Rig rig;
    rig.comm.open();
    rig.device->feed("old");
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(3));
    // These bytes are still with the device when the queue is cleared. ClearRx must empty only the
    // queue, neither turning the loop nor discarding them, so that they arrive at the next turn.
    rig.device->feed("new");
    rig.link.ClearRx();
    QCOMPARE(rig.link.RxCount(), quint16(0));
    rig.link.Wait(0);
    QCOMPARE(drain(rig.link), QByteArray("new"));
}

void TestSerialLink::receiveEventsInChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("queued");

    QTest::newRow("exactly one transfer buffer") << 1028 << 1028;
    // With reads of at most 1028 bytes this needs a second read for a single byte, the case where
    // a loop that ends too early would lose it.
    QTest::newRow("one byte more than the transfer buffer") << 1029 << 1029;
    QTest::newRow("several buffers") << 5000 << 5000;
    // The surplus of 40000 - 32768 = 7232 bytes is read from the device and dropped, not left
    // there.
    QTest::newRow("more than the queue holds") << 40000 << 32768;
}

void TestSerialLink::receiveEventsInChunks()
{
    QFETCH(int, size);
    QFETCH(int, queued);

    Rig rig;
    rig.comm.open();
    QByteArray bytes;
    // The period 253 does not divide 1028, so a transfer buffer that is repeated or skipped shifts
    // the values and shows in the comparison.
    for (int i = 0; i < size; ++i)
        bytes += char(i % 253);
    rig.device->feed(bytes);
    QSignalSpy events(&rig.comm, &TComm::rxChar);
    rig.link.Wait(0);
    // One event announces the whole amount, 5000 for instance, even though it takes at least five
    // reads to fetch.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).at(0).toInt(), size);
    QVERIFY(rig.device->largestRead <= 1028);
    QCOMPARE(rig.device->pending(), 0);
    QCOMPARE(int(rig.link.RxCount()), queued);
    // The queue keeps the earliest bytes; what comes after it is full is lost.
    QCOMPARE(drain(rig.link), bytes.left(queued));
}

void TestSerialLink::fullQueueTakesOneMoreAfterOneTaken()
{
    Rig rig;
    rig.comm.open();
    rig.device->feed(QByteArray(32768, 'a'));
    rig.link.Wait(0);
    // The queue is full, so b is read and dropped. Taking one a makes room for c, which leaves
    // 32767 times a and then c, with no b in between.
    rig.device->feed("b");
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(32768));
    QCOMPARE(rig.link.GetRxByte(), quint8('a'));
    rig.device->feed("c");
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(32768));
    QCOMPARE(drain(rig.link), QByteArray(32767, 'a') + 'c');
}

void TestSerialLink::orderKeptAcrossRingEnd()
{
    Rig rig;
    rig.comm.open();
    QByteArray sent;
    QByteArray received;
    for (int round = 0; sent.size() < 40000; ++round) {
        QByteArray few;
        // Rounds bring 1 to 5 bytes in turn, so the ring's end is not always met at the same place
        // within a chunk.
        for (int i = 0; i < 1 + round % 5; ++i)
            few += char((sent.size() + i) % 256);
        // The values count on from the bytes sent so far, so byte n is n modulo 256 and a lost or
        // doubled byte shifts everything behind it.
        sent += few;
        rig.device->feed(few);
        rig.link.Wait(0);
        // Take a little less than came, so a backlog rides across the ring's end.
        while (rig.link.RxCount() > 3)
            received += char(rig.link.GetRxByte());
    }
    // Up to three bytes are still queued from the last round.
    received += drain(rig.link);
    QCOMPARE(received, sent);
}

void TestSerialLink::receiveEventAfterPortClosed()
{
    Rig rig;
    rig.comm.open();
    rig.device->feed("lost");
    // Closed before the loop has turned, so the receive event for the four bytes is still
    // outstanding and must not bring them into the queue.
    rig.comm.close();
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(0));
    // Direct, as a component would when the port closed between event and handling.
    rig.link.RS232COMRxChar(4);
    QCOMPARE(rig.link.RxCount(), quint16(0));
}

void TestSerialLink::receiveEventWithFailingRead()
{
    Rig rig;
    rig.comm.open();
    rig.device->failReads = true;
    rig.device->feed("xyz");
    rig.link.Wait(0);
    QCOMPARE(rig.link.RxCount(), quint16(0));
    // The failed read raised nothing and left the three bytes with the device. The event for w
    // then fetches all four in order, so a failing read costs no data.
    rig.device->failReads = false;
    rig.device->feed("w");
    rig.link.Wait(0);
    QCOMPARE(drain(rig.link), QByteArray("xyzw"));
}

// Creates a core application without a display; the timers and queued calls used above need its
// event loop.
QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"
