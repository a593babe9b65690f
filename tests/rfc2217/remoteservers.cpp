/*
 * Runs a real ser2net or pyserial server as a child process on a pseudo-terminal, and hands a test
 * its URL or the reason it could not start. Starting means picking a free loopback port, launching
 * the server on it, waiting until the kernel lists a listener there, and checking that the
 * listener belongs to the child. Failures travel as strings, an empty one meaning success, so the
 * wrappers at the end only pass them on in their error field. Those wrappers also set up the ports
 * that are deliberately served wrongly, with the error code and words expected for each.
 */
#include "remoteservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <unistd.h>

namespace remote {

namespace {

using namespace std::chrono_literals;

// Counted anew for each attempt, so a start can block for longer than this when ports are lost to
// other programs.
constexpr auto StartTimeout = 10s;
constexpr int StartAttempts = 5;

QString ser2netProgram()
{
    // Looked up in the system's folders only: the tests must run Debian's ser2net.
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin") });
}

// Debian's interpreter, where python3-serial lives, whatever else is first on PATH.
const QString Python = QStringLiteral("/usr/bin/python3");

// The B constants are codes rather than rates, so they cannot be printed as numbers. A speed not
// listed here is presented as 9600.
int baudOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B19200:
        return 19200;
    default:
        return 9600;
    }
}

// A port on 127.0.0.1 that nothing listens on at the moment.
quint16 freeLoopbackPort()
{
    // The probe gives the port up again on return, so the number is only a likely candidate;
    // start() checks afterwards who really got it. 0 stands for failure.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The inode of the socket that listens on 127.0.0.1:port, from the kernel's socket table
// (asking by connecting would make the server open its device); nullopt while none does.
std::optional<QByteArray> listenerOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray local
        = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // Runs of blanks are collapsed first, so that the column numbers hold: 1 is the local
        // address, 3 the state (0A is listening) and 9 the inode. The heading line fails the
        // address comparison, and the empty last line fails the size check.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A")
            return fields[9];
    }
    return std::nullopt;
}

// Whether the process holds that socket: a server whose port another program took in
// the moment after it was found free does not say so (ser2net keeps running without its
// accepter), and a test would talk to the other program's server and unit.
bool holdsSocket(qint64 pid, const QByteArray &inode)
{
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    // Qt gives the link's target "socket:[INODE]" as a path in that folder.
    const QString socket = QStringLiteral("/socket:[%1]").arg(QString::fromLatin1(inode));
    // QDir::System is needed because a socket's link points at no existing file, and Qt leaves
    // such links out otherwise. For a process that has ended the list is empty, which gives false.
    const QStringList fds = folder.entryList(QDir::Files | QDir::System);
    return std::any_of(fds.cbegin(), fds.cend(), [&](const QString &fd) {
        return QFile::symLinkTarget(folder.filePath(fd)).endsWith(socket);
    });
}

} // namespace

QString serverName(Server server)
{
    return server == Server::Ser2net ? QStringLiteral("ser2net") : QStringLiteral("pyserial");
}

RemoteServer::RemoteServer(Server server, const Pty &pty)
    : RemoteServer(server, pty, Options {})
{
}

// The path for m_lines is built from m_dir, so m_dir has to be declared ahead of it in the class.
RemoteServer::RemoteServer(Server server, const Pty &pty, Options options)
    : m_server(server)
    , m_device(pty.path())
    , m_options(options)
    , m_lines(options.modemLines ? m_dir.filePath(QStringLiteral("lines")) : QString())
{
}

RemoteServer::~RemoteServer()
{
    stop();
}

