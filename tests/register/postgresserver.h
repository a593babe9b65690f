#pragma once

// A private PostgreSQL server for one test or benchmark: Debian's initdb and pg_ctl in
// a temporary folder, on a free port of 127.0.0.1, its socket in its own folder, trust
// authentication for the user postgres. Run by the user postgres when this process is
// root, as on CI, since the server refuses to run as root. With TLS it serves only TLS
// connections, with a self-signed certificate for "localhost" made by openssl.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PostgresServer {
public:
    enum class Tls { Off, On };
    explicit PostgresServer(Tls tls = Tls::Off);
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Where initdb and pg_ctl are; empty when PostgreSQL is not installed.
    static QString binaries();
    // Why a test that needs a server skips, when binaries() finds none.
    static QString whyAbsent();

    // Makes the cluster and starts it; false with error() set.
    bool start();
    // Stops it (fast: clients are cut off) and starts it again, on the same port.
    bool stop();
    bool isRunning() const { return m_running; }
    bool createDatabase(const QString &name);
    // Runs SQL (or, with `file`, a file of it) through psql as `role`, stopping at the
    // first error; false with error() set. output() is what psql printed.
    bool psql(const QString &database, const QString &sql,
        const QString &role = QStringLiteral("postgres"));
    bool psqlFile(const QString &database, const QString &file);
    QString output() const { return m_output; }
    // A server that hangs: its processes stopped (SIGSTOP), and let go again.
    bool hang(bool hung);

    int port() const { return m_port; }
    // postgresql://postgres@HOST:PORT/DATABASE?PARAMETERS; with TLS the host is
    // "localhost", the certificate's name, and sslmode=verify-full is asked for.
    QString url(const QString &database, const QStringList &parameters = {}) const;
    // The same for another role.
    QString urlAs(
        const QString &role, const QString &database, const QStringList &parameters = {}) const;
    // The certificate the server shows, and one it does not.
    QString certificate() const { return m_dir.filePath(QStringLiteral("server.crt")); }
    QString otherCertificate() const { return m_dir.filePath(QStringLiteral("other.crt")); }
    QString error() const { return m_error; }
    QString log() const;

private:
    bool run(const QString &program, const QStringList &arguments, bool asServerUser);
    bool makeCertificates();

    Tls m_tls;
    QTemporaryDir m_dir;
    QString m_data;
    QString m_bin;
    int m_port = 0;
    bool m_made = false;
    bool m_running = false;
    QString m_error;
    QString m_output;
};
