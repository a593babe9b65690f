/*
 * Makes a file's name last through a crash by syncing its folder, and gives a file its final name
 * without replacing another.
 */
#include "unitregister/diskfiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace unitregister {

bool syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool placeWithoutReplacing(const QString &from, const QString &to)
{
    // link() fails when `to` exists, whoever made it a moment ago.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    ::unlink(QFile::encodeName(from).constData());
    // The unlink's result is not looked at: `to` already names the file, so it is placed either
    // way.
    return true;
}

} // namespace unitregister
