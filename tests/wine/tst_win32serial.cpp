#include "app/rs232pr.h"
#include "clirun.h"
#include "devicename_windows.h"
#include "devices/terminating.h"
#include "devices/win32commcalls.h"
#include "devices/win32serialdevice.h"
#include "exchangeclick.h"
#include "scripteddialogs.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"

#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using devices::SerialDevice;
using devices::Win32SerialDevice;
using OpenFailure = SerialDevice::OpenFailure;

Q_DECLARE_METATYPE(OpenFailure)

namespace {

constexpr auto Patience = 20s;

// The far end of the line: ptybridge.py, which holds the pseudo-terminal behind the COM
// name, takes orders over TCP (see there) and answers each with one line.
class Bridge {
public:
    bool connect()
    {
        const QByteArray where = qgetenv("KESTROVA_PTY_BRIDGE");
        const qsizetype colon = where.lastIndexOf(':');
        if (colon < 0)
            return false;
        m_socket.connectToHost(
            QString::fromLatin1(where.left(colon)), where.mid(colon + 1).toUShort());
        return m_socket.waitForConnected(5000);
    }
    // The answer without its leading "ok ", or "error ..." as it came.
    QByteArray order(const QByteArray &line)
    {
        m_socket.write(line + '\n');
        m_socket.waitForBytesWritten(5000);
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(10000))
                return "error: no answer to " + line;
        }
        const QByteArray answer = m_socket.readLine().trimmed();
        if (answer == "ok")
            return {};
        return answer.startsWith("ok ") ? answer.mid(3) : answer;
    }
    QByteArray received(int count, int withinMs)
    {
        return QByteArray::fromHex(
            order("recv " + QByteArray::number(count) + ' ' + QByteArray::number(withinMs)));
    }

private:
    QTcpSocket m_socket;
};

// A driver in the system's place for what a test asks of it, the system's for the rest:
// writes or reads that stay pending and are never given back, not even when cancelled,
// as some USB drivers do after a surprise removal; a line status that is refused; a
// write that fails.
class ScriptedDriver : public devices::Win32CommCalls {
public:
    bool keepWrites = false;
    bool keepReads = false;
    DWORD writeError = 0;
    DWORD statusError = 0;
    // What the device waited for the kept operation, in milliseconds, in order.
    QList<DWORD> keptWaits;
    OVERLAPPED *kept = nullptr;
    HANDLE lastWriteEvent = nullptr;

    BOOL writeFile(HANDLE handle, const void *data, DWORD size, DWORD *written,
        OVERLAPPED *overlapped) override
    {
        lastWriteEvent = overlapped ? overlapped->hEvent : nullptr;
        if (writeError != 0) {
            SetLastError(writeError);
            return FALSE;
        }
        if (keepWrites)
            return keep(overlapped);
        return Win32CommCalls::writeFile(handle, data, size, written, overlapped);
    }
    BOOL readFile(
        HANDLE handle, void *data, DWORD size, DWORD *got, OVERLAPPED *overlapped) override
    {
        if (keepReads)
            return keep(overlapped);
        return Win32CommCalls::readFile(handle, data, size, got, overlapped);
    }
    BOOL cancelIoEx(HANDLE handle, OVERLAPPED *overlapped) override
    {
        // Taken, and never done.
        if (overlapped && overlapped == kept)
            return TRUE;
        return Win32CommCalls::cancelIoEx(handle, overlapped);
    }
    DWORD waitForSingleObject(HANDLE event, DWORD milliseconds) override
    {
        if (kept && event == kept->hEvent) {
            keptWaits << milliseconds;
            return WAIT_TIMEOUT;
        }
        return Win32CommCalls::waitForSingleObject(event, milliseconds);
    }
    BOOL clearCommError(HANDLE handle, DWORD *errors, COMSTAT *status) override
    {
        if (statusError != 0) {
            SetLastError(statusError);
            return FALSE;
        }
        return Win32CommCalls::clearCommError(handle, errors, status);
    }

