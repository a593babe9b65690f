#include "setup/setupfile.h"

#include "setup/setupfile_native.h"
#include "setup/setupjson.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <string>
#include <utility>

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

// Windows' own numbers for the failures that have a run-time code, spelled out so that
// the mapping is the same, and can be checked, on every system.
namespace win32 {
constexpr int FileNotFound = 2; // ERROR_FILE_NOT_FOUND
constexpr int PathNotFound = 3; // ERROR_PATH_NOT_FOUND
constexpr int TooManyOpenFiles = 4; // ERROR_TOO_MANY_OPEN_FILES
constexpr int AccessDenied = 5; // ERROR_ACCESS_DENIED
constexpr int WriteProtect = 19; // ERROR_WRITE_PROTECT
constexpr int SharingViolation = 32; // ERROR_SHARING_VIOLATION
constexpr int LockViolation = 33; // ERROR_LOCK_VIOLATION
constexpr int HandleDiskFull = 39; // ERROR_HANDLE_DISK_FULL
constexpr int DiskFull = 112; // ERROR_DISK_FULL
constexpr int InvalidName = 123; // ERROR_INVALID_NAME
constexpr int FilenameTooLong = 206; // ERROR_FILENAME_EXCED_RANGE
constexpr int NotADirectory = 267; // ERROR_DIRECTORY
constexpr int UnableToRemoveReplaced = 1175; // ERROR_UNABLE_TO_REMOVE_REPLACED
} // namespace win32

int win32CodeFor(int error, const QString &path)
{
    switch (error) {
    case win32::FileNotFound:
        return folderExists(path) ? InOutError::FileNotFound : InOutError::InvalidFilename;
    case win32::PathNotFound:
    case win32::InvalidName:
    case win32::FilenameTooLong:
    case win32::NotADirectory:
        return InOutError::InvalidFilename;
    case win32::TooManyOpenFiles:
        return InOutError::TooManyOpenFiles;
    case win32::AccessDenied:
    case win32::WriteProtect:
    case win32::SharingViolation:
    case win32::LockViolation:
    case win32::UnableToRemoveReplaced:
        return InOutError::AccessDenied;
    case win32::HandleDiskFull:
    case win32::DiskFull:
        return InOutError::DiskFull;
    default:
        return -1;
    }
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

} // namespace

InOutError native::errorFor(const SystemError &error, const QString &path)
{
    const int code = error.kind == SystemError::Kind::Win32 ? win32CodeFor(error.number, path)
                                                            : codeFor(error.number, path);
    if (code < 0)
        return InOutError::systemError(error.number);
    return InOutError(code);
}

void native::fail(const SystemError &error, const QString &path)
{
    throw errorFor(error, path);
}

void native::fail(int error, const QString &path)
{
    fail(SystemError { SystemError::Kind::Errno, error }, path);
}

namespace {

using namespace native;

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

void writeAll(int fd, QByteArrayView content, const QString &path)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(content.data());
    const auto size = static_cast<std::size_t>(content.size());
    std::size_t written = 0;
    while (written < size) {
        const long long n = writeSome(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, path);
        if (n == 0)
            throw InOutError(InOutError::DiskFull);
        written += static_cast<std::size_t>(n);
    }
}

// The content goes to a new file beside the target, which then takes the target's name,
// so the old content stays whole until the new one is complete on disk. Returns false,
// leaving nothing behind, where no such file can be made or it would not belong to the
// target's owners: writing in place may still succeed there.
bool replaceThroughTemporary(
    const NativePath &target, const FileStatus *old, const QString &path, QByteArrayView content)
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
    writeAll(file.fd(), content, path);
    if (syncFile(file.fd()) != 0)
        fail(errno, path);
    if (file.close() != 0)
        fail(errno, path);
    if (const std::optional<ReplaceFailure> failure = replaceFile(temp, target)) {
        switch (failure->left) {
        case ReplaceFailure::Left::Both:
            fail(failure->error, path);
        case ReplaceFailure::Left::OldWritableInPlace:
            return false;
        case ReplaceFailure::Left::NewOnlyUnderTemporaryName:
            // Removing it would lose the old content and the new alike.
            placed = true;
            throw InOutError::keptUnder(failure->error.number, fromNative(temp), path);
        }
    }
    placed = true;
    syncFolderOf(target);
    return true;
}

