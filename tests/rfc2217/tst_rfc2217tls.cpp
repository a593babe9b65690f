/*
 * Opens TLS connections to a served pty or to a misbehaving TLS server, through Rfc2217Device in
 * this process or through runCli, and compares the refusal, its wording and the exit code with
 * what each row expects. Certificates and keys come from one TestPki, made once and named by base
 * name such as "self" or "technician". The trusted store lives in a scratch folder that the device
 * and the command line both read, so it is shared state and is emptied before each test. Data
 * functions hold names or placeholders rather than fingerprints and paths; the test functions
 * resolve them through m_pki.
 */
#include "clirun.h"
#include "devices/rfc2217device.h"
#include "devices/trustedcertificates.h"
#include "hostiletls.h"
#include "remoteservers.h"
#include "testpki.h"
#include "unitlink/tcomm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using devices::RemoteRefusal;
using devices::Rfc2217Device;
using devices::SerialDevice;
using Kind = RemoteRefusal::Kind;

// addColumn and QFETCH carry values by metatype, so both enums are declared before the data
// functions use them as columns.
Q_DECLARE_METATYPE(RemoteRefusal::Kind)
Q_DECLARE_METATYPE(HostileTls::Act)

// rfc2217s:// against ser2net's TLS accepter: how the server is checked (authorities,
// pinned fingerprints, the trusted store), client certificates for clientauth, and
// each refusal in its own words.
class tst_Rfc2217Tls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void serverChecks_data();
    void serverChecks();
    void trustedStoreServesBothWays();
    void encryptedKey();
    void plainServerNamed();
    void hostileServers_data();
    void hostileServers();
    void trustedStoreThatIsNoFile();
    void jsonErrorHoldsTheRefusal();
    void readAndProgramThroughTlsFromTheCommandLine();
    void commandLineRefusals_data();
    void commandLineRefusals();

private:
    remote::RemoteServer::Options serverOptions(const QString &certificate, bool clientAuth);

    // Scratch folder for the settings and for the file that the read test saves; it is deleted
    // together with the test object.
    QTemporaryDir m_config;
    // Null until initTestCase has run, so nothing called earlier may use it.
    std::unique_ptr<TestPki> m_pki;
};

void tst_Rfc2217Tls::initTestCase()
{
    // The trusted store goes to a scratch folder, never to the user's.
    QVERIFY(m_config.isValid());
    // Standard locations and both QSettings formats are redirected, since each format keeps a path
    // of its own. QSettings::setPath has no effect on QSettings objects that already exist, so
    // this has to come before the first use of the store.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    m_pki = std::make_unique<TestPki>();
    QVERIFY2(m_pki->error.isEmpty(), qPrintable(m_pki->error));
}

// QTest calls this before every test function and every data row. A fingerprint trusted by one
// test would otherwise turn another's UnknownCertificate into an open port or a
// ChangedCertificate. It also takes away a FIFO left behind when trustedStoreThatIsNoFile stops at
// a failed check. The result is ignored because usually there is nothing to remove.
void tst_Rfc2217Tls::init()
{
    QFile::remove(m_config.filePath(QStringLiteral("kestrova-setup/trusted-servers.ini")));
}

// Takes the base name of a certificate: "self" gives self.key and self.pem from the PKI folder.
// Only with clientAuth is authDir set, and then the rows expect the server to accept "technician"
// and to refuse "stranger" or no certificate.
remote::RemoteServer::Options tst_Rfc2217Tls::serverOptions(
    const QString &certificate, bool clientAuth)
{
    remote::RemoteServer::Options options;
    options.tlsKey = m_pki->path(certificate + QStringLiteral(".key"));
    options.tlsCertificate = m_pki->path(certificate + QStringLiteral(".pem"));
    if (clientAuth)
        options.authDir = m_pki->path(QStringLiteral("authdir"));
    return options;
}

