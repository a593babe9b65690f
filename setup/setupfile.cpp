#include "setup/setupfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#ifdef Q_OS_WIN
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif
#endif

namespace setup {

namespace {

std::string messageFor(int errorCode)
{
    switch (errorCode) {
    case InOutError::FileNotFound:
        return "File not found";
    case InOutError::InvalidFilename:
        return "Invalid filename";
    case InOutError::TooManyOpenFiles:
        return "Too many open files";
    case InOutError::AccessDenied:
        return "File access denied";
    case InOutError::ReadBeyondEnd:
        return "Read beyond end of file";
    case InOutError::DiskFull:
        return "Disk full";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

// ---- From the system's error numbers to the run-time codes ----------------------

bool folderExists(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

int codeFor(int error, const QString &path)
{
    switch (error) {
    case ENOENT:
        return folderExists(path) ? InOutError::FileNotFound : InOutError::InvalidFilename;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return InOutError::InvalidFilename;
    case EMFILE:
    case ENFILE:
        return InOutError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return InOutError::AccessDenied;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return InOutError::DiskFull;
    default:
        return -1;
    }
}

[[noreturn]] void fail(int error, const QString &path)
{
    const int code = codeFor(error, path);
    if (code < 0)
        throw InOutError::systemError(error);
    throw InOutError(code);
}

// ---- The few system calls used, on either platform ------------------------------
// Plain descriptors rather than QFile: the messages depend on the system's error
// number, which QFile does not pass on.

#ifdef Q_OS_WIN
using NativePath = std::wstring;
using FileStatus = struct _stat64;

NativePath nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString fromNative(const NativePath &path)
{
    return QDir::fromNativeSeparators(QString::fromStdWString(path));
}

// Links on Windows need rights to make and are rare: only one whose target exists is
// followed.
NativePath followLinks(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        return nativePath(info.canonicalFilePath());
    return nativePath(path);
}

NativePath temporaryBeside(const NativePath &target)
{
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::size_t nameStart = slash == NativePath::npos ? 0 : slash + 1;
    return target.substr(0, nameStart) + L'.' + target.substr(nameStart, 64) + L'.'
        + QString::number(QRandomGenerator::global()->generate(), 36).toStdWString() + L".tmp";
}

int openForReading(const NativePath &path)
{
    int fd = -1;
    errno = _wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    return fd;
}

int createNew(const NativePath &path)
{
    int fd = -1;
    errno = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _SH_DENYNO,
        _S_IREAD | _S_IWRITE);
    return fd;
}

int openInPlace(const NativePath &path)
{
    int fd = -1;
    errno = _wsopen_s(
        &fd, path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

int statPath(const NativePath &path, FileStatus &status)
{
    return _wstat64(path.c_str(), &status);
}

int statOpen(int fd, FileStatus &status)
{
    return _fstat64(fd, &status);
}

bool isDirectory(const FileStatus &status)
{
    return (status.st_mode & _S_IFMT) == _S_IFDIR;
}

bool isRegular(const FileStatus &status)
{
    return (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool hasWriteBits(const FileStatus &status)
{
    return (status.st_mode & _S_IWRITE) != 0;
}

// A file with more than one name would lose the others to a replacement.
bool mayReplace(const NativePath &path, const FileStatus &)
{
    const HANDLE handle
        = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool oneName = !GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks <= 1;
    CloseHandle(handle);
    return oneName;
}

bool sameOwners(const FileStatus &, const FileStatus &)
{
    return true;
}

int checkWritable(const NativePath &path)
{
    return _waccess(path.c_str(), 2);
}

long long readSome(int fd, std::uint8_t *data, std::size_t size)
{
    return _read(fd, data, static_cast<unsigned>(size));
}

long long writeSome(int fd, const std::uint8_t *data, std::size_t size)
{
    return _write(fd, data, static_cast<unsigned>(size));
}

int cutTo(int fd, std::size_t size)
{
    errno = _chsize_s(fd, static_cast<long long>(size));
    return errno == 0 ? 0 : -1;
}

int syncFile(int fd)
{
    return _commit(fd);
}

int closeFile(int fd)
{
    return _close(fd);
}

int copyMode(int, const NativePath &path, const FileStatus &status)
{
    return _wchmod(path.c_str(), status.st_mode & (_S_IREAD | _S_IWRITE));
}

int replaceFile(const NativePath &from, const NativePath &to)
{
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
        ? EACCES
        : static_cast<int>(error);
    return -1;
}

void syncFolderOf(const NativePath &)
{
}

int removeFile(const NativePath &path)
{
    return _wunlink(path.c_str());
}
#else
using NativePath = QByteArray;
using FileStatus = struct stat;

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

int replaceFile(const NativePath &from, const NativePath &to)
{
    return ::rename(from.constData(), to.constData());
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
#endif

// Closes the descriptor on every way out; the close that counts is checked by hand.
class OpenFile {
public:
    explicit OpenFile(int fd)
        : m_fd(fd)
    {
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            closeFile(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int fd() const { return m_fd; }
    int close()
    {
        const int fd = std::exchange(m_fd, -1);
        return closeFile(fd);
    }

private:
    int m_fd = -1;
};

void writeAll(int fd, const SetupBlock &block, const QString &path)
{
    std::size_t written = 0;
    while (written < block.size()) {
        const long long n = writeSome(fd, block.data() + written, block.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, path);
        if (n == 0)
            throw InOutError(InOutError::DiskFull);
        written += static_cast<std::size_t>(n);
    }
}

// The block goes to a new file beside the target, which then takes the target's name,
// so the old content stays whole until the new one is complete on disk. Returns false,
// leaving nothing behind, where no such file can be made or it would not belong to the
// target's owners: writing in place may still succeed there.
bool replaceThroughTemporary(
    const NativePath &target, const FileStatus *old, const QString &path, const SetupBlock &block)
{
    NativePath temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporaryBeside(target);
        fd = createNew(temp);
        if (fd >= 0 || (errno == EEXIST && attempt < 100))
            continue;
        // A folder the user may not write, or a path with no room for the longer name.
        if (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)
            return false;
        fail(errno, path);
    }

    // Declared before the file, so the descriptor is closed before the name goes.
    bool placed = false;
    struct RemoveUnlessPlaced {
        const NativePath &temp;
        const bool &placed;
        ~RemoveUnlessPlaced()
        {
            if (!placed)
                removeFile(temp);
        }
    } cleanup { temp, placed };
    OpenFile file(fd);

    if (old) {
        FileStatus made {};
        if (statOpen(file.fd(), made) != 0)
            fail(errno, path);
        if (!sameOwners(made, *old))
            return false;
        if (copyMode(file.fd(), temp, *old) != 0)
            fail(errno, path);
    }
    writeAll(file.fd(), block, path);
    if (syncFile(file.fd()) != 0)
        fail(errno, path);
    if (file.close() != 0)
        fail(errno, path);
    if (replaceFile(temp, target) != 0) {
        // The target is a mount point of its own (a file bound into place): no name can
        // replace it, but it can be written.
        if (errno == EBUSY || errno == EXDEV)
            return false;
        fail(errno, path);
    }
    placed = true;
    syncFolderOf(target);
    return true;
}

// Where a replacement would harm or is refused. The old content is overwritten, never
// emptied first, and only then is the file cut to the block's length: a failure part
// way leaves a file of the old length rather than an empty one.
void writeInPlace(const NativePath &target, const QString &path, const SetupBlock &block)
{
    const int fd = openInPlace(target);
    if (fd < 0)
        fail(errno, path);
    OpenFile file(fd);
    FileStatus status {};
    if (statOpen(file.fd(), status) != 0)
        fail(errno, path);
    writeAll(file.fd(), block, path);
    // A device or a pipe has no length to cut and nothing on disk to sync.
    if (isRegular(status)) {
        if (cutTo(file.fd(), block.size()) != 0)
            fail(errno, path);
        if (syncFile(file.fd()) != 0)
            fail(errno, path);
    }
    if (file.close() != 0)
        fail(errno, path);
}

} // namespace

InOutError::InOutError(int errorCode)
    : std::runtime_error(messageFor(errorCode))
    , m_errorCode(errorCode)
{
}

InOutError::InOutError(int errorCode, const std::string &message)
    : std::runtime_error(message)
    , m_errorCode(errorCode)
{
}

InOutError InOutError::systemError(int systemErrorNumber)
{
    return InOutError(systemErrorNumber, "I/O error " + std::to_string(systemErrorNumber));
}

namespace {

SetupBlock readFrom(const NativePath &name, const QString &path)
{
    const int fd = openForReading(name);
    if (fd < 0)
        fail(errno, path);
    OpenFile file(fd);

    FileStatus status {};
    if (statOpen(file.fd(), status) != 0)
        fail(errno, path);
    if (isDirectory(status))
        throw InOutError(InOutError::AccessDenied);

    SetupBlock block {};
    std::size_t got = 0;
    while (got < block.size()) {
        const long long n = readSome(file.fd(), block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break; // nothing more is there now: an empty pipe or the like
        if (n < 0)
            fail(errno, path);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < block.size())
        throw InOutError(InOutError::ReadBeyondEnd);
    if (file.close() != 0)
        fail(errno, path);
    return block;
}

} // namespace

SetupBlock readSetupFile(const QString &path)
{
    return readFrom(nativePath(path), path);
}

#ifndef Q_OS_WIN
SetupBlock readSetupFile(const QByteArray &systemName)
{
    return readFrom(systemName, fromNative(systemName));
}
#endif

void writeSetupFile(const QString &path, const SetupBlock &block)
{
    const NativePath target = followLinks(path);
    const QString targetPath = fromNative(target);

    FileStatus existing {};
    if (statPath(target, existing) != 0) {
        if (errno != ENOENT)
            fail(errno, targetPath);
        if (!folderExists(targetPath))
            throw InOutError(InOutError::InvalidFilename);
        if (!replaceThroughTemporary(target, nullptr, targetPath, block))
            writeInPlace(target, targetPath, block);
        return;
    }
    if (isDirectory(existing))
        throw InOutError(InOutError::AccessDenied);
    // Without a write bit a file is read-only for everyone, as on the platform the files
    // come from; root would otherwise overwrite it.
    if (!hasWriteBits(existing))
        throw InOutError(InOutError::AccessDenied);
    // A device, a pipe or a socket is not replaced by a file.
    if (!isRegular(existing) || !mayReplace(target, existing)) {
        writeInPlace(target, targetPath, block);
        return;
    }
    // The rename below asks only the folder; the file's own permission is asked here.
    if (checkWritable(target) != 0)
        fail(errno, targetPath);
    if (!replaceThroughTemporary(target, &existing, targetPath, block))
        writeInPlace(target, targetPath, block);
}

} // namespace setup
