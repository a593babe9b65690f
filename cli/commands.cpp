/*
 * Turns a command line into a call of one command's handler, and makes the help texts.
 * runCommandLine answers the leading options and "help" itself, then looks the first word up in
 * commandTable, fills a QCommandLineParser from the spec it finds, and hands the handler an
 * Invocation. The general help, a command's help, the parser and the argument count are made from
 * those same specs, so they change together. Help texts that depend on other tables are built once
 * into function-local statics, because the specs keep bare char pointers to them. unitOptions and
 * checkedPort then judge values that the parser passes as plain text; they print the usage error
 * themselves and return nullopt.
 */
#include "cli/commands.h"

#include "cli/commandspec.h"
#include "cli/convertcommand.h"
#include "cli/exchangecommands.h"
#include "cli/exchangeregister.h"
#include "cli/filecommands.h"
#include "cli/fleetcommand.h"
#include "cli/helptext.h"
#include "cli/portscommand.h"
#include "cli/registercommand.h"
#include "cli/setupinput.h"
#include "cli/systemwords.h"
#include "devices/simulatedport.h"
#include "setup/setupview.h"
#include "setup/unitkinds.h"
#include "setup/wordlist.h"
#include "unitlink/exchange.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <chrono>
#include <cmath>

// The command table, the help made from it, and the parsing of a command line into an
// Invocation of one command's handler.

