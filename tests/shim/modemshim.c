/*
 * Modem lines for one pseudo-terminal, for programs that cannot be changed.
 *
 * A pty has no modem lines: TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC fail with
 * ENOTTY. Loaded with LD_PRELOAD into any dynamically linked program (ser2net,
 * python3, wine), this library answers those four requests for one terminal from a
 * small state file, so a test can play the far end of a serial line: it drives CTS,
 * DSR, CD and RI by writing the file and reads the DTR and RTS the program set. Every
 * other request, and every request on another descriptor, goes to the real ioctl().
 *
 * Environment:
 *   MODEMSHIM_DEVICE  path of the terminal whose lines are simulated, e.g. /dev/pts/3.
 *                     A descriptor is that terminal when fstat() gives the st_rdev that
 *                     stat() of this path gives, however the program came by it (Wine
 *                     receives its descriptors from wineserver, so watching open() would
 *                     miss them). Unset or not a character device: the library does
 *                     nothing.
 *   MODEMSHIM_FILE    path of the state file: one text line naming the lines that are
 *                     on, separated by blanks, from DTR RTS CTS DSR CD RI (other words
 *                     are ignored), e.g. "DTR RTS CTS"; "none" when all are off. Read on
 *                     every TIOCMGET, written on every set. A missing or empty file reads as
 *                     "DTR RTS CTS", a real UART just after opening; the library creates
 *                     the file on its first write. Unset: the requests fail with EIO.
 *                     A word "fail=N" makes every one of these requests fail with errno
 *                     N, as a driver answers for an adapter that has been pulled out.
 *   MODEMSHIM_MIWAIT  set and not empty: TIOCMIWAIT on the terminal waits, as a UART
 *                     driver's does, until one of the lines it names changes in the
 *                     state file (read every 2 ms), the state fails, or a signal comes
 *                     (EINTR). Unset, the request goes to the system, which refuses it
 *                     for a pty, so programs that would use it (Wine) keep polling.
 *
 * Every access holds flock() on the state file: shared to read, exclusive to change.
 * Whoever else changes the file takes the exclusive lock over its read, change and
 * write (flock(1) in a shell), and rewrites it in place; a rename would let a
 * concurrent change of DTR or RTS land in the replaced file.
 *
 * Only DTR and RTS can be set by the program, as on a UART; CTS, DSR, CD and RI belong
 * to the far end.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*ioctl_function)(int, unsigned long, ...);

static const struct {
    const char *name;
    int bit;
} line_names[] = {
    { "DTR", TIOCM_DTR },
    { "RTS", TIOCM_RTS },
    { "CTS", TIOCM_CTS },
    { "DSR", TIOCM_DSR },
    { "CD", TIOCM_CD },
    { "RI", TIOCM_RI },
};

enum { uart_at_opening = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS };
enum { settable_lines = TIOCM_DTR | TIOCM_RTS };

static ioctl_function real_ioctl(void)
{
    static ioctl_function function;
    if (!function) {
        /* POSIX lets a data pointer hold a function's address; ISO C has no cast for it. */
        void *symbol = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&function, &symbol, sizeof function);
    }
    return function;
}

static int is_simulated_terminal(int fd)
{
    const char *device = getenv("MODEMSHIM_DEVICE");
    struct stat wanted;
    struct stat actual;
    if (!device || !*device || stat(device, &wanted) != 0 || !S_ISCHR(wanted.st_mode))
        return 0;
    return fstat(fd, &actual) == 0 && S_ISCHR(actual.st_mode) && actual.st_rdev == wanted.st_rdev;
}

static int parse_lines(const char *text)
{
    int bits = 0;
    int seen = 0;
    const char *p = text;
    while (*p) {
        size_t length;
        p += strspn(p, " \t\r\n");
        length = strcspn(p, " \t\r\n");
        if (length == 0)
            break;
        seen = 1;
        for (size_t i = 0; i < sizeof line_names / sizeof line_names[0]; ++i) {
            if (strlen(line_names[i].name) == length && strncmp(p, line_names[i].name, length) == 0)
                bits |= line_names[i].bit;
        }
        p += length;
    }
    return seen ? bits : uart_at_opening;
}