// Where a replacement would harm or is refused. The old content is overwritten, never
// emptied first, and only then is the file cut to the block's length: a failure part
// way leaves a file of the old length rather than an empty one.
void writeInPlace(const NativePath &target, const QString &path, QByteArrayView content)
{
    const int fd = openInPlace(target);
    if (fd < 0)
        fail(errno, path);
    OpenFile file(fd);
    FileStatus status {};
    if (statOpen(file.fd(), status) != 0)
        fail(errno, path);
    writeAll(file.fd(), content, path);
    // A device or a pipe has no length to cut and nothing on disk to sync.
    if (isRegular(status)) {
        if (cutTo(file.fd(), static_cast<std::size_t>(content.size())) != 0)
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

InOutError InOutError::standardInputClosed()
{
    return InOutError(EBADF, "Standard input is closed");
}

InOutError InOutError::keptUnder(
    int systemErrorNumber, const QString &keptPath, const QString &targetPath)
{
    const QString message
        = QStringLiteral("I/O error %1: the old file is gone and the new setup is kept as "
                         "\"%2\", the only copy. Rename it to \"%3\".")
              .arg(systemErrorNumber)
              .arg(QDir::toNativeSeparators(keptPath), QFileInfo(targetPath).fileName());
    return InOutError(systemErrorNumber, message.toStdString());
}

InOutError InOutError::invalidFormat(const std::string &message)
{
    return InOutError(InvalidFormat, message);
}

namespace {

// Up to `size` bytes of the file from its start; how many there were.
std::size_t readStart(
    const NativePath &name, const QString &path, std::uint8_t *data, std::size_t size)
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

    // Nothing waits: an empty pipe or the like has given all that is there now.
    const DescriptorRead read = readUpTo(file.fd(), data, size);
    if (read.error != 0)
        fail(read.error, path);
    if (file.close() != 0)
        fail(errno, path);
    return read.got;
}

SetupBlock readFrom(const NativePath &name, const QString &path)
{
    SetupBlock block {};
    if (readStart(name, path, block.data(), block.size()) < block.size())
        throw InOutError(InOutError::ReadBeyondEnd);
    return block;
}

// More than a setup in JSON could need, so a big file or a device named *.json is not
// read into memory.
constexpr std::size_t LongestJsonSetup = 64 * 1024;

bool isJsonName(const QString &path)
{
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

void writeContent(const QString &path, QByteArrayView content);

} // namespace

DescriptorRead readUpTo(
    int fd, std::uint8_t *data, std::size_t size, const std::function<void()> &waitForInput)
{
    DescriptorRead read;
    while (read.got < size) {
        if (waitForInput)
            waitForInput();
        const long long n = native::readSome(fd, data + read.got, size - read.got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForInput)
                break;
            continue;
        }
        if (n < 0) {
            read.error = errno;
            break;
        }
        if (n == 0)
            break;
        read.got += static_cast<std::size_t>(n);
    }
    return read;
}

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
    writeContent(path,
        QByteArrayView(reinterpret_cast<const char *>(block.data()), qsizetype(block.size())));
}

bool isJsonSetupName(const QString &path)
{
    return isJsonName(path);
}

SetupBlock readSetupFileByName(const QString &path)
{
    if (!isJsonName(path))
        return readSetupFile(path);
    QByteArray text(qsizetype(LongestJsonSetup) + 1, Qt::Uninitialized);
    const std::size_t got = readStart(nativePath(path), path,
        reinterpret_cast<std::uint8_t *>(text.data()), std::size_t(text.size()));
    if (got > LongestJsonSetup)
        throw InOutError::invalidFormat(
            "longer than a setup in JSON can be (" + std::to_string(LongestJsonSetup) + " bytes)");
    text.truncate(qsizetype(got));
    return setupFromJsonText(text);
}

void writeSetupFileByName(const QString &path, const SetupBlock &block)
{
    if (isJsonName(path))
        writeContent(path, setupJsonText(block));
    else
        writeSetupFile(path, block);
}

namespace {

void writeContent(const QString &path, QByteArrayView content)
{
    const NativePath target = followLinks(path);
    const QString targetPath = fromNative(target);

    FileStatus existing {};
    if (statPath(target, existing) != 0) {
        if (errno != ENOENT)
            fail(errno, targetPath);
        if (!folderExists(targetPath))
            throw InOutError(InOutError::InvalidFilename);
        if (!replaceThroughTemporary(target, nullptr, targetPath, content))
            writeInPlace(target, targetPath, content);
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
        writeInPlace(target, targetPath, content);
        return;
    }
    // The rename below asks only the folder; the file's own permission is asked here.
    if (checkWritable(target) != 0)
        fail(errno, targetPath);
    if (!replaceThroughTemporary(target, &existing, targetPath, content))
        writeInPlace(target, targetPath, content);
}

} // namespace

} // namespace setup
