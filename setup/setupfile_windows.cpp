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

} // namespace setup::native