static int format_lines(int bits, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    for (size_t i = 0; i < sizeof line_names / sizeof line_names[0]; ++i) {
        if (!(bits & line_names[i].bit))
            continue;
        int n = snprintf(text + used, size - used, "%s%s", used ? " " : "", line_names[i].name);
        if (n < 0 || (size_t)n >= size - used)
            return -1;
        used += (size_t)n;
    }
    /* An empty file means a fresh UART, so no lines on is written as a word. */
    if (used == 0)
        used = (size_t)snprintf(text, size, "none");
    if (used + 2 > size)
        return -1;
    text[used++] = '\n';
    text[used] = '\0';
    return (int)used;
}

/* The errno of "fail=N" in the state, or 0. */
static int parse_failure(const char *text)
{
    const char *word = strstr(text, "fail=");
    return word ? atoi(word + 5) : 0;
}

/* Reads the lines with the file locked; the caller holds the lock. Fails as the
   state says, where it says so. */
static int read_locked(int file, int *bits)
{
    char text[128];
    int failure;
    ssize_t n = pread(file, text, sizeof text - 1, 0);
    if (n < 0)
        return -1;
    text[n] = '\0';
    failure = parse_failure(text);
    if (failure > 0) {
        errno = failure;
        return -1;
    }
    *bits = parse_lines(text);
    return 0;
}

static int write_locked(int file, int bits)
{
    char text[128];
    int length = format_lines(bits, text, sizeof text);
    if (length < 0 || ftruncate(file, 0) != 0 || pwrite(file, text, (size_t)length, 0) != length) {
        errno = EIO;
        return -1;
    }
    return 0;
}

static int answer(unsigned long request, int *argument)
{
    const char *path = getenv("MODEMSHIM_FILE");
    int result = -1;
    int saved;
    int file;
    int bits;
    if (!path || !*path) {
        errno = EIO;
        return -1;
    }
    if (!argument) {
        errno = EFAULT;
        return -1;
    }
    file = open(path, (request == TIOCMGET ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC, 0644);
    if (file < 0 && request == TIOCMGET && errno == ENOENT) {
        *argument = uart_at_opening;
        return 0;
    }
    if (file < 0)
        return -1;
    if (flock(file, request == TIOCMGET ? LOCK_SH : LOCK_EX) == 0
        && read_locked(file, &bits) == 0) {
        switch (request) {
        case TIOCMGET:
            *argument = bits;
            result = 0;
            break;
        case TIOCMBIS:
            result = write_locked(file, bits | (*argument & settable_lines));
            break;
        case TIOCMBIC:
            result = write_locked(file, bits & ~(*argument & settable_lines));
            break;
        default: /* TIOCMSET */
            result = write_locked(file, (bits & ~settable_lines) | (*argument & settable_lines));
            break;
        }
    }
    saved = errno;
    close(file); /* releases the lock */
    errno = saved;
    return result;
}

static int wait_for_change(int mask)
{
    int from;
    int now;
    if (answer(TIOCMGET, &from) != 0)
        return -1;
    for (;;) {
        struct timespec tick = { 0, 2000000 };
        if (nanosleep(&tick, NULL) != 0)
            return -1; /* EINTR: the caller was woken */
        if (answer(TIOCMGET, &now) != 0)
            return -1;
        if ((now ^ from) & mask)
            return 0;
    }
}

static int change_waits(void)
{
    const char *on = getenv("MODEMSHIM_MIWAIT");
    return on && *on;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    void *argument;
    va_start(arguments, request);
    argument = va_arg(arguments, void *);
    va_end(arguments);

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        && is_simulated_terminal(fd))
        return answer(request, (int *)argument);
    if (request == TIOCMIWAIT && change_waits() && is_simulated_terminal(fd))
        return wait_for_change((int)(long)argument);
    ioctl_function real = real_ioctl();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, argument);
}
