#pragma once

#include "devices/linkclock.h"
#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/serialdevice.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the program runs in: its streams, its exit codes, the ports and clock of the
// machine. The commands see only this, so tests run them in-process with their own.

namespace cli {

// The same for every command, and listed in --help.
enum ExitCode {
    Success = 0,
    Differences = 1, // diff, verify
    UsageError = 2,
    FileError = 3, // also: standard output could not be written
    PortError = 4, // the port or the line
    WrongKind = 5,
    TimedOut = 6, // waiting for the unit
    TraceError = 7, // the trace could not be written; only when nothing else failed
    HungUp = 129, // SIGHUP: the terminal went away
    Interrupted = 130, // Ctrl+C
    Terminated = 143, // SIGTERM
};

// The exit code of a command that a signal ended: 130, 129 or 143.
int interruptExitCode(int signal);

// What the commands run on. The program uses the system's; tests bring their own.
struct Environment {
    std::function<void(QByteArrayView)> out; // standard output
    // Standard error: the power prompt must show at once.
    std::function<void(QByteArrayView)> err;
    // Standard error is a terminal that lines can be drawn again on in place.
    bool errIsTerminal = false;
    // Once a command is done: empty when everything given to `out` arrived, else why
    // not. Not set: nothing can go wrong.
    std::function<QString()> finishOut;
    // Sends on what `out` holds at once: a result is out before the program waits for
    // anything else. Not set: `out` holds nothing back.
    std::function<void()> flushOut;
    // The line a port command drives: the system's serial ports, with the simulated units
    // under their own names.
    std::function<std::unique_ptr<devices::SerialDevice>()> line;
    // The clock of the link's waits.
    devices::LinkClock *clock = nullptr;
    // The serial devices beyond COM1 to COM4; the system's when not set.
    std::function<QList<devices::PortEntry>()> otherPorts;
    // Whose rights to the ports are judged; this process's when not set.
    std::optional<devices::Credentials> credentials;
    // Where the system is asked about ports (their holders, the console); the system's
    // own places when not set.
    std::optional<devices::PortAccessPaths> accessPaths;
    // Whether Ctrl+C, SIGTERM and SIGHUP give up a running exchange (else they end the
    // program as usual).
    bool catchInterrupt = false;
    // Where the register that exchanges go to by default is, and the outbox for a shared
    // one: the user's data folder for the program. Not set: an exchange goes only to the
    // register that --register names.
    QString registerFolder;
    // What names the station's register where --register does not: the environment
    // variable KESTROVA_REGISTER, then the station's setting, which the window writes
    // (read only when a command needs it). Neither set: register.sqlite in registerFolder.
    QString registerVariable;
    std::function<QString()> registerSetting;
};

// Before anything else opens a file: a program started with a standard descriptor
// closed would hand that number to the next file it opens (a port, a trace, one of Qt's
// own) and print into it. They are held by /dev/null instead, and output that was to go
// to a closed standard output is reported as lost.
void holdStandardDescriptors();
// Whether standard input was closed when the program started: it reads as empty since.
bool standardInputWasClosed();

// Standard output and error, the system's serial ports and clock, the signals caught.
Environment systemEnvironment();

// Standard output and error for the commands.
class Console {
public:
    explicit Console(const Environment &environment)
        : m_env(environment)
    {
    }

    void out(QByteArrayView text) const
    {
        if (!text.isEmpty())
            m_env.out(text);
    }
    void err(QByteArrayView text) const { m_env.err(text); }
    void flush() const
    {
        if (m_env.flushOut)
            m_env.flushOut();
    }
    // One line: what it concerns, then the words the window's box would show.
    void error(const QString &subject, const QString &message) const;
    // The same, marked as a warning: the command goes on.
    void warning(const QString &subject, const QString &message) const;

private:
    const Environment &m_env;
};

// Arguments longer than this are cut in messages: a name of a megabyte is no message.
inline constexpr qsizetype LongestShownArgument = 200;

// An argument as a message gives it: cut to LongestShownArgument, and shown() also
// printable, so that it cannot steer the terminal.
QString shortened(const QString &text);
QString shown(const QString &text);

} // namespace cli