namespace cli {

using setup::listed;
using setup::printable;

namespace {

// Held in whole seconds so that count() can go straight into the help text and into
// UnitOptions::timeoutText.
constexpr std::chrono::seconds DefaultTimeout = unitlink::UnitExchange::DefaultLimit;
// About 31 years: beyond it a limit is no limit, and the deadline would overflow.
constexpr double LongestTimeout = 1e9;

// Pairs an exit code with the words that the help prints beside it.
struct ExitCodeInfo {
    int code;
    const char *meaning;
};
// exitCodesHelp prints the rows in this order, in the general help and in each command's. A new
// code needs a row here, or the help says nothing of it.
constexpr ExitCodeInfo ExitCodes[] = {
    { Success, "success" },
    { Differences, "differences (diff, verify; fleet: a unit differed)" },
    { UsageError, "usage error" },
    { FileError, "file error, or standard output could not be written" },
    { PortError, "port or line error" },
    { WrongKind, "wrong kind of unit" },
    { TimedOut, "timed out waiting for the unit" },
    { TraceError, "the trace could not be written (only when nothing else failed)" },
    { HungUp, "hung up (SIGHUP)" },
    { Interrupted, "interrupted (Ctrl+C)" },
    { Terminated, "terminated (SIGTERM)" },
};

// ---- the kinds of unit, as the help and the completion name them ------------------

// "COMLI, MODBUS and HF RS232"
QString kindNames()
{
    QStringList names;
    // Takes the banner words, which name the kinds in running text; the keywords that --kind
    // accepts are listed by kindOptionHelp and kindWords.
    for (const setup::UnitKind &kind : setup::unitKinds())
        names << QLatin1String(kind.bannerWord);
    return listed(names, QLatin1String(" and "));
}

// The result points into a static array that is filled on the first call. OptionSpec keeps the
// bare pointer, so a temporary here would leave options::Kind pointing at freed bytes.
const char *kindOptionHelp()
{
    static const QByteArray help = [] {
        QStringList words;
        for (const setup::UnitKind &kind : setup::unitKinds()) {
            QString word = QLatin1String(kind.keyword);
            // The mark follows the module type and not the position in the table, so reordering
            // the kinds leaves it on the right one.
            if (kind.moduleType == setup::DefaultModuleType)
                word += QStringLiteral(" (the default)");
            words << word;
        }
        return QStringLiteral("The kind of unit: %1. A unit of another kind is refused.")
            .arg(listed(words, QLatin1String(" or ")))
            .toUtf8();
    }();
    return help.constData();
}

// Puts DefaultTimeout into the text, the same constant that unitOptions starts from, so the help
// cannot promise another default. The static keeps the returned pointer valid.
const char *timeoutHelp()
{
    static const QByteArray help
        = QStringLiteral("Gives up when the unit keeps any one wait longer than this: to be "
                         "switched off, on again, its banner, its answer. Default %1; 0 waits "
                         "for ever.")
              .arg(DefaultTimeout.count())
              .toUtf8();
    return help.constData();
}

// %1: the system's own ports; %2: the number of simulated units; %3: the kinds of unit;
// %4: the simulated firmware versions.
constexpr char PortHelp[]
    = "%1a port on another machine as rfc2217://HOST:PORT (rfc2217s://HOST:PORT inside\n"
      "TLS), or a simulated unit built into the program: \"simulated\" (the same as simulated:1), "
      "simulated:1 to simulated:%2,\n"
      "each with its own memory, and settings after commas, such as\n"
      "simulated:3,kind=modbus,firmware=2.1 (kind %3; firmware %4).\n";

// All four values go into a single arg() call, which replaces the markers in one pass: a percent
// sign within one of the inserted texts is not taken for a later marker. A value added here needs
// its own number in PortHelp.
const char *portHelp()
{
    static const QByteArray help
        = QString::fromUtf8(PortHelp)
              .arg(QString::fromUtf8(systemPortWords()),
                  QString::number(devices::SimulatedUnitCount), setup::unitKindKeywords(),
                  devices::simulatedFirmwareWords())
              .toUtf8();
    return help.constData();
}

// Joined at run time because the last sentence comes from systemPortsJudgement(). The static keeps
// the bytes alive for the pointer that the "ports" row of the table holds.
const char *portsHelp()
{
    static const QByteArray help
        = QByteArray("Lists the ports that the window's port menu offers: COM1 to COM4, the "
                     "system's\nother serial devices, the simulated units. ")
        + systemPortsJudgement();
    return help.constData();
}

// ---- help ---------------------------------------------------------------------------

// Names up to this wide keep their text beside them; a wider one has it below.
constexpr int CommandNameWidth = 20;
// Used for the argument rows too, so that both lists in a command's help share one text column.
constexpr int OptionNameWidth = 26;

// Uses the width of the command list, so that in the general help the codes and the commands have
// their texts in the same column.
QByteArray exitCodesHelp()
{
    QList<HelpRow> rows;
    for (const ExitCodeInfo &info : ExitCodes)
        rows.append({ QString::number(info.code), QLatin1String(info.meaning) });
    return "Exit codes:\n" + helpRows(rows, CommandNameWidth);
}

// The usage part may be empty, as it is for "ports"; trimmed() then takes off the space left after
// "[options]". runCommandLine prints the same line when the argument count is wrong.
QString usageOf(const CommandSpec &command)
{
    return QStringLiteral("%1 %2 [options] %3")
        .arg(QLatin1String(ProgramName), QLatin1String(command.name), QLatin1String(command.usage))
        .trimmed();
}

QByteArray usageLines(const QString &usage)
{
    return hangingText(QStringLiteral("Usage: "), usage);
}

// Lists the commands in table order. The two options at the end are written out by hand, since
// runCommandLine recognises them itself and no spec describes them.
QByteArray generalHelp()
{
    QByteArray text
        = usageLines(QLatin1String(ProgramName) + QStringLiteral(" COMMAND [options] [arguments]"));
    text += '\n';
    text += filledText(
        QStringLiteral("Sets up Kestrova %1 radio units from a terminal or a script, and "
                       "shows what setup files hold: the same bytes on the line and "
                       "on disk as the window program, kestrova-setup.")
            .arg(kindNames()));
    text += "\nCommands:\n";
    QList<HelpRow> commands;
    for (const CommandSpec &command : commandTable()) {
        // A command without arguments has an empty usage, and trimmed() removes the space that
        // would otherwise count towards the width of its name.
        commands.append(
            { (QLatin1String(command.name) + QLatin1Char(' ') + QLatin1String(command.usage))
                    .trimmed(),
                QLatin1String(command.summary) });
    }
    text += helpRows(commands, CommandNameWidth);
    text += '\n';
    text += filledText(QString::fromUtf8(portHelp()));
    text += '\n';
    text += filledText(QStringLiteral("\"%1 help COMMAND\" or \"%1 COMMAND --help\" describes a "
                                      "command and its options.")
                           .arg(QLatin1String(ProgramName)));
    text += '\n';
    text += exitCodesHelp();
    text += "\nOptions:\n";
    text
        += helpRows({ { QStringLiteral("-h, --help"), QStringLiteral("Shows this help.") },
                        { QStringLiteral("-v, --version"), QStringLiteral("Shows the version.") } },
            OptionNameWidth);
    return text;
}

// Built from the spec alone, with no parser needed, so that "help COMMAND" and "COMMAND --help"
// give the same bytes.
QByteArray commandHelp(const CommandSpec &command)
{
    QByteArray help = usageLines(usageOf(command));
    help += '\n';
    help += filledText(QString::fromUtf8(command.description));
    help += "\nOptions:\n";
    // The --help row is written here because addOptions adds that option to the parser itself; the
    // specs do not hold it.
    QList<HelpRow> options { { QStringLiteral("-h, --help"), QStringLiteral("Shows this help.") } };
    for (const OptionSpec &option : command.options) {
        // Builds the name from the parts present: OutputOption becomes "-o, --output <FILE>",
        // while Json, with neither short name nor value, becomes "--json".
        QString name = option.shortName
            ? QStringLiteral("-%1, ").arg(QLatin1String(option.shortName))
            : QString();
        name += QStringLiteral("--") + QLatin1String(option.longName);
        if (option.valueName)
            name += QStringLiteral(" <%1>").arg(QLatin1String(option.valueName));
        options.append({ name, QString::fromUtf8(option.help) });
    }
    help += helpRows(options, OptionNameWidth);
    // Without this test "ports", which takes no arguments, would show a heading with nothing below
    // it.
    if (!command.arguments.isEmpty()) {
        QList<HelpRow> arguments;
        for (const ArgumentSpec &argument : command.arguments)
            arguments.append({ QLatin1String(argument.name), QString::fromUtf8(argument.help) });
        help += "\nArguments:\n";
        help += helpRows(arguments, OptionNameWidth);
    }
    // Notes are optional; read, program and verify carry the port help here, which would be too
    // long for the PORT argument's row.
    if (command.notes) {
        help += '\n';
        help += filledText(QString::fromUtf8(command.notes));
    }
    help += '\n';
    help += exitCodesHelp();
    return help;
}

// Matches the whole name and its case, with no abbreviations. The pointer leads into the static
// table, so it stays valid until the program ends; it is null when no command has that name.
const CommandSpec *commandNamed(const QString &name)
{
    for (const CommandSpec &candidate : commandTable()) {
        if (name == QLatin1String(candidate.name))
            return &candidate;
    }
    return nullptr;
}

// Returns the exit code so that a caller can report and leave in one statement.
int unknownCommand(const QString &name, const Console &console)
{
    console.error(QLatin1String(ProgramName),
        QStringLiteral("unknown command \"%1\"; \"%2 --help\" lists them")
            .arg(shown(name), QLatin1String(ProgramName)));
    return UsageError;
}

// "help" alone is --help; "help COMMAND" is COMMAND --help.
int helpCommand(const QStringList &arguments, const Console &console)
{
    // Skips the program's name and the word "help" itself.
    const QStringList asked = arguments.mid(2);
    if (asked.isEmpty()) {
        console.out(generalHelp());
        return Success;
    }
    // The name is looked up before the count is checked, so with an unknown first name and a
    // second word the message is about the unknown name.
    const CommandSpec *command = commandNamed(asked.constFirst());
    if (!command)
        return unknownCommand(asked.constFirst(), console);
    // "help read program" leaves two words in asked and is refused with "takes one command, not
    // 2", instead of describing the first and dropping the second.
    if (asked.size() > 1) {
        console.error(QStringLiteral("%1 help").arg(QLatin1String(ProgramName)),
            QStringLiteral("takes one command, not %1").arg(asked.size()));
        return UsageError;
    }
    console.out(commandHelp(*command));
    return Success;
}

// ---- parsing ------------------------------------------------------------------------

void addOptions(QCommandLineParser &parser, const CommandSpec &command)
{
    // A single dash starts short options that may be run together with their value: "-oFILE" means
    // "-o FILE". Long names therefore need two dashes; "-json" is read as the letters j, s and so
    // on, and fails.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // An ordinary option to the parser, which neither prints nor exits for it; runCommandLine asks
    // for it after parsing.
    parser.addOption(
        { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help.") });
    for (const OptionSpec &option : command.options) {
        QStringList names;
        if (option.shortName)
            names << QLatin1String(option.shortName);
        names << QLatin1String(option.longName);
        // The value name decides how the option is parsed: with an empty one it is a plain switch,
        // with any other the parser demands a value and reports an error when none follows.
        parser.addOption({ names, QString::fromUtf8(option.help),
            option.valueName ? QLatin1String(option.valueName) : QString() });
    }
    // This describes the arguments to the parser but enforces nothing: parse() accepts any number
    // of them, and argumentCountFits does the counting.
    for (const ArgumentSpec &argument : command.arguments)
        parser.addPositionalArgument(QLatin1String(argument.name), QString::fromUtf8(argument.help),
            QLatin1String(argument.name) + (argument.repeats ? QStringLiteral("...") : QString()));
}

// An option error with what to do about it: a file whose name begins with "-" is the
// usual cause.
int optionError(const CommandSpec &command, const QStringList &rest, const QString &message,
    const Console &console)
{
    const QString subject
        = QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(command.name));
    console.error(subject, shortened(message));
    // Looks through the words in the order typed and stops at "--", since the parser takes what
    // follows as arguments and it cannot have caused the error.
    for (const QString &argument : rest) {
        if (argument == QLatin1String("--"))
            break;
        // A lone "-" stands for standard input and is left out by the size test. A dot or a slash
        // is enough, so "-unit.eep" gets the hint even if no such file exists; a name with neither
        // must exist on disk.
        const bool looksLikeFile = argument.startsWith(QLatin1Char('-')) && argument.size() > 1
            && (argument.contains(QLatin1Char('.')) || argument.contains(QLatin1Char('/'))
                || QFileInfo::exists(argument));
        if (looksLikeFile) {
            // Given for the first such word, in place of the pointer to --help below.
            console.err(QStringLiteral("To name a file that begins with \"-\", write \"./%1\", or "
                                       "put \"--\" before it.\n")
                            .arg(shown(argument))
                            .toUtf8());
            return UsageError;
        }
    }
    console.err(QStringLiteral("\"%1 %2 --help\" lists its options.\n")
                    .arg(QLatin1String(ProgramName), QLatin1String(command.name))
                    .toUtf8());
    return UsageError;
}

// The required arguments set the lower bound and the length of the list the upper one, unless an
// argument repeats. For "diff" with A and B exactly 2 fit; for "ports" exactly 0; a single
// required argument that repeats takes 1, 2 or 50, but not 0.
bool argumentCountFits(const CommandSpec &command, qsizetype count)
{
    qsizetype least = 0;
    bool unlimited = false;
    for (const ArgumentSpec &argument : command.arguments) {
        if (!argument.optional)
            ++least;
        unlimited = unlimited || argument.repeats;
    }
    return count >= least && (unlimited || count <= command.arguments.size());
}

// An option that takes one value, given more often: the last value would win without
// a word, and a script's mistake would go unseen.
const OptionSpec *repeatedOption(const QCommandLineParser &parser, const CommandSpec &command)
{
    for (const OptionSpec &option : command.options) {
        // Switches are passed over, as repeating one changes nothing, and so are options whose
        // spec allows several values. "--kind" given twice yields two values and is returned. The
        // parser must have been filled by addOptions for this same command, so that the names are
        // known to it.
        if (option.valueName && option.times == OptionSpec::Times::Once
            && parser.values(QLatin1String(option.longName)).size() > 1)
            return &option;
    }
    return nullptr;
}

// ---- the table ----------------------------------------------------------------------

const OptionSpec OutputOption { "o", "output", "FILE",
    "Saves the setup to FILE, as the window's \"Write to file\" does. Checked before the "
    "unit is asked for.",
    Completion::SetupFile };

// Shared by read, program and verify, so that a new form of port name is described alike in the
// help of all three.
const ArgumentSpec PortArgument { "PORT",
    "COM1 to COM4, a serial device, rfc2217://HOST:PORT, rfc2217s://HOST:PORT, or "
    "simulated[:N].",
    Completion::Port };
const ArgumentSpec FileArgument { "FILE", "A setup file; - is standard input.",
    Completion::SetupFile };

} // namespace

// The keywords joined by spaces, the form in which Completion::Words options such as Timeout list
// their words. The static keeps them alive for the pointer in options::Kind.
const char *kindWords()
{
    static const QByteArray words = [] {
        QByteArrayList keywords;
        for (const setup::UnitKind &kind : setup::unitKinds())
            keywords << kind.keyword;
        return keywords.join(' ');
    }();
    return words.constData();
}

namespace options {
// The first null means no short name and the second no value, which makes this a switch;
// addOptions and commandHelp both test for them.
const OptionSpec Json { nullptr, "json", nullptr, "Writes JSON instead of text (see the man page).",
    Completion::Nothing };
// The kinds' keywords come from the table of kinds.
const OptionSpec Kind { nullptr, "kind", "KIND", kindOptionHelp(), Completion::Words, kindWords() };
// The words are examples for completion and not a limit: unitOptions also accepts numbers outside
// this list, such as 2.5.
const OptionSpec Timeout { nullptr, "timeout", "SECONDS", timeoutHelp(), Completion::Words,
    "0 10 30 60 120" };
// The help names exit code 7 in plain words, so it has to be kept in step with TraceError by hand.
const OptionSpec Trace { nullptr, "trace", "FILE",
    "Writes every event of the exchange to FILE with its time: the port, RTS, CTS, every "
    "byte in hex, the banner, the result. Saved as --output saves; a trace that cannot be "
    "written is a warning, and exit code 7 only when nothing else failed.",
    Completion::AnyFile };
// A remote port inside TLS: checked against the named authorities, a pinned certificate,
// and with a certificate of the client's own.
const OptionSpec Ca { nullptr, "ca", "FILE",
    "rfc2217s:// only: the certificate authorities (PEM) that must have signed the server's "
    "certificate, in place of the system's; its host name is checked too. With "
    "--fingerprint the pin decides alone: the authorities are not asked.",
    Completion::AnyFile };
const OptionSpec Cert { nullptr, "cert", "FILE",
    "rfc2217s:// only: the client certificate (PEM) for a server that demands one; with --key.",
    Completion::AnyFile };
const OptionSpec Key { nullptr, "key", "FILE",
    "rfc2217s:// only: the client certificate's private key (PEM, not encrypted); it must "
    "belong to the certificate.",
    Completion::AnyFile };
// Pins one certificate by its digest, so it has no words or files to complete.
const OptionSpec Fingerprint { nullptr, "fingerprint", "SHA256",
    "rfc2217s:// only: trusts the server's certificate with this SHA-256 fingerprint, as "
    "`openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused. "
    "Servers trusted in the window are trusted here too.",
    Completion::Nothing };
} // namespace options

// The order of the rows is the order of the commands in the general help, and commandNamed takes
// the first row whose name matches, so names must differ. A row gives the name, usage, summary,
// description, options, arguments, handler and, where there are any, notes.
const QList<CommandSpec> &commandTable()
{
    // Filled on the first call. That call has to come after static initialization, because rows
    // copy specs such as options::Kind and options::Timeout, whose help texts are set at run time.
    static const QList<CommandSpec> table {
        { "show", "FILE...", "Shows the setup in each setup file.",
            "Shows the setup in each setup file (*.eep) as the window shows it after\n"
            "\"Read from file\": one field a line, then the first 16 bytes in hex. - is\n"
            "standard input. A file whose first byte is not 0x10 is shown with a warning.",
            { options::Json },
            { { "FILE", "Setup files; - is standard input.", Completion::SetupFile, true } },
            &showCommand },
        { "diff", "A B", "Lists the fields in which two setup files differ.",
            "Lists the fields in which setup files A and B differ, one a line as\n"
            "\"field: A-value -> B-value\", and bytes that differ where no field shows it.\n"
            "Exits with 0 when they are the same, 1 when they differ.",
            { options::Json },
            { { "A", "A setup file; - is standard input.", Completion::SetupFile },
                { "B", "Another setup file.", Completion::SetupFile } },
            &diffCommand },
        convertCommandSpec(),
        { "read", "PORT [-o FILE]", "Reads the setup stored in the unit.",
            "Reads the setup stored in the unit on PORT: switch the unit off and on again\n"
            "when asked. Saves the bytes that the window's \"Write to file\" saves after\n"
            "\"Read unit\", and shows the port, the unit's kind, firmware and banner, the\n"
            "time taken and the setup as the show command does.",
            { OutputOption, options::Kind, options::Timeout, options::Trace, options::Ca,
                options::Cert, options::Key, options::Fingerprint, options::Json, RegisterOption,
                NoRegisterOption },
            { PortArgument }, &readCommand, portHelp() },
        { "program", "PORT FILE", "Programs the setup in FILE into the unit.",
            "Programs the setup in FILE into the unit on PORT: switch the unit off and on\n"
            "again when asked. Sends the bytes that the window sends after \"Read from\n"
            "file\" with FILE and then \"Prog. unit\".",
            { options::Kind, options::Timeout, options::Trace, options::Ca, options::Cert,
                options::Key, options::Fingerprint, options::Json, RegisterOption,
                NoRegisterOption },
            { PortArgument, FileArgument }, &programCommand, portHelp() },
        { "verify", "PORT FILE", "Compares the unit's setup with FILE.",
            "Reads the setup stored in the unit on PORT (one power cycle) and compares it\n"
            "with what the program command would send for FILE. Exits with 0 when they\n"
            "are the same, 1 when they differ, listing the fields as\n"
            "\"field: file-value -> unit-value\".",
            { options::Kind, options::Timeout, options::Trace, options::Ca, options::Cert,
                options::Key, options::Fingerprint, options::Json, RegisterOption,
                NoRegisterOption },
            { PortArgument, FileArgument }, &verifyCommand, portHelp() },
        { "ports", "", "Lists the serial ports and whether you may open them.", portsHelp(),
            { options::Json }, {}, &portsCommand },
        fleetCommandSpec(),
        registerCommandSpec(),
    };
    return table;
}

// ---- an invocation ------------------------------------------------------------------

bool Invocation::isSet(const char *longName) const
{
    // The command's own list is asked first because QCommandLineParser warns about a name it was
    // never given. Shared code can therefore ask for "kind" or "timeout" under any command and
    // simply gets false.
    for (const OptionSpec &option : command.options) {
        if (qstrcmp(option.longName, longName) == 0)
            return parser.isSet(QLatin1String(longName));
    }
    return false;
}

QString Invocation::value(const char *longName) const
{
    // An unset option and one set to an empty text both give an empty string; isSet tells them
    // apart.
    return isSet(longName) ? parser.value(QLatin1String(longName)) : QString();
}

// For options that may be given more than once; the values keep the order of the command line, and
// the list is empty when the option is absent or foreign to the command.
QStringList Invocation::values(const char *longName) const
{
    return isSet(longName) ? parser.values(QLatin1String(longName)) : QStringList();
}

// The program and command name that stand before an error message, in the same form as optionError
// uses while no Invocation exists yet.
QString Invocation::subject() const
{
    return QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(command.name));
}

// Returns the code so that a handler can write "return run.usageError(...)". unitOptions and
// checkedPort drop it, as they have to return nullopt.
int Invocation::usageError(const QString &message) const
{
    console.error(subject(), message);
    return UsageError;
}

// nullopt means that the error has already been printed, so the caller has only to return
// UsageError. Without --kind the module type stays as UnitOptions sets it; without --timeout the
// default limit holds.
std::optional<UnitOptions> unitOptions(const Invocation &run)
{
    UnitOptions options;
    options.limit = DefaultTimeout;
    options.timeoutText = QString::number(DefaultTimeout.count());
    if (run.isSet("kind")) {
        const QString kind = run.value("kind");
        const setup::UnitKind *named = setup::unitKindNamed(kind);
        if (!named) {
            run.usageError(QStringLiteral("--kind is %1, not \"%2\"")
                               .arg(setup::unitKindKeywords(), shown(kind)));
            return std::nullopt;
        }
        options.moduleType = named->moduleType;
    }
    if (run.isSet("timeout")) {
        const QString text = run.value("timeout");
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > LongestTimeout) {
            run.usageError(QStringLiteral("--timeout is a number of seconds from 0 (wait for "
                                          "ever) to 1000000000, not \"%1\"")
                               .arg(shown(text)));
            return std::nullopt;
        }
        // Formats the parsed number anew with up to six significant digits: "030" becomes "30",
        // and 1000000 becomes "1e+06".
        options.timeoutText = QString::number(seconds);
        // Zero becomes an empty limit, which means to wait for ever; a limit of 0 ms would be over
        // at once. Other values are rounded up to whole milliseconds, so 2.5 gives 2500 and 0.0004
        // gives 1 instead of falling to 0. The largest, 1e9 s, is 1e12 ms and fits in a qint64.
        if (seconds == 0)
            options.limit = std::nullopt;
        else
            options.limit = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
    }
    return options;
}

