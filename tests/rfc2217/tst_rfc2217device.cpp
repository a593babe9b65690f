/*
 * Drives Rfc2217Device against a FakeServer that keeps what it receives, both as raw bytes and
 * split into requests and data, and that answers as each test scripts it through `greeting` and
 * `answer`. The tests follow a connection's life: parsing the URL, routing by name, telnet
 * negotiation, the serial settings, RTS, data both ways, CTS reports and the loss of the
 * connection. The default server agrees to everything, so a test opens the port first and changes
 * `answer` afterwards when it wants only a later request to fail. Error texts are checked through
 * TComm, which turns the device's results into ECommError. Client and server share one event loop
 * except in the drain test, so results that arrive later are polled with the QTRY macros.
 */
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "fakedevice.h"
#include "fakeserver.h"
#include "manualclock.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace std::chrono_literals;
using devices::Rfc2217Device;
using devices::SerialDevice;
using Request = FakeServer::Request;

namespace {

// What the device asks of a server at every opening, in order: CTS changes reported;
// 9600 baud, 8 data bits, no parity, 1 stop bit; no flow control, DTR off, RTS off.
const QList<QByteArray> OpeningRequests = {
    QByteArray::fromHex("0b11"),
    QByteArray::fromHex("0100002580"),
    QByteArray::fromHex("0208"),
    QByteArray::fromHex("0301"),
    QByteArray::fromHex("0401"),
    QByteArray::fromHex("0501"),
    QByteArray::fromHex("0509"),
    QByteArray::fromHex("050c"),
};

// Puts each request back into one byte string, command first, so that it can be compared with
// hexadecimal text: command 1 with value 00002580 becomes 0100002580, which is 9600 baud.
QList<QByteArray> requestBytes(const QList<Request> &requests)
{
    QList<QByteArray> list;
    for (const Request &r : requests)
        list << char(r.command) + r.value;
    return list;
}

// Runs the operation and returns the message of the ECommError it throws. An empty text means that
// nothing was thrown, and `detail` then keeps its old value; exceptions of other types pass
// through.
QString commMessage(const std::function<void()> &operation, QString *detail = nullptr)
{
    try {
        operation();
    } catch (const unitlink::ECommError &e) {
        if (detail)
            *detail = e.detail();
        return e.message();
    }
    return {};
}

// The 256 values in order, which include NUL, the control characters and 0xFF, telnet's escape
// byte.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

// Escapes data as telnet carries it: each 0xFF, the IAC byte, is sent twice. The 256 values thus
// become 257 bytes. The cast matters where char is signed, since 0xFF would then be -1 and never
// equal 0xff.
QByteArray doubled(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += quint8(c) == 0xff ? QByteArray(2, c) : QByteArray(1, c);
    return out;
}

} // namespace

class tst_Rfc2217Device : public QObject {
    Q_OBJECT
private slots:
    void urls_data();
    void urls();
    void remoteNamesAreRouted();
    void negotiation_data();
    void negotiation();
    void openFailures_data();
    void openFailures();
    void rts_data();
    void rts();
    void lateAnswerIsNotTakenForTheNext();
    void received_data();
    void received();
    void sentBytesDoubleIac();
    void modemState_data();
    void modemState();
    void droppedConnectionIsAVanishedDevice();
    void waitsRunOnTheLinkClock_data();
    void waitsRunOnTheLinkClock();
    void drainOnAThreadWithNothingElseToWakeIt();
};

