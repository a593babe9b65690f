#include "setup/setupfile_native.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

namespace setup::native {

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

namespace {

// A scanner or an indexer opens a file that was just closed, and the system lets it go
// within moments; a program that holds the file without delete sharing (an editor, a
// backup) may not. Tries go on for this long, in these steps, as build tools do.
constexpr DWORD PatienceMs = 2000;
constexpr DWORD PauseMs = 50;

SystemError win32Error(DWORD error)
{
    return SystemError { SystemError::Kind::Win32, static_cast<int>(error) };
}

unsigned long systemReplace(const wchar_t *replaced, const wchar_t *replacement)
{
    if (ReplaceFileW(
            replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return ERROR_SUCCESS;
    return GetLastError();
}

unsigned long systemMove(const wchar_t *from, const wchar_t *to)
{
    if (MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH))
        return ERROR_SUCCESS;
    return GetLastError();
}

void systemPause(unsigned long milliseconds)
{
    Sleep(milliseconds);
}

ReplaceCalls &calls()
{
    static ReplaceCalls inUse { systemReplace, systemMove, systemPause };
    return inUse;
}

// Refusals that another program's moment with one of the files explains.
bool mayPass(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
        || error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

template <typename Call> DWORD tryPatiently(const Call &call)
{
    DWORD error = call();
    for (DWORD waited = 0; error != ERROR_SUCCESS && mayPass(error) && waited < PatienceMs;
         waited += PauseMs) {
        calls().pause(PauseMs);
        error = call();
    }
    return error;
}

} // namespace

ReplaceCalls useReplaceCalls(ReplaceCalls replacement)
{
    ReplaceCalls before = calls();
    if (!replacement.replace)
        replacement.replace = systemReplace;
    if (!replacement.move)
        replacement.move = systemMove;
    if (!replacement.pause)
        replacement.pause = systemPause;
    calls() = std::move(replacement);
    return before;
}

// ReplaceFileW keeps what belongs to the replaced file and not to its content: its
// access control list, attributes, creation time, short name and named streams. A
// rename, as MoveFileExW does, would give the file the new file's instead.
std::optional<ReplaceFailure> replaceFile(const NativePath &from, const NativePath &to)
{
    const auto move = [&] { return calls().move(from.c_str(), to.c_str()); };
    if (GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return ReplaceFailure { win32Error(error) };
        // Nothing to keep: the new file takes the name, or is written under it.
        const DWORD moveError = tryPatiently(move);
        if (moveError == ERROR_SUCCESS)
            return std::nullopt;
        return ReplaceFailure { win32Error(moveError),
            mayPass(moveError) ? ReplaceFailure::Left::OldWritableInPlace
                               : ReplaceFailure::Left::Both };
    }
    const DWORD error = tryPatiently([&] { return calls().replace(to.c_str(), from.c_str()); });
    switch (error) {
    case ERROR_SUCCESS:
        return std::nullopt;
    // The replacement could not take the name: without a backup name the old file is
    // gone from it (1176) or under a name of the system's (1177), and the new content
    // has only its temporary name.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        if (tryPatiently(move) == ERROR_SUCCESS)
            return std::nullopt;
        return ReplaceFailure { win32Error(error),
            ReplaceFailure::Left::NewOnlyUnderTemporaryName };
    default:
        // Every other failure leaves both files under their own names.
        return ReplaceFailure { win32Error(error),
            mayPass(error) ? ReplaceFailure::Left::OldWritableInPlace
                           : ReplaceFailure::Left::Both };
    }
}

void syncFolderOf(const NativePath &)
{
}

int removeFile(const NativePath &path)
{
    return _wunlink(path.c_str());
}

} // namespace setup::native
