/*
 * Asks a POSIX system which file a path leads to and whether a process still runs.
 */
#include "fleet/localsystem.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace fleet {

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
        std::uint32_t(info.st_nlink) };
}

bool processRunning(qint64 pid)
{
    // To kill(), zero and negative numbers stand for groups of processes, not for one.
    if (pid <= 0)
        return false;
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace fleet
