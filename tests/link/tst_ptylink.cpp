#include "devices/linkclock.h"
#include "devices/pump.h"
#include "devices/qserialdevice.h"
#include "devices/terminating.h"
#include "modemlines.h"
#include "unitlink/ecommerror.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using devices::QSerialDevice;
using devices::SerialDevice;
using unitlink::ECommError;
using unitlink::SerialLink;
using unitlink::TComm;
using namespace std::chrono_literals;

namespace {

// Upper bound for receive, pumpUntil and the banner test. It is used up only when something
// expected fails to come, so a passing run does not wait it out.
constexpr auto Patience = std::chrono::seconds(5);

// A pseudo-terminal pair: the component opens the slave by its path, the test plays
// the unit on the master.
struct Pty {
    // -1 means no open descriptor. Both closing places test for it, so a pair that could not be
    // created leaves nothing to close.
    int master = -1;
    int slave = -1;
    QString path;

    Pty()
    {
        char name[128] = {};
        // A constructor has no result to return, so failure shows as an empty path; the tests
        // check that before they build a Rig.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        // Non-blocking, so a full line makes write fail with EAGAIN and send can wait in poll for
        // room, instead of the whole test stopping inside write.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    // Hangs up the line as seen from the slave. Setting -1 afterwards makes a second call do
    // nothing, which the destructor relies on when a test has already closed the master.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    bool send(const QByteArray &bytes) const
    {
        // write may accept only part of the bytes. Of 3072 bytes with 1000 accepted, the next
        // round starts at offset 1000 with 2072 to go.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0) {
                if (errno != EAGAIN)
                    return false;
                pollfd ready { master, POLLOUT, 0 };
                poll(&ready, 1, 100);
                continue;
            }
            done += n;
        }
        return true;
    }
    // Collects until count bytes are there or Patience runs out. The result can be shorter after a
    // time-out, or longer because a read takes whatever is waiting up to 512 bytes; callers
    // compare the whole array, so either shows.
    QByteArray receive(qsizetype count) const
    {
        QByteArray bytes;
        QDeadlineTimer deadline(Patience);
        while (bytes.size() < count && !deadline.hasExpired()) {
            pollfd ready { master, POLLIN, 0 };
            // Short polls of 50 ms bring the loop back to its deadline even when nothing arrives
            // at all.
            if (poll(&ready, 1, 50) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0)
                bytes.append(chunk, n);
        }
        return bytes;
    }
};

struct Rig {
    // comm owns the device through the unique_ptr; this plain pointer only lets a test reach the
    // device's signals. The order of the members matters, since each initialiser uses the member
    // before it and destruction runs the other way, link first.
    QSerialDevice *device = new QSerialDevice;
    TComm comm { std::unique_ptr<SerialDevice>(device) };
    SerialLink link { &comm };

    // Sets the name only. Opening is left to the test, because a refused opening is often the very
    // thing under test.
    explicit Rig(const QString &path) { comm.setDeviceName(path); }
};

QString raised(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const ECommError &error) {
        return QString::fromUtf8(error.what());
    }
    // A null string compares equal to the empty text in the data rows, so "no error" can be
    // written there as "".
    return {};
}

// Pumps the way the exchanges do, until the condition holds or the patience runs out.
bool pumpUntil(SerialLink &link, const std::function<bool()> &condition)
{
    // The condition is tested before the first pump, so one that already holds returns without
    // handling any event. The deadline is looked at between pumps, not during one.
    QDeadlineTimer deadline(Patience);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        link.pumpOnce();
    }
    return true;
}

// Includes the control characters a terminal would act on or translate, such as carriage return,
// line feed, XON and XOFF. The counter is an int because a char could not reach 256 and the loop
// would not end.
QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

// The system's clock, noting each turn and the longest sleep a turn asked for.
class WatchedClock final : public devices::LinkClock {
public:
    time_point now() const override { return devices::systemClock().now(); }
    void pump(std::chrono::milliseconds maxSleep) override
    {
        ++turns;
        longestSleep = std::max(longestSleep, maxSleep);
        devices::systemClock().pump(maxSleep);
    }
    void after(std::chrono::nanoseconds delay, Action action) override
    {
        devices::systemClock().after(delay, std::move(action));
    }