// Each row changes as little as possible from its neighbour, so that the refusal can come from one
// cause. An authority file, a pin and a client certificate are independent columns and may be
// combined.
void tst_Rfc2217Tls::serverChecks_data()
{
    QTest::addColumn<QString>("serverCertificate");
    QTest::addColumn<bool>("clientAuth");
    QTest::addColumn<QString>("host"); // in the URL
    QTest::addColumn<bool>("caFile");
    QTest::addColumn<QString>("client"); // the client certificate's name; empty: none
    QTest::addColumn<QString>("pin"); // the certificate whose fingerprint is given
    QTest::addColumn<Kind>("refusal"); // None: the port opens
    QTest::addColumn<QString>("words"); // a part of the explanation

    const QString local = QStringLiteral("localhost");
    const QString ip = QStringLiteral("127.0.0.1");
    QTest::newRow("authority, host name") << "server" << false << local << true << ""
                                          << "" << Kind::None << "";
    QTest::newRow("authority, address in the certificate") << "server" << false << ip << true << ""
                                                           << "" << Kind::None << "";
    // This certificate comes with its authority file, as in the rows above, so only the name is
    // left to fail: the URL says localhost and the certificate elsewhere.example.
    QTest::newRow("authority, wrong host name")
        << "wrongname" << false << local << true << ""
        << "" << Kind::WrongHostName
        << "shows a certificate for elsewhere.example, not for the host";
    QTest::newRow("authority, expired") << "expired" << false << local << true << ""
                                        << "" << Kind::Expired << "expired on 2020-02-01 00:00 UTC";
    QTest::newRow("authority, no subject alternative name")
        << "nosan" << false << local << true << ""
        << "" << Kind::NoAlternativeName << "no subject alternative name";
    QTest::newRow("authority, a client's certificate")
        << "clientonly" << false << local << true << ""
        << "" << Kind::NotForServers << "allowed only for clients";
    // This row and the next show the same certificate to the same host. With an authority file the
    // answer is Untrusted, without one it is UnknownCertificate, which is the kind that can become
    // a question to the operator.
    QTest::newRow("self-signed against an authority")
        << "self" << false << local << true << ""
        << "" << Kind::Untrusted << "no certificate authority in";
    QTest::newRow("self-signed, unknown")
        << "self" << false << local << false << ""
        << "" << Kind::UnknownCertificate << "never trusted for it";
    // With no authority file and an empty store, the pin alone makes a self-signed certificate
    // acceptable.
    QTest::newRow("self-signed, right pin") << "self" << false << ip << false << ""
                                            << "self" << Kind::None << "";
    QTest::newRow("self-signed, wrong pin")
        << "self" << false << local << false << ""
        << "other" << Kind::ChangedCertificate << "may be an interception";
    // A pin is not an alternative to the authority: this certificate passes in the first row, but
    // a pin that does not match still refuses it.
    QTest::newRow("authority-signed, another pin")
        << "server" << false << local << true << ""
        << "self" << Kind::ChangedCertificate << "may be an interception";
    // A matching pin replaces the authority, not the validity dates.
    QTest::newRow("expired even when pinned") << "expired" << false << local << false << ""
                                              << "expired" << Kind::Expired << "expired on";
    // The three client certificate rows pin the server's own certificate, so that its side is
    // settled and only the client's certificate decides.
    QTest::newRow("client certificate allowed") << "self" << true << local << false << "technician"
                                                << "self" << Kind::None << "";
    QTest::newRow("client certificate demanded")
        << "self" << true << local << false << ""
        << "self" << Kind::ClientCertificateDemanded
        << "demands a client certificate, and none was given";
    QTest::newRow("client certificate not allowed")
        << "self" << true << local << false << "stranger"
        << "self" << Kind::ClientCertificateRefused << "refused the client certificate";
}

