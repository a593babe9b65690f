#include "unitregister/system.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace unitregister {

bool placeWithoutReplacing(const QString &from, const QString &to)
{
    // link() fails when `to` exists, whoever made it a moment ago.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    ::unlink(QFile::encodeName(from).constData());
    return true;
}

QString operatingSystemUser()
{
    // The account, not $USER, which su and sudo may leave as it was.
    if (const passwd *user = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(user->pw_name);
    return qEnvironmentVariable("USER");
}

QString passwordFileWords()
{
    return QStringLiteral("~/.pgpass");
}

} // namespace unitregister