void tst_Rfc2217Device::urls_data()
{
    // `remote` and `url` are separate questions. A text such as "rfc2217:host:23" is refused as a
    // URL yet still counts as remote, so that its error comes from the remote port's parser and it
    // is not tried as a local device name.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remote"); // routed to the remote device, well formed or not
    QTest::addColumn<QString>("url"); // as kept and shown; empty when refused
    QTest::addColumn<QString>("error"); // a part of the message

    QTest::newRow("IPv4") << "rfc2217://127.0.0.1:4001" << true << "rfc2217://127.0.0.1:4001"
                          << "";
    QTest::newRow("name, blanks, capitals, final slash")
        << "  RFC2217://Serial-Server.local:3001/ " << true << "rfc2217://serial-server.local:3001"
        << "";
    // The address is kept in its shortest form, so two spellings of one IPv6 address give the same
    // URL.
    QTest::newRow("IPv6 in brackets")
        << "rfc2217://[0:0:0:0:0:0:0:1]:2217" << true << "rfc2217://[::1]:2217"
        << "";
    QTest::newRow("underscore, highest port")
        << "rfc2217://cabinet_7:65535" << true << "rfc2217://cabinet_7:65535"
        << "";
    // A leading zero does not make a part octal here: 010 stays 10, where an octal reading would
    // give 8, and 099 would not be an octal number at all.
    QTest::newRow("zero-padded IPv4 is decimal")
        << "rfc2217://010.001.000.099:4001" << true << "rfc2217://10.1.0.99:4001"
        << "";
    QTest::newRow("port with leading zero")
        << "rfc2217://10.0.0.5:04001" << true << "rfc2217://10.0.0.5:4001"
        << "";

    // The scheme keeps its "s" in the stored URL, as it alone says that the connection uses TLS.
    QTest::newRow("TLS") << "rfc2217s://Cabinet.Example:3001" << true
                         << "rfc2217s://cabinet.example:3001"
                         << "";
    QTest::newRow("TLS, IPv6") << "RFC2217S://[::1]:2217/" << true << "rfc2217s://[::1]:2217"
                               << "";

    // Texts without the rfc2217 or rfc2217s scheme have `remote` false; parsed directly, they
    // still get a message that shows the right form.
    const QString howTo = "Type a remote port as rfc2217://host:port";
    QTest::newRow("empty") << "" << false << "" << howTo;
    QTest::newRow("device path") << "/dev/ttyUSB0" << false << ""
                                 << "\"/dev/ttyUSB0\" is not a remote port";
    QTest::newRow("other scheme") << "telnet://host:23" << false << ""
                                  << "is not a remote port";
    QTest::newRow("no slashes") << "rfc2217:host:23" << true << ""
                                << "is not a remote port";
    QTest::newRow("no host") << "rfc2217://:4001" << true << ""
                             << "names no host";
    QTest::newRow("nothing") << "rfc2217://" << true << ""
                             << "names no host";
    QTest::newRow("no port") << "rfc2217://host" << true << ""
                             << "has no port number";
    QTest::newRow("empty port") << "rfc2217://host:" << true << ""
                                << "has no port number";
    // Zero and 65536 are the values just outside the permitted range; "+80" and the twenty nines
    // check that the text is not simply handed to a lenient number conversion that takes signs or
    // wraps around.
    QTest::newRow("port 0") << "rfc2217://host:0" << true << ""
                            << "1 to 65535, not \"0\"";
    QTest::newRow("port 65536") << "rfc2217://host:65536" << true << ""
                                << "1 to 65535";
    QTest::newRow("port signed") << "rfc2217://host:+80" << true << ""
                                 << "1 to 65535";
    QTest::newRow("port huge") << "rfc2217://host:99999999999999999999" << true << ""
                               << "1 to 65535";
    QTest::newRow("port a name") << "rfc2217://host:telnet" << true << ""
                                 << "1 to 65535";
    // Without brackets this is ambiguous: "::1:2217" is a complete IPv6 address by itself, so the
    // part after the last colon cannot be taken for a port.
    QTest::newRow("IPv6 bare") << "rfc2217://::1:2217" << true << ""
                               << "An IPv6 address goes in brackets";
    QTest::newRow("IPv6 without port") << "rfc2217://[::1]" << true << ""
                                       << "has no port number";
    QTest::newRow("brackets around nonsense") << "rfc2217://[nonsense]:1" << true << ""
                                              << "is not an IPv6 address";
    QTest::newRow("brackets around IPv4") << "rfc2217://[127.0.0.1]:1" << true << ""
                                          << "is not an IPv6 address";
    QTest::newRow("IPv4 out of range") << "rfc2217://300.1.1.1:1" << true << ""
                                       << "is not an IPv4 address";
    QTest::newRow("IPv4 short") << "rfc2217://1.2.3:1" << true << ""
                                << "is not an IPv4 address";
    // One message covers path, user, query and blank: the URL ends with the port, apart from the
    // single final slash accepted above.
    QTest::newRow("path") << "rfc2217://host:4001/ttyS0" << true << ""
                          << "nothing after them";
    QTest::newRow("user") << "rfc2217://user@host:4001" << true << ""
                          << "nothing after them";
    QTest::newRow("query") << "rfc2217://host:4001?x=1" << true << ""
                           << "nothing after them";
    QTest::newRow("blank inside") << "rfc2217://my host:4001" << true << ""
                                  << "nothing after them";
    // The system's resolver reads each of these as 127.0.0.1.
    const QString notIpv4 = "is not an IPv4 address: write it as four decimal numbers";
    QTest::newRow("two numbers") << "rfc2217://127.1:1" << true << "" << notIpv4;
    // The same address as one number: 127 times 16777216, plus 1.
    QTest::newRow("one number") << "rfc2217://2130706433:1" << true << "" << notIpv4;
    QTest::newRow("hexadecimal") << "rfc2217://0x7f000001:1" << true << "" << notIpv4;
    QTest::newRow("hexadecimal part") << "rfc2217://0x7f.0.0.1:1" << true << "" << notIpv4;
    QTest::newRow("hexadecimal last part") << "rfc2217s://127.0.0.0x1:1" << true << "" << notIpv4;
    QTest::newRow("TLS scheme without slashes") << "rfc2217s:host:1" << true << ""
                                                << "is not a remote port";
    // Far longer than a host name may be. Together with the limit of 400 characters in urls(), it
    // checks that the message does not quote the whole text.
    QTest::newRow("huge") << "rfc2217://" + QString(100000, 'a') + ".example" << true << ""
                          << "is not a host name or address";
    QTest::newRow("huge, bare IPv6") << "rfc2217://" + QString(100000, ':') + "1:1" << true << ""
                                     << "An IPv6 address goes in brackets";
    QTest::newRow("hyphen first") << "rfc2217://-bad:1" << true << ""
                                  << "\"-bad\" is not a host name or address";
    QTest::newRow("shell characters") << "rfc2217://h$(x):1" << true << ""
                                      << "is not a host name or address";
}

