/*
 * Checks that modem-line requests on a pty are answered from the state file and that other
 * requests still reach the system. Before a test function or data row runs, init() makes a new pty
 * and names it and a state file in the environment, which the library reads again on every
 * request. The tests then play both ends: ioctl() on the slave is the program, ModemShimFile or a
 * plain QFile is the far end, and what one writes is checked through the other.
 */
#include "modemshimfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Dtr = 0x002; // TIOCM_DTR
constexpr int Rts = 0x004; // TIOCM_RTS
constexpr int Cts = 0x020; // TIOCM_CTS
constexpr int Cd = 0x040; // TIOCM_CD
constexpr int Ri = 0x080; // TIOCM_RI
constexpr int Dsr = 0x100; // TIOCM_DSR

// Marks a row whose file must not exist, as distinct from QByteArray(), a file that exists but is
// empty.
const QByteArray NoFile = "<no file>";

// Owns both descriptors, so a copy would close them twice. The path stays empty when openpty()
// fails, which init() checks.
struct Pty {
    int master = -1;
    int slave = -1;
    QByteArray path;
    Pty()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

} // namespace

// Runs with libmodemshim in LD_PRELOAD (ctest sets it) and points it at its own pty.
class tst_ModemShim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void requests_data();
    void requests();
    void theTerminalHoweverOpened();
    void everythingElseGoesToTheSystem();
    void noStateFile();
    void testSideOfTheFile();
    void changeWait_data();
    void changeWait();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Pty> m_pty;
    QString m_file;
};

void tst_ModemShim::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_ModemShim::init()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(!m_pty->path.isEmpty());
    // The data tag becomes part of a file name, so it must not contain a slash. Functions without
    // rows have no tag and share one name, hence the remove.
    m_file = m_dir.filePath(QStringLiteral("lines-%1").arg(QTest::currentDataTag()));
    QFile::remove(m_file);
    qputenv("MODEMSHIM_DEVICE", m_pty->path);
    qputenv("MODEMSHIM_FILE", m_file.toLocal8Bit());
    int bits = 0;
    // A bare pty refuses TIOCMGET, so success shows the library is answering. The probe only reads
    // and does not create the file, so tests still start without one.
    if (::ioctl(m_pty->slave, TIOCMGET, &bits) != 0)
        QFAIL("libmodemshim is not loaded; run this test with LD_PRELOAD=" MODEMSHIM_LIBRARY);
}

void tst_ModemShim::requests_data()
{
    QTest::addColumn<QByteArray>("before"); // the file's text, or NoFile
    QTest::addColumn<unsigned long>("request");
    QTest::addColumn<int>("argument");
    QTest::addColumn<int>("lines"); // TIOCMGET's answer, or the lines after a set
    QTest::addColumn<QByteArray>("after"); // the file's text after a set

    // QTest checks a value's type against its column, so request constants must arrive as unsigned
    // long, through this variable or a cast.
    const unsigned long get = TIOCMGET;
    QTest::newRow("no file: a fresh UART") << NoFile << get << 0 << (Dtr | Rts | Cts) << NoFile;
    QTest::newRow("empty file: a fresh UART")
        << QByteArray() << get << 0 << (Dtr | Rts | Cts) << QByteArray();
    QTest::newRow("none") << QByteArray("none\n") << get << 0 << 0 << QByteArray("none\n");
    QTest::newRow("CTS alone") << QByteArray("CTS\n") << get << 0 << Cts << QByteArray("CTS\n");
    QTest::newRow("every line, any spacing")
        << QByteArray("  RI\tCD DSR  CTS RTS DTR") << get << 0 << (Dtr | Rts | Cts | Dsr | Cd | Ri)
        << QByteArray("  RI\tCD DSR  CTS RTS DTR");
    // Words match whole and by case: DTRX differs from DTR in length, cts from CTS in case.
    QTest::newRow("other words ignored")
        << QByteArray("CTS cts DTRX\n") << get << 0 << Cts << QByteArray("CTS cts DTRX\n");

    QTest::newRow("BIC clears RTS") << QByteArray("DTR RTS CTS\n") << (unsigned long)TIOCMBIC << Rts
                                    << (Dtr | Cts) << QByteArray("DTR CTS\n");
    // The set creates an empty file, which reads as 0x026; clearing DTR (0x002) leaves 0x024, RTS
    // and CTS.
    QTest::newRow("BIC on no file starts from a fresh UART")
        << NoFile << (unsigned long)TIOCMBIC << Dtr << (Rts | Cts) << QByteArray("RTS CTS\n");
    QTest::newRow("BIC of both leaves none") << QByteArray("DTR RTS\n") << (unsigned long)TIOCMBIC
                                             << (Dtr | Rts) << 0 << QByteArray("none\n");
    QTest::newRow("BIS sets DTR") << QByteArray("CTS DSR\n") << (unsigned long)TIOCMBIS << Dtr
                                  << (Dtr | Cts | Dsr) << QByteArray("DTR CTS DSR\n");
    QTest::newRow("BIS cannot raise the far end's lines")
        << QByteArray("none\n") << (unsigned long)TIOCMBIS << (Cts | Dsr | Cd | Ri) << 0
        << QByteArray("none\n");
    // The old 0x0a2 loses DTR and keeps CTS and RI (0x0a0); of the argument 0x104 only RTS (0x004)
    // passes the mask, giving 0x0a4.
    QTest::newRow("SET replaces DTR and RTS only")
        << QByteArray("DTR CTS RI\n") << (unsigned long)TIOCMSET << (Rts | Dsr) << (Rts | Cts | Ri)
        << QByteArray("RTS CTS RI\n");
}

