/*
 * Defines the C library's open calls again, so that calls from the test program land here first.
 * Each of the four entry points reads its optional mode, has screen() decide on the path, then
 * either fails with EACCES or calls the next definition of the same name. Screening fills two
 * lists under one mutex, which tests empty with clear() and read back as copies.
 */
#include "opentrap.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace opentrap {

namespace {

// Constant-initialised, so an open() during start-up finds them ready.
std::mutex g_mutex;
std::vector<std::string> g_devices;
std::vector<std::string> g_refused;

using OpenFunction = int (*)(const char *, int, ...);
using OpenAtFunction = int (*)(int, const char *, int, ...);

// RTLD_NEXT finds the definition that comes after this one in search order. A plain lookup could
// return the replacement itself and recurse without end.
template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Compares nine characters, so /dev/ttyS0 and /dev/ttySAC0 match while /dev/ttyUSB0 does not.
bool isUartPath(const char *path)
{
    return std::strncmp(path, "/dev/ttyS", 9) == 0;
}

// True when the opening must not happen.
bool screen(int directory, const char *path)
{
    if (!path)
        return false;
    char resolved[PATH_MAX];
    // A link elsewhere that leads to /dev/ttyS4 is caught through its resolved path. Relative
    // paths are not resolved, as realpath would start from the working directory and not from the
    // given one.
    const bool hasResolved = path[0] == '/' && realpath(path, resolved) != nullptr;
    if (isUartPath(path) || (hasResolved && isUartPath(resolved))) {
        const std::lock_guard lock(g_mutex);
        g_refused.emplace_back(path);
        return true;
    }
    struct stat status { };
    // Follows links and runs before the real opening, so a device is noted even if that opening
    // then fails.
    if (fstatat(directory, path, &status, 0) == 0 && S_ISCHR(status.st_mode)) {
        const std::lock_guard lock(g_mutex);
        g_devices.emplace_back(path);
    }
    return false;
}

bool takesMode(int flags)
{
    // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared; a plain directory
    // opening passes no mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The caller must hold g_mutex.
QStringList toList(const std::vector<std::string> &paths)
{
    QStringList list;
    for (const std::string &path : paths)
        list << QString::fromStdString(path);
    return list;
}

int refuse()
{
    errno = EACCES;
    return -1;
}

} // namespace

void clear()
{
    const std::lock_guard lock(g_mutex);
    g_devices.clear();
    g_refused.clear();
}

QStringList devicesOpened()
{
    const std::lock_guard lock(g_mutex);
    return toList(g_devices);
}

QStringList refused()
{
    const std::lock_guard lock(g_mutex);
    return toList(g_refused);
}

} // namespace opentrap

// Qt goes through open64; the other three doors are watched as well, so that a
// change in Qt or glibc cannot slip past the trap.
namespace {

mode_t modeArgument(int flags, va_list arguments)
{
    // Reading an argument that was not passed is undefined, hence the test of the flags first.
    return opentrap::takesMode(flags) ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

int forward(const char *name, const char *path, int flags, mode_t mode)
{
    if (opentrap::screen(AT_FDCWD, path))
        return opentrap::refuse();
    return opentrap::real<opentrap::OpenFunction>(name)(path, flags, mode);
}

int forwardAt(const char *name, int directory, const char *path, int flags, mode_t mode)
{
    if (opentrap::screen(directory, path))
        return opentrap::refuse();
    return opentrap::real<opentrap::OpenAtFunction>(name)(directory, path, flags, mode);
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return forward("open", path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return forward("open64", path, flags, mode);
}

extern "C" int openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return forwardAt("openat", directory, path, flags, mode);
}

extern "C" int openat64(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return forwardAt("openat64", directory, path, flags, mode);
}
