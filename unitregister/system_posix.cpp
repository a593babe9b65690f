#include "unitregister/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

bool makePrivateFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makePrivateFolder(parent))
        return false;
    // Made with its rights, not narrowed after: no moment in which others may enter.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

void keepPrivate(const QString &path)
{
    struct stat status { };
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &status) != 0 || (status.st_mode & 077) == 0)
        return;
    ::chmod(name.constData(), status.st_mode & 0700);
}

bool createPrivateFile(const QString &path)
{
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace unitregister