    int turns = 0;
    std::chrono::milliseconds longestSleep {};
};

// Counts the calls posted to an object: how the device wakes its thread.
class PostedCalls final : public QObject {
public:
    explicit PostedCalls(QObject *watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    int count = 0;
};

} // namespace

class TestPtyLink : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void systemLocation_data();
    void systemLocation();
    void openingAppliesSettings();
    void openFailures_data();
    void openFailures();
    void openingWithoutRights();
    void modemLinesRefusedAtOpening();
    void cts_data();
    void cts();
    void rts_data();
    void rts();
    void everyByteValuePassesUnchanged();
    void drainKeepsThePortOpen();
    void bannerCollected();
    void otherEndVanishes();
    void ctsChangesWakeTheWait_data();
    void ctsChangesWakeTheWait();
};

void TestPtyLink::init()
{
    modemlines::reset();
}

void TestPtyLink::cleanup()
{
    modemlines::reset();
    devices::clearTermination();
}

void TestPtyLink::systemLocation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    // Names only: nothing here opens a device.

    // COM1 to COM4 are the first four UARTs, whatever the spelling of the name.
    const auto uart = [](int index) { return QStringLiteral("/dev/ttyS%1").arg(index); };
    // The system counts from zero: COM1 becomes /dev/ttyS0 and COM4 becomes /dev/ttyS3.
    for (int n = 1; n <= 4; ++n)
        QTest::addRow("COM%d", n) << QStringLiteral("COM%1").arg(n) << uart(n - 1);
    QTest::newRow("stored spelling Com1") << "Com1" << uart(0);
    QTest::newRow("COM5 is no name of ours") << "COM5"
                                             << "COM5";
    // Guards against matching on the beginning of the name, which would take COM10 for COM1.
    QTest::newRow("COM10 is no name of ours") << "COM10"
                                              << "COM10";
    QTest::newRow("USB adapter path") << "/dev/ttyUSB0"
                                      << "/dev/ttyUSB0";
    QTest::newRow("pty path") << "/dev/pts/7"
                              << "/dev/pts/7";
}

void TestPtyLink::systemLocation()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QCOMPARE(QSerialDevice::systemLocation(name), location);
}

void TestPtyLink::openingAppliesSettings()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    // Settings the line might carry from an earlier user.
    termios before {};
    // Terminal settings belong to the line and not to a descriptor. What is set through the test's
    // own handle is what the component finds, and what the component sets can be read back the
    // same way.
    QCOMPARE(tcgetattr(pty.slave, &before), 0);
    cfsetspeed(&before, B1200);
    // What is asked for here differs in each item from what is checked after opening, so a setting
    // the component left alone can show. The size bits are cleared first because they form one
    // field: CS7 merged into CS8 would still read as CS8.
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    QCOMPARE(tcsetattr(pty.slave, TCSANOW, &before), 0);

    Rig rig(pty.path);
    QCOMPARE(raised([&] { rig.comm.open(); }), QString());
    QVERIFY(rig.comm.isOpen());

    termios line {};
    QCOMPARE(tcgetattr(pty.slave, &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
    // The opening raised both, as the kernel does; the component cleared them.
    QVERIFY(!modemlines::dtr());
    QVERIFY(!modemlines::rts());
}

// The numbers in the access errors are the system's: 2 for no such file, 21 for a directory, 16
// for a busy device. The two rows with -1 name paths that exist but are no terminal.
void TestPtyLink::openFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing device") << "missing"
                                    << "Error accessing specified device (Error: 2) ";
    QTest::newRow("regular file") << "file"
                                  << "Invalid device handle, access denied (Error: -1) ";
    QTest::newRow("null device") << "null"
                                 << "Invalid device handle, access denied (Error: -1) ";
    QTest::newRow("directory") << "directory"
                               << "Error accessing specified device (Error: 21) ";
    QTest::newRow("line held by another port") << "held"
                                               << "Error accessing specified device (Error: 16) ";
}