    // The driver lets go of the operation at last, into memory the device handed it.
    void completeLate()
    {
        kept->Internal = 0xC0000120; // STATUS_CANCELLED
        kept->InternalHigh = 0;
        SetEvent(kept->hEvent);
        kept = nullptr;
    }

private:
    BOOL keep(OVERLAPPED *overlapped)
    {
        kept = overlapped;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
};

// The serial component on a Win32 port whose driver a test scripts.
struct ScriptedLine {
    ScriptedLine()
        : ScriptedLine(std::make_unique<ScriptedDriver>())
    {
    }
    explicit ScriptedLine(std::unique_ptr<ScriptedDriver> owned)
        : driver(*owned)
        , device(new Win32SerialDevice(std::move(owned)))
        , comm(std::unique_ptr<SerialDevice>(device))
    {
    }

    ScriptedDriver &driver;
    Win32SerialDevice *device;
    unitlink::TComm comm;
};

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

} // namespace

// The Win32 serial device through Wine's own serial API, on a pseudo-terminal that
// with-ptybridge.sh puts behind a COM name above COM9.
class tst_Win32Serial : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void systemLocation_data();
    void systemLocation();
    void openingSettings();
    void rtsBothWays();
    void ctsSeen();
    void allByteValuesToTheUnit();
    void allByteValuesFromTheUnit();
    void openFailures_data();
    void openFailures();
    void readThenProgram();
    void otherEndVanishing();
    void adapterPulled_data();
    void adapterPulled();
    void driverKeepsCancelled_data();
    void driverKeepsCancelled();
    void writeFailures_data();
    void writeFailures();
    void lineStatusRefused_data();
    void lineStatusRefused();
    void portsSaysWhatIsThere();

private:
    Bridge m_bridge;
    QString m_com;
    std::unique_ptr<Win32SerialDevice> m_device;
};

void tst_Win32Serial::initTestCase()
{
    // The program loads Qt's image plugins when it makes its window, before any port is
    // opened, and the SQLite driver when an exchange ends and its register entry is
    // written; this test opens ports first, so it loads them first. Wine 8's loader
    // keeps a list of threads for the thread-local storage of each new DLL, as these
    // have, and once its serial code has waited for events that list can run in a
    // circle: the load then never ends, or crashes. A program on a PC loads the driver
    // when it needs it.
    QVERIFY(!QImageReader::supportedImageFormats().isEmpty());
    {
        const QSqlDatabase sqlite
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("preload"));
        QVERIFY2(sqlite.driver() && sqlite.isValid(), "Qt's SQLite driver did not load");
    }
    // The driver's DLL stays loaded: Qt's plugin loader keeps it for the program's life.
    QSqlDatabase::removeDatabase(QStringLiteral("preload"));
    m_com = qEnvironmentVariable("KESTROVA_PTY_COM");
    if (m_com.isEmpty() || !m_bridge.connect())
        QFAIL("run this test through tests/wine/with-ptybridge.sh");
}

void tst_Win32Serial::init()
{
    devices::clearTermination();
    QCOMPARE(m_bridge.order("open").left(9), QByteArray("/dev/pts/"));
    m_device = std::make_unique<Win32SerialDevice>();
}

void tst_Win32Serial::cleanup()
{
    m_device.reset();
    devices::clearTermination();
}

void tst_Win32Serial::systemLocation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::newRow("COM1") << "COM1"
                          << R"(\\.\COM1)";
    QTest::newRow("two digits, which only the device path reaches") << "COM12"
                                                                    << R"(\\.\COM12)";
    QTest::newRow("device path as it stands") << R"(\\.\COM3)"
                                              << R"(\\.\COM3)";
}

void tst_Win32Serial::systemLocation()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QCOMPARE(Win32SerialDevice::systemLocation(name), location);
}

