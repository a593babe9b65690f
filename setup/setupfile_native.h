#pragma once

// The few system calls that setup files are read and written with, one file per
// platform. Plain descriptors rather than QFile: the messages depend on the system's
// error number, which QFile does not pass on. A call that fails returns a negative
// value (or an invalid descriptor) and leaves the reason in errno; only replaceFile,
// which on Windows is a call of the Windows API, says its reason itself.

#include "setup/setupfile.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef Q_OS_WIN
#include <string>
#else
#include <QByteArray>
#endif

namespace setup::native {

#ifdef Q_OS_WIN
using NativePath = std::wstring;
using FileStatus = struct _stat64;
#else
using NativePath = QByteArray;
using FileStatus = struct stat;
#endif

// Why a call failed: the C library's errno, or the error number of a Windows API call,
// which is numbered otherwise and must never be read as an errno (ERROR_NOT_READY is
// 21, which is EISDIR's number).
struct SystemError {
    enum class Kind { Errno, Win32 };
    Kind kind = Kind::Errno;
    int number = 0;

    bool isErrno(int value) const { return kind == Kind::Errno && number == value; }
};

NativePath nativePath(const QString &path);
QString fromNative(const NativePath &path);
// The file that a save to `path` writes: links are followed as the platform allows.
NativePath followLinks(const QString &path);
// A name for a new file in the target's folder that no other file has yet.
NativePath temporaryBeside(const NativePath &target);

int openForReading(const NativePath &path);
int createNew(const NativePath &path);
int openInPlace(const NativePath &path);
int statPath(const NativePath &path, FileStatus &status);
int statOpen(int fd, FileStatus &status);
bool isDirectory(const FileStatus &status);
bool isRegular(const FileStatus &status);
bool hasWriteBits(const FileStatus &status);
// Whether a new file may take the place of this one without losing anything it has.
bool mayReplace(const NativePath &path, const FileStatus &status);
bool sameOwners(const FileStatus &made, const FileStatus &old);
int checkWritable(const NativePath &path);
long long readSome(int fd, std::uint8_t *data, std::size_t size);
long long writeSome(int fd, const std::uint8_t *data, std::size_t size);
int cutTo(int fd, std::size_t size);
int syncFile(int fd);
int closeFile(int fd);
int copyMode(int fd, const NativePath &path, const FileStatus &status);
// Why a new file did not take the old one's name, and what that left behind.
struct ReplaceFailure {
    enum class Left {
        Both, // each file under its own name
        // The old file whole under its name, which cannot be replaced but may be written:
        // a file of its own mount, a file held by a program that shares writing but not
        // deleting, a folder that lets its files be written but not removed.
        OldWritableInPlace,
        // The old file gone from its name and the new content only under the temporary
        // name: the one copy there is.
        NewOnlyUnderTemporaryName,
    };
    SystemError error;
    Left left = Left::Both;
};

// Gives `from` the name `to`, in place of the file there, if any; nothing on success.
std::optional<ReplaceFailure> replaceFile(const NativePath &from, const NativePath &to);
void syncFolderOf(const NativePath &path);
int removeFile(const NativePath &path);

// The input/output error for a failure on `path`; a missing file is told from an
// invalid name by whether its folder exists.
InOutError errorFor(const SystemError &error, const QString &path);
// Throws it; the errno form is shared by both sides.
[[noreturn]] void fail(const SystemError &error, const QString &path);
[[noreturn]] void fail(int error, const QString &path);

#ifdef Q_OS_WIN
// The Windows calls that replaceFile makes, and its pause between attempts; a test puts
// calls in their place that fail as Windows documents. Each call gives 0 or
// GetLastError()'s number.
struct ReplaceCalls {
    // ReplaceFileW without a backup name.
    std::function<unsigned long(const wchar_t *replaced, const wchar_t *replacement)> replace;
    // MoveFileExW, never over a file that is there.
    std::function<unsigned long(const wchar_t *from, const wchar_t *to)> move;
    std::function<void(unsigned long milliseconds)> pause;
};
// Puts `calls` in use, the system's where one is empty; gives the ones used before.
ReplaceCalls useReplaceCalls(ReplaceCalls calls);
#endif

} // namespace setup::native
