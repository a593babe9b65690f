#include "devices/rfc2217device.h"
#include "remoteservers.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/ioctl.h>

using namespace std::chrono_literals;
using devices::Rfc2217Device;
using devices::SerialDevice;
using remote::Server;

Q_DECLARE_METATYPE(remote::Server)

namespace {

// ser2net reads the modem lines about once a second.
constexpr int CtsPatience = 3000; // ms

// The servers open their device at 1200 baud with two stop bits (RemoteServer::Options).

void addServerRows()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("ser2net") << Server::Ser2net;
    QTest::newRow("pyserial") << Server::PortManager;
}

QByteArray payload()
{
    // Every byte value, then what a telnet end must never take for itself: runs of
    // 0xFF, whole telnet commands, CR, LF and NUL.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    bytes += QByteArray(16, char(0xff));
    bytes += QByteArray::fromHex("fffa2c6b10fff0fffb01fffd2cfff1");
    bytes += QByteArray("\r\n\0\r\0\n", 6);
    return bytes;
}

QString commMessage(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const unitlink::ECommError &e) {
        return e.message();
    }
    return {};
}

} // namespace

class tst_Rfc2217Servers : public QObject {
    Q_OBJECT
private slots:
    void opening_data() { addServerRows(); }
    void opening();
    void rtsBothWays_data() { addServerRows(); }
    void rtsBothWays();
    void ctsChangesSeen_data() { addServerRows(); }
    void ctsChangesSeen();
    void bytesToTheUnit_data() { addServerRows(); }
    void bytesToTheUnit();
    void bytesFromTheUnit_data() { addServerRows(); }
    void bytesFromTheUnit();
    void serverGoingAway_data() { addServerRows(); }
    void serverGoingAway();
    void serverWithoutModemLines_data();
    void serverWithoutModemLines();
};

void tst_Rfc2217Servers::opening()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    const SerialDevice::OpenResult result = device.open(served.server->url());
    QCOMPARE(result.failure, SerialDevice::OpenFailure::None);
    QVERIFY(device.isOpen());

    // The server opened its device at 1200 baud with two stop bits; the line is now
    // 9600 8N1 (a pty keeps no data size or parity, but the server agreed to both).
    const std::optional<termios> line = served.pty.settings();
    QVERIFY(line);
    QCOMPARE(cfgetospeed(&*line), speed_t(B9600));
    QCOMPARE(line->c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(line->c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line->c_cflag & PARENB, tcflag_t(0));
    // The server's device raised DTR and RTS when it opened; both are off now.
    QCOMPARE(served.server->lines().lines() & (TIOCM_DTR | TIOCM_RTS), 0);
    // And the server reports CTS.
    QTRY_COMPARE_WITH_TIMEOUT(device.cts(), std::optional<bool>(true), CtsPatience);
}

void tst_Rfc2217Servers::rtsBothWays()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    QCOMPARE(device.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    const ModemShimFile &lines = served.server->lines();
    for (const bool on : { true, false, true, true, false }) {
        // Answered only once the server has set the line.
        QCOMPARE(device.setRts(on), 0);
        QCOMPARE(lines.rts(), on);
        QVERIFY(!lines.dtr());
    }
}

void tst_Rfc2217Servers::ctsChangesSeen()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    QCOMPARE(device.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    QTRY_COMPARE_WITH_TIMEOUT(device.cts(), std::optional<bool>(true), CtsPatience);
    QSignalSpy changes(&device, &Rfc2217Device::ctsChanged);
    for (const bool on : { false, true, false }) {
        served.server->lines().setCts(on);
        QTRY_COMPARE_WITH_TIMEOUT(device.cts(), std::optional<bool>(on), CtsPatience);
    }
    QCOMPARE(changes.size(), 3);
}

void tst_Rfc2217Servers::bytesToTheUnit()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    QCOMPARE(device.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    const QByteArray bytes = payload();
    QByteArray arrived;
    for (const char c : bytes) {
        QCOMPARE(device.writeByte(c, 1000ms).outcome, SerialDevice::WriteOutcome::Written);
        arrived += served.pty.readAvailable();
    }
    QTRY_COMPARE((arrived += served.pty.readAvailable()), bytes);
}

void tst_Rfc2217Servers::bytesFromTheUnit()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    QCOMPARE(device.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    QByteArray arrived;
    QObject::connect(&device, &SerialDevice::readyRead, &device, [&device, &arrived] {
        char chunk[64];
        for (qint64 n; (n = device.read(chunk, sizeof chunk)) > 0;)
            arrived.append(chunk, n);
    });
    const QByteArray bytes = payload();
    QVERIFY(served.pty.write(bytes));
    QTRY_COMPARE(arrived, bytes);
}

void tst_Rfc2217Servers::serverGoingAway()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    unitlink::TComm comm(std::make_unique<Rfc2217Device>());
    comm.setDeviceName(served.server->url());
    comm.open();
    QVERIFY(comm.isOpen());
    served.server->stop();
    // As a pulled-out adapter: the port closes itself, and the next opening fails.
    QTRY_VERIFY(!comm.isOpen());
    QVERIFY(!comm.cts());
    QCOMPARE(commMessage([&comm] { comm.open(); }),
        QStringLiteral("Error accessing specified device (Error: %1) ").arg(ECONNREFUSED));
}

void tst_Rfc2217Servers::serverWithoutModemLines_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("open");
    // ser2net never answers the change of DTR and RTS; the connection stands, as a local
    // port that refused its settings stays open.
    QTest::newRow("ser2net")
        << Server::Ser2net
        << QStringLiteral("Error updating DataControlBlock (Error: %1) ").arg(ETIMEDOUT) << true;
    // pyserial's server fails on the change and drops the connection.
    QTest::newRow("pyserial")
        << Server::PortManager
        << QStringLiteral("Error accessing specified device (Error: %1) ").arg(ECONNRESET) << false;
}

void tst_Rfc2217Servers::serverWithoutModemLines()
{
    QFETCH(Server, server);
    QFETCH(QString, message);
    QFETCH(bool, open);
    remote::RemoteServer::Options bare;
    bare.modemLines = false;
    remote::ServedPty served(server, bare);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    unitlink::TComm comm(std::make_unique<Rfc2217Device>());
    comm.setDeviceName(served.server->url());
    QCOMPARE(commMessage([&comm] { comm.open(); }), message);
    QCOMPARE(comm.isOpen(), open);
}

QTEST_GUILESS_MAIN(tst_Rfc2217Servers)
#include "tst_rfc2217servers.moc"
