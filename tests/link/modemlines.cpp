#include "modemlines.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace modemlines {

namespace {

constexpr int UartAtOpening = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS;

// Atomics: the benchmark changes CTS from a second thread.
std::atomic<int> g_lines { UartAtOpening };
std::atomic<int> g_port { -1 };
std::atomic<int> g_readError { 0 };
std::atomic<int> g_writeError { 0 };
std::atomic<bool> g_changeEvents { true };
std::atomic<int> g_waiting { 0 };

int fail(int error)
{
    errno = error;
    return -1;
}

// Every change of the lines writes a byte here; a TIOCMIWAIT sleeps in poll() on it, so
// that a signal ends its sleep as it ends the kernel's.
int g_changes[2] = { -1, -1 };

int changePipe()
{
    static const bool made = ::pipe2(g_changes, O_CLOEXEC | O_NONBLOCK) == 0;
    return made ? g_changes[0] : -1;
}

void storeLines(int bits)
{
    if (g_lines.exchange(bits) == bits)
        return;
    changePipe();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_changes[1], &byte, 1);
}

int waitForChange(int mask)
{
    const int changes = changePipe();
    if (changes < 0)
        return fail(ENOMEM);
    const int from = g_lines.load();
    struct Waiting {
        Waiting() { ++g_waiting; }
        ~Waiting() { --g_waiting; }
    } waiting;
    for (;;) {
        if (const int error = g_readError.load())
            return fail(error);
        if ((g_lines.load() ^ from) & mask)
            return 0;
        pollfd ready { changes, POLLIN, 0 };
        if (::poll(&ready, 1, -1) < 0)
            return -1; // EINTR: the caller was woken
        char drained[64];
        while (::read(changes, drained, sizeof drained) > 0) { }
    }
}

using IoctlFunction = int (*)(int, unsigned long, ...);

// RTLD_NEXT finds the ioctl() that comes after this one in the search order. Calling ioctl() by
// name here would lead back into the replacement without end.
IoctlFunction realIoctl()
{
    static const auto function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

int answer(unsigned long request, int *bits)
{
    if (request == TIOCMGET) {
        if (const int error = g_readError.load())
            return fail(error);
        *bits = g_lines.load();
        return 0;
    }
    if (const int error = g_writeError.load())
        return fail(error);
    constexpr int Outputs = TIOCM_DTR | TIOCM_RTS;
    const int lines = g_lines.load();
    if (request == TIOCMBIS)
        storeLines(lines | (*bits & Outputs));
    else if (request == TIOCMBIC)
        storeLines(lines & ~(*bits & Outputs));
    else
        storeLines((lines & ~Outputs) | (*bits & Outputs));
    return 0;
}

} // namespace

int lines()
{
    return g_lines.load();
}

void setLines(int bits)
{
    storeLines(bits);
}

void setCts(bool on)
{
    const int lines = g_lines.load();
    storeLines(on ? lines | TIOCM_CTS : lines & ~TIOCM_CTS);
}

bool dtr()
{
    return g_lines.load() & TIOCM_DTR;
}

bool rts()
{
    return g_lines.load() & TIOCM_RTS;
}

void failReads(int error)
{
    g_readError = error;
    // A waiting TIOCMIWAIT learns of it, as a driver's does when the device goes.
    changePipe();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_changes[1], &byte, 1);
}

void setChangeEvents(bool on)
{
    g_changeEvents = on;
}

bool changeAwaited()
{
    return g_waiting.load() > 0;
}

void failWrites(int error)
{
    g_writeError = error;
}

void reset()
{
    g_lines = UartAtOpening;
    g_port = -1;
    g_readError = 0;
    g_writeError = 0;
    g_changeEvents = true;
}

} // namespace modemlines

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    using namespace modemlines;
    // QSerialPort asks for exclusive use right after it opened the device: from then
    // on that descriptor is the port whose lines are simulated.
    if (request == TIOCEXCL) {
        g_port = fd;
        g_lines |= TIOCM_DTR | TIOCM_RTS;
    }
    if (request == TIOCMIWAIT && fd == g_port.load() && g_changeEvents.load())
        return waitForChange(int(reinterpret_cast<std::intptr_t>(argument)));
    const bool modemRequest
        = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
    if (modemRequest && fd == g_port.load())
        return answer(request, static_cast<int *>(argument));
    return realIoctl()(fd, request, argument);
}