// Starts a server with the row's certificate, opens the port with the row's options and follows
// one of two ends: an open port that carries a request, or a refusal that leaves neither a
// connection nor a trusted entry. No prompts are set, so nothing can be accepted on the way.
void tst_Rfc2217Tls::serverChecks()
{
    QFETCH(QString, serverCertificate);
    QFETCH(bool, clientAuth);
    QFETCH(QString, host);
    QFETCH(bool, caFile);
    QFETCH(QString, client);
    QFETCH(QString, pin);
    QFETCH(Kind, refusal);
    QFETCH(QString, words);

    remote::ServedPty served(remote::Server::Ser2net, serverOptions(serverCertificate, clientAuth));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    devices::RemoteTlsOptions tls;
    if (caFile)
        tls.caFile = m_pki->path(QStringLiteral("ca.pem"));
    if (!client.isEmpty()) {
        tls.certificateFile = m_pki->path(client + QStringLiteral(".pem"));
        tls.keyFile = m_pki->path(client + QStringLiteral(".key"));
    }
    if (!pin.isEmpty())
        tls.fingerprints = QStringList { m_pki->fingerprint(pin) };
    // The options have to be in place before open(), which does the checking.
    device.setTlsOptions(tls);

    const SerialDevice::OpenResult result = device.open(served.server->url(host));
    // Compared before the two ends part, so a successful opening must also leave the refusal's
    // kind at None.
    QCOMPARE(device.lastRefusal().kind, refusal);
    if (refusal == Kind::None) {
        QCOMPARE(result.failure, SerialDevice::OpenFailure::None);
        QVERIFY(device.isOpen());
        // An open port is not proof enough: the request has to travel through TLS and reach the
        // server's line, which is read here on the server's side.
        QCOMPARE(device.setRts(true), 0);
        QVERIFY(served.server->lines().rts());
        return;
    }
    QCOMPARE(result.failure, SerialDevice::OpenFailure::Access);
    QVERIFY(!device.isOpen());
    QVERIFY2(result.detail.contains(words), qPrintable(result.detail));
    // The explanation is available in two places, the result of open() and lastRefusal(), and they
    // must not differ.
    QCOMPARE(device.lastRefusal().detail, result.detail);
    // The certificate the server showed is named wherever the operator must decide.
    const QString shown = m_pki->fingerprint(serverCertificate);
    // In these three cases the operator has to compare or pin a fingerprint, so it must stand in
    // the text and also by itself in the refusal. The other kinds are not held to this.
    if (refusal == Kind::UnknownCertificate || refusal == Kind::ChangedCertificate
        || refusal == Kind::Untrusted) {
        QVERIFY2(result.detail.contains(shown), qPrintable(result.detail));
        QCOMPARE(device.lastRefusal().fingerprint, shown);
    }
    // Nothing of it is ever trusted by itself.
    QCOMPARE(devices::TrustedCertificates::fingerprintFor(
                 QStringLiteral("%1:%2").arg(host).arg(served.server->port())),
        std::nullopt);
}