void TestPtyLink::openFailures()
{
    QFETCH(QString, what);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    QString path;
    // Stays null except in the "held" row; the last step of the test depends on that.
    std::unique_ptr<Rig> holder;
    if (what == QLatin1String("missing")) {
        path = folder.filePath(QStringLiteral("no-such-port"));
    } else if (what == QLatin1String("file")) {
        path = folder.filePath(QStringLiteral("setup.eep"));
        // The file object ends with this branch, so its bytes are flushed and its handle is closed
        // before the component tries the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(128, '\xFF'));
    } else if (what == QLatin1String("null")) {
        path = QStringLiteral("/dev/null");
    } else if (what == QLatin1String("directory")) {
        path = folder.path();
    } else {
        path = pty.path;
        holder = std::make_unique<Rig>(path);
        holder->comm.open();
        QVERIFY(holder->comm.isOpen());
    }

    Rig rig(path);
    // Two attempts on the same component: if the first left anything behind, the second would
    // report something other than the same message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(raised([&] { rig.comm.open(); }), message);
        QVERIFY(!rig.comm.isOpen());
        QVERIFY(!rig.link.cts());
    }
    // With the other port closed, the component that was refused twice opens without error, so the
    // refusal came from the line being held and not from a lasting state.
    if (holder) {
        holder->comm.close();
        QCOMPARE(raised([&] { rig.comm.open(); }), QString());
    }
}

void TestPtyLink::openingWithoutRights()
{
    if (geteuid() == 0)
        QSKIP("Running as root: file modes do not refuse root, so there is no refused device.");
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    // An empty permission set is mode 000, which refuses even the owner; the kernel answers the
    // opening with error 13.
    QVERIFY(QFile::setPermissions(pty.path, QFileDevice::Permissions()));
    Rig rig(pty.path);
    QCOMPARE(raised([&] { rig.comm.open(); }), "Error accessing specified device (Error: 13) ");
    QVERIFY(!rig.comm.isOpen());
}

void TestPtyLink::modemLinesRefusedAtOpening()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    // Set before opening, because the opening itself writes the modem lines when it clears DTR and
    // RTS. That write then fails with EINVAL, number 22.
    modemlines::failWrites(EINVAL);
    Rig rig(pty.path);
    QCOMPARE(raised([&] { rig.comm.open(); }), "Error updating DataControlBlock (Error: 22) ");
    // Unlike the failures in openFailures, this one leaves the port open although open() raised an
    // error.
    QVERIFY(rig.comm.isOpen());
}

void TestPtyLink::cts_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("line");
    QTest::addColumn<int>("readError");
    QTest::addColumn<bool>("expected");

    QTest::newRow("CTS on") << true << true << 0 << true;
    QTest::newRow("CTS off") << true << false << 0 << false;
    // The line is on here and in the closed row, so an answer of false can only come from the
    // failed read or the closed port.
    QTest::newRow("modem status unreadable") << true << true << EIO << false;
    QTest::newRow("closed port") << false << true << 0 << false;
}

void TestPtyLink::cts()
{
    QFETCH(bool, open);
    QFETCH(bool, line);
    QFETCH(int, readError);
    QFETCH(bool, expected);

    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    Rig rig(pty.path);
    if (open)
        rig.comm.open();
    // Set after the opening, so the opening neither changes the line under test nor meets the read
    // error meant for cts().
    modemlines::setCts(line);
    modemlines::failReads(readError);
    QCOMPARE(rig.link.cts(), expected);
}

