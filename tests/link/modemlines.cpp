/*
 * Defines ioctl() for the whole executable and answers modem-line requests for one descriptor from
 * a set of bits in memory. A TIOCEXCL request marks its descriptor as that port and is then still
 * passed on to the system. Tests read and change the same bits through the functions in the
 * namespace, and can make requests fail with a chosen errno.
 */
#include "modemlines.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace modemlines {

namespace {

constexpr int UartAtOpening = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS;

// Atomics: the benchmark changes CTS from a second thread.
std::atomic<int> g_lines { UartAtOpening };
std::atomic<int> g_port { -1 };
std::atomic<int> g_readError { 0 };
std::atomic<int> g_writeError { 0 };

using IoctlFunction = int (*)(int, unsigned long, ...);

// RTLD_NEXT finds the ioctl() that comes after this one in the search order. Calling ioctl() by
// name here would lead back into the replacement without end.
IoctlFunction realIoctl()
{
    static const auto function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function;
}

int fail(int error)
{
    errno = error;
    return -1;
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
    // CTS is an input, so a program's writes must not touch it. TIOCMSET with 0 clears DTR and RTS
    // but leaves CTS on.
    constexpr int Outputs = TIOCM_DTR | TIOCM_RTS;
    if (request == TIOCMBIS)
        g_lines |= *bits & Outputs;
    else if (request == TIOCMBIC)
        g_lines &= ~(*bits & Outputs);
    else
        g_lines = (g_lines.load() & ~Outputs) | (*bits & Outputs);
    return 0;
}

} // namespace

int lines()
{
    return g_lines.load();
}

void setLines(int bits)
{
    g_lines = bits;
}

void setCts(bool on)
{
    if (on)
        g_lines |= TIOCM_CTS;
    else
        g_lines &= ~TIOCM_CTS;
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
    const bool modemRequest
        = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
    if (modemRequest && fd == g_port.load())
        return answer(request, static_cast<int *>(argument));
    return realIoctl()(fd, request, argument);
}
