#pragma once

#include "linkclock.h"
#include "portaccess.h"
#include "portlist.h"
#include "serialdevice.h"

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
    FileError = 3,
    PortError = 4, // the port or the line
    WrongKind = 5,
    TimedOut = 6, // waiting for the unit
    Interrupted = 130, // Ctrl+C
};

// What the commands run on. The program uses the system's; tests bring their own.
struct Environment {
    std::function<void(QByteArrayView)> out; // standard output
    // Standard error: the power prompt must show at once.
    std::function<void(QByteArrayView)> err;
    // The line a port command drives: the system's serial ports, with the simulated unit
    // under its own name.
    std::function<std::unique_ptr<unitlink::SerialDevice>()> line;
    // The clock of the link's waits.
    unitlink::LinkClock *clock = nullptr;
    // The serial devices beyond COM1 to COM4; the system's when not set.
    std::function<QList<unitlink::PortEntry>()> otherPorts;
    // Whose rights to the ports are judged; this process's when not set.
    std::optional<unitlink::Credentials> credentials;
    // Whether Ctrl+C gives up a running exchange (else it ends the program as usual).
    bool catchInterrupt = false;
};

// Standard output and error, the system's serial ports and clock, Ctrl+C caught.
Environment systemEnvironment();

// The name under which PORT is opened: "simulated" for the built-in simulated unit;
// any other name as the window opens it.
QString deviceNameFor(const QString &port);

// Runs one command line, arguments[0] being the program; returns the exit code.
int run(const QStringList &arguments, const Environment &environment);

} // namespace cli