// rtsAfter is the state of the line itself. A refused "set" leaves it false, the state the test
// prepared. In the closed row no opening has cleared it, so it still reads true as after the
// reset.
void TestPtyLink::rts_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("rtsAfter");
    QTest::addColumn<bool>("openAfter");

    QTest::newRow("set") << true << 0 << true << "" << true << true;
    QTest::newRow("clear") << true << 0 << false << "" << false << true;
    QTest::newRow("set refused by the system")
        << true << EINVAL << true << "EscapeCommFunction failure (Error: 22) " << false << true;
    // An I/O error on the lines is what a pulled-out adapter gives: the port is lost.
    QTest::newRow("device gone while setting")
        << true << EIO << true << "Connection to the port lost (Error: -1) " << false << false;
    QTest::newRow("set on a closed port")
        << false << 0 << true << "Port not open, unable to complete operation (Error: -1) " << true
        << false;
}

void TestPtyLink::rts()
{
    QFETCH(bool, open);
    QFETCH(int, writeError);
    QFETCH(bool, on);
    QFETCH(QString, message);
    QFETCH(bool, rtsAfter);
    QFETCH(bool, openAfter);

    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    Rig rig(pty.path);
    if (open) {
        rig.comm.open();
        // Start from the opposite state, so that a call that does nothing shows.
        rig.link.setRts(!on);
    }
    // Armed only now, because the opening and the preparing setRts both write the lines and would
    // otherwise fail first.
    modemlines::failWrites(writeError);
    QCOMPARE(raised([&] { rig.link.setRts(on); }), message);
    QCOMPARE(modemlines::rts(), rtsAfter);
    QCOMPARE(rig.comm.isOpen(), openAfter);
}

void TestPtyLink::everyByteValuePassesUnchanged()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    Rig rig(pty.path);
    rig.comm.open();
    const QByteArray all = everyByteValue();

    for (const char byte : all)
        rig.link.SendChar(quint8(byte));
    QCOMPARE(pty.receive(all.size()), all);

    // Several times the transfer buffer, so that receive events carry many bytes.
    QByteArray many;
    // 12 times 256 gives 3072 bytes, all sent before the loop runs again.
    for (int i = 0; i < 12; ++i)
        many += all;
    QVERIFY(pty.send(many));
    QVERIFY(pumpUntil(rig.link, [&] { return rig.link.RxCount() >= many.size(); }));
    QByteArray received;
    while (rig.link.RxCount() > 0)
        received += char(rig.link.GetRxByte());
    QCOMPARE(received, many);
}

void TestPtyLink::drainKeepsThePortOpen()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    QSerialDevice device;
    // Nothing can have been delivered on a port that is not open.
    QCOMPARE(device.drain(500ms), ENOTCONN);
    QCOMPARE(device.open(pty.path).failure, SerialDevice::OpenFailure::None);
    const QByteArray block = QByteArray::fromHex("325a5a5a5a5a5a5a5a");
    for (const char byte : block)
        QCOMPARE(device.writeByte(byte, 1s).outcome, SerialDevice::WriteOutcome::Written);
    QCOMPARE(device.drain(500ms), 0);
    QVERIFY(device.isOpen());
    QCOMPARE(pty.receive(block.size()), block);
    // A local port takes the verify's exchange on the same opening.
    QCOMPARE(device.writeByte('\x31', 1s).outcome, SerialDevice::WriteOutcome::Written);
    QCOMPARE(pty.receive(1), QByteArray("\x31"));
}

void TestPtyLink::bannerCollected()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    Rig rig(pty.path);
    rig.comm.open();
    rig.link.ClearRx();
    QVERIFY(pty.send(QByteArray("MODBUS\0 ver 2.1\r\n\x10\x00", 19)));
    // A banner that never ends would otherwise hold the test for ever.
    QTimer::singleShot(Patience, &rig.link, [] { devices::requestTermination(); });
    QByteArray banner;
    rig.link.ReadUntil(banner, 10);
    QCOMPARE(banner, QByteArray("MODBUS ver 2.1\r\n"));
    QVERIFY(pumpUntil(rig.link, [&] { return rig.link.RxCount() == 2; }));
    QCOMPARE(rig.link.GetRxByte(), quint8(0x10));
    QCOMPARE(rig.link.GetRxByte(), quint8(0x00));
}

