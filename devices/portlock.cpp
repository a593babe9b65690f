/*
 * Finds the lock file that guards a serial device, judges by the process ID in it whether its
 * holder still runs, and removes the file or words a message about it. findPortLock() fills a
 * PortLock that the other two functions take as input, so the stale flag tells how things stood at
 * the time of the search. That is why removeStaleLock() reads the file once more before it deletes
 * anything.
 */
#include "devices/portlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace devices {

namespace {

// A lock file is a few lines at most; anything longer is not one.
constexpr qint64 LongestLock = 4096;

// The first line as ASCII digits, blanks around them allowed; or, from programs of the
// old convention, the whole file a 4-byte binary integer.
qint64 lockPid(const QByteArray &content)
{
    const QByteArray first = content.left(content.indexOf('\n')).trimmed();
    bool number = false;
    const qint64 pid = first.toLongLong(&number);
    // Text is tried before the binary form, so a four-byte file holding "123" and a line end gives
    // 123. Zero and negative numbers become 0, for no process.
    if (number)
        return pid > 0 ? pid : 0;
    if (content.size() == int(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// Needs a pid above 0, since kill() takes 0 and negative numbers for process groups. Signal 0
// delivers nothing and only checks that the process exists.
bool processEnded(qint64 pid)
{
    // EPERM: it exists, but belongs to another user.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString portLockName(const QString &location)
{
    QString name = location;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    // A slash left in would point into a subfolder: /dev/serial/by-id/x gives LCK..serial_by-id_x.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

std::optional<PortLock> findPortLock(const QString &location, const PortLockPaths &paths)
{
    for (const QString &folder : paths.folders) {
        const QFileInfo info(folder);
        if (!info.isDir() || !info.isWritable())
            continue;
        PortLock lock;
        lock.path = QDir(folder).filePath(portLockName(location));
        QFile file(lock.path);
        // The first writable folder settles the search: when no lock can be read there, later
        // folders are not tried.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        lock.pid = lockPid(file.read(LongestLock));
        lock.stale = lock.pid > 0 && processEnded(lock.pid);
        lock.owner = QFileInfo(file).owner();
        if (lock.owner.isEmpty())
            lock.owner = QString::number(QFileInfo(file).ownerId());
        return lock;
    }
    return std::nullopt;
}

bool removeStaleLock(const PortLock &lock)
{
    if (!lock.stale)
        return false;
    // Read again just before: another program may have taken the device meanwhile.
    QFile file(lock.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 pid = lockPid(file.read(LongestLock));
    file.close();
    // A file that now names another process, or none, is left in place.
    if (pid != lock.pid)
        return false;
    return QFile::remove(lock.path);
}

QString explainPortLock(const PortLock &lock)
{
    if (lock.stale)
        return QStringLiteral("The lock file %1 was left by process %2, which has ended. It "
                              "belongs to the user %3, and only that user or an administrator "
                              "may remove it.")
            .arg(lock.path)
            .arg(lock.pid)
            .arg(lock.owner);
    if (lock.pid > 0) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(lock.pid));
        const QString program = comm.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(comm.readAll()).trimmed()
            : QString();
        return QStringLiteral("The lock file %1 says %2 (process %3) is using the port.")
            .arg(lock.path, program.isEmpty() ? QStringLiteral("a program") : program)
            .arg(lock.pid);
    }
    return QStringLiteral("The lock file %1 names no process. Its owner %2 or an "
                          "administrator may remove it.")
        .arg(lock.path, lock.owner);
}

} // namespace devices