void tst_Rfc2217Device::urls()
{
    QFETCH(QString, text);
    QFETCH(bool, remote);
    QFETCH(QString, url);
    QFETCH(QString, error);
    // Checked for refused texts too, because the name's form decides the route before anything is
    // parsed.
    QCOMPARE(devices::isRemotePortName(text), remote);
    const devices::RemotePortParse parsed = devices::parseRemotePortUrl(text);
    // An empty `url` column marks a row that must be refused; `error` is compared only then.
    if (url.isEmpty()) {
        QVERIFY(!parsed.address);
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        // The typed text is quoted shortened: the message stays readable.
        QVERIFY2(parsed.error.size() < 400, qPrintable(parsed.error.left(500)));
    } else {
        QVERIFY2(parsed.address, qPrintable(parsed.error));
        QCOMPARE(parsed.address->url(), url);
        // What is kept reads back as itself.
        QCOMPARE(devices::parseRemotePortUrl(url).address->url(), url);
    }
}

void tst_Rfc2217Device::remoteNamesAreRouted()
{
    FakeServer server;
    auto ports = std::make_unique<FakeDevice>();
    // The router takes ownership of the fake local ports, but the object stays where it is, so
    // this reference is valid for as long as the router lives.
    FakeDevice &local = *ports;
    devices::RoutingDevice router(std::move(ports));

    QCOMPARE(router.open(server.url()).failure, SerialDevice::OpenFailure::None);
    QCOMPARE(server.connections, 1);
    QCOMPARE(local.opens, 0);
    QVERIFY(router.isOpen());
    router.close();
    // Closing the router has to close the remote port behind it, not just the local one.
    QVERIFY(!router.remotePort().isOpen());

    // A malformed remote name reaches neither a server nor the local ports.
    const SerialDevice::OpenResult malformed = router.open(QStringLiteral("rfc2217://127.0.0.1"));
    QCOMPARE(malformed.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(malformed.code, EINVAL);
    QCOMPARE(local.opens, 0);
    QCOMPARE(server.connections, 1);

    // Any name without the remote scheme goes to the local ports, and here only after a remote
    // port was opened and closed: the earlier choice does not stick.
    QCOMPARE(router.open(QStringLiteral("COM3")).failure, SerialDevice::OpenFailure::None);
    QCOMPARE(local.opens, 1);
}

void tst_Rfc2217Device::negotiation_data()
{
    QTest::addColumn<QByteArray>("greeting");
    // Each must be in what the device sent exactly once, however often it was asked.
    QTest::addColumn<QList<QByteArray>>("once");

    // The device asks for BINARY and SGA both ways and offers the COM-PORT-OPTION.
    const QList<QByteArray> requests { QByteArray::fromHex("fffb00"), QByteArray::fromHex("fffd00"),
        QByteArray::fromHex("fffb03"), QByteArray::fromHex("fffd03"),
        QByteArray::fromHex("fffb2c") };
    // In these bytes ff is IAC, fb WILL, fc WONT, fd DO and fe DONT, followed by the option: 00
    // BINARY, 03 SUPPRESS-GO-AHEAD, 2c COM-PORT-OPTION. The device offered the option with WILL,
    // so the server's DO completes it and needs no reply.
    QTest::newRow("agreed with DO, as ser2net does") << QByteArray::fromHex("fffd2c") << requests;
    // Here the server offers the option itself, which is a new request in the other direction, so
    // the device has to send DO 44 as a sixth command.
    QTest::newRow("agreed with WILL, as pyserial's server does") << QByteArray::fromHex(
        "fffb2c") << requests + QList<QByteArray> { QByteArray::fromHex("fffd2c") };
    // The first four commands accept what the device asked for. Replying to an acceptance could
    // set off an endless exchange of confirmations, so nothing may be added to the device's five
    // commands.
    QTest::newRow("its own requests answered without echo")
        << QByteArray::fromHex("fffd00fffb00fffd03fffb03fffd2c") << requests;
    // WILL 01 and DO 18 each arrive three times, partly after the COM-PORT-OPTION was agreed. An
    // offer is refused with DONT and a request with WONT, and the repeats get no further answer.
    QTest::newRow("other options refused once each")
        << QByteArray::fromHex("fffb01fffb01fffd18fffd18fffb05fffd2cfffb01")
            + QByteArray::fromHex("fffd18")
        << requests
            + QList<QByteArray> { QByteArray::fromHex("fffe01"), QByteArray::fromHex("fffc18"),
                  QByteArray::fromHex("fffe05") };
}

void tst_Rfc2217Device::negotiation()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QList<QByteArray>, once);
    FakeServer server;
    server.greeting = greeting;
    Rfc2217Device device;
    const SerialDevice::OpenResult result = device.open(server.url());
    QCOMPARE(result.failure, SerialDevice::OpenFailure::None);
    QVERIFY(device.isOpen());
    QCOMPARE(requestBytes(server.requests), OpeningRequests);
    // Counted in everything the server received, so a command repeated later in the session would
    // show too.
    for (const QByteArray &command : once)
        QVERIFY2(server.raw.count(command) == 1, command.toHex().constData());
    // Only the telnet commands listed, no more.
    const qsizetype negotiation = server.raw.indexOf(QByteArray::fromHex("fffa"));
    // The index of the first subnegotiation, IAC SB, is the number of bytes sent before it. Telnet
    // commands here take three bytes each: 15 for the five requests, 18 with DO 44, 24 with the
    // three refusals. A larger number means an unlisted command, a smaller one a setting sent
    // before negotiation was over.
    QCOMPARE(negotiation, 3 * once.size());
}

