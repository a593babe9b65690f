#include "setup/setupfile_native.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace setup::native {

NativePath nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

QString fromNative(const NativePath &path)
{
    return QFile::decodeName(path);
}

// Follows the links that the last part of the path goes through, also to a target that
// does not exist yet, which the save then creates. The result is left as the system
// would read it (no ".." folded away), because a folder in it may itself be a link.
NativePath followLinks(const QString &path)
{
    // Linux's own limit on links followed in one path.
    constexpr int maxLinks = 40;
    NativePath current = nativePath(path);
    for (int followed = 0; followed <= maxLinks; ++followed) {
        struct stat status { };
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current; // whatever is wrong with it, opening it will say
        NativePath target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), target.data(), PATH_MAX);
        if (length < 0)
            return current;
        if (length >= PATH_MAX)
            fail(ENAMETOOLONG, path);
        target.truncate(length);
        if (!target.startsWith('/'))
            target.prepend(current.left(current.lastIndexOf('/') + 1));
        current = target;
    }
    fail(ELOOP, path);
}

// The name is cut, so that even a target whose own name is near the length limit
// leaves room for it; the cut falls between characters, never inside one.
NativePath temporaryBeside(const NativePath &target)
{
    const qsizetype nameStart = target.lastIndexOf('/') + 1;
    qsizetype nameEnd = std::min(nameStart + 64, target.size());
    while (nameEnd > nameStart && nameEnd < target.size() && (target[nameEnd] & 0xC0) == 0x80)
        --nameEnd;
    return target.left(nameStart) + '.' + target.mid(nameStart, nameEnd - nameStart) + '.'
        + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
}

int openForReading(const NativePath &path)
{
    // Non-blocking, so that a named pipe picked by mistake reads as empty instead of
    // waiting for a writer for ever; never a controlling terminal.
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int createNew(const NativePath &path)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int openInPlace(const NativePath &path)
{
    // Non-blocking, so that a named pipe with no reader fails at once instead of
    // freezing the window until one comes; never a controlling terminal.
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}

int statPath(const NativePath &path, FileStatus &status)
{
    return ::stat(path.constData(), &status);
}

int statOpen(int fd, FileStatus &status)
{
    return ::fstat(fd, &status);
}

bool isDirectory(const FileStatus &status)
{
    return S_ISDIR(status.st_mode);
}

bool isRegular(const FileStatus &status)
{
    return S_ISREG(status.st_mode);
}

bool hasWriteBits(const FileStatus &status)
{
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

namespace {

// Whether the file carries attributes that a new file in its place would not have: an
// access control list (kept as the attribute system.posix_acl_access) or attributes of
// users and tools. The security labels, which the system gives every file and a new one
// gets again from its folder, do not count. Where the list cannot be had, the answer is
// yes: writing in place loses nothing.
bool hasOwnAttributes(const NativePath &path)
{
#ifdef Q_OS_LINUX
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::listxattr(path.constData(), nullptr, 0);
        if (size == 0 || (size < 0 && (errno == ENOTSUP || errno == ENOSYS)))
            return false;
        if (size < 0)
            return true;
        QByteArray names(qsizetype(size), '\0');
        const ssize_t got = ::listxattr(path.constData(), names.data(), size_t(size));
        if (got < 0 && errno == ERANGE)
            continue; // the list grew between the two calls
        if (got < 0)
            return true;
        names.truncate(qsizetype(got));
        for (const QByteArray &name : names.split('\0')) {
            if (!name.isEmpty() && !name.startsWith("security."))
                return true;
        }
        return false;
    }
    return true;
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

// A replacement would part a file with more than one name from the others, would give
// another user's file to whoever saved it, and would drop the file's access control
// list and other attributes.
bool mayReplace(const NativePath &path, const FileStatus &status)
{
    return status.st_nlink == 1 && status.st_uid == ::geteuid() && !hasOwnAttributes(path);
}

// Whether the new file, as made, belongs to the same user and group as the old one; a
// folder may give new files a group of its own.
bool sameOwners(const FileStatus &made, const FileStatus &old)
{
    return made.st_uid == old.st_uid && made.st_gid == old.st_gid;
}

int checkWritable(const NativePath &path)
{
    return ::access(path.constData(), W_OK);
}

long long readSome(int fd, std::uint8_t *data, std::size_t size)
{
    return ::read(fd, data, size);
}

long long writeSome(int fd, const std::uint8_t *data, std::size_t size)
{
    return ::write(fd, data, size);
}

int cutTo(int fd, std::size_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size));
}

int syncFile(int fd)
{
    return ::fsync(fd);
}

int closeFile(int fd)
{
    return ::close(fd);
}

int copyMode(int fd, const NativePath &, const FileStatus &status)
{
    return ::fchmod(fd, status.st_mode & 07777);
}

std::optional<ReplaceFailure> replaceFile(const NativePath &from, const NativePath &to)
{
    if (::rename(from.constData(), to.constData()) == 0)
        return std::nullopt;
    const int error = errno;
    // The target is a mount point of its own (a file bound into place): no name can
    // replace it, but it can be written.
    const bool writable = error == EBUSY || error == EXDEV;
    return ReplaceFailure { SystemError { SystemError::Kind::Errno, error },
        writable ? ReplaceFailure::Left::OldWritableInPlace : ReplaceFailure::Left::Both };
}

// Makes the rename itself durable. A failure here cannot undo a complete save, so
// it is not reported.
void syncFolderOf(const NativePath &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const NativePath folder
        = slash < 0 ? NativePath(".") : path.left(std::max<qsizetype>(slash, 1));
    const int fd = ::open(folder.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int removeFile(const NativePath &path)
{
    return ::unlink(path.constData());
}

} // namespace setup::native