void tst_Rfc2217Tls::trustedStoreServesBothWays()
{
    // What the window trusted is what the command line accepts; a server that changes
    // its certificate afterwards is refused.
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), false));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    const QString url = served.server->url();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(served.server->port());

    Rfc2217Device asking;
    QList<RemoteRefusal> questions;
    // Returning true accepts the certificate. The question is kept, so that the test can count the
    // prompts and see what the operator was shown.
    asking.setPrompts({ [&questions](const RemoteRefusal &question) {
                           questions.append(question);
                           return true;
                       },
        {} });
    QCOMPARE(asking.open(url).failure, SerialDevice::OpenFailure::None);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].fingerprint, m_pki->fingerprint(QStringLiteral("self")));
    QCOMPARE(questions[0].server, server);
    // The port is given up before the command line opens the same server.
    asking.close();
    QCOMPARE(devices::TrustedCertificates::fingerprintFor(server),
        std::optional<QString>(m_pki->fingerprint(QStringLiteral("self"))));

    // A refused certificate would end with code 4, as in commandLineRefusals_data, so code 6 shows
    // that the stored fingerprint was found and matched.
    const CliRun again = runCli(
        { QStringLiteral("read"), url, QStringLiteral("--timeout"), QStringLiteral("0.5") });
    // Past the certificate: now it waits for a unit that is never switched off.
    QCOMPARE(again.code, 6);

    // Replaces the entry made above. The server still shows "self", which now differs from the
    // stored "other".
    devices::TrustedCertificates::trust(server, m_pki->fingerprint(QStringLiteral("other")));
    Rfc2217Device changed;
    // This prompt would agree if it were called, so a device that asked here would open the port
    // and raise the count to 2.
    changed.setPrompts({ [&questions](const RemoteRefusal &question) {
                            questions.append(question);
                            return true;
                        },
        {} });
    const SerialDevice::OpenResult refused = changed.open(url);
    QCOMPARE(refused.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(changed.lastRefusal().kind, Kind::ChangedCertificate);
    // A changed certificate is never a question.
    QCOMPARE(questions.size(), 1);
    // Both fingerprints are named, the trusted one and the one shown, so that the operator can
    // compare them.
    QVERIFY(refused.detail.contains(m_pki->fingerprint(QStringLiteral("other"))));
    QVERIFY(refused.detail.contains(m_pki->fingerprint(QStringLiteral("self"))));
}

// The server demands a client certificate and the key for it is locked with a passphrase. The
// first device has no prompt and must refuse; the second is given a wrong passphrase, then the
// right one.
void tst_Rfc2217Tls::encryptedKey()
{
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), true));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    devices::RemoteTlsOptions tls;
    tls.certificateFile = m_pki->path(QStringLiteral("technician.pem"));
    tls.keyFile = m_pki->path(QStringLiteral("technician-locked.key"));
    tls.fingerprints = QStringList { m_pki->fingerprint(QStringLiteral("self")) };

    Rfc2217Device without;
    without.setTlsOptions(tls);
    const SerialDevice::OpenResult refused = without.open(served.server->url());
    QCOMPARE(without.lastRefusal().kind, Kind::Passphrase);
    QVERIFY2(refused.detail.contains("is encrypted and no passphrase was given"),
        qPrintable(refused.detail));

    Rfc2217Device asking;
    asking.setTlsOptions(tls);
    QList<bool> asked;
    // The trust prompt stays empty because the pin already settles the server. The size is read
    // after the append: the first call sees 1 and answers "wrong", the second sees 2 and answers
    // correctly. The flag tells a repeated question from a first one, hence false, then true.
    asking.setPrompts({ {}, [&asked](const QString &, bool again) -> std::optional<QByteArray> {
                           asked.append(again);
                           return asked.size() == 1 ? QByteArray("wrong")
                                                    : QByteArray("open sesame");
                       } });
    QCOMPARE(asking.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    QCOMPARE(asked, (QList<bool> { false, true }));
    asking.close();
    // Within the run, the passphrase is not asked for again.
    QCOMPARE(asking.open(served.server->url()).failure, SerialDevice::OpenFailure::None);
    // Still the two questions of the first opening, so the second opening used the passphrase it
    // already had.
    QCOMPARE(asked.size(), 2);
}

