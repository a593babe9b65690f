/*
 * Runs the built command-line program against remote ports and checks what its user gets: the exit
 * code, the text on standard error, the time taken and, for a full read and program, the bytes
 * that reach the unit. slowNameServer() starts the process itself, because it needs its own
 * environment and a signal sent midway; the other tests go through runCli(). The exit codes
 * expected are 2 for arguments refused before anything is opened, 4 for a failed port operation
 * and 130 after Ctrl+C. The other end is a listener that stays silent, a scripted FakeServer or a
 * real ser2net, made anew by the test that needs it.
 */
#include "clirun.h"
#include "fakeserver.h"
#include "remoteservers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <csignal>

// The command line's remote ports: what PORT may be, checked before anything is opened;
// the remote port's limits under a shorter --timeout; a name server that does not
// answer holds neither the end nor Ctrl+C.
class tst_Rfc2217Cli : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the function ending in _data first and then runs the test once for each row it
    // added, so the two names have to stay matched.
    void usageErrors_data();
    void usageErrors();
    void shorterTimeoutHoldsForTheServer();
    void slowNameServer_data();
    void slowNameServer();
    void readAndProgramInTheClearFromTheCommandLine();
    void networkErrorsInPlainWords_data();
    void networkErrorsInPlainWords();
    void misservedPorts_data();
    void misservedPorts();
};

namespace {

// How the other end fails in networkErrorsInPlainWords(). Nothing stands for no listener at all,
// so that case takes its URL from ClosedPort; the others script the FakeServer.
enum class Peer { Nothing, HangsUp, RefusesComPort, OtherBaudRate, IgnoresRts };

} // namespace

// The macro specialises a template of Qt's global namespace, so it stands outside the unnamed
// namespace that holds the enum. Without it the enum could not be a column type declared this way.
Q_DECLARE_METATYPE(Peer)

void tst_Rfc2217Cli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("words");

    QTest::newRow("empty PORT") << QStringList { "read", "" } << "PORT is empty";
    QTest::newRow("no port number")
        << QStringList { "read", "rfc2217://cabinet" } << "has no port number";
    QTest::newRow("hexadecimal host") << QStringList { "verify", "rfc2217://0x7f000001:4001",
        TEST_DATA_DIR "/default.eep" } << "is not an IPv4 address";
    QTest::newRow("two-number host")
        << QStringList { "program", "rfc2217s://127.1:4001", TEST_DATA_DIR "/default.eep" }
        << "is not an IPv4 address";
    // Pairs with the limit of 500 bytes in usageErrors(): a message that quoted these 50000
    // characters whole would fail it.
    QTest::newRow("huge URL") << QStringList { "read", "rfc2217://" + QString(50000, 'x') }
                              << "is not a host name or address";
    QTest::newRow("TLS option on a plain port") << QStringList { "read", "--ca", "ca.pem",
        "rfc2217://127.0.0.1:4001" } << "name it rfc2217s://HOST:PORT";
    QTest::newRow("TLS option on a local port") << QStringList { "read", "--fingerprint",
        QString(64, 'a'), "simulated" } << "name it rfc2217s://HOST:PORT";
    QTest::newRow("key without certificate") << QStringList { "read", "--key", "k.pem",
        "rfc2217s://127.0.0.1:4001" } << "--cert and --key";
}

void tst_Rfc2217Cli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, words);
    const CliRun run = runCli(arguments);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(words.toUtf8()), run.err.constData());
    // One line, shortened where the URL is long; and nothing was opened.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.size() < 500, run.err.left(600).constData());
    QVERIFY(!run.err.contains("Switch the unit off"));
    QVERIFY(!run.err.contains("Error accessing"));
}

void tst_Rfc2217Cli::shorterTimeoutHoldsForTheServer()
{
    // A server that accepts and never answers: the command's half second, not the
    // remote port's own four.
    QTcpServer silent;
    // Port 0 lets the system choose a free port. The system completes the connection from the
    // listen queue without any accept in this test, so connecting succeeds and it is the wait for
    // a telnet answer that has to run out.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli({ "read", "--timeout", "0.5",
        QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()) });
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains(QByteArray::number(ETIMEDOUT)), run.err.constData());
    // The limit lies between the two times in question: half a second plus the program's start
    // fits under 2500 ms, the remote port's own four seconds do not.
    QVERIFY2(clock.elapsed() < 2500, QByteArray::number(clock.elapsed()).constData());
}