void tst_Win32Serial::openingSettings()
{
    const SerialDevice::OpenResult result = m_device->open(m_com);
    QCOMPARE(result.failure, OpenFailure::None);
    QVERIFY(m_device->isOpen());
    QCOMPARE(m_bridge.order("termios"), QByteArray("9600 8 N 1 rtscts=0 ixon=0 ixoff=0"));
    // The pty started as a UART does, DTR and RTS on: the opening turned both off.
    QCOMPARE(m_bridge.order("lines"), QByteArray("CTS"));

    // Opening an open device changes nothing.
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    m_device->close();
    QVERIFY(!m_device->isOpen());
    QVERIFY(!m_device->cts().has_value());
}

void tst_Win32Serial::rtsBothWays()
{
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    QCOMPARE(m_device->setRts(true), 0);
    QCOMPARE(m_bridge.order("lines"), QByteArray("RTS CTS"));
    QCOMPARE(m_device->setRts(false), 0);
    QCOMPARE(m_bridge.order("lines"), QByteArray("CTS"));
    m_device->close();
    QCOMPARE(m_device->setRts(true), -1);
}

void tst_Win32Serial::ctsSeen()
{
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    QCOMPARE(m_device->cts(), std::optional<bool>(true));
    QCOMPARE(m_bridge.order("cts 0"), QByteArray());
    QCOMPARE(m_device->cts(), std::optional<bool>(false));
    QCOMPARE(m_bridge.order("cts 1"), QByteArray());
    QCOMPARE(m_device->cts(), std::optional<bool>(true));
}

void tst_Win32Serial::allByteValuesToTheUnit()
{
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    for (const char byte : allByteValues())
        QCOMPARE(m_device->writeByte(byte, 1000ms).outcome, SerialDevice::WriteOutcome::Written);
    QCOMPARE(m_bridge.received(256, 5000), allByteValues());
}

void tst_Win32Serial::allByteValuesFromTheUnit()
{
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    QSignalSpy readyRead(m_device.get(), &SerialDevice::readyRead);
    QCOMPARE(m_bridge.order("send " + allByteValues().toHex()), QByteArray());
    QTRY_COMPARE(m_device->bytesAvailable(), 256);
    QVERIFY(readyRead.count() >= 1);
    QByteArray got(300, '\0');
    QCOMPARE(m_device->read(got.data(), got.size()), 256);
    got.truncate(256);
    QCOMPARE(got, allByteValues());
    QCOMPARE(m_device->bytesAvailable(), 0);

    // Single bytes too, each as its own event.
    QCOMPARE(m_bridge.order("send 0a"), QByteArray());
    QTRY_COMPARE(m_device->bytesAvailable(), 1);
    QCOMPARE(m_bridge.order("send ff"), QByteArray());
    QTRY_COMPARE(m_device->bytesAvailable(), 2);
    char two[2] = {};
    QCOMPARE(m_device->read(two, 2), 2);
    QCOMPARE(QByteArray(two, 2), QByteArray::fromHex("0aff"));
}

void tst_Win32Serial::otherEndVanishing()
{
    QCOMPARE(m_device->open(m_com).failure, OpenFailure::None);
    QSignalSpy vanished(m_device.get(), &SerialDevice::vanished);
    QCOMPARE(m_bridge.order("hangup"), QByteArray());
    // The exchanges ask for CTS on every turn of their waits; that is where it shows.
    QTRY_VERIFY_WITH_TIMEOUT((void(m_device->cts()), vanished.count() == 1), 5000);
    QVERIFY(!m_device->isOpen());
    QVERIFY(!m_device->cts().has_value());
    // Gone for good until a unit is there again: a new opening fails and says why.
    const SerialDevice::OpenResult again = m_device->open(m_com);
    QCOMPARE(again.failure, OpenFailure::Access);
    QVERIFY2(again.code > 0, qPrintable(QString::number(again.code)));
    QCOMPARE(vanished.count(), 1);
}