void tst_Rfc2217Tls::plainServerNamed()
{
    // A plain RFC 2217 server named with rfc2217s://: never a connection in the clear.
    remote::ServedPty served(remote::Server::Ser2net);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    QString url = served.server->url();
    // Only the scheme changes; host and port still lead to the plain server.
    url.replace(QStringLiteral("rfc2217://"), QStringLiteral("rfc2217s://"));
    Rfc2217Device device;
    const SerialDevice::OpenResult result = device.open(url);
    QCOMPARE(result.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(device.lastRefusal().kind, Kind::NoTlsOnServer);
    QVERIFY2(result.detail.contains("did not answer in TLS"), qPrintable(result.detail));
}

void tst_Rfc2217Tls::hostileServers_data()
{
    using Act = HostileTls::Act;
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("cipher"); // with OfferOnly
    QTest::addColumn<Kind>("refusal");
    QTest::addColumn<QString>("words"); // in the explanation
    QTest::addColumn<QString>("never"); // nowhere in it

    QTest::newRow("closes after the handshake, never asked for a certificate")
        << Act::CloseAfterHandshake << QString() << Kind::ClosedAfterHandshake
        << "completed the TLS handshake, then closed the connection"
        << "client certificate";
    QTest::newRow("garbage after the handshake, never asked for a certificate")
        << Act::GarbageAfterHandshake << QString() << Kind::ClosedAfterHandshake
        << "completed the TLS handshake, then failed"
        << "client certificate";
    QTest::newRow("asks for a certificate, then closes")
        << Act::AskForCertificateThenClose << QString() << Kind::ClientCertificateDemanded
        << "demands a client certificate"
        << "rfc2217://";
    QTest::newRow("oversized handshake message") << Act::OversizedHandshakeMessage << QString()
                                                 << Kind::Handshake << "The TLS handshake with"
                                                 << "rfc2217://";
    // The three OfferOnly rows differ only in the cipher. The first two must fail in the handshake
    // and the last must get past it, which shows that the cipher is what the client turns down.
    QTest::newRow("static RSA with CBC and SHA-1")
        << Act::OfferOnly << "AES128-SHA" << Kind::Handshake << "The TLS handshake with"
        << "";
    QTest::newRow("ECDHE without an AEAD cipher")
        << Act::OfferOnly << "ECDHE-RSA-AES128-SHA" << Kind::Handshake << "The TLS handshake with"
        << "";
    // Silent after the handshake: only the telnet negotiation's limit ends it.
    QTest::newRow("ECDHE with AES-GCM")
        << Act::OfferOnly << "ECDHE-RSA-AES128-GCM-SHA256" << Kind::NoTelnet
        << "took the connection but gave no telnet answer"
        << "rfc2217s://";
}

void tst_Rfc2217Tls::hostileServers()
{
    QFETCH(HostileTls::Act, act);
    QFETCH(QString, cipher);
    QFETCH(Kind, refusal);
    QFETCH(QString, words);
    QFETCH(QString, never);
    // The server shows "self" and the device pins the same certificate, so the check of the server
    // passes and what remains is the misbehaviour under test.
    QFile certificate(m_pki->path(QStringLiteral("self.pem")));
    QFile key(m_pki->path(QStringLiteral("self.key")));
    QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    HostileTls server(act, certificate.readAll(), key.readAll(), cipher);
    QVERIFY(server.isListening());

    Rfc2217Device device;
    // Short limits, so that the row with the silent server ends within seconds.
    device.setTimeLimits(std::chrono::seconds(2), std::chrono::seconds(2));
    // Filled by position, with the pin as the fourth member. Reordering the members of
    // RemoteTlsOptions would put it in another place.
    device.setTlsOptions({ {}, {}, {}, { m_pki->fingerprint(QStringLiteral("self")) } });
    const SerialDevice::OpenResult result = device.open(server.url());
    QCOMPARE(result.failure, SerialDevice::OpenFailure::Access);
    QCOMPARE(device.lastRefusal().kind, refusal);
    // A server that stays silent is ended by the time limit, hence ETIMEDOUT. A count of one
    // handshake shows that TLS was completed and that no second one followed.
    if (refusal == Kind::NoTelnet) {
        QCOMPARE(result.code, ETIMEDOUT);
        QCOMPARE(server.handshakes, 1);
    }
    QVERIFY2(result.detail.contains(words), qPrintable(result.detail));
    // Every string contains the empty string, so a row that forbids nothing has to be skipped
    // here.
    if (!never.isEmpty())
        QVERIFY2(!result.detail.contains(never), qPrintable(result.detail));
}

void tst_Rfc2217Tls::trustedStoreThatIsNoFile()
{
    // A FIFO in the store's place would hold the program in open() for ever.
    const QString store = m_config.filePath(QStringLiteral("kestrova-setup/trusted-servers.ini"));
    // mkfifo makes no folders, and it fails if the name is taken; this relies on init() having
    // removed any store.
    QVERIFY(QDir().mkpath(QFileInfo(store).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), false));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    Rfc2217Device device;
    // With no authority, pin or prompt, the store is the only thing that could vouch for the
    // server. It must be passed over without blocking, and the explanation must say why.
    const SerialDevice::OpenResult result
        = device.open(served.server->url(QStringLiteral("localhost")));
    QCOMPARE(device.lastRefusal().kind, Kind::UnknownCertificate);
    QVERIFY2(result.detail.contains("is not a regular file"), qPrintable(result.detail));
    // Writing is refused as well: trust() returns false while the FIFO is in place.
    QVERIFY(!devices::TrustedCertificates::trust(QStringLiteral("localhost:1"), QString()));
    QVERIFY(QFile::remove(store));
}

