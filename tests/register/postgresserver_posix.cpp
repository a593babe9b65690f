/*
 * Runs a throwaway PostgreSQL cluster by driving command-line programs as child processes. The
 * first start() makes the cluster and picks its port; later ones launch the same data folder on
 * the same port. The programs go through run(), which replaces the output of the call before and
 * sets the error on failure. The methods here that run SQL connect over the Unix socket in the
 * data folder, while url() and urlAs() give out TCP addresses, which mean something only once
 * start() has chosen the port.
 */
#include "postgresserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QVersionNumber>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both the system account that runs the server when the caller is root and the superuser that
// initdb makes in the cluster.
constexpr char ServerUser[] = "postgres";

// Listening on port 0 lets the kernel choose an unused port, which is then read back. The listener
// closes on return, which frees the number for the server to bind. 0 means that there was none.
int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool asRoot()
{
    return ::geteuid() == 0;
}

// Only root has files to hand over: for another caller the server runs as that same user, who owns
// them already.
bool giveToServerUser(const QString &path)
{
    if (!asRoot())
        return true;
    const passwd *user = ::getpwnam(ServerUser);
    return user && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

} // namespace

// m_data is built from m_dir, so the header must go on declaring m_dir first: members are
// initialised in the order of their declaration.
PostgresServer::PostgresServer(Tls tls)
    : m_tls(tls)
    , m_data(m_dir.filePath(QStringLiteral("data")))
    , m_bin(binaries())
{
}

// The server has to be down before m_dir is destroyed, since QTemporaryDir then deletes the data
// folder.
PostgresServer::~PostgresServer()
{
    if (m_running)
        stop();
}

QString PostgresServer::binaries()
{
    // Debian keeps each major version's programs apart; the newest is taken.
    QString best;
    // Starts null, which is lower than any real version. Versions compare as numbers: of 9.6 and
    // 15, 15 is taken, where a comparison of text would choose 9.6. A folder whose name is no
    // number parses as null and is never taken.
    QVersionNumber bestVersion;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString &version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber number = QVersionNumber::fromString(version);
        if (QFile::exists(bin + QStringLiteral("/initdb"))
            && QFile::exists(bin + QStringLiteral("/pg_ctl")) && number > bestVersion) {
            best = bin;
            bestVersion = number;
        }
    }
    // Without that user root has nobody to run the server as, so the programs count as absent.
    if (asRoot() && !::getpwnam(ServerUser))
        return QString();
    return best;
}