// Returns an empty string once the child itself listens on m_port, otherwise a message for the
// test. It blocks without running the event loop while it waits.
QString RemoteServer::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Whatever this process was started with, the server gets the shim only as asked.
    for (const char *name : { "LD_PRELOAD", "MODEMSHIM_DEVICE", "MODEMSHIM_FILE" })
        environment.remove(QLatin1String(name));
    if (m_options.modemLines) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MODEMSHIM_LIBRARY));
        environment.insert(QStringLiteral("MODEMSHIM_DEVICE"), m_device);
        environment.insert(QStringLiteral("MODEMSHIM_FILE"), m_lines.path());
    }
    m_process.setProcessEnvironment(environment);
    // Output goes to a file, so a talkative server cannot stall on a pipe that nobody reads.
    // QProcess truncates the file at each start, so log() shows the latest attempt only.
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("log")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);

    for (int attempt = 1;; ++attempt) {
        // Chosen before launch(), which writes the number into the server's configuration or
        // arguments.
        m_port = freeLoopbackPort();
        if (m_port == 0)
            return QStringLiteral("no free port on 127.0.0.1");
        const QString failed = launch();
        if (!failed.isEmpty())
            return failed;
        const QDeadlineTimer deadline(StartTimeout);
        std::optional<QByteArray> listener;
        while (!(listener = listenerOn(m_port))) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return QStringLiteral("%1 does not listen on port %2: %3")
                    .arg(serverName(m_server))
                    .arg(m_port)
                    .arg(log());
            QThread::msleep(10);
        }
        if (holdsSocket(m_process.processId(), *listener))
            return {};
        // Another program took the port after it was found free: anew on another.
        stop();
        // The child is already stopped here, as m_process must be before it can start again. After
        // the fifth attempt the message names the last port "and 4 more".
        if (attempt == StartAttempts)
            return QStringLiteral("%1 found port %2 and %3 more taken by other programs")
                .arg(serverName(m_server))
                .arg(m_port)
                .arg(StartAttempts - 1);
    }
}