void tst_Win32Serial::openFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenFailure>("failure");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no such port")
        << "missing" << OpenFailure::Access << 2 // ERROR_FILE_NOT_FOUND
        << R"(\\.\KestrovaNoSuchPort is not there. Is the adapter plugged in? )"
           R"("kestrova-setup-cli ports" lists the ports there are.)";
    QTest::newRow("a file, not a port") << "file" << OpenFailure::NotATerminal << -1 << QString();
    // A character device, as some adapters' drivers are, but with no line state.
    QTest::newRow("a character device, not a port")
        << "nul" << OpenFailure::NotATerminal << -1 << QString();
}

void tst_Win32Serial::openFailures()
{
    QFETCH(QString, kind);
    QFETCH(OpenFailure, failure);
    QFETCH(int, code);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("setup.eep"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString name = QStringLiteral(R"(\\.\KestrovaNoSuchPort)");
    if (kind == QLatin1String("file"))
        name = QStringLiteral(R"(\\?\)") + QDir::toNativeSeparators(path);
    else if (kind == QLatin1String("nul"))
        name = QStringLiteral(R"(\\.\NUL)");
    const SerialDevice::OpenResult result = m_device->open(name);
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.code, code);
    QCOMPARE(result.detail, detail);
    QVERIFY(!m_device->isOpen());
}

void tst_Win32Serial::readThenProgram()
{
    const QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    const QByteArray setup = QByteArray::fromHex("10414243f0022e402a");
    QCOMPARE(m_bridge.order("unit " + banner.toHex() + ' ' + setup.toHex() + ' '
                 + QByteArray("\r\nSetup>").toHex()),
        QByteArray());

    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs &boxes = *dialogs;
    app::TRS232Pr w(std::move(dialogs), std::move(m_device));
    w.RS232COM->setDeviceName(m_com);

    QVERIFY(clickWithin(w.ReadUnit, Patience));
    QCOMPARE(m_bridge.order("received"), QByteArray("31"));
    QCOMPARE(w.BannerLine, banner);
    QCOMPARE(w.FirmwareVersion, QByteArray("2.1"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.SetupBlock.data()), 9), setup);
    QCOMPARE(w.IDnavn->text(), QStringLiteral("ABC"));
    QCOMPARE(w.Baudrate->currentIndex(), 2);
    QCOMPARE(w.KarDelay->text(), QStringLiteral("42"));
    QVERIFY(w.RS232COM->isOpen());
    QCOMPARE(m_bridge.order("lines"), QByteArray("RTS CTS"));
    QVERIFY(boxes.boxes.isEmpty());

    // What was read goes back, with the operator's change of the baud rate.
    w.Baudrate->setCurrentIndex(6);
    QVERIFY(clickWithin(w.WriteUnit, Patience));
    QTRY_COMPARE(m_bridge.order("received"), QByteArray("3132414243ff022e402a"));
    QVERIFY(w.RS232COM->isOpen());
    QVERIFY(boxes.boxes.isEmpty());
}

void tst_Win32Serial::adapterPulled_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("RTS") << "rts";
    QTest::newRow("CTS, in a wait") << "cts";
}

// A pulled adapter fails the next call on it, whichever that is; the link then speaks of
// the lost port, not of the call. Wine answers a modem-line request that the driver
// refuses with EACCES as ERROR_ACCESS_DENIED, one of the removal's errors.
void tst_Win32Serial::adapterPulled()
{
    QFETCH(QString, call);
    auto owned = std::move(m_device);
    Win32SerialDevice *device = owned.get();
    unitlink::TComm comm(std::move(owned));
    comm.setDeviceName(m_com);
    comm.open();
    QSignalSpy vanished(device, &SerialDevice::vanished);
    QCOMPARE(m_bridge.order("pull 13"), QByteArray());

    if (call == QLatin1String("rts")) {
        QString message;
        try {
            comm.setRts(true);
        } catch (const unitlink::ECommError &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("Connection to the port lost (Error: -1) "));
    } else {
        QVERIFY(!comm.cts());
        // A wait turns the event loop between its looks at the line.
        QTRY_VERIFY_WITH_TIMEOUT(comm.lost(), 2000);
    }
    QCOMPARE(vanished.count(), 1);
    QVERIFY(!device->isOpen());
}