// Returns the name unchanged, or nullopt once the error is printed. Names of simulated units are
// parsed here so that a wrong number or setting counts as a usage error; other names pass as
// typed, whether or not such a port exists.
std::optional<QString> checkedPort(const Invocation &run, const QString &port)
{
    if (port.isEmpty()) {
        run.usageError(QStringLiteral("PORT is empty"));
        return std::nullopt;
    }
    if (devices::isSimulatedPortName(port)) {
        // The parse serves as a check alone: its result is dropped and the text is handed on.
        const devices::SimulatedPortParse parsed = devices::parseSimulatedPort(port);
        if (!parsed.port) {
            run.usageError(QStringLiteral("%1: %2").arg(shown(port), printable(parsed.error)));
            return std::nullopt;
        }
    }
    return port;
}

// Expects the program's name as the first element and returns the exit code of the process. The
// checks run from the general to the particular, and the first that fails decides the message.
int runCommandLine(const QStringList &arguments, const Environment &environment)
{
    const Console console(environment);
    // value() gives an empty string when the list is too short, so a missing command and an empty
    // one ("") get the same answer.
    const QString first = arguments.value(1);
    if (first.isEmpty()) {
        console.err(QByteArray(ProgramName) + ": no command given; \"" + ProgramName
            + " --help\" lists them\n");
        return UsageError;
    }
    // These count as the general help in first place only; after a command's name they belong to
    // that command's parser.
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        console.out(generalHelp());
        return Success;
    }
    if (first == QLatin1String("help"))
        return helpCommand(arguments, console);
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        console.out(QByteArray(ProgramName) + ' ' + KESTROVA_VERSION + '\n');
        return Success;
    }
    // For packagers: each shell's completion as it is installed.
    for (const auto &[option, script] : { std::pair { "--bash-completion", &bashCompletion },
             std::pair { "--zsh-completion", &zshCompletion },
             std::pair { "--fish-completion", &fishCompletion } }) {
        // The scripts are held as function pointers, so the one asked for is built and the others
        // are not.
        if (first == QLatin1String(option)) {
            console.out(script());
            return Success;
        }
    }
    // Comes after the fixed words above, so a command named "help" in the table could not be
    // reached.
    const CommandSpec *command = commandNamed(first);
    if (!command)
        return unknownCommand(first, console);

    const QStringList rest = arguments.mid(2);
    QCommandLineParser parser;
    addOptions(parser, *command);
    // parse() skips its first element as the program's name, hence the one put in front. Unlike
    // process() it returns false on an error and does not end the program, which leaves the
    // message and the exit code to optionError.
    if (!parser.parse(QStringList { QLatin1String(ProgramName) } + rest))
        return optionError(*command, rest, parser.errorText(), console);
    // Asked before the checks below so that "read --help" works without a PORT. An unknown option
    // beside it is still reported first, since parsing has failed by then.
    if (parser.isSet(QStringLiteral("help"))) {
        console.out(commandHelp(*command));
        return Success;
    }
    // "--kind" given twice ends here with "--kind takes one KIND, but is given 2 times", before
    // the handler could act on the last value.
    if (const OptionSpec *option = repeatedOption(parser, *command)) {
        const QString name = QLatin1String(option->longName);
        console.error(
            QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(command->name)),
            QStringLiteral("--%1 takes one %2, but is given %3 times")
                .arg(name, QLatin1String(option->valueName))
                .arg(parser.values(name).size()));
        return UsageError;
    }
    const QStringList positional = parser.positionalArguments();
    if (!argumentCountFits(*command, positional.size())) {
        console.err((QStringLiteral("usage: ") + usageOf(*command) + QLatin1Char('\n')).toUtf8());
        return UsageError;
    }
    try {
        // The Invocation is a temporary and the parser a local of this function, so a handler must
        // not keep either beyond its return.
        return command->handler({ *command, parser, positional, arguments, environment, console });
    } catch (const InputInterrupted &interrupted) {
        // An interrupt while input is being read unwinds the handler by exception, so its
        // destructors run before the signal is turned into an exit code here.
        return interruptExitCode(interrupted.signal);
    }
}

} // namespace cli