// The ways an opening can go wrong. openFailures() has one case for each, and those that differ
// only in when or how the server refuses are kept apart because the error number or the text may
// depend on it.
enum class Peer {
    NoServer,
    Silent,
    NotTelnet,
    HangsUp,
    RefusesComPort,
    WontComPort,
    IgnoresComPort,
    RefusesBinary,
    RefusesBaud,
    NoBaudAnswer,
    NoDtrAnswer,
    Malformed
};
// Needed for the enum to serve as a test column, since the values travel in a QVariant.
Q_DECLARE_METATYPE(Peer)

void tst_Rfc2217Device::openFailures_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("open"); // the port counts as open afterwards
    // What the device adds for the box's second line; none where the number says it.
    QTest::addColumn<QString>("detail");

    // Messages are compared whole, so the blank at the end belongs to them. The %1 here is filled
    // in with the error number in the rows; the %1 in the detail texts stays until openFailures()
    // knows the server's port.
    const QString access = "Error accessing specified device (Error: %1) ";
    const QString settings = "Error updating DataControlBlock (Error: %1) ";
    const QString withoutRfc2217 = "The server 127.0.0.1:%1 speaks telnet but serves this port "
                                   "without RFC 2217. RFC 2217 carries the RTS and CTS lines "
                                   "that the power cycle needs: in ser2net, write "
                                   "telnet(rfc2217) in the port's accepter.";
    const QString noTelnet = "The server 127.0.0.1:%1 took the connection but gave no telnet "
                             "answer: it serves this port without RFC 2217";
    QTest::newRow("no server") << Peer::NoServer << access.arg(ECONNREFUSED) << false << "";
    // A time-out has two explanations. A server that never sent a telnet command, whether silent
    // or sending plain text, gets this one; IgnoresComPort sends some telnet but nothing about
    // option 44, and gets the text about the missing RFC 2217.
    QTest::newRow("silent server") << Peer::Silent << access.arg(ETIMEDOUT) << false << noTelnet;
    QTest::newRow("data, never telnet")
        << Peer::NotTelnet << access.arg(ETIMEDOUT) << false << noTelnet;
    QTest::newRow("server hangs up") << Peer::HangsUp << access.arg(ECONNRESET) << false << "";
    QTest::newRow("COM-PORT-OPTION refused")
        << Peer::RefusesComPort << access.arg(EPROTONOSUPPORT) << false << withoutRfc2217;
    // Refused at once, as DONT is, rather than when the negotiation's time runs out.
    QTest::newRow("COM-PORT-OPTION refused with WONT")
        << Peer::WontComPort << access.arg(EPROTONOSUPPORT) << false << withoutRfc2217;
    QTest::newRow("COM-PORT-OPTION never taken up")
        << Peer::IgnoresComPort << access.arg(ETIMEDOUT) << false << withoutRfc2217;
    QTest::newRow("malformed URL")
        << Peer::Malformed << access.arg(EINVAL) << false << "has no port number";
    // 8-bit setup bytes would not arrive as sent.
    QTest::newRow("BINARY refused")
        << Peer::RefusesBinary << access.arg(EPROTONOSUPPORT) << false << "refuses telnet BINARY";
    // The connection stands, as a local port that refused its settings stays open.
    QTest::newRow("baud rate refused")
        << Peer::RefusesBaud << settings.arg(-1) << true
        << "The server 127.0.0.1:%1 would not set its line to 9600 baud: it answered with "
           "another setting.";
    QTest::newRow("baud rate never answered")
        << Peer::NoBaudAnswer << settings.arg(ETIMEDOUT) << true
        << "The server 127.0.0.1:%1 did not answer the request to set its line to 9600 baud.";
    QTest::newRow("DTR never answered")
        << Peer::NoDtrAnswer << settings.arg(ETIMEDOUT) << true
        << "The server 127.0.0.1:%1 did not answer the request to set DTR off. Its serial port "
           "may have no modem lines.";
}

