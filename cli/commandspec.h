#pragma once

#include "cli/commands.h"
#include "setup/unitkinds.h"
#include "unitlink/exchange.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <optional>

// The command line as a table: one descriptor per command, from which the parsing, the
// help and the completion of bash, zsh and fish all come. A new command is one more descriptor and
// its handler.

namespace cli {

inline constexpr char ProgramName[] = "kestrova-setup-cli";

// What completion offers for an option's value or an argument.
enum class Completion {
    Nothing,
    AnyFile,
    SetupFile, // *.eep and folders
    Port, // COM1 to COM4, simulated units, the system's serial devices, rfc2217://
    Words, // the option's `words`
    Keyword, // an argument typed as its name says: "show"
};

struct OptionSpec {
    const char *shortName = nullptr; // "o", or none
    const char *longName = nullptr; // "output"
    const char *valueName = nullptr; // "FILE"; none for a switch
    const char *help = nullptr;
    Completion completion = Completion::Nothing;
    const char *words = nullptr; // for Completion::Words, blank-separated
    // An option with a value may be given once unless it says Many: a second value
    // would otherwise replace the first without a word. A switch may be repeated.
    enum class Times { Once, Many } times = Times::Once;
};

struct ArgumentSpec {
    const char *name; // "PORT"
    const char *help;
    Completion completion;
    bool repeats = false; // the last argument may be given many times
    bool optional = false;
};

struct CommandSpec;

// One command line being run, after its options were parsed.
struct Invocation {
    const CommandSpec &command;
    const QCommandLineParser &parser;
    QStringList arguments; // the positional ones
    QStringList commandLine; // the whole, for a trace's heading
    const Environment &environment;
    const Console &console;

    bool isSet(const char *longName) const;
    QString value(const char *longName) const;
    // Every value of an option that may be given many times, in the order given.
    QStringList values(const char *longName) const;
    // "kestrova-setup-cli read", for the messages.
    QString subject() const;
    // Prints a usage error about this command and returns UsageError.
    int usageError(const QString &message) const;
};

struct CommandSpec {
    const char *name;
    const char *usage; // what follows "[options]" in the usage line
    const char *summary; // one line, for the general help
    const char *description; // for the command's help
    QList<OptionSpec> options; // --help comes by itself
    QList<ArgumentSpec> arguments;
    int (*handler)(const Invocation &);
    // A paragraph after the options in the command's help (the ports, say).
    const char *notes = nullptr;
};

// The kinds' --kind words, blank-separated, for completion.
const char *kindWords();

// Every command, in the order help lists them.
const QList<CommandSpec> &commandTable();

// Runs the command that arguments[1] names, by its descriptor; arguments[0] is the
// program. Output that could not be written is run()'s to report.
int runCommandLine(const QStringList &arguments, const Environment &environment);

// Options that several commands share, spelt once.
namespace options {
extern const OptionSpec Json;
extern const OptionSpec Kind;
extern const OptionSpec Timeout;
extern const OptionSpec Trace;
extern const OptionSpec Ca;
extern const OptionSpec Cert;
extern const OptionSpec Key;
extern const OptionSpec Fingerprint;
} // namespace options

// --kind and --timeout as the exchanges take them; nullopt after a usage error, which
// has been printed.
struct UnitOptions {
    qint32 moduleType = setup::DefaultModuleType;
    unitlink::UnitExchange::UnitLimit limit;
    QString timeoutText; // as messages give it, "120"
};
std::optional<UnitOptions> unitOptions(const Invocation &invocation);

// PORT checked before anything is opened: empty, or a simulated unit's name that does
// not parse, is a usage error (printed); nullopt then.
std::optional<QString> checkedPort(const Invocation &invocation, const QString &port);

} // namespace cli
