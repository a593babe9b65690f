/*
 * Turns the text a user gives for a register into a Location, and a Location back into text for
 * messages or for Qt's PostgreSQL driver. parseLocation() takes a URL apart and refuses what
 * display() must not show or postgresqlOptions() could not pass on; those two rely on its refusals
 * and check nothing again. Messages that quote the whole text pass it through withoutSecrets()
 * first, since a refused text may still hold a password.
 */
#include "unitregister/location.h"

#include "unitregister/system.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace unitregister {

namespace {

// A server that vanishes mid-statement would otherwise keep a write waiting for the
// system's retransmissions, many minutes.
constexpr int TcpUserTimeoutMs = 5000;

// An open transaction that its program left (a hung client) would hold its locks.
constexpr int IdleInTransactionTimeoutMs = 30000;

// The parameters whose values are secrets.
bool isSecret(const QString &name)
{
    // Compares exactly, so a caller whose text may be in any case lowers the name first, as
    // withoutSecrets() does.
    return name == QLatin1String("password") || name == QLatin1String("sslpassword");
}

// A name is written unquoted into the connect options, so only lower-case ASCII letters and "_"
// pass: "sslmode" does, "SSLMode" and "a=b" do not.
bool isParameterName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // isLower() alone would let letters such as "é" through, hence the bound at 0x80.
    for (const QChar c : name)
        if (!(c.isLower() && c.unicode() < 0x80) && c != QLatin1Char('_'))
            return false;
    return true;
}

// libpq's quoting of a value in a connection string.
QString quoted(const QString &value)
{
    QString text = value;
    // Backslashes are doubled before the quotes are escaped; the other way round, the backslash
    // put before each quote would be doubled too and the quote would end the value. it's becomes
    // 'it\'s'.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Shared by the two places where a URL can hold a password: before the host and in the query.
QString noPasswordInUrl()
{
    return QStringLiteral("a register URL carries no password: put it in %1, a service file or "
                          "PGPASSWORD")
        .arg(passwordFileWords());
}

bool hasParameter(const Location &location, const QString &name)
{
    for (const auto &[key, value] : location.parameters)
        if (key == name)
            return true;
    return false;
}

} // namespace

// The text is also the target under which the outbox keeps and looks up entries, so a change to
// its form makes a spelling already learnt look like a new one.
QString Location::display() const
{
    if (engine == Engine::Sqlite)
        return QDir::toNativeSeparators(path);
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setHost(host);
    if (!user.isEmpty())
        url.setUserName(user);
    if (port >= 0)
        url.setPort(port);
    // parseLocation() took the leading "/" off the database's name; it goes back on here.
    if (!database.isEmpty())
        url.setPath(QLatin1Char('/') + database);
    QUrlQuery query;
    for (const auto &[key, value] : parameters)
        query.addQueryItem(key, value);
    url.setQuery(query);
    return url.toString();
}

QString Location::postgresqlOptions() const
{
    // Server messages (NOTICE, WARNING) would otherwise reach standard error as libpq
    // prints them.
    const QString bounds = QStringLiteral("-c statement_timeout=%1 -c lock_timeout=%2 "
                                          "-c idle_in_transaction_session_timeout=%3 "
                                          "-c client_min_messages=error")
                               .arg(StatementTimeout.count())
                               .arg(LockTimeout.count())
                               .arg(IdleInTransactionTimeoutMs);
    QStringList options;
    // The bounds and the URL's own options have to share one "options" parameter, as two of them
    // would not add up. This notes whether the loop has already written it.
    bool hasOptions = false;
    for (const auto &[key, value] : parameters) {
        if (key == QLatin1String("options")) {
            // The URL's own come after, and win where they set the same.
            options.append(key + QLatin1Char('=') + quoted(bounds + QLatin1Char(' ') + value));
            hasOptions = true;
        } else {
            options.append(key + QLatin1Char('=') + quoted(value));
        }
    }
    if (!hasOptions)
        options.append(QStringLiteral("options=") + quoted(bounds));
    // This and the next two are defaults: each is added only where the URL does not set the
    // parameter itself.
    if (!hasParameter(*this, QStringLiteral("connect_timeout")))
        options.append(QStringLiteral("connect_timeout=%1").arg(ConnectTimeout.count()));
    if (!hasParameter(*this, QStringLiteral("tcp_user_timeout")))
        options.append(QStringLiteral("tcp_user_timeout=%1").arg(TcpUserTimeoutMs));
    if (!hasParameter(*this, QStringLiteral("application_name")))
        options.append(QStringLiteral("application_name='kestrova-setup'"));
    // Qt's driver turns each ";" into the blank between libpq's parameters.
    return options.join(QLatin1Char(';'));
}