void tst_Rfc2217Device::openFailures()
{
    QFETCH(Peer, peer);
    QFETCH(QString, message);
    QFETCH(bool, open);
    QFETCH(QString, detail);

    FakeServer server;
    const ClosedPort closed;
    QString url = peer == Peer::NoServer ? closed.url() : server.url();
    // The part after the last colon, taken before the Malformed case replaces the URL. That row's
    // detail has no %1, so the number is not used there.
    const QString port = url.section(QLatin1Char(':'), -1);
    switch (peer) {
    case Peer::NoServer:
        break;
    case Peer::Silent:
        server.greeting.clear();
        break;
    case Peer::NotTelnet:
        server.greeting = "login: ";
        break;
    case Peer::IgnoresComPort:
        server.greeting = QByteArray::fromHex("fffb03fffd03"); // SUPPRESS-GO-AHEAD only
        break;
    case Peer::HangsUp:
        server.greeting.clear();
        server.hangUpAtOnce = true;
        break;
    case Peer::RefusesComPort:
        server.greeting = QByteArray::fromHex("fffe2c");
        break;
    case Peer::WontComPort:
        server.greeting = QByteArray::fromHex("fffb03fffc2c");
        break;
    // The COM-PORT-OPTION is agreed first, with DO 44, so the failure can only come from the DONT
    // 00 that follows.
    case Peer::RefusesBinary:
        server.greeting = QByteArray::fromHex("fffd2cfffe00");
        break;
    case Peer::RefusesBaud:
        // Answers 1200 baud (0x04b0) to the request for 9600 and repeats the value of any other
        // request, so only the baud rate is refused.
        server.answer = [](const Request &r) -> std::optional<QByteArray> {
            if (r.command == 1)
                return QByteArray::fromHex("000004b0");
            return r.value;
        };
        break;
    case Peer::NoBaudAnswer:
        // The request for CTS reports, command 11, comes before the baud rate and stays unanswered
        // as well. The row still expects the baud rate to be named, so the missing answer to
        // command 11 must not be the failure reported.
        server.answer = [](const Request &r) -> std::optional<QByteArray> {
            if (r.command == 1 || r.command == 11)
                return std::nullopt;
            return r.value;
        };
        break;
    case Peer::NoDtrAnswer:
        // Command 5 carries three of the opening's requests. Flow control (01) is answered, DTR
        // off (09) and RTS off (0c) are not, so the first failure is the one for DTR.
        server.answer = [](const Request &r) -> std::optional<QByteArray> {
            if (r.command == 5 && r.value != QByteArray::fromHex("01"))
                return std::nullopt;
            return r.value;
        };
        break;
    case Peer::Malformed:
        url = QStringLiteral("rfc2217://127.0.0.1");
        break;
    }

    auto device = std::make_unique<Rfc2217Device>();
    // One second each for the connection and for an answer keeps the failing rows short. The
    // limits must be set before the device is moved into TComm, after which the test has no
    // pointer to it.
    device->setTimeLimits(1s, 1s);
    unitlink::TComm comm(std::move(device));
    comm.setDeviceName(url);
    QElapsedTimer clock;
    clock.start();
    QString said;
    // If the opening succeeded, the message would be empty and the comparison would fail, so this
    // also proves that an error was thrown.
    QCOMPARE(commMessage([&comm] { comm.open(); }, &said), message);
    // Uses replace() and not arg(), because some details have no %1 and arg() would warn about
    // that.
    QVERIFY2(said.contains(QString(detail).replace(QLatin1String("%1"), port)), qPrintable(said));
    if (detail.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    // A few seconds at most: the connection's and the answers' time limits.
    QVERIFY(clock.elapsed() < 4000);
    // A failed connection or negotiation leaves the port closed. A refused setting leaves it open,
    // and then the server must still see the connection until close() below.
    QCOMPARE(comm.isOpen(), open);
    // Polled, as the server learns of a disconnection only when its own socket events are handled.
    QTRY_COMPARE(server.connected(), open);
    comm.close();
    QTRY_VERIFY(!server.connected());
}

void tst_Rfc2217Device::rts_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("answer"); // "as asked", "opposite" or "none"
    // setRts() returns 0 on success, -1 when the server answers with another state, and an error
    // number when no answer comes.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("detail"); // for the box's second line

    QTest::newRow("on") << true << "as asked" << 0 << "";
    QTest::newRow("off") << false << "as asked" << 0 << "";
    QTest::newRow("on, refused") << true << "opposite" << -1
                                 << "would not set RTS on: it answered with another setting.";
    QTest::newRow("off, unanswered")
        << false << "none" << ETIMEDOUT
        << "did not answer the request to set RTS off. Its serial port may have no modem lines.";
}

