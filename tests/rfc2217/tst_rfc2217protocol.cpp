#include "devices/remoteprobe.h"
#include "devices/remotetls.h"
#include "devices/rfc2217protocol.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

using devices::Rfc2217Protocol;
using Negotiation = Rfc2217Protocol::Negotiation;
using Answer = Rfc2217Protocol::Answer;

Q_DECLARE_METATYPE(Rfc2217Protocol::Negotiation)
Q_DECLARE_METATYPE(Rfc2217Protocol::Answer)

namespace {

// What the client sends first: WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD, WILL
// COM-PORT-OPTION.
const QByteArray Opening = QByteArray::fromHex("fffb00fffd00fffb03fffd03fffb2c");

struct Outcome {
    Negotiation negotiation;
    QByteArray outgoing;
    QByteArray data;
    std::vector<bool> ctsChanges;
};

// The same bytes, whole or one at a time, must come to the same.
Outcome feed(const QByteArray &bytes, bool byteByByte)
{
    Rfc2217Protocol protocol;
    protocol.start();
    Outcome outcome { {}, protocol.takeOutgoing(), {}, {} };
    if (byteByByte) {
        for (const char c : bytes) {
            protocol.receive(QByteArrayView(&c, 1));
            outcome.outgoing += protocol.takeOutgoing();
            outcome.data += protocol.takeData();
            for (const bool on : protocol.takeCtsChanges())
                outcome.ctsChanges.push_back(on);
        }
    } else {
        protocol.receive(bytes);
        outcome.outgoing += protocol.takeOutgoing();
        outcome.data = protocol.takeData();
        outcome.ctsChanges = protocol.takeCtsChanges();
    }
    outcome.negotiation = protocol.negotiation();
    return outcome;
}

} // namespace

// The telnet and COM-PORT core without sockets: exchanges recorded from ser2net 4.3
// and pyserial's PortManager, and what a server may do that those two do not.
class tst_Rfc2217Protocol : public QObject {
    Q_OBJECT
private slots:
    void serverBytes_data();
    void serverBytes();
    void requests_data();
    void requests();
    void lateAnswerToAForgottenRequest();
    void dataGoesOutWithIacDoubled();
    void serverAskedAgain_data();
    void serverAskedAgain();
    void clientKeyForBackend_data();
    void clientKeyForBackend();
};

void tst_Rfc2217Protocol::serverBytes_data()
{
    QTest::addColumn<QByteArray>("fromServer");
    QTest::addColumn<Negotiation>("negotiation");
    QTest::addColumn<QByteArray>("answers"); // sent after the opening
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<bool>>("cts");

    // ser2net 4.3.11: its greeting, then its second DO SGA and the first modem state
    // (CTS off on a bare pty), then four bytes from the unit: 0x41 0xFF CR NUL.
    QTest::newRow("ser2net") << QByteArray::fromHex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c"
                                                    "fffd03fffa2c6b00fff0"
                                                    "41ffff0d00")
                             << Negotiation::Agreed << QByteArray::fromHex("fffe01")
                             << QByteArray::fromHex("41ff0d00") << QList<bool> { false };
    // pyserial 3.5's PortManager: WILL ECHO and the COM-PORT-OPTION offered with WILL.
    QTest::newRow("pyserial") << QByteArray::fromHex("fffb01fffb03fffd00fffb2c"
                                                     "fffb00fffd03fffd2c")
                              << Negotiation::Agreed << QByteArray::fromHex("fffe01fffd2c")
                              << QByteArray() << QList<bool> {};
    QTest::newRow("BINARY refused with DONT")
        << QByteArray::fromHex("fffe00fffd2c") << Negotiation::BinaryRefused << QByteArray()
        << QByteArray() << QList<bool> {};
    QTest::newRow("BINARY refused with WONT")
        << QByteArray::fromHex("fffd2cfffc00") << Negotiation::BinaryRefused << QByteArray()
        << QByteArray() << QList<bool> {};
    QTest::newRow("COM port refused")
        << QByteArray::fromHex("fffe2c") << Negotiation::ComPortRefused << QByteArray()
        << QByteArray() << QList<bool> {};
    // A telnet server's greeting, then WONT for the option it was offered.
    QTest::newRow("COM port refused with WONT")
        << QByteArray::fromHex("fffb03fffd03fffb01fffc2c") << Negotiation::ComPortRefused
        << QByteArray::fromHex("fffe01") << QByteArray() << QList<bool> {};
    QTest::newRow("COM port refused with WONT and DONT")
        << QByteArray::fromHex("fffc2cfffe2c") << Negotiation::ComPortRefused << QByteArray()
        << QByteArray() << QList<bool> {};
    // Agreed with DO, then WONT for the server's own side of it: still agreed.
    QTest::newRow("COM port agreed, then WONT")
        << QByteArray::fromHex("fffd2cfffc2c") << Negotiation::Agreed << QByteArray()
        << QByteArray() << QList<bool> {};
    QTest::newRow("nothing yet") << QByteArray::fromHex("fffb03") << Negotiation::Waiting
                                 << QByteArray() << QByteArray() << QList<bool> {};
    QTest::newRow("CTS on, off, on; other lines ignored")
        << QByteArray::fromHex("fffd2cfffa2c6b10fff0fffa2c6b00fff0fffa2c6b20fff0fffa2c6bffff"
                               "fff0")
        << Negotiation::Agreed << QByteArray() << QByteArray() << QList<bool> { true, false, true };
    QTest::newRow("a subnegotiation cut by a command")
        << QByteArray::fromHex("fffd2c41fffa2c6b10fffb0142") << Negotiation::Agreed
        << QByteArray::fromHex("fffe01") << QByteArray("AB") << QList<bool> {};
    QTest::newRow("an endless subnegotiation is held to its limit")
        << QByteArray::fromHex("fffd2cfffa2c") + QByteArray(100000, char(0x6b))
            + QByteArray::fromHex("fff043")
        << Negotiation::Agreed << QByteArray() << QByteArray("C") << QList<bool> {};
}