// Success means only that the process runs; whether it listens is for start() to find out.
QString RemoteServer::launch()
{
    const int baud = baudOf(m_options.presetSpeed);
    const int stopBits = m_options.presetTwoStopBits ? 2 : 1;
    if (m_server == Server::Ser2net) {
        const QString program = ser2netProgram();
        if (program.isEmpty())
            return QStringLiteral(
                "ser2net is not installed (bash tools/bootstrap.sh test installs it)");
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the ser2net configuration");
        QString ssl;
        // Each layer carries its own trailing comma, so an unused one can be left empty. The
        // client certificate is demanded only when there is a folder to check it against.
        if (!m_options.tlsKey.isEmpty())
            ssl = QStringLiteral("ssl(key=%1,cert=%2%3),")
                      .arg(m_options.tlsKey, m_options.tlsCertificate,
                          m_options.authDir.isEmpty() ? QString() : QStringLiteral(",clientauth"));
        const QString authDir = m_options.authDir.isEmpty()
            ? QString()
            : QStringLiteral("    authdir: %1\n").arg(m_options.authDir);
        using Accepter = Options::Accepter;
        const QString telnet = m_options.accepter == Accepter::Rfc2217
            ? QStringLiteral("telnet(rfc2217),")
            : m_options.accepter == Accepter::TelnetWithoutRfc2217 ? QStringLiteral("telnet,")
                                                                   : QString();
        file.write(QStringLiteral("connection: &unit\n"
                                  "  accepter: %8%6tcp(nodelay),127.0.0.1,%1\n"
                                  "  connector: serialdev,%2,%3n8%4,local\n"
                                  "  options:\n"
                                  "    chardelay: %5\n"
                                  "%7")
                       .arg(m_port)
                       .arg(m_device)
                       .arg(baud)
                       .arg(stopBits)
                       .arg(m_options.charDelay ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(ssl, authDir, telnet)
                       .toUtf8());
        // Flushes the text to disk before the server reads it; the file object itself lives on
        // past the start.
        file.close();
        // In the foreground, without UUCP lock files, with its pid file in our folder.
        m_process.start(program,
            { QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                m_dir.filePath(QStringLiteral("ser2net.pid")), QStringLiteral("-c"), config });
    } else {
        if (!QFile::exists(Python))
            return QStringLiteral("%1 is missing").arg(Python);
        // The poll interval is passed in seconds: a count of 50 becomes 0.05.
        m_process.start(Python,
            { QStringLiteral(PORTMANAGER_SERVER), QStringLiteral("--port"), QString::number(m_port),
                QStringLiteral("--preset"), QStringLiteral("%1,8,N,%2").arg(baud).arg(stopBits),
                QStringLiteral("--poll"), QString::number(double(m_options.poll.count()) / 1000.0),
                m_device });
    }
    if (!m_process.waitForStarted())
        return QStringLiteral("%1 did not start: %2")
            .arg(serverName(m_server), m_process.errorString());
    return {};
}

void RemoteServer::stop()
{
    // Makes a second call harmless, as when the destructor follows a failed start.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // By its process id, SIGTERM first.
    m_process.terminate();
    // The second wait collects the killed process, so that m_process is ready for another start.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString RemoteServer::url(const QString &host) const
{
    // The pyserial branch of launch() ignores the key, so a key alone does not make the URL a TLS
    // one.
    const bool tls = m_server == Server::Ser2net && !m_options.tlsKey.isEmpty();
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("rfc2217s") : QStringLiteral("rfc2217"), host)
        .arg(m_port);
}

QString RemoteServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

ServedPty::ServedPty(Server kind)
    : ServedPty(kind, RemoteServer::Options {})
{
}

ServedPty::ServedPty(Server kind, RemoteServer::Options options)
{
    // On this path server stays null, so error has to be checked before server is used. When
    // start() fails instead, the object remains and its log can still be read.
    if (!pty.isValid()) {
        error = QStringLiteral("no pseudo-terminal");
        return;
    }
    server = std::make_unique<RemoteServer>(kind, pty, options);
    error = server->start();
}

void addMisservedRows()
{
    // The columns come before the rows, and each row streams its values in this same order and
    // with these types.
    QTest::addColumn<Misserved>("misserved");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    const QString without = QStringLiteral("in ser2net, write telnet(rfc2217)");
    QTest::newRow("telnet without (rfc2217)")
        << Misserved::TelnetWithoutRfc2217 << EPROTONOSUPPORT
        << QStringLiteral("speaks telnet but serves this port without RFC 2217");
    QTest::newRow("plain tcp") << Misserved::PlainTcp << ETIMEDOUT
                               << QStringLiteral("gave no telnet answer");
    QTest::newRow("TLS named rfc2217://")
        << Misserved::TlsNamedInTheClear << ECONNRESET
        << QStringLiteral("answers in TLS: it serves this port inside TLS, so name it rfc2217s://");
}

MisservedPort::MisservedPort(Misserved how)
{
    using Accepter = RemoteServer::Options::Accepter;
    RemoteServer::Options options;
    if (how == Misserved::TelnetWithoutRfc2217)
        options.accepter = Accepter::TelnetWithoutRfc2217;
    if (how == Misserved::PlainTcp)
        options.accepter = Accepter::PlainTcp;
    if (how == Misserved::TlsNamedInTheClear) {
        options.tlsKey = keys.filePath(QStringLiteral("key.pem"));
        options.tlsCertificate = keys.filePath(QStringLiteral("certificate.pem"));
        QProcess openssl;
        // -nodes leaves the key without a passphrase, which a server running unattended could not
        // be given.
        openssl.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), options.tlsKey,
                QStringLiteral("-out"), options.tlsCertificate });
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            error = QStringLiteral("openssl made no key");
            return;
        }
    }
    served.emplace(Server::Ser2net, options);
    error = served->error;
}

QString MisservedPort::url() const
{
    // Only the TLS case has anything to replace: its port is named as if it were in the clear,
    // which is the mistake under test. Call this only while error is empty, since after a failure
    // served or its server may not exist.
    QString url = served->server->url();
    return url.replace(QStringLiteral("rfc2217s://"), QStringLiteral("rfc2217://"));
}

} // namespace remote