QString PostgresServer::whyAbsent()
{
    return QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql/*/bin, and the user "
                          "postgres): bootstrap.sh test installs it");
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, bool asServerUser)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server and its tools look for these; a caller's own must not steer them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "PGHOST", "PGPORT", "PGDATA", "PGUSER", "PGDATABASE" })
        environment.remove(QLatin1String(name));
    // Keeps messages untranslated and, as initdb takes the cluster's locale from the environment,
    // makes text sort by byte value on every machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // runuser passes on the environment set above, and the "--" ends its own options, so that
    // those in `arguments` reach the program.
    if (asServerUser && asRoot())
        process.start(QStringLiteral("runuser"),
            QStringList {
                QStringLiteral("-u"), QLatin1String(ServerUser), QStringLiteral("--"), program }
                + arguments);
    else
        process.start(program, arguments);
    // Waits two minutes at most. A program that cannot be started also returns false here, and its
    // message then has nothing after the colon.
    const bool finished = process.waitForFinished(120000);
    m_output = QString::fromLocal8Bit(process.readAll());
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2")
                      .arg(QFileInfo(program).fileName(), m_output.trimmed());
        return false;
    }
    return true;
}

// Makes two self-signed certificates with the same names and different keys, so a client told to
// trust the other one fails on the certificate itself and not on the host name. openssl runs as
// the caller, who owns the folder; the keys change hands afterwards.
bool PostgresServer::makeCertificates()
{
    for (const char *name : { "server", "other" }) {
        const QString key = m_dir.filePath(QStringLiteral("%1.key").arg(QLatin1String(name)));
        const QString crt = m_dir.filePath(QStringLiteral("%1.crt").arg(QLatin1String(name)));
        if (!run(QStringLiteral("openssl"),
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    key, QStringLiteral("-out"), crt, QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                    QStringLiteral("-days"), QStringLiteral("30") },
                false))
            return false;
        // The server refuses a key that others may read.
        if (::chmod(QFile::encodeName(key).constData(), 0600) != 0 || !giveToServerUser(key)) {
            m_error = QStringLiteral("the key cannot be given to the server");
            return false;
        }
    }
    return true;
}

bool PostgresServer::start()
{
    if (m_running)
        return true;
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL is not installed");
        return false;
    }
    if (!m_made) {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return false;
        }
        // The server user must reach the folder that a root-owned temporary folder is.
        if (::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0
            || !QDir().mkpath(m_data) || !giveToServerUser(m_data)) {
            m_error = QStringLiteral("the data folder cannot be made");
            return false;
        }
        // Has to come before pg_hba.conf is written, since initdb wants an empty folder and makes
        // that file itself. Without -U the superuser would be named after the account that runs
        // initdb.
        if (!run(m_bin + QStringLiteral("/initdb"),
                { QStringLiteral("-D"), m_data, QStringLiteral("-A"), QStringLiteral("trust"),
                    QStringLiteral("-U"), QLatin1String(ServerUser), QStringLiteral("-E"),
                    QStringLiteral("UTF8") },
                true))
            return false;
        if (m_tls == Tls::On) {
            if (!makeCertificates())
                return false;
            // TLS or nothing: a client that asks for no TLS is turned away.
            QFile hba(m_data + QStringLiteral("/pg_hba.conf"));
            // "local" is the Unix socket, which psql() and createDatabase() go on using without
            // TLS. TCP has only hostssl lines, so a plain TCP connection matches none and is
            // refused. Truncating the file keeps the owner that initdb gave it.
            if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || hba.write("local all all trust\n"
                             "hostssl all all 127.0.0.1/32 trust\n"
                             "hostssl all all ::1/128 trust\n")
                    < 0) {
                m_error = QStringLiteral("pg_hba.conf cannot be written");
                return false;
            }
        }
        m_port = freePort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        // Set last, so that true means the data folder, the port and, with TLS, the certificates
        // are all there.
        m_made = true;
    }
    QString options
        = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(m_port).arg(m_data);
    if (m_tls == Tls::On)
        options += QStringLiteral(" -c ssl=on -c ssl_cert_file=%1 -c ssl_key_file=%2")
                       .arg(certificate(), m_dir.filePath(QStringLiteral("server.key")));
    // With -w pg_ctl returns only when the server accepts connections, so a client may connect as
    // soon as start() returns true.
    if (!run(m_bin + QStringLiteral("/pg_ctl"),
            { QStringLiteral("-D"), m_data, QStringLiteral("-o"), options, QStringLiteral("-w"),
                QStringLiteral("-l"), m_data + QStringLiteral("/log"), QStringLiteral("start") },
            true)) {
        // pg_ctl itself says little about why a server did not come up; the reason stands in the
        // server's log.
        m_error += QStringLiteral("\n") + log();
        return false;
    }
    m_running = true;
    return true;
}

// A server stopped by hang(true) has to be let go first: it cannot act on the shutdown request,
// and pg_ctl would wait until its time runs out.
bool PostgresServer::stop()
{
    if (!m_running)
        return true;
    // Cleared whatever pg_ctl reports, so the destructor does not try a second time.
    m_running = false;
    return run(m_bin + QStringLiteral("/pg_ctl"),
        { QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"),
            QStringLiteral("-w"), QStringLiteral("stop") },
        true);
}

bool PostgresServer::createDatabase(const QString &name)
{
    // libpq takes a host that begins with a slash as the folder of a Unix socket, hence m_data
    // after -h.
    return run(m_bin + QStringLiteral("/createdb"),
        { QStringLiteral("-h"), m_data, QStringLiteral("-p"), QString::number(m_port),
            QStringLiteral("-U"), QLatin1String(ServerUser), name },
        true);
}

// -X ignores the user's psqlrc, and -A with -t leaves bare rows in output(): "SELECT 1, 2" gives
// "1|2".
bool PostgresServer::psql(const QString &database, const QString &sql, const QString &role)
{
    return run(m_bin + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
            QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_data,
            QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), role,
            QStringLiteral("-d"), database, QStringLiteral("-c"), sql },
        true);
}

// Without ON_ERROR_STOP psql would carry on after a failed statement and exit with 0, which run()
// takes for success. psql opens the file itself, so under root the user postgres must be able to
// read it.
bool PostgresServer::psqlFile(const QString &database, const QString &file)
{
    return run(m_bin + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_data, QStringLiteral("-p"),
            QString::number(m_port), QStringLiteral("-U"), QLatin1String(ServerUser),
            QStringLiteral("-d"), database, QStringLiteral("-f"), file },
        true);
}

bool PostgresServer::hang(bool hung)
{
    QFile pidFile(m_data + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no postmaster.pid");
        return false;
    }
    // The first line of postmaster.pid is the postmaster's process id.
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    // The postmaster and every backend it started: a server whose kernel still takes
    // the packets, and that answers none.
    QList<qint64> pids { postmaster };
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this opening.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold blanks or parentheses, so the
        // split begins after the last ")". From "42 (postgres) S 40 ..." it yields "S", "40" and
        // so on: fields[1] is the parent's id, 40.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            pids.append(pid);
    }
    // The postmaster is first in the list: once stopped, it starts no more backends while the
    // others are being stopped.
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), hung ? SIGSTOP : SIGCONT);
    return true;
}

QString PostgresServer::url(const QString &database, const QStringList &parameters) const
{
    return urlAs(QLatin1String(ServerUser), database, parameters);
}

QString PostgresServer::urlAs(
    const QString &role, const QString &database, const QStringList &parameters) const
{
    QStringList query = parameters;
    QString host = QStringLiteral("127.0.0.1");
    if (m_tls == Tls::On) {
        host = QStringLiteral("localhost");
        bool hasMode = false;
        for (const QString &parameter : parameters)
            hasMode = hasMode || parameter.startsWith(QLatin1String("sslmode="));
        if (!hasMode)
            query.prepend(QStringLiteral("sslmode=verify-full"));
    }
    QString text
        = QStringLiteral("postgresql://%1@%2:%3/%4").arg(role, host).arg(m_port).arg(database);
    if (!query.isEmpty())
        text += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return text;
}

QString PostgresServer::log() const
{
    QFile file(m_data + QStringLiteral("/log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The last 4000 bytes, where the newest messages are.
    return QString::fromLocal8Bit(file.readAll().right(4000));
}