void tst_ModemShim::requests()
{
    QFETCH(QByteArray, before);
    QFETCH(unsigned long, request);
    QFETCH(int, argument);
    QFETCH(int, lines);
    QFETCH(QByteArray, after);

    if (before != NoFile) {
        // The inner scope closes the file, which flushes the buffered text before the request
        // reads it.
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    int bits = argument;
    QCOMPARE(::ioctl(m_pty->slave, request, &bits), 0);
    // lines() opens with O_CREAT, so it is called only after a set; on a get it would create the
    // file that the NoFile row expects to be absent.
    if (request == TIOCMGET) {
        QCOMPARE(bits, lines);
    } else {
        QCOMPARE(ModemShimFile(m_file).lines(), lines);
        QCOMPARE(::ioctl(m_pty->slave, TIOCMGET, &bits), 0);
        QCOMPARE(bits, lines);
    }
    QFile file(m_file);
    if (after == NoFile) {
        QVERIFY(!file.exists());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
    }
}

void tst_ModemShim::theTerminalHoweverOpened()
{
    ModemShimFile(m_file).setLines(Cts);
    // A descriptor from dup(), or from opening the path anew, is the same terminal.
    const int copy = ::dup(m_pty->slave);
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    const int again = ::open(m_pty->path.constData(), O_RDWR | O_NOCTTY);
    QVERIFY(copy >= 0 && again >= 0);
    int bits = 0;
    QCOMPARE(::ioctl(copy, TIOCMGET, &bits), 0);
    QCOMPARE(bits, Cts);
    bits = Rts;
    QCOMPARE(::ioctl(again, TIOCMBIS, &bits), 0);
    QCOMPARE(ModemShimFile(m_file).lines(), Rts | Cts);
    ::close(copy);
    ::close(again);
}

void tst_ModemShim::everythingElseGoesToTheSystem()
{
    // The pty's master is another device, and so is another pty.
    Pty other;
    int bits = 0;
    errno = 0;
    QCOMPARE(::ioctl(m_pty->master, TIOCMGET, &bits), -1);
    QCOMPARE(errno, ENOTTY);
    errno = 0;
    QCOMPARE(::ioctl(other.slave, TIOCMBIS, &bits), -1);
    QCOMPARE(errno, ENOTTY);
    // Other requests on the simulated terminal reach the real one.
    winsize size { 24, 80, 0, 0 };
    QCOMPARE(::ioctl(m_pty->master, TIOCSWINSZ, &size), 0);
    winsize seen {};
    QCOMPARE(::ioctl(m_pty->slave, TIOCGWINSZ, &seen), 0);
    QCOMPARE(seen.ws_col, 80);
    termios settings {};
    QCOMPARE(::tcgetattr(m_pty->slave, &settings), 0);
    // Starts at -1 so that a 0 afterwards must come from the call.
    int waiting = -1;
    QCOMPARE(::ioctl(m_pty->slave, FIONREAD, &waiting), 0);
    QCOMPARE(waiting, 0);
    // Had the library answered the TIOCMBIS above, it would have created the file.
    QVERIFY(!QFile::exists(m_file));
}

void tst_ModemShim::noStateFile()
{
    // EIO instead of the pty's ENOTTY shows the library still takes the request. init() sets the
    // variable again for the next test.
    qunsetenv("MODEMSHIM_FILE");
    int bits = 0;
    errno = 0;
    QCOMPARE(::ioctl(m_pty->slave, TIOCMGET, &bits), -1);
    QCOMPARE(errno, EIO);
}

void tst_ModemShim::testSideOfTheFile()
{
    // The test drives the far end's lines and leaves the program's lines alone.
    const ModemShimFile lines(m_file);
    int bits = Dtr;
    QCOMPARE(::ioctl(m_pty->slave, TIOCMSET, &bits), 0);
    lines.setCts(false);
    QCOMPARE(lines.lines(), Dtr);
    lines.setInput(Dsr, true);
    lines.setCts(true);
    QVERIFY(lines.dtr() && !lines.rts() && lines.cts());
    QCOMPARE(::ioctl(m_pty->slave, TIOCMGET, &bits), 0);
    QCOMPARE(bits, Dtr | Cts | Dsr);
}

void tst_ModemShim::changeWait_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("change"); // the file's text once the wait is on
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    // The change is empty because the test writes it only when the wait is enabled.
    QTest::newRow("left to the pty, which refuses it") << false << QByteArray() << -1 << ENOTTY;
    QTest::newRow("CTS goes off") << true << QByteArray("DTR RTS\n") << 0 << 0;
    QTest::newRow("the adapter is pulled") << true << QByteArray("fail=5\n") << -1 << EIO;
}