void tst_Win32Serial::driverKeepsCancelled_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QList<DWORD>>("waits");
    // The write's own time-out, then the bound on the cancel.
    QTest::newRow("a write") << "write" << QList<DWORD> { 1000, 1000 };
    // The bound on a read of what the driver holds, then the bound on the cancel.
    QTest::newRow("a read") << "read" << QList<DWORD> { 1000, 1000 };
}

// A driver that never gives back a cancelled request holds the window no longer than the
// bounds: the port is reported lost, and the memory that the driver may still write into
// is left to it, so the next opening goes on with memory and events of its own.
void tst_Win32Serial::driverKeepsCancelled()
{
    QFETCH(QString, call);
    QFETCH(QList<DWORD>, waits);
    ScriptedLine scripted;
    ScriptedDriver &driver = scripted.driver;
    Win32SerialDevice *line = scripted.device;
    unitlink::TComm &comm = scripted.comm;
    comm.setDeviceName(m_com);
    comm.open();
    QSignalSpy vanished(line, &SerialDevice::vanished);

    if (call == QLatin1String("write")) {
        driver.keepWrites = true;
        QString message;
        try {
            comm.write(0x31);
        } catch (const unitlink::ECommError &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("Connection to the port lost (Error: -1) "));
    } else {
        driver.keepReads = true;
        QCOMPARE(m_bridge.order("send 41"), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(vanished.count(), 1, 5000);
        QVERIFY(comm.lost());
    }
    QCOMPARE(vanished.count(), 1);
    QVERIFY(!line->isOpen());
    QCOMPARE(driver.keptWaits, waits);

    const HANDLE keptEvent = driver.kept->hEvent;
    driver.completeLate();
    driver.keepWrites = false;
    driver.keepReads = false;
    QCOMPARE(m_bridge.order("open").left(9), QByteArray("/dev/pts/"));
    comm.open();
    QCOMPARE(comm.write(0x32), 1);
    QVERIFY(driver.lastWriteEvent != keptEvent);
    QCOMPARE(m_bridge.received(1, 5000), QByteArray("2"));
    QCOMPARE(m_bridge.order("send 0a"), QByteArray());
    QTRY_COMPARE(line->bytesAvailable(), 1);
    QCOMPARE(vanished.count(), 1);
}

void tst_Win32Serial::writeFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    const QString lost = QStringLiteral("Connection to the port lost (Error: -1) ");
    // A USB driver's answer for a handle whose device object has gone.
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2 << lost;
    QTest::newRow("ERROR_DEVICE_REMOVED") << 1617 << lost;
    QTest::newRow("ERROR_INVALID_PARAMETER, the port stays")
        << 87 << QStringLiteral("Write error (Error: 87) ");
}

void tst_Win32Serial::writeFailures()
{
    QFETCH(int, error);
    QFETCH(QString, message);
    ScriptedLine scripted;
    scripted.driver.writeError = DWORD(error);
    Win32SerialDevice *line = scripted.device;
    unitlink::TComm &comm = scripted.comm;
    comm.setDeviceName(m_com);
    comm.open();
    QSignalSpy vanished(line, &SerialDevice::vanished);
    QString got;
    try {
        comm.write(0x31);
    } catch (const unitlink::ECommError &e) {
        got = e.message();
    }
    QCOMPARE(got, message);
    const bool lost = message.startsWith(QLatin1String("Connection"));
    QCOMPARE(vanished.count(), lost ? 1 : 0);
    QCOMPARE(line->isOpen(), !lost);
}