void tst_Rfc2217Cli::slowNameServer_data()
{
    QTest::addColumn<bool>("interrupt"); // Ctrl+C after 300 ms; otherwise --timeout 1
    QTest::addColumn<int>("code");
    // 130 is the shell's convention for an end by signal: 128 plus 2, the number of SIGINT.
    QTest::newRow("Ctrl+C") << true << 130;
    QTest::newRow("--timeout") << false << 4;
}

void tst_Rfc2217Cli::slowNameServer()
{
    QFETCH(bool, interrupt);
    QFETCH(int, code);
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOW_RESOLVER));
    // Under AddressSanitizer the preloaded resolver stands before the sanitizer's runtime,
    // which the runtime refuses unless told that this is meant.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":verify_asan_link_order=0"));
    cli.setProcessEnvironment(environment);
    QStringList arguments { QStringLiteral("read"),
        QStringLiteral("rfc2217://unit.slow.test:4001") };
    // The Ctrl+C row gets no --timeout, so an end within three seconds can only come from the
    // signal and not from a time limit of one second.
    if (!interrupt)
        arguments << QStringLiteral("--timeout") << QStringLiteral("1");
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_PROGRAM), arguments);
    QVERIFY(cli.waitForStarted());
    if (interrupt) {
        QTest::qWait(300);
        // A process that has ended has no number: kill(0) would reach the whole group.
        QVERIFY2(cli.state() == QProcess::Running && cli.processId() > 0,
            cli.readAllStandardError().constData());
        ::kill(pid_t(cli.processId()), SIGINT);
    }
    // The look-up goes on for 30 s; the program does not wait for it.
    QVERIFY(cli.waitForFinished(10000));
    // A process killed by the signal itself would count as CrashExit. NormalExit with 130 shows
    // that the program caught SIGINT and ended on its own terms.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), code);
    QVERIFY2(clock.elapsed() < 3000, QByteArray::number(clock.elapsed()).constData());
    if (!interrupt)
        QVERIFY2(cli.readAllStandardError().contains("unit.slow.test was not found in time"),
            "the look-up's time-out is named");
}

void tst_Rfc2217Cli::readAndProgramInTheClearFromTheCommandLine()
{
    // The same through ser2net's plain accepter as through its TLS one: a program that
    // exits 0 has had every byte taken by the server.
    remote::ServedPty served(remote::Server::Ser2net);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    // The unit keeps a reference to the server's shim file for reading RTS and driving CTS, so
    // `served` must be declared first and thus outlive it.
    remote::ServedUnit unit(served.pty, served.server->lines());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString output = folder.filePath(QStringLiteral("unit.eep"));

    const CliRun read = runCli({ QStringLiteral("read"), served.server->url(), "-o", output });
    QVERIFY2(read.code == 0, read.err.constData());
    // A read sends the unit this one byte and nothing else; the memory's contents then come from
    // the unit.
    QCOMPARE(unit.received, QByteArray("\x31"));
    QFile saved(output);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Nine bytes written out and 119 of 0xFF make the 128 bytes of the saved file.
    QByteArray expected = QByteArray::fromHex("10414243f0022e402a");
    expected.append(119, char(0xFF));
    QCOMPARE(saved.readAll().toHex(), expected.toHex());

    // Drops the 0x31 of the read, so that the comparison below sees only what programming sends.
    unit.received.clear();
    const CliRun program = runCli({ QStringLiteral("program"), served.server->url(),
        QStringLiteral(TEST_DATA_DIR "/default.eep") });
    QVERIFY2(program.code == 0, program.err.constData());
    // Polled, because the program may end while its last bytes are still on their way from ser2net
    // through the pseudo-terminal. The nine bytes are compared as hexadecimal text.
    QTRY_COMPARE(unit.received.toHex(), QByteArray("32202020fe0204400f"));
}

