#include "postgresserver.h"

// No PostgreSQL server is started on Windows: binaries() finds none, and the tests that
// need one skip.

PostgresServer::PostgresServer(Tls tls)
    : m_tls(tls)
{
}

PostgresServer::~PostgresServer() = default;

QString PostgresServer::binaries()
{
    return QString();
}

QString PostgresServer::whyAbsent()
{
    return QStringLiteral("no PostgreSQL server is started on Windows, whose build has no "
                          "PostgreSQL driver");
}

bool PostgresServer::start()
{
    m_error = QStringLiteral("no PostgreSQL server is started on Windows");
    return false;
}

bool PostgresServer::stop()
{
    return true;
}

bool PostgresServer::createDatabase(const QString &)
{
    return false;
}

QString PostgresServer::url(const QString &, const QStringList &) const
{
    return QString();
}

QString PostgresServer::urlAs(const QString &, const QString &, const QStringList &) const
{
    return QString();
}

bool PostgresServer::psql(const QString &, const QString &, const QString &)
{
    return false;
}

bool PostgresServer::psqlFile(const QString &, const QString &)
{
    return false;
}

bool PostgresServer::hang(bool)
{
    return false;
}

QString PostgresServer::log() const
{
    return QString();
}

bool PostgresServer::run(const QString &, const QStringList &, bool)
{
    return false;
}

bool PostgresServer::makeCertificates()
{
    return false;
}