void tst_Win32Serial::lineStatusRefused_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("lost");
    // Virtual ports whose driver keeps no line status: the line itself is fine.
    QTest::newRow("ERROR_INVALID_PARAMETER") << 87 << false;
    QTest::newRow("ERROR_NOT_SUPPORTED") << 50 << false;
    QTest::newRow("ERROR_GEN_FAILURE, a removal") << 31 << true;
}

// The exchanges' looks at CTS are where a gone adapter shows; a driver that merely does
// not know the status request must not make a port lost that works.
void tst_Win32Serial::lineStatusRefused()
{
    QFETCH(int, error);
    QFETCH(bool, lost);
    auto owned = std::make_unique<ScriptedDriver>();
    owned->statusError = DWORD(error);
    Win32SerialDevice device(std::move(owned));
    QCOMPARE(device.open(m_com).failure, OpenFailure::None);
    QSignalSpy vanished(&device, &SerialDevice::vanished);

    const std::optional<bool> first = device.cts();
    // The second look, which decides, waits for the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(vanished.count(), lost ? 1 : 0);
    QCOMPARE(device.isOpen(), !lost);
    if (lost)
        return;
    QCOMPARE(first, std::optional<bool>(true));
    QCOMPARE(m_bridge.order("cts 0"), QByteArray());
    QCOMPARE(device.cts(), std::optional<bool>(false));
    // Received bytes are read without the status that would say how many wait.
    QCOMPARE(m_bridge.order("send " + allByteValues().toHex()), QByteArray());
    QTRY_COMPARE(device.bytesAvailable(), 256);
    QByteArray got(256, '\0');
    QCOMPARE(device.read(got.data(), got.size()), 256);
    QCOMPARE(got, allByteValues());
    QVERIFY(device.isOpen());
    QCOMPARE(vanished.count(), 0);
}

// `ports` says of each port what Windows can tell: what opens, what the system lists,
// what is not there at all; an adapter numbered among COM1 to COM4 by its driver's name.
void tst_Win32Serial::portsSaysWhatIsThere()
{
    // Listed by its driver, which is not ready: its device leads nowhere yet.
    AnnouncedPort listed(L"\\Device\\KestrovaNotReady", L"COM28", L"\\Device\\KestrovaNothing");
    if (!listed.keyWritable())
        QSKIP("SERIALCOMM cannot be written here (no administrator rights)");
    QVERIFY(listed.named());
    cli::Environment env;
    env.otherPorts = [this] {
        return QList<devices::PortEntry> {
            { QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340 (COM3)"),
                QStringLiteral("wch.cn") },
            { m_com, QStringLiteral("Bridge (%1)").arg(m_com), QStringLiteral("a pty") },
            { QStringLiteral("COM28"), QStringLiteral("COM28"), QString() },
        };
    };
    const CliRun run = runCli({ QStringLiteral("ports") }, env);
    QCOMPARE(run.code, 0);
    QStringList blocks = QString::fromUtf8(run.out).split(QStringLiteral("\n\n"));
    QCOMPARE(blocks.size(), 7);
    // No COM1 to COM4 here: Wine's serial ports are kept from this machine's.
    QCOMPARE(blocks[0], QStringLiteral("port: COM1\ndescription: \\\\.\\COM1\naccess: not found"));
    QCOMPARE(blocks[2],
        QStringLiteral("port: COM3\ndescription: USB-SERIAL CH340 (COM3) \u2014 wch.cn\naccess: "
                       "not found"));
    QCOMPARE(blocks[4],
        QStringLiteral("port: %1\ndescription: a pty\naccess: you may open it").arg(m_com));
    QCOMPARE(blocks[5], QStringLiteral("port: COM28\ndescription: \naccess: present"));
}

QTEST_MAIN(tst_Win32Serial)
#include "tst_win32serial.moc"