void TestPtyLink::otherEndVanishes()
{
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    // The test's own handle on the slave would keep the line alive.
    ::close(pty.slave);
    // The destructor must not close this number again: the opening below may be given the same
    // one.
    pty.slave = -1;
    Rig rig(pty.path);
    rig.comm.open();
    QSignalSpy vanished(rig.device, &SerialDevice::vanished);

    pty.closeMaster();
    // The hang-up is noticed through events, so the port counts as open until a pump has handled
    // it.
    QVERIFY(pumpUntil(rig.link, [&] { return !rig.comm.isOpen(); }));
    QCOMPARE(vanished.size(), 1);
    QVERIFY(!rig.link.cts());
    // The message tells a lost port from one that was not opened, which answers "Port not open"
    // instead.
    QCOMPARE(raised([&] { rig.link.setRts(true); }), "Connection to the port lost (Error: -1) ");
    // Nothing keeps firing once the port is closed.
    QTest::qWait(50);
    QCOMPARE(vanished.size(), 1);
}

void TestPtyLink::ctsChangesWakeTheWait_data()
{
    QTest::addColumn<bool>("driverTells");
    QTest::newRow("driver with TIOCMIWAIT") << true;
    QTest::newRow("driver without it, as a pty") << false;
}

// Where the driver tells of CTS changes, a change wakes the link's thread as it happens
// and a wait for the line sleeps long turns; elsewhere the wait polls as it always did.
void TestPtyLink::ctsChangesWakeTheWait()
{
    QFETCH(bool, driverTells);
    modemlines::setChangeEvents(driverTells);
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    Rig rig(pty.path);
    WatchedClock clock;
    SerialLink link(&rig.comm, clock);
    rig.comm.open();
    // A driver that refuses the watch says so right after the opening.
    QTRY_COMPARE(rig.comm.ctsByEvent(), driverTells);

    PostedCalls posted(rig.device);
    if (driverTells)
        QTRY_VERIFY(modemlines::changeAwaited());
    modemlines::setCts(false);
    if (driverTells)
        QTRY_COMPARE(posted.count, 1);
    QVERIFY(!rig.comm.cts());

    // Nothing changes: the wait runs to its end, in turns as long as its port allows.
    const auto waitOff = [&] {
        return link.waitFor([&] { return link.cts(); }, SerialLink::Watching::Line,
            clock.now() + std::chrono::milliseconds(300));
    };
    QCOMPARE(waitOff(), SerialLink::WaitEnd::TimedOut);
    if (driverTells)
        QCOMPARE(clock.longestSleep, devices::EventTick);
    else
        QCOMPARE(clock.longestSleep, devices::PollTick);

    // The unit comes on while the wait sleeps: the event ends the turn at once.
    if (driverTells)
        QTRY_VERIFY(modemlines::changeAwaited());
    std::thread power([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        modemlines::setCts(true);
    });
    clock.turns = 0;
    const SerialLink::WaitEnd end = link.waitFor(
        [&] { return link.cts(); }, SerialLink::Watching::Line, clock.now() + Patience);
    power.join();
    QCOMPARE(end, SerialLink::WaitEnd::Met);
    // Polling would have taken a turn every PollTick of the 50 ms.
    if (driverTells)
        QVERIFY2(clock.turns <= 3, qPrintable(QString::number(clock.turns)));

    // The watch ends with the port, whose descriptor its thread used, and comes back
    // with the next opening.
    rig.comm.close();
    QVERIFY(!rig.comm.ctsByEvent());
    rig.comm.open();
    QTRY_COMPARE(rig.comm.ctsByEvent(), driverTells);

    // A line that fails ends the watch, and the wait goes back to polling.
    if (driverTells) {
        modemlines::failReads(EIO);
        QTRY_VERIFY(!rig.comm.ctsByEvent());
    }
}

QTEST_GUILESS_MAIN(TestPtyLink)
#include "tst_ptylink.moc"