void tst_Rfc2217Cli::networkErrorsInPlainWords_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QByteArray>("words"); // the window's line for it
    // The numbers are Linux errno values: 111 ECONNREFUSED, 104 ECONNRESET, 93 EPROTONOSUPPORT and
    // 110 ETIMEDOUT. The -1 further down is none of them: it marks a request that was answered,
    // but with another value than the one asked for.
    QTest::newRow("refused") << Peer::Nothing << QByteArray("(Error: 111)")
                             << QByteArray("The connection was refused: nothing serves that "
                                           "port at that address");
    QTest::newRow("reset") << Peer::HangsUp << QByteArray("(Error: 104)")
                           << QByteArray("The other end closed the connection.");
    QTest::newRow("COM-PORT-OPTION refused")
        << Peer::RefusesComPort << QByteArray("Error accessing specified device (Error: 93)")
        << QByteArray("serves this port without RFC 2217");
    QTest::newRow("another baud rate")
        << Peer::OtherBaudRate << QByteArray("Error updating DataControlBlock (Error: -1)")
        << QByteArray("would not set its line to 9600 baud: it answered with another setting.");
    QTest::newRow("RTS ignored") << Peer::IgnoresRts
                                 << QByteArray("EscapeCommFunction failure (Error: 110)")
                                 << QByteArray("did not answer the request to set RTS off.");
}

void tst_Rfc2217Cli::networkErrorsInPlainWords()
{
    QFETCH(Peer, peer);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, words);
    FakeServer server;
    const ClosedPort closed;
    const QString url = peer == Peer::Nothing ? closed.url() : server.url();
    int rtsOffs = 0;
    switch (peer) {
    case Peer::Nothing:
        break;
    case Peer::HangsUp:
        server.hangUpAtOnce = true;
        break;
    case Peer::RefusesComPort:
        // IAC DONT 44: the server turns the COM-PORT-OPTION down in its first bytes.
        server.greeting = QByteArray::fromHex("fffe2c");
        break;
    case Peer::OtherBaudRate:
        server.answer = [](const FakeServer::Request &r) -> std::optional<QByteArray> {
            // Command 1 sets the baud rate as four bytes, highest first. The answer 000004b0 is
            // 1200 where 9600 was asked; other requests get their own value back, which means
            // agreement.
            return r.command == 1 ? QByteArray::fromHex("000004b0") : r.value;
        };
        break;
    case Peer::IgnoresRts:
        // The opening's RTS off is answered; the power cycle's is not.
        server.answer = [&rtsOffs](const FakeServer::Request &r) -> std::optional<QByteArray> {
            // Command 5 with value 12 is RTS off. The counter goes up only when both match, so the
            // first RTS off leaves it at 1 and is answered, and the second makes it 2 and gets no
            // answer.
            if (r.command == 5 && r.value == QByteArray(1, 12) && ++rtsOffs > 1)
                return std::nullopt;
            return r.value;
        };
        break;
    }
    const CliRun run = runCli({ QStringLiteral("read"), url, "--timeout", "1" });
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains(error), run.err.constData());
    QVERIFY2(run.err.contains(words), run.err.constData());
}

void tst_Rfc2217Cli::misservedPorts_data()
{
    remote::addMisservedRows();
}

void tst_Rfc2217Cli::misservedPorts()
{
    QFETCH(remote::Misserved, misserved);
    // `code` is the error number expected inside the message, not the exit code, which is 4 for
    // every row.
    QFETCH(int, code);
    QFETCH(QString, words);
    const remote::MisservedPort port(misserved);
    QVERIFY2(port.error.isEmpty(), qPrintable(port.error));
    const CliRun run = runCli({ QStringLiteral("read"), port.url(), "--timeout", "1" });
    QCOMPARE(run.code, 4);
    const QByteArray message
        = QStringLiteral("Error accessing specified device (Error: %1)").arg(code).toUtf8();
    // The words on a line of their own, under the message, as the box shows them.
    const QList<QByteArray> lines = run.err.split('\n');
    const auto at = std::find_if(lines.cbegin(), lines.cend(),
        [&](const QByteArray &line) { return line.contains(message); });
    // The second half keeps the next check from reading past the list when the message is its last
    // element. If the output ends right after the message, split() still leaves an empty last
    // line, and the check for the words then fails.
    QVERIFY2(at != lines.cend() && at + 1 != lines.cend(), run.err.constData());
    QVERIFY2((at + 1)->contains(words.toUtf8()), run.err.constData());
}

// No window system is needed: the macro makes a QCoreApplication, whose event loop the sockets and
// processes use. The moc output is included below because the class is declared in this source
// file.
QTEST_GUILESS_MAIN(tst_Rfc2217Cli)
#include "tst_rfc2217cli.moc"