void tst_Rfc2217Device::rts()
{
    QFETCH(bool, on);
    QFETCH(QString, answer);
    QFETCH(int, result);
    QFETCH(QString, detail);
    FakeServer server;
    Rfc2217Device device;
    QCOMPARE(device.open(server.url()).failure, SerialDevice::OpenFailure::None);
    const QByteArray asked = QByteArray::fromHex(on ? "050b" : "050c");
    // Set after the opening, which uses the same command for flow control, DTR and RTS and would
    // otherwise fail first. "opposite" swaps 11, RTS on, and 12, RTS off: the request 050b is
    // answered with 0c.
    server.answer = [answer](const Request &r) -> std::optional<QByteArray> {
        if (answer == "none")
            return std::nullopt;
        if (answer == "opposite")
            return QByteArray(1, char(r.value[0] == 11 ? 12 : 11));
        return r.value;
    };
    // Forgets the opening's eight requests, so that the list below holds what setRts() sent:
    // exactly one request, not repeated when it is refused or unanswered.
    server.requests.clear();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(device.setRts(on), result);
    QCOMPARE(requestBytes(server.requests), QList<QByteArray> { asked });
    QVERIFY2(device.failureDetail().contains(detail), qPrintable(device.failureDetail()));
    if (detail.isEmpty())
        QVERIFY2(device.failureDetail().isEmpty(), qPrintable(device.failureDetail()));
    // No shorter limit was set on this device, so its own applies; the lower bound shows that it
    // really waited before it gave up.
    if (result == ETIMEDOUT) {
        QVERIFY(clock.elapsed() >= 1900);
        // Through the serial component, the error box's text.
        unitlink::TComm comm(std::make_unique<Rfc2217Device>());
        comm.setDeviceName(server.url());
        // The second opening needs a server that agrees again; the answers are stopped only after
        // it, so that setRts() alone runs into the time-out.
        server.answer = [](const Request &r) { return r.value; };
        comm.open();
        server.answer = [](const Request &) { return std::nullopt; };
        QString said;
        QCOMPARE(commMessage([&comm] { comm.setRts(true); }, &said),
            QStringLiteral("EscapeCommFunction failure (Error: %1) ").arg(ETIMEDOUT));
        QVERIFY2(said.contains("did not answer the request to set RTS on."), qPrintable(said));
        // A missing answer is an error of that one request and does not close the port.
        QVERIFY(comm.isOpen());
    }
}

void tst_Rfc2217Device::lateAnswerIsNotTakenForTheNext()
{
    FakeServer server;
    Rfc2217Device device;
    QCOMPARE(device.open(server.url()).failure, SerialDevice::OpenFailure::None);
    // Leaves one RTS off request unanswered, so that its answer is still outstanding when the next
    // request is made.
    server.answer = [](const Request &) { return std::nullopt; };
    QCOMPARE(device.setRts(false), ETIMEDOUT);
    // The server answers "RTS off" late, and then the request that follows.
    server.answer = [&server](const Request &r) -> std::optional<QByteArray> {
        // Answers carry the command number plus 100, so 105 belongs to command 5. For setRts(true)
        // the device therefore receives 0c and then 0b. Taking the first answer as its own would
        // give RTS off where on was asked, and a result of -1 instead of 0.
        server.send(FakeServer::comPort(105, QByteArray::fromHex("0c")));
        return r.value;
    };
    QCOMPARE(device.setRts(true), 0);
}

