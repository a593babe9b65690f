#pragma once

#include "devices/linkclock.h"
#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/serialdevice.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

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
};

// Before anything else opens a file: a program started with a standard descriptor
// closed would hand that number to the next file it opens (a port, a trace, one of Qt's
// own) and print into it. They are held by /dev/null instead, and output that was to go
// to a closed standard output is reported as lost.
void holdStandardDescriptors();

// Standard output and error, the system's serial ports and clock, the signals caught.
Environment systemEnvironment();

// The name under which PORT is opened.
QString deviceNameFor(const QString &port);

// Runs one command line, arguments[0] being the program; returns the exit code.
int run(const QStringList &arguments, const Environment &environment);
// The same from the bytes the system gave the program: an argument that is not UTF-8
// text is refused, as no file could be named by it for sure.
int run(const QList<QByteArray> &arguments, const Environment &environment);

// The bash completion script, made from the same table as --help.
QByteArray bashCompletion();

} // namespace cli