void tst_Rfc2217Protocol::serverBytes()
{
    QFETCH(QByteArray, fromServer);
    QFETCH(Negotiation, negotiation);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, data);
    QFETCH(QList<bool>, cts);
    for (const bool byteByByte : { false, true }) {
        const Outcome outcome = feed(fromServer, byteByByte);
        QCOMPARE(outcome.negotiation, negotiation);
        QCOMPARE(outcome.outgoing.toHex(), (Opening + answers).toHex());
        QCOMPARE(outcome.data.toHex(), data.toHex());
        QCOMPARE(QList<bool>(outcome.ctsChanges.begin(), outcome.ctsChanges.end()), cts);
    }
}

void tst_Rfc2217Protocol::requests_data()
{
    QTest::addColumn<QByteArray>("answers"); // from the server
    QTest::addColumn<QList<Answer>>("outcomes"); // of the six requests below, in order

    // ser2net's answers to 9600 baud, 8 bits, no parity, 1 stop bit, no flow control;
    // DTR off is not answered on a pty without modem lines.
    const QByteArray ser2net = QByteArray::fromHex("fffa2c6500002580fff0fffa2c6608fff0fffa2c"
                                                   "6701fff0fffa2c6801fff0fffa2c6901fff0");
    QTest::newRow("ser2net") << ser2net
                             << QList<Answer> { Answer::CarriedOut, Answer::CarriedOut,
                                    Answer::CarriedOut, Answer::CarriedOut, Answer::CarriedOut,
                                    Answer::Waiting };
    QTest::newRow("baud rate not taken")
        << QByteArray::fromHex("fffa2c65000004b0fff0")
        << QList<Answer> { Answer::Refused, Answer::Waiting, Answer::Waiting, Answer::Waiting,
               Answer::Waiting, Answer::Waiting };
    // Asked to switch DTR off, a server may answer that DTR is on: an answer of the same
    // kind, so it is this request's, refused; RTS answers never stand for DTR's.
    QTest::newRow("DTR answered with DTR on, an RTS answer beside")
        << QByteArray::fromHex("fffa2c690bfff0fffa2c6908fff0")
        << QList<Answer> { Answer::Waiting, Answer::Waiting, Answer::Waiting, Answer::Waiting,
               Answer::Waiting, Answer::Refused };
    QTest::newRow("0xFF in a value travels doubled")
        << QByteArray::fromHex("fffa2c65000025fffffff0")
        << QList<Answer> { Answer::Refused, Answer::Waiting, Answer::Waiting, Answer::Waiting,
               Answer::Waiting, Answer::Waiting };
}

void tst_Rfc2217Protocol::requests()
{
    QFETCH(QByteArray, answers);
    QFETCH(QList<Answer>, outcomes);
    Rfc2217Protocol protocol;
    protocol.start();
    protocol.receive(QByteArray::fromHex("fffd2c"));
    protocol.takeOutgoing();
    const QList<Rfc2217Protocol::RequestId> ids {
        protocol.request(1, QByteArray::fromHex("00002580")),
        protocol.request(2, QByteArray::fromHex("08")),
        protocol.request(3, QByteArray::fromHex("01")),
        protocol.request(4, QByteArray::fromHex("01")),
        protocol.request(5, QByteArray::fromHex("01")),
        protocol.request(5, QByteArray::fromHex("09")),
    };
    QCOMPARE(protocol.takeOutgoing().toHex(),
        QByteArray("fffa2c0100002580fff0fffa2c0208fff0fffa2c0301fff0fffa2c0401fff0"
                   "fffa2c0501fff0fffa2c0509fff0"));
    protocol.receive(answers);
    QList<Answer> got;
    for (const auto id : ids)
        got << protocol.answer(id);
    QCOMPARE(got, outcomes);
    QVERIFY(protocol.takeData().isEmpty());
}

