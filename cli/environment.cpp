/*
 * Connects the commands to the process's own streams and turns a command line into an exit code.
 * holdStandardDescriptors() has to run before systemEnvironment(), which copies the closed-output
 * flag into the state its stream closures share. The byte overload of run() decodes the arguments
 * and hands them to the other, which runs the command and then asks finishOut whether its output
 * arrived.
 */
#include "cli/environment.h"

#include "cli/commands.h"
#include "cli/commandspec.h"
#include "cli/terminal.h"
#include "setup/devicetext.h"
#include "setup/setupview.h"
#include "unitregister/location.h"
#include "unitregister/stationregister.h"

#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

using setup::printable;

void Console::error(const QString &subject, const QString &message) const
{
    // Only the subject is made printable here; the message goes out as given, so callers must
    // clean any foreign text they put in it.
    err((printable(subject) + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
}

void Console::warning(const QString &subject, const QString &message) const
{
    err((printable(subject) + QStringLiteral(": warning: ") + message + QLatin1Char('\n'))
            .toUtf8());
}

QString shortened(const QString &text)
{
    if (text.size() <= LongestShownArgument)
        return text;
    // An argument of 250 characters comes out as its first 200 followed by "... (250 characters)".
    return text.left(LongestShownArgument) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString shown(const QString &text)
{
    return printable(shortened(text));
}

int interruptExitCode(int signal)
{
#ifdef SIGHUP
    if (signal == SIGHUP)
        return HungUp;
#endif
    if (signal == SIGTERM)
        return Terminated;
    // Any signal not matched above also gives 130.
    return Interrupted;
}

namespace {

// Whether standard input and output were closed when the program started.
bool g_standardInputClosed = false;
bool g_standardOutputClosed = false;

} // namespace

void holdStandardDescriptors()
{
#ifndef Q_OS_WIN
    // Ascending order matters: open() returns the lowest free number, so with 0 and 1 both closed,
    // the first pass fills 0 and the second 1.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == 0)
            g_standardInputClosed = true;
        // Writes to /dev/null succeed, so without this flag the lost output would go unnoticed.
        if (fd == 1)
            g_standardOutputClosed = true;
    }
#endif
}

bool standardInputWasClosed()
{
    return g_standardInputClosed;
}

Environment systemEnvironment()
{
    // What went wrong with standard output; the first failure is the one reported.
    struct OutputState {
        int error = 0;
    };
    // Shared ownership keeps the state alive after this function returns, and copies of the
    // Environment still see the same error.
    const auto state = std::make_shared<OutputState>();
    if (g_standardOutputClosed)
        state->error = EBADF;
    Environment env;
    env.out = [state](QByteArrayView text) {
        if (state->error)
            return;
        // Cleared first so that an old errno is not taken for this failure; EIO stands in when the
        // call sets none, keeping a failure distinct from 0.
        errno = 0;
        if (std::fwrite(text.data(), 1, std::size_t(text.size()), stdout)
            != std::size_t(text.size()))
            state->error = errno ? errno : EIO;
    };
    env.flushOut = [state] {
        errno = 0;
        if (std::fflush(stdout) != 0 && !state->error)
            state->error = errno ? errno : EIO;
    };
    env.err = [state](QByteArrayView text) {
        errno = 0;
        // Standard output is flushed first, so results and messages sent to the same place keep
        // their order.
        if (std::fflush(stdout) != 0 && !state->error)
            state->error = errno ? errno : EIO;
        std::fwrite(text.data(), 1, std::size_t(text.size()), stderr);
        std::fflush(stderr);
    };
    env.finishOut = [state]() -> QString {
        errno = 0;
        // Buffered text may fail only when flushed, on a full disk for example, so success cannot
        // be told before this.
        if (!state->error && std::fflush(stdout) != 0)
            state->error = errno ? errno : EIO;
        if (!state->error && std::ferror(stdout))
            state->error = EIO;
        if (!state->error)
            return {};
        return QString::fromLocal8Bit(std::strerror(state->error));
    };
    env.otherPorts = [] { return devices::otherSerialPorts(); };
    env.catchInterrupt = true;
    env.registerFolder = unitregister::defaultFolder();
    env.registerVariable = qEnvironmentVariable(unitregister::RegisterVariable);
    env.registerSetting = [] { return unitregister::readStationSetting().location; };
    env.errIsTerminal = standardErrorIsTerminal();
    return env;
}

int run(const QStringList &arguments, const Environment &environment)
{
    int exitCode = runCommandLine(arguments, environment);
    if (environment.finishOut) {
        const QString lost = environment.finishOut();
        if (!lost.isEmpty()) {
            Console(environment)
                .error(QStringLiteral("%1: standard output").arg(QLatin1String(ProgramName)), lost);
            // A command's own failure outranks lost output: 0 or 1 becomes 3, while 4 stays 4.
            if (exitCode == Success || exitCode == Differences)
                exitCode = FileError;
        }
    }
    return exitCode;
}

int run(const QList<QByteArray> &arguments, const Environment &environment)
{
    QStringList decoded;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Stateless makes a sequence cut off at the argument's end an error instead of a wait for
        // more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The QString type forces the decoding here; decode() returns a lazy object, and
        // hasError() below would otherwise be asked too early.
        const QString text = utf8.decode(arguments[i]);
        if (utf8.hasError()) {
            // Qt would put U+FFFD in place of the bytes, and the file opened or made
            // would be another one than the name given.
            Console(environment)
                .error(QLatin1String(ProgramName),
                    QStringLiteral("argument %1 is not UTF-8 text (\"%2\"); file names must "
                                   "be UTF-8")
                        .arg(i)
                        .arg(setup::undecodedBytes(arguments[i].left(LongestShownArgument))));
            return UsageError;
        }
        decoded.append(text);
    }
    return run(decoded, environment);
}

} // namespace cli