// The same wrong pin as in serverChecks, seen through --json: the explanation has to arrive in the
// report on standard output. Output that is no JSON gives an empty object, so the checks on the
// text below would fail and print what came.
void tst_Rfc2217Tls::jsonErrorHoldsTheRefusal()
{
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), false));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    const CliRun run = runCli(
        { QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("--fingerprint"),
            m_pki->fingerprint(QStringLiteral("other")), served.server->url() });
    QCOMPARE(run.code, 4);
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    const QString error = report.value(QStringLiteral("error")).toString();
    QVERIFY2(error.contains("may be an interception"), run.out.constData());
    QVERIFY2(error.contains(m_pki->fingerprint(QStringLiteral("self"))), run.out.constData());
}

// The whole path at once: command line, TLS with certificates checked on both sides, server, pty
// and a simulated unit at its end. The read goes to localhost and the programming to the default
// address, and the same pin serves both.
void tst_Rfc2217Tls::readAndProgramThroughTlsFromTheCommandLine()
{
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), true));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    // Declared after the server, so it is destroyed before the pty and the lines it was given.
    remote::ServedUnit unit(served.pty, served.server->lines());
    const QString output = m_config.filePath(QStringLiteral("unit.eep"));
    const QStringList credentials { QStringLiteral("--cert"),
        m_pki->path(QStringLiteral("technician.pem")), QStringLiteral("--key"),
        m_pki->path(QStringLiteral("technician.key")), QStringLiteral("--fingerprint"),
        m_pki->fingerprint(QStringLiteral("self")) };

    const CliRun read = runCli(QStringList { QStringLiteral("read") } + credentials
        + QStringList {
            served.server->url(QStringLiteral("localhost")), QStringLiteral("-o"), output });
    QVERIFY2(read.code == 0, read.err.constData());
    // Reading sends the unit a single byte, 0x31; programming below begins with 0x32.
    QCOMPARE(unit.received, QByteArray("\x31"));
    QFile saved(output);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected = QByteArray::fromHex("10414243f0022e402a");
    // Nine bytes above and 119 of 0xFF make the 128 bytes expected in the saved file.
    expected.append(119, char(0xFF));
    QCOMPARE(saved.readAll().toHex(), expected.toHex());

    // Without this the 0x31 of the read would stand in front of the programmed bytes.
    unit.received.clear();
    const CliRun program = runCli(QStringList { QStringLiteral("program") } + credentials
        + QStringList { served.server->url(), QStringLiteral(TEST_DATA_DIR "/default.eep") });
    QVERIFY2(program.code == 0, program.err.constData());
    // Retried, because the program may have ended while its last bytes are still on their way
    // through the server to the unit.
    QTRY_COMPARE(unit.received.toHex(), QByteArray("32202020fe0204400f"));
}