void tst_Rfc2217Protocol::lateAnswerToAForgottenRequest()
{
    Rfc2217Protocol protocol;
    protocol.start();
    const auto first = protocol.request(5, QByteArray::fromHex("0c"));
    protocol.forget(first);
    const auto second = protocol.request(5, QByteArray::fromHex("0b"));
    // The answer to the first comes late: it is not the second's refusal.
    protocol.receive(QByteArray::fromHex("fffa2c690cfff0"));
    QCOMPARE(protocol.answer(second), Answer::Waiting);
    protocol.receive(QByteArray::fromHex("fffa2c690bfff0"));
    QCOMPARE(protocol.answer(second), Answer::CarriedOut);
}

void tst_Rfc2217Protocol::dataGoesOutWithIacDoubled()
{
    Rfc2217Protocol protocol;
    for (const char c : QByteArray::fromHex("00ff0dff"))
        protocol.send(c);
    QCOMPARE(protocol.takeOutgoing().toHex(), QByteArray("00ffff0dffff"));
}

void tst_Rfc2217Protocol::serverAskedAgain_data()
{
    // What a server's first bytes tell after a failed TLS connection: whether it speaks
    // telnet in the clear, and whether its TLS 1.2 flight requests a client certificate.
    // -1: not yet known; 0 and 1: no and yes.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("telnet");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("known"); // the request's answer, once complete

    const QByteArray hello = QByteArray::fromHex("0200000403030000"); // ServerHello, 4 bytes
    const QByteArray request = QByteArray::fromHex("0d000002abcd");
    const QByteArray done = QByteArray::fromHex("0e000000");
    const auto record = [](const QByteArray &messages) {
        return QByteArray::fromHex("160303") + char(messages.size() >> 8) + char(messages.size())
            + messages;
    };
    QTest::newRow("ser2net's greeting") << QByteArray::fromHex("fffd2cfffb03") << 1 << 0 << false;
    QTest::newRow("IAC alone") << QByteArray::fromHex("ff") << -1 << -1 << false;
    QTest::newRow("doubled IAC is data, not telnet")
        << QByteArray::fromHex("ffff") << 0 << -1 << false;
    QTest::newRow("a request in one record") << record(hello + request + done) << 0 << 1 << true;
    QTest::newRow("a request in the second record")
        << record(hello) + record(request + done) << 0 << 1 << true;
    QTest::newRow("no request") << record(hello + done) << 0 << 0 << true;
    QTest::newRow("an alert") << QByteArray::fromHex("15030300020246") << 0 << 0 << false;
    // Read in one piece or as it came, the request has told before the alert.
    QTest::newRow("a request, then an alert")
        << record(hello + request) + QByteArray::fromHex("15030300020246") << 0 << 1 << true;
    QTest::newRow("a flight cut short")
        << record(hello + request + done).chopped(3) << 0 << -1 << false;
}

void tst_Rfc2217Protocol::serverAskedAgain()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, telnet);
    QFETCH(int, requested);
    QFETCH(bool, known);
    const std::optional<bool> isTelnet = devices::looksLikeTelnet(bytes);
    QCOMPARE(isTelnet ? int(*isTelnet) : -1, telnet);
    const auto answer = devices::certificateRequestIn(bytes);
    QCOMPARE(answer ? int(answer->requested) : -1, requested);
    if (answer)
        QCOMPARE(answer->known, known);
    // Byte by byte: no answer comes before the bytes that give it.
    for (qsizetype n = 1; n < bytes.size(); ++n) {
        const auto early = devices::certificateRequestIn(bytes.first(n));
        if (early && early->known)
            QCOMPARE(early->requested, bool(requested));
    }
}

void tst_Rfc2217Protocol::clientKeyForBackend_data()
{
    QTest::addColumn<QStringList>("algorithm"); // openssl genpkey's options
    QTest::addColumn<QSsl::KeyAlgorithm>("kind");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("fits");
    const QStringList rsa = { "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048" };
    const QStringList ec = { "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256" };
    QTest::newRow("RSA, OpenSSL") << rsa << QSsl::Rsa << QStringLiteral("openssl") << true;
    QTest::newRow("EC, OpenSSL") << ec << QSsl::Ec << QStringLiteral("openssl") << true;
    QTest::newRow("RSA, Schannel") << rsa << QSsl::Rsa << QStringLiteral("schannel") << true;
    // Schannel would connect without the certificate.
    QTest::newRow("EC, Schannel") << ec << QSsl::Ec << QStringLiteral("schannel") << false;
}

void tst_Rfc2217Protocol::clientKeyForBackend()
{
    QFETCH(QStringList, algorithm);
    QFETCH(QSsl::KeyAlgorithm, kind);
    QFETCH(QString, backend);
    QFETCH(bool, fits);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("client.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        QStringList { QStringLiteral("genpkey") } + algorithm
            + QStringList { QStringLiteral("-out"), path });
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0,
        openssl.readAllStandardError().constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSslKey key(file.readAll(), kind, QSsl::Pem, QSsl::PrivateKey);
    QVERIFY(!key.isNull());
    QCOMPARE(devices::clientKeyFitsBackend(key, backend), fits);
}

// The guiless main is enough: sockets and timers need an event loop, but no widget is created.
QTEST_GUILESS_MAIN(tst_Rfc2217Protocol)
#include "tst_rfc2217protocol.moc"