void tst_Rfc2217Device::received_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks"); // as the server sends them
    QTest::addColumn<QByteArray>("data"); // what the device delivers

    const QByteArray all = allByteValues();
    QTest::newRow("all 256 values, whole") << QList<QByteArray> { doubled(all) } << all;
    // One byte per chunk puts the two halves of the doubled 0xFF into separate chunks, so the
    // decoder must remember an IAC from one read to the next.
    QList<QByteArray> single;
    for (const char c : doubled(all))
        single << QByteArray(1, c);
    QTest::newRow("all 256 values, a byte at a time") << single << all;
    // Doubled, the run is 600 bytes. The cut after 301, an odd number, falls inside the 151st
    // pair.
    const QByteArray run(300, char(0xff));
    QTest::newRow("a run of 0xFF split between its doubles")
        << QList<QByteArray> { doubled(run).left(301), doubled(run).mid(301) } << run;
    // The cuts fall inside commands: DO is split before its option 00, and IAC before f0. The
    // two-byte commands f1 and f9, WILL 01 and a modem state report (2c 6b 10) stand between the
    // letters too, and only A to F may come out.
    QTest::newRow("telnet commands between data") << QList<QByteArray> {
        QByteArray::fromHex("41fff142fff9"), QByteArray::fromHex("43fffb01fffd"),
        QByteArray::fromHex("0044ff"), QByteArray::fromHex("f045fffa2c6b10fff046")
    } << QByteArray("ABCDEF");
    // The 500 bytes stand for a subnegotiation longer than a device needs to keep. Neither they
    // nor a part of them may turn up as data, and the H shows that decoding goes on after its end.
    QTest::newRow("an overlong subnegotiation is dropped whole") << QList<QByteArray> { "G"
        + QByteArray::fromHex("fffa2c") + QByteArray(500, 'x') + QByteArray::fromHex("fff0") + "H" }
                                                                 << QByteArray("GH");
}