QString withoutSecrets(const QString &text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return text;
    const qsizetype start = scheme + 3;
    const qsizetype queryAt = text.indexOf(QLatin1Char('?'), start);
    // Without a query, the length -1 makes mid() take all that is left.
    const QString before = text.mid(start, queryAt < 0 ? -1 : queryAt - start);
    // The user part ends at the last "@" before the query: a password may hold "@" and
    // "/" alike, and whatever may be one is hidden.
    QString shown = text.left(start);
    const qsizetype at = before.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user = before.left(at);
        // The first ":" ends the user's name; any later one belongs to the password.
        const qsizetype colon = user.indexOf(QLatin1Char(':'));
        shown += (colon < 0 ? user : user.left(colon) + QStringLiteral(":***")) + before.mid(at);
    } else {
        shown += before;
    }
    if (queryAt < 0)
        return shown;
    QStringList pairs = text.mid(queryAt + 1).split(QLatin1Char('&'));
    for (QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        // The name is lowered for the comparison only, so PASSWORD=x is hidden as well and keeps
        // its spelling.
        if (equals > 0 && isSecret(pair.left(equals).toLower()))
            pair = pair.left(equals) + QStringLiteral("=***");
    }
    return shown + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

QString defaultFolder()
{
    // The generic location does not depend on the application's name, so programs of different
    // names get the same folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/kestrova-setup");
}

Location defaultLocation(const QString &folder)
{
    Location location;
    location.path = folder + QStringLiteral("/register.sqlite");
    return location;
}

QString defaultOutboxPath(const QString &folder)
{
    return folder + QStringLiteral("/outbox.sqlite");
}

// `problem` is emptied first, so after a success it holds nothing from an earlier call. The
// schemes are matched in any case.
std::optional<Location> parseLocation(const QString &text, QString &problem)
{
    problem.clear();
    const bool isUrl = text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
    if (text.isEmpty()) {
        problem = QStringLiteral("a register must be a postgresql:// URL or a file");
        return std::nullopt;
    }
    Location location;
    if (!isUrl) {
        if (text.contains(QLatin1String("://"))) {
            problem = QStringLiteral("\"%1\" is neither a postgresql:// URL nor a file")
                          .arg(withoutSecrets(text));
            return std::nullopt;
        }
        // Made absolute, so that display() names the same file whatever folder the program is
        // started in.
        location.path = QFileInfo(text).absoluteFilePath();
        return location;
    }
    // Strict, so that a malformed URL is reported; the tolerant mode would quietly repair it into
    // something the user did not write.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        // Qt's reason goes on to quote the whole text, password and all.
        const QString reason = url.errorString().section(QLatin1Char(';'), 0, 0);
        problem = QStringLiteral("\"%1\" is no URL: %2").arg(withoutSecrets(text), reason);
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        problem = noPasswordInUrl();
        return std::nullopt;
    }
    location.engine = Location::Engine::Postgresql;
    location.host = url.host();
    location.port = url.port(-1);
    location.user = url.userName(QUrl::FullyDecoded);
    // "/units" gives "units"; a URL without a path leaves the name empty, and display() then
    // leaves it out.
    location.database = url.path().mid(url.path().startsWith(QLatin1Char('/')) ? 1 : 0);
    if (location.database.contains(QLatin1Char('/'))) {
        problem = QStringLiteral("\"%1\" names more than one database").arg(withoutSecrets(text));
        return std::nullopt;
    }
    const QUrlQuery query(url);
    // Names and values are checked as decoded, the form in which they are kept: a ";" written as
    // %3B is therefore found below too.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!isParameterName(key)) {
            problem = QStringLiteral("\"%1\" is no connection parameter").arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("password")) {
            problem = noPasswordInUrl();
            return std::nullopt;
        }
        // It would be shown in messages and kept in the outbox with the URL.
        if (key == QLatin1String("sslpassword")) {
            problem = QStringLiteral("a register URL carries no key's passphrase "
                                     "(sslpassword): give sslkey a key without one, readable "
                                     "by you alone");
            return std::nullopt;
        }
        // Qt's driver splits its options at every ";", wherever it stands.
        if (value.contains(QLatin1Char(';'))) {
            problem = QStringLiteral("the value of %1 cannot hold \";\"").arg(key);
            return std::nullopt;
        }
        location.parameters.append({ key, value });
    }
    return location;
}

// An empty answer means that the driver is there.
QString driverProblem(const Location &location)
{
    if (location.isShared() && !QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("this program has no PostgreSQL driver, so it can keep no shared "
                              "register (on Debian it is the package libqt6sql6-psql)");
    if (!location.isShared() && !QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return QStringLiteral("this program has no SQLite driver (on Debian it is the package "
                              "libqt6sql6-sqlite)");
    return QString();
}

} // namespace unitregister