// The exit codes fall into three groups: 2 for options that are malformed or incomplete, 3 for
// files that cannot be used, and 4 for a server certificate that is refused.
void tst_Rfc2217Tls::commandLineRefusals_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("words"); // each in standard error

    // A placeholder, like %OTHER% and %PKI%; commandLineRefusals replaces it in the options and in
    // the expected words alike.
    const QString fingerprint = QStringLiteral("%SELF%");
    QTest::newRow("unknown: the fingerprint and the option that trusts it")
        << QStringList {} << 4
        << QStringList { "never trusted for it", fingerprint, "--fingerprint " + fingerprint };
    QTest::newRow("wrong pin") << QStringList { "--fingerprint", "%OTHER%" } << 4
                               << QStringList { "may be an interception", fingerprint };
    QTest::newRow("pin that is no fingerprint")
        << QStringList { "--fingerprint", "AB:CD" } << 2 << QStringList { "--fingerprint" };
    QTest::newRow("certificate without key")
        << QStringList { "--cert", "%PKI%/technician.pem" } << 2 << QStringList { "--key" };
    QTest::newRow("missing CA file")
        << QStringList { "--ca", "%PKI%/nothing.pem" } << 3 << QStringList { "nothing.pem" };
    // Unlike the file in the row above, this one exists but is not a certificate, and the message
    // must tell the two apart.
    QTest::newRow("CA file without PEM") << QStringList { "--ca", "%PKI%/ca.cnf" } << 3
                                         << QStringList { "ca.cnf", "holds no certificate in PEM" };
    QTest::newRow("key of another certificate")
        << QStringList { "--cert", "%PKI%/technician.pem", "--key", "%PKI%/stranger.key" } << 3
        << QStringList { "stranger.key", "does not belong to the client certificate" };
    QTest::newRow("a certificate for a key")
        << QStringList { "--cert", "%PKI%/technician.pem", "--key", "%PKI%/technician.pem" } << 3
        << QStringList { "is not a private key in PEM" };
    // Where the device in encryptedKey can ask through its prompt, the command line can only
    // refuse, and it has to say so.
    QTest::newRow("encrypted key")
        << QStringList { "--cert", "%PKI%/technician.pem", "--key", "%PKI%/technician-locked.key" }
        << 3
        << QStringList { "technician-locked.key is encrypted",
               "the command line takes no passphrase" };
}

void tst_Rfc2217Tls::commandLineRefusals()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QStringList, words);
    remote::ServedPty served(remote::Server::Ser2net, serverOptions(QStringLiteral("self"), false));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    // Works on its own copy of the text, so the expected words stay as the row gave them. %PKI%
    // becomes the folder that holds ca.pem.
    const auto fill = [this](QString text) {
        return text.replace(QStringLiteral("%SELF%"), m_pki->fingerprint(QStringLiteral("self")))
            .replace(QStringLiteral("%OTHER%"), m_pki->fingerprint(QStringLiteral("other")))
            .replace(
                QStringLiteral("%PKI%"), QFileInfo(m_pki->path(QStringLiteral("ca.pem"))).path());
    };
    // QFETCH made a local copy of the list, so changing it in place leaves the row's data alone.
    for (QString &option : options)
        option = fill(option);
    // The timeout bounds a run that gets past the checks by mistake and would then wait for the
    // unit.
    const CliRun run = runCli(QStringList { QStringLiteral("read") } + options
        + QStringList { served.server->url(), QStringLiteral("--timeout"), QStringLiteral("1") });
    QCOMPARE(run.code, code);
    for (const QString &word : words)
        QVERIFY2(run.err.contains(fill(word).toUtf8()), run.err.constData());
    // Refused before the unit was ever asked to switch off.
    QVERIFY(!run.err.contains("Switch the unit off"));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_Rfc2217Tls)
#include "tst_rfc2217tls.moc"