void tst_Rfc2217Device::received()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, data);
    FakeServer server;
    Rfc2217Device device;
    QCOMPARE(device.open(server.url()).failure, SerialDevice::OpenFailure::None);
    QByteArray got;
    QObject::connect(&device, &SerialDevice::readyRead, &device, [&device, &got] {
        char buffer[64];
        // Reads until nothing is left, since one signal may stand for more than the 64 bytes of
        // the buffer.
        for (qint64 n; (n = device.read(buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
    });
    for (const QByteArray &chunk : chunks) {
        server.send(chunk);
        // Gives the event loop a turn between chunks, so that they can arrive apart; sent in one
        // go, they could reach the device as a single read.
        if (chunks.size() > 1)
            QTest::qWait(0);
    }
    QTRY_COMPARE(got, data);
    // What the device receives, telnet commands included, must not cause it to send anything that
    // the server would take for serial data.
    QVERIFY(server.data.isEmpty());
}

void tst_Rfc2217Device::sentBytesDoubleIac()
{
    FakeServer server;
    Rfc2217Device device;
    QCOMPARE(device.open(server.url()).failure, SerialDevice::OpenFailure::None);
    // Marks where the opening's negotiation ends, so that only the bytes of the writes are
    // compared below.
    const qsizetype before = server.raw.size();
    // The three extra 0xFF follow the one that ends the 256 values, so four stand in a row. The
    // 259 bytes become 263 on the wire.
    const QByteArray all = allByteValues() + QByteArray(3, char(0xff));
    for (const char c : all)
        QCOMPARE(device.writeByte(c, 1000ms).outcome, SerialDevice::WriteOutcome::Written);
    QTRY_COMPARE(server.data, all);
    QCOMPARE(server.raw.mid(before), doubled(all));
}

void tst_Rfc2217Device::modemState_data()
{
    QTest::addColumn<QByteArray>("states"); // NOTIFY-MODEMSTATE values, in order
    QTest::addColumn<QList<bool>>("changes"); // what ctsChanged reported

    // The string pieces join to three values: 11, 01 and 10. Bit 0x10 is the state of CTS and bit
    // 0x01 says that it changed. The middle value is therefore off although its change bit is set,
    // and the last is on without it.
    QTest::newRow("on, off, on") << QByteArray::fromHex("1101"
                                                        "10")
                                 << QList<bool> { true, false, true };
    // None of the five values has bit 0x10. The first still counts as a change, from unknown to
    // off; the other four alter only other lines.
    QTest::newRow("other lines do not count")
        << QByteArray::fromHex("00a0202080") << QList<bool> { false };
    // 0xFF travels doubled inside the subnegotiation.
    QTest::newRow("0xFF: every line on")
        << QByteArray::fromHex("ffef") << QList<bool> { true, false };
}

void tst_Rfc2217Device::modemState()
{
    QFETCH(QByteArray, states);
    QFETCH(QList<bool>, changes);
    FakeServer server;
    Rfc2217Device device;
    QCOMPARE(device.open(server.url()).failure, SerialDevice::OpenFailure::None);
    // Until the server's first report the state is unknown, which is not the same as off, and
    // close() must bring it back to unknown.
    QCOMPARE(device.cts(), std::nullopt);
    QSignalSpy spy(&device, &Rfc2217Device::ctsChanged);
    // 107 is the number of the server's modem state report. In the 0xFF row, ff has bit 0x10 set
    // and ef is the same value without it, so CTS goes on and then off.
    for (const char state : states)
        server.send(FakeServer::comPort(107, QByteArray(1, state)));
    QTRY_COMPARE(spy.size(), changes.size());
    for (qsizetype i = 0; i < changes.size(); ++i)
        QCOMPARE(spy[i][0].toBool(), changes[i]);
    QCOMPARE(device.cts(), changes.constLast());
    device.close();
    QCOMPARE(device.cts(), std::nullopt);
}

void tst_Rfc2217Device::droppedConnectionIsAVanishedDevice()
{
    FakeServer server;
    unitlink::TComm comm(std::make_unique<Rfc2217Device>());
    comm.setDeviceName(server.url());
    comm.open();
    // Turns CTS on (bit 0x10) first, so that the check after the hang-up can see it fall.
    server.send(FakeServer::comPort(107, QByteArray::fromHex("10")));
    QTRY_VERIFY(comm.cts());
    server.hangUp();
    // The component closes the port by itself once the connection is gone; nothing here calls
    // close().
    QTRY_VERIFY(!comm.isOpen());
    QVERIFY(!comm.cts());
    // A later request has to name the loss of the connection, not just report a port that is not
    // open.
    QCOMPARE(commMessage([&comm] { comm.setRts(true); }),
        QStringLiteral("Connection to the port lost (Error: -1) "));
    // The next opening connects anew.
    comm.open();
    QCOMPARE(server.connections, 2);
}

void tst_Rfc2217Device::waitsRunOnTheLinkClock_data()
{
    QTest::addColumn<bool>("routed");
    QTest::newRow("the device") << false;
    QTest::newRow("through the router") << true;
}

void tst_Rfc2217Device::waitsRunOnTheLinkClock()
{
    // A server that never agrees: the four seconds pass on the link's clock, not on the
    // wall's.
    QFETCH(bool, routed);
    FakeServer server;
    server.greeting.clear();
    // Declared before the device, so it is destroyed after it and stays valid for every wait the
    // device makes.
    ManualClock clock;
    std::unique_ptr<SerialDevice> device;
    // Built without devices of its own, so this row shows that the router passes the clock on to
    // the remote port it makes.
    if (routed)
        device = std::make_unique<devices::RoutingDevice>(nullptr, nullptr, clock);
    else
        device = std::make_unique<Rfc2217Device>(clock);
    QElapsedTimer wall;
    wall.start();
    const SerialDevice::OpenResult result = device->open(server.url());
    QCOMPARE(result.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(result.code, ETIMEDOUT);
    // Both limits are needed: the link's clock must have passed the whole connection time-out,
    // while the wall clock shows that nobody really waited for it.
    QVERIFY(clock.elapsed() >= Rfc2217Device::ConnectTimeout);
    QVERIFY2(wall.elapsed() < 1000, QByteArray::number(wall.elapsed()).constData());
}

void tst_Rfc2217Device::drainOnAThreadWithNothingElseToWakeIt()
{
    // A fleet's port thread: after the last byte no event comes until the server closes,
    // so the settling time must end a turn of its own, with time left for the close.
    FakeServer server;
    // Read here, so that the worker thread gets a copy of the text and does not touch the server
    // object.
    const QString url = server.url();
    // Filled in by the worker as it goes. An empty value shows which step was not reached, and
    // `openAfterwards` starts as true so that an early return cannot pass for a closed port.
    std::optional<SerialDevice::OpenResult> opened;
    std::optional<SerialDevice::WriteResult> written;
    std::optional<int> drained;
    bool openAfterwards = true;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        Rfc2217Device device;
        opened = device.open(url);
        if (opened->failure != SerialDevice::OpenFailure::None)
            return;
        written = device.writeByte('\x32', 1s);
        drained = device.drain(500ms);
        openAfterwards = device.isOpen();
    }));
    thread->start();
    // Polling keeps this thread's event loop running, and the server needs it to answer. Calling
    // wait() straight away would block the server while the device waits for it. Once the thread
    // has ended, wait() returns and the results can be read without a lock.
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 10000);
    thread->wait();
    QVERIFY(opened);
    QCOMPARE(opened->failure, SerialDevice::OpenFailure::None);
    QVERIFY(written);
    QCOMPARE(written->outcome, SerialDevice::WriteOutcome::Written);
    QVERIFY(drained);
    QCOMPARE(*drained, 0);
    // drain() ends by closing the connection: it returned 0 because the server's close confirmed
    // that the byte was taken, so the port is no longer open.
    QVERIFY(!openAfterwards);
    QCOMPARE(server.data, QByteArray("\x32"));
}

QTEST_GUILESS_MAIN(tst_Rfc2217Device)
#include "tst_rfc2217device.moc"
