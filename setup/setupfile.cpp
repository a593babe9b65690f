#include "setupfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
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

void syncFolder(const QString &)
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
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC);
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

SetupBlock readSetupFile(const QString &path)
{
    const int fd = openForReading(nativePath(path));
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

void writeSetupFile(const QString &path, const SetupBlock &block)
{
    // A link is followed, so that the file it names is replaced and the link stays.
    QString targetPath = path;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        targetPath = info.canonicalFilePath();
    const NativePath target = nativePath(targetPath);

    FileStatus existing {};
    const bool replacing = statPath(target, existing) == 0;
    if (!replacing && errno != ENOENT)
        fail(errno, targetPath);
    if (!replacing && !folderExists(targetPath))
        throw InOutError(InOutError::InvalidFilename);
    if (replacing && isDirectory(existing))
        throw InOutError(InOutError::AccessDenied);
    if (replacing && checkWritable(target) != 0)
        fail(errno, targetPath);

    // The temporary file lives beside the target, so the final rename never crosses
    // file systems and replaces the old content in one step.
    const QFileInfo targetInfo(targetPath);
    const QString folder = targetInfo.absolutePath();
    QString tempPath;
    NativePath temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = folder + QStringLiteral("/.") + targetInfo.fileName().left(64) + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".tmp");
        temp = nativePath(tempPath);
        fd = createNew(temp);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            fail(errno, targetPath);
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

    if (replacing && copyMode(file.fd(), temp, existing) != 0)
        fail(errno, targetPath);

    std::size_t written = 0;
    while (written < block.size()) {
        const long long n = writeSome(file.fd(), block.data() + written, block.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, targetPath);
        if (n == 0)
            throw InOutError(InOutError::DiskFull);
        written += static_cast<std::size_t>(n);
    }
    if (syncFile(file.fd()) != 0)
        fail(errno, targetPath);
    if (file.close() != 0)
        fail(errno, targetPath);
    if (replaceFile(temp, target) != 0)
        fail(errno, targetPath);
    placed = true;
    syncFolder(folder);
}

} // namespace setup