// TIOCMIWAIT waits for a change of the lines it names, as a UART driver's does.
void tst_ModemShim::changeWait()
{
    QFETCH(bool, enabled);
    QFETCH(QByteArray, change);
    QFETCH(int, result);
    QFETCH(int, error);
    if (enabled)
        qputenv("MODEMSHIM_MIWAIT", "1");
    else
        qunsetenv("MODEMSHIM_MIWAIT");
    const ModemShimFile lines(m_file);
    // Must precede the thread: the wait compares later readings with its first one, which needs
    // CTS on.
    lines.setLines(Dtr | Rts | Cts);

    std::atomic<bool> done { false };
    // Plain variables suffice here, as they are read only after join(); done is polled while the
    // thread runs.
    int got = 1;
    int gotError = 0;
    std::thread waiter([&] {
        errno = 0;
        // TIOCMIWAIT takes the mask itself, not a pointer to it.
        got = ::ioctl(m_pty->slave, TIOCMIWAIT, Cts);
        gotError = errno;
        done = true;
    });
    if (enabled) {
        // A change of a line it was not asked for ends nothing.
        QTest::qWait(50);
        // The lines go from 0x026 to 0x126; the difference, 0x100, is outside the CTS mask 0x020,
        // so the wait goes on.
        lines.setInput(Dsr, true);
        QTest::qWait(50);
        QVERIFY(!done);
        // Opening truncates the file, and an empty file still reads as CTS on, so a poll at that
        // moment does not end the wait. Leaving the scope flushes the change, without which join()
        // would not return.
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(change);
    }
    waiter.join();
    // Follows join() because the waiter calls getenv() on every poll, and changing the environment
    // meanwhile would be a race.
    qunsetenv("MODEMSHIM_MIWAIT");
    QCOMPARE(got, result);
    // errno says nothing after a successful call, so it is compared only on failure.
    if (result != 0)
        QCOMPARE(gotError, error);
}

// QTest::qWait() needs an application object, but no display.
QTEST_GUILESS_MAIN(tst_ModemShim)
#include "tst_modemshim.moc"
