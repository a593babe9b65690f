#include "cli/commands.h"

#include "cli/commandspec.h"
#include "unitlink/ecommerror.h"
#include "unitlink/exchange.h"
#include "cli/fleetcommand.h"
#include "cli/interrupt.h"
#include "cli/remoteoptions.h"
#include "unitlink/porterrortext.h"
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "unitlink/seriallink.h"
#include "setup/setupfile.h"
#include "cli/setupinput.h"
#include "setup/setupview.h"
#include "devices/simulatedport.h"
#include "unitlink/tcomm.h"
#include "cli/terminal.h"
#include "unitlink/tracingdevice.h"
#include "setup/unitkinds.h"
#include "setup/windowsetup.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

using namespace setup;
using unitlink::Trace;
using unitlink::TracingDevice;

// ---- the console --------------------------------------------------------------------

void Console::error(const QString &subject, const QString &message) const
{
    err((printable(subject) + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
}

void Console::warning(const QString &subject, const QString &message) const
{
    err((printable(subject) + QStringLiteral(": warning: ") + message + QLatin1Char('\n'))
            .toUtf8());
}

namespace {

constexpr std::chrono::seconds DefaultTimeout { 120 };
// About 31 years: beyond it a limit is no limit, and the deadline would overflow.
constexpr double LongestTimeout = 1e9;
// Output is handed on in pieces of about this size, so that showing many files needs
// little memory.
constexpr qsizetype OutputChunk = 64 * 1024;
// What a setup file of this program begins with.
constexpr std::uint8_t LeadByte = 0x10;
// Arguments longer than this are cut in messages: a name of a megabyte is no message.
constexpr qsizetype LongestShownArgument = 200;

struct ExitCodeInfo {
    int code;
    const char *meaning;
};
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

constexpr char PortHelp[]
    = "PORT is COM1 to COM4, a serial device such as /dev/ttyUSB0 or a /dev/serial/by-id\n"
      "link, a port on another machine as rfc2217://HOST:PORT (rfc2217s://HOST:PORT inside\n"
      "TLS), or a simulated unit built into the program: \"simulated\" (the same as simulated:1), simulated:1 to simulated:8,\n"
      "each with its own memory, and settings after commas, such as\n"
      "simulated:3,kind=modbus,firmware=2.1 (kind comli, modbus or hf; firmware 1.0, 1.1,\n"
      "2.0, 2.1, 2.2 or 3.0).\n";

QByteArray exitCodesHelp()
{
    QByteArray text = "Exit codes:\n";
    for (const ExitCodeInfo &info : ExitCodes)
        text += "  " + QByteArray::number(info.code).leftJustified(4) + ' ' + info.meaning + '\n';
    return text;
}

QString shortened(const QString &text)
{
    if (text.size() <= LongestShownArgument)
        return text;
    return text.left(LongestShownArgument) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString shown(const QString &text)
{
    return printable(shortened(text));
}

// ---- help ---------------------------------------------------------------------------

QString usageOf(const CommandSpec &command)
{
    return QStringLiteral("%1 %2 [options] %3")
        .arg(QLatin1String(ProgramName), QLatin1String(command.name), QLatin1String(command.usage))
        .trimmed();
}

QByteArray generalHelp()
{
    QByteArray text = "Usage: ";
    text += ProgramName;
    text += " COMMAND [options] [arguments]\n\n"
            "Sets up Kestrova COMLI, MODBUS and HF RS232 radio units from a terminal or a\n"
            "script, and shows what setup files hold: the same bytes on the line and on disk\n"
            "as the window program, kestrova-setup.\n\nCommands:\n";
    for (const CommandSpec &command : commandTable()) {
        const QByteArray left = (QByteArray(command.name) + ' ' + command.usage).trimmed();
        text += "  " + left.leftJustified(20, ' ') + ' ' + command.summary + '\n';
    }
    text += '\n';
    text += PortHelp;
    text += "\"";
    text += ProgramName;
    text += " COMMAND --help\" describes a command's options.\n\n";
    text += exitCodesHelp();
    text += "\nOptions:\n"
            "  -h, --help     Shows this help.\n"
            "  -v, --version  Shows the version.\n";
    return text;
}

void addOptions(QCommandLineParser &parser, const CommandSpec &command)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOption(
        { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help.") });
    for (const OptionSpec &option : command.options) {
        QStringList names;
        if (option.shortName)
            names << QLatin1String(option.shortName);
        names << QLatin1String(option.longName);
        parser.addOption({ names, QString::fromUtf8(option.help),
            option.valueName ? QLatin1String(option.valueName) : QString() });
    }
    for (const ArgumentSpec &argument : command.arguments)
        parser.addPositionalArgument(QLatin1String(argument.name), QString::fromUtf8(argument.help),
            QLatin1String(argument.name) + (argument.repeats ? QStringLiteral("...") : QString()));
}

QByteArray commandHelp(const QCommandLineParser &parser, const CommandSpec &command)
{
    // The parser names the program by the path it was started with; the usage line
    // names the command too.
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, lineEnd, QStringLiteral("Usage: ") + usageOf(command));
    QByteArray help = text.toUtf8();
    if (command.notes) {
        help += '\n';
        help += command.notes;
    }
    help += '\n';
    help += exitCodesHelp();
    return help;
}

// An option error with what to do about it: a file whose name begins with "-" is the
// usual cause.
int optionError(const CommandSpec &command, const QStringList &rest, const QString &message,
    const Console &console)
{
    const QString subject
        = QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(command.name));
    console.error(subject, shortened(message));
    for (const QString &argument : rest) {
        if (argument == QLatin1String("--"))
            break;
        const bool looksLikeFile = argument.startsWith(QLatin1Char('-')) && argument.size() > 1
            && (argument.contains(QLatin1Char('.')) || argument.contains(QLatin1Char('/'))
                || QFileInfo::exists(argument));
        if (looksLikeFile) {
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

// ---- show and diff --------------------------------------------------------------------

// A file whose lead byte is not the one this program writes may be another program's
// (EEPROM images of microcontroller tool chains use *.eep too); a unit's own lead byte
// may differ, so it is read all the same.
QStringList fileWarnings(const SetupBlock &block)
{
    if (block[0] == LeadByte)
        return {};
    return { QStringLiteral("the lead byte is 0x%1, not 0x10: this may not be a setup file")
                 .arg(block[0], 2, 16, QLatin1Char('0')) };
}

std::optional<SetupBlock> readFile(const QString &path, const Console &console)
{
    try {
        return readSetupInput(path);
    } catch (const InOutError &e) {
        console.error(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

int show(const Invocation &run)
{
    const bool json = run.isSet("json");
    int exitCode = Success;
    QByteArray buffer;
    bool first = true;
    for (const QString &path : run.arguments) {
        SetupBlock block;
        try {
            block = readSetupInput(path);
        } catch (const InOutError &e) {
            // What came before the failing file is shown before its error.
            run.console.out(buffer);
            buffer.clear();
            run.console.error(path, QString::fromUtf8(e.what()));
            exitCode = FileError;
            continue;
        }
        const QStringList warnings = fileWarnings(block);
        if (!warnings.isEmpty()) {
            run.console.out(buffer);
            buffer.clear();
            for (const QString &warning : warnings)
                run.console.warning(path, warning);
        }
        if (json) {
            appendShowJson(buffer, path, block, warnings);
        } else {
            if (!first)
                buffer += '\n';
            appendShowText(buffer, path, block);
        }
        first = false;
        if (buffer.size() >= OutputChunk) {
            run.console.out(buffer);
            buffer.clear();
        }
    }
    run.console.out(buffer);
    return exitCode;
}

int diff(const Invocation &run)
{
    const QString &pathA = run.arguments[0];
    const QString &pathB = run.arguments[1];
    const std::optional<SetupBlock> a = readFile(pathA, run.console);
    const std::optional<SetupBlock> b = readFile(pathB, run.console);
    if (!a || !b)
        return FileError;
    QStringList warnings;
    for (const auto &[path, block] : { std::pair { pathA, *a }, std::pair { pathB, *b } }) {
        for (const QString &warning : fileWarnings(block)) {
            run.console.warning(path, warning);
            warnings << printable(path) + QStringLiteral(": ") + warning;
        }
    }
    const QList<Difference> list = differences(*a, *b);
    QByteArray text;
    if (run.isSet("json"))
        appendDifferencesJson(text, pathA, pathB, list, warnings);
    else
        appendDifferencesText(text, list);
    run.console.out(text);
    return list.isEmpty() ? Success : Differences;
}

// ---- exchanges with a unit --------------------------------------------------------

QString kindName(qint32 moduleType)
{
    return QString::fromLatin1(unitlink::kindWord(moduleType));
}

QString kindKeyword(qint32 moduleType)
{
    const setup::UnitKind *kind = setup::unitKindOf(moduleType);
    return kind ? QLatin1String(kind->keyword) : QString();
}

std::optional<qint32> moduleTypeOf(const QString &kind)
{
    if (const setup::UnitKind *row = setup::unitKindNamed(kind))
        return row->moduleType;
    return std::nullopt;
}

// The command line's side of an exchange: the prompt on standard error, every step in
// the trace, and what the unit said kept for afterwards.
class CliSteps final : public unitlink::ExchangeSteps {
public:
    // How far the unit has come, for the message when it keeps a wait too long.
    enum class Stage { Starting, SwitchingOff, SwitchingOn, Banner, Answer };

    CliSteps(const Console &console, const QString &port, const Trace *trace, qint32 moduleType)
        : m_console(console)
        , m_port(port)
        , m_trace(trace)
        , m_moduleType(moduleType)
    {
    }

    Stage stage = Stage::Starting;
    QByteArray banner;
    std::optional<unitlink::Identification> identification;
    SetupBlock received {};
    qint32 blockLength = 0;

    void note(const QString &event) const
    {
        if (m_trace)
            m_trace->note(event);
    }

    void started() override { note(QStringLiteral("exchange started")); }
    void powerPromptShown() override
    {
        // Named, for whoever tends several stations at once.
        m_console.err(
            (shown(m_port) + QStringLiteral(": switch the unit off, then on again\n")).toUtf8());
        note(QStringLiteral("power prompt shown"));
        stage = Stage::SwitchingOff;
    }
    void powerPromptHidden() override { note(QStringLiteral("power prompt hidden")); }
    void unitSwitchedOff() override
    {
        note(QStringLiteral("unit switched off"));
        stage = Stage::SwitchingOn;
    }
    void unitSwitchedOn() override
    {
        note(QStringLiteral("unit switched on"));
        stage = Stage::Banner;
    }
    void bannerReceived(const QByteArray &line) override
    {
        banner = line;
        note(QStringLiteral("banner \"%1\"").arg(escaped(line)));
        stage = Stage::Answer;
    }
    qint32 moduleType() const override { return m_moduleType; }
    void unitIdentified(const unitlink::Identification &id) override
    {
        identification = id;
        if (id.typeMismatch)
            note(QStringLiteral("wrong kind of unit: %1").arg(id.message));
        else
            note(QStringLiteral("unit identified: firmware \"%1\", %2 setup bytes")
                     .arg(escaped(id.firmwareVersion))
                     .arg(id.blockLength));
    }
    void setupReceived(const SetupBlock &block, qint32 length) override
    {
        received = block;
        blockLength = length;
        note(QStringLiteral("setup bytes received"));
    }
    void over() override { note(QStringLiteral("exchange over")); }

private:
    const Console &m_console;
    QString m_port;
    const Trace *m_trace;
    qint32 m_moduleType;
};


QString timeoutMessage(CliSteps::Stage stage, bool program, const QString &seconds)
{
    QString what;
    switch (stage) {
    case CliSteps::Stage::Starting:
    case CliSteps::Stage::SwitchingOff:
        what = QStringLiteral("The unit was not switched off");
        break;
    case CliSteps::Stage::SwitchingOn:
        what = QStringLiteral("The unit was not switched on again");
        break;
    case CliSteps::Stage::Banner:
        what = QStringLiteral("The unit sent no banner");
        break;
    case CliSteps::Stage::Answer:
        what = program ? QStringLiteral("The unit did not ask for its setup bytes (\">\")")
                       : QStringLiteral("The unit did not send all of its setup bytes");
        break;
    }
    return QStringLiteral("%1 within %2 s").arg(what, seconds);
}

// Why a file could not be saved at `path`, found before anything is done for it: the
// checks that the save itself makes and that need no writing. Empty when none fails.
QString whyNotSavable(const QString &path)
{
    const auto words = [](int code) { return QString::fromUtf8(InOutError(code).what()); };
    QFileInfo info(path);
    // A link is judged by what it names, which the save writes.
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    if (info.exists()) {
        if (info.isDir())
            return words(InOutError::AccessDenied);
        // Without a write bit a file is read-only for everyone, root too.
        const QFile::Permissions writeBits
            = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        if (!(info.permissions() & writeBits) || !info.isWritable())
            return words(InOutError::AccessDenied);
        return {};
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return words(InOutError::InvalidFilename);
    if (!folder.isWritable())
        return words(InOutError::AccessDenied);
    return {};
}

// Arguments as a shell would take them back, for a trace's heading.
QString shellQuoted(const QStringList &arguments)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
    QStringList quoted;
    for (const QString &argument : arguments) {
        if (plain.match(argument).hasMatch())
            quoted << argument;
        else
            quoted << QLatin1Char('\'')
                    + printable(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                    + QLatin1Char('\'');
    }
    return quoted.join(QLatin1Char(' '));
}

class TraceFile {
public:
    // Without a path nothing is traced.
    explicit TraceFile(const std::optional<QString> &path)
        : m_wanted(path.has_value())
        , m_file(path.value_or(QString()))
    {
    }

    bool wanted() const { return m_wanted; }
    // Empty when open; else why not, in the words of a file error.
    QString open()
    {
        const QString why = whyNotSavable(m_file.fileName());
        if (!why.isEmpty())
            return why;
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return m_file.errorString();
        return {};
    }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    QString path() const { return m_file.fileName(); }
    // Written as it happens, so that a trace survives whatever ends the program.
    void write(const QByteArray &line)
    {
        if (m_failed)
            return;
        if (m_file.write(line) != line.size() || !m_file.flush()) {
            m_failed = true;
            m_error = m_file.errorString();
        }
    }
    void close()
    {
        if (m_file.isOpen())
            m_file.close();
    }
    bool failed() const { return m_failed; }

private:
    bool m_wanted;
    QFile m_file;
    bool m_failed = false;
    QString m_error;
};

enum class Command { Read, Program, Verify };

Command commandOf(const Invocation &run)
{
    const QLatin1String name(run.command.name);
    if (name == QLatin1String("program"))
        return Command::Program;
    if (name == QLatin1String("verify"))
        return Command::Verify;
    return Command::Read;
}

// What scripts get from an exchange: one block of text, or one JSON object.
struct ExchangeReport {
    QString command;
    QString port;
    QString result; // read, programmed, same, differs, wrong-kind, timed-out, port-error, ...
    QString error;
    std::optional<unitlink::Identification> identification;
    QByteArray banner;
    bool bannerSeen = false;
    qint64 milliseconds = 0;
    QString file; // null: none
    std::optional<SetupBlock> setup; // as show shows it
    std::optional<QList<Difference>> differences;
};

void appendReportText(QByteArray &out, const ExchangeReport &report)
{
    const auto line = [&out](const char *label, const QString &text) {
        out += label;
        out += ": ";
        out += text.toUtf8();
        out += '\n';
    };
    line("port", shown(report.port));
    line("result", report.result);
    if (report.identification) {
        if (!kindName(report.identification->moduleType).isEmpty())
            line("kind", kindName(report.identification->moduleType));
        line("firmware",
            QLatin1Char('"') + escaped(report.identification->firmwareVersion) + QLatin1Char('"'));
    }
    if (report.bannerSeen)
        line("banner", QLatin1Char('"') + escaped(report.banner) + QLatin1Char('"'));
    line("time", QStringLiteral("%1 s").arg(double(report.milliseconds) / 1000.0, 0, 'f', 3));
    if (report.setup)
        appendShowText(out, report.file, *report.setup);
    else if (!report.file.isNull())
        line("file", printable(report.file));
    if (report.differences && !report.differences->isEmpty()) {
        out += '\n';
        appendDifferencesText(out, *report.differences);
    }
}

void appendReportJson(QByteArray &out, const ExchangeReport &report)
{
    const auto orNull = [](const QString &text) -> JsonValue {
        if (text.isNull())
            return nullptr;
        return text;
    };
    QList<JsonMember> members {
        { "format", JsonFormat },
        { "command", report.command },
        { "port", report.port },
        { "result", report.result },
        { "error", orNull(report.error) },
    };
    if (report.identification) {
        const QString kind = kindKeyword(report.identification->moduleType);
        members.append({ "kind", kind.isEmpty() ? JsonValue(nullptr) : JsonValue(kind) });
        members.append({ "firmware", QString::fromLatin1(report.identification->firmwareVersion) });
    } else {
        members.append({ "kind", nullptr });
        members.append({ "firmware", nullptr });
    }
    members.append(
        { "banner", report.bannerSeen ? JsonValue(QString::fromLatin1(report.banner)) : nullptr });
    members.append({ "milliseconds", report.milliseconds });
    members.append({ "file", orNull(report.file) });
    if (report.setup) {
        JsonRaw setup;
        appendJsonObject(setup.text, setupJsonMembers(*report.setup));
        members.append({ "setup", setup });
    } else {
        members.append({ "setup", nullptr });
    }
    if (report.command == QLatin1String("verify")) {
        if (report.differences) {
            members.append({ "same", report.differences->isEmpty() });
            members.append({ "differences", differencesJson(*report.differences) });
        } else {
            members.append({ "same", nullptr });
            members.append({ "differences", nullptr });
        }
    }
    appendJsonObject(out, members);
    out += '\n';
}

int exchangeWithUnit(const Invocation &run)
{
    const Console &console = run.console;
    const Environment &env = run.environment;
    const Command command = commandOf(run);
    const std::optional<QString> checked = checkedPort(run, run.arguments[0]);
    if (!checked)
        return UsageError;
    const QString port = *checked;
    const std::optional<UnitOptions> unit = unitOptions(run);
    if (!unit)
        return UsageError;
    // A remote port's URL and its TLS options are checked before anything is opened.
    const RemotePortCheck remoteCheck = checkRemotePort(run.parser, port);
    if (!remoteCheck.options) {
        console.error(remoteCheck.subject, remoteCheck.error);
        return remoteCheck.exitCode;
    }
    std::optional<QString> output;
    if (run.isSet("output")) {
        output = run.value("output");
        if (output->isEmpty())
            return run.usageError(QStringLiteral("--output needs a file name"));
    }
    std::optional<QString> tracePath;
    if (run.isSet("trace")) {
        tracePath = run.value("trace");
        if (tracePath->isEmpty())
            return run.usageError(QStringLiteral("--trace needs a file name"));
    }
    const bool json = run.isSet("json");

    ExchangeReport report;
    report.command = QLatin1String(run.command.name);
    report.port = port;

    // What can be found out without the unit comes first: nobody switches a unit off and
    // on for a file that cannot be read, or for a result that cannot be saved.
    SetupBlock toProgram {};
    if (command == Command::Program || command == Command::Verify) {
        report.file = run.arguments[1];
        const std::optional<SetupBlock> file = readFile(report.file, console);
        if (!file)
            return FileError;
        const std::optional<SetupBlock> built = blockToProgram(*file);
        if (!built) {
            console.error(report.file, QLatin1String(CharDelayRangeMessage));
            return FileError;
        }
        toProgram = *built;
    }
    if (output) {
        const QString why = whyNotSavable(*output);
        if (!why.isEmpty()) {
            console.error(*output, why);
            return FileError;
        }
    }

    TraceFile traceFile(tracePath);
    if (traceFile.wanted()) {
        const QString why = traceFile.open();
        if (!why.isEmpty()) {
            console.error(traceFile.path(), why);
            return FileError;
        }
    }
    devices::LinkClock &clock = env.clock ? *env.clock : devices::systemClock();
    std::optional<Trace> trace;
    if (traceFile.wanted()) {
        trace.emplace([&traceFile](const QByteArray &line) { traceFile.write(line); }, clock);
        trace->heading(QStringLiteral("%1 %2, trace of one exchange, started %3")
                           .arg(QLatin1String(ProgramName), QLatin1String(KESTROVA_VERSION),
                               QDateTime::currentDateTimeUtc().toString(
                                   QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"))));
        trace->heading(QStringLiteral("command line: ") + shellQuoted(run.commandLine));
        trace->heading(QStringLiteral("port: ") + printable(port));
    }

    std::unique_ptr<devices::SerialDevice> line;
    devices::Rfc2217Device *remote = nullptr;
    if (env.line) {
        line = env.line();
    } else {
        auto router = std::make_unique<devices::RoutingDevice>(
            devices::makeSystemSerialDevice(), nullptr, clock);
        remote = &router->remotePort();
        applyRemotePortOptions(*remote, *remoteCheck.options, unit->limit);
        line = std::move(router);
    }
    if (trace)
        line = std::make_unique<TracingDevice>(std::move(line), *trace);
    unitlink::TComm comm(std::move(line));
    unitlink::SerialLink link(&comm, clock);
    CliSteps steps(console, port, trace ? &*trace : nullptr, unit->moduleType);

    bool interrupted = false;
    int interruptCode = Interrupted;
    std::unique_ptr<InterruptWatch> watch;
    if (env.catchInterrupt) {
        watch = std::make_unique<InterruptWatch>();
        QObject::connect(watch.get(), &InterruptWatch::interrupted, [&] {
            interrupted = true;
            interruptCode = interruptExitCode(watch->signalNumber());
            steps.note(QStringLiteral("interrupted"));
            // The port first, so that nothing more reaches the unit; the exchange then
            // ends at its next turn.
            comm.close();
            link.abandon();
        });
    }

    // Whatever the ending, the trace ends with it and the script gets its report.
    int exitCode = Success;
    const auto finish = [&](int code, const QString &result) {
        report.result = result;
        report.banner = steps.banner;
        report.bannerSeen = steps.stage == CliSteps::Stage::Answer;
        report.identification = steps.identification;
        if (trace)
            trace->finish(QStringLiteral("result: %1, exit code %2").arg(result).arg(code));
        traceFile.close();
        QByteArray text;
        if (json)
            appendReportJson(text, report);
        else if (code == Success || code == Differences || code == FileError)
            appendReportText(text, report);
        console.out(text);
        if (traceFile.failed()) {
            console.warning(traceFile.path(),
                QStringLiteral("the trace could not be written: ") + traceFile.errorString());
            if (code == Success)
                code = TraceError;
        }
        return code;
    };

    const auto started = clock.now();
    const auto elapsed = [&] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
    };
    unitlink::UnitExchange exchange(link, steps, unit->limit);
    unitlink::ExchangeEnd end = unitlink::ExchangeEnd::Abandoned;
    try {
        comm.setDeviceName(deviceNameFor(port));
        end = command == Command::Program ? exchange.program(toProgram)
                                          : exchange.read(SetupBlock {});
    } catch (const unitlink::ECommError &e) {
        comm.close();
        watch.reset();
        report.milliseconds = elapsed();
        if (interrupted)
            return finish(interruptCode, QStringLiteral("interrupted"));
        steps.note(QStringLiteral("error: ") + e.message());
        // The message keeps the component's own words; what the window's box adds about
        // the device (its group, who holds it) follows on a line of its own.
        report.error = reportedPortError(e.message().trimmed(), remote);
        console.error(port, e.message().trimmed());
        QString detail = remote && remote->lastRefusal().kind != devices::RemoteRefusal::Kind::None
            ? remoteRefusalText(*remote)
            : printable(e.detail());
        if (detail.isEmpty())
            detail = unitlink::portErrorExplanation(e.code(), port);
        if (!detail.isEmpty())
            console.err((detail + QLatin1Char('\n')).toUtf8());
        return finish(PortError, QStringLiteral("port-error"));
    }
    report.milliseconds = elapsed();
    if (end == unitlink::ExchangeEnd::TimedOut) {
        report.error = timeoutMessage(steps.stage, command == Command::Program, unit->timeoutText);
        steps.note(QStringLiteral("timed out: ") + report.error);
    }
    comm.close();
    watch.reset();

    switch (end) {
    case unitlink::ExchangeEnd::Completed:
        break;
    case unitlink::ExchangeEnd::WrongKind: {
        // The kind the banner showed, so that a script can try again with it.
        unitlink::Identification &id = *steps.identification;
        const bool named = id.moduleType != unit->moduleType;
        QString seen = named ? QStringLiteral("the banner names a %1 unit (--kind %2)")
                                   .arg(kindName(id.moduleType), kindKeyword(id.moduleType))
                             : QStringLiteral("the banner names no kind of unit");
        // Reported as no kind, not as the one that was refused.
        if (!named)
            id.moduleType = 0;
        report.error = id.message + QStringLiteral("; ") + seen;
        console.error(port, report.error);
        return finish(WrongKind, QStringLiteral("wrong-kind"));
    }
    case unitlink::ExchangeEnd::TimedOut:
        console.error(port, report.error);
        return finish(TimedOut, QStringLiteral("timed-out"));
    case unitlink::ExchangeEnd::Abandoned:
    case unitlink::ExchangeEnd::Terminated:
        return finish(interruptCode, QStringLiteral("interrupted"));
    }

    if (command == Command::Read) {
        const std::optional<SetupBlock> saved
            = blockAfterRead(steps.received, steps.identification->firmwareVersion);
        if (!saved) {
            report.error = QLatin1String(CharDelayRangeMessage);
            console.error(port, report.error);
            return finish(FileError, QStringLiteral("file-error"));
        }
        report.setup = *saved;
        if (output) {
            try {
                writeSetupFile(*output, *saved);
                report.file = *output;
            } catch (const InOutError &e) {
                // The setup is still shown: the unit need not be read again for it.
                report.error = QString::fromUtf8(e.what());
                console.error(*output, report.error);
                exitCode = FileError;
            }
        }
        return finish(
            exitCode, exitCode == Success ? QStringLiteral("read") : QStringLiteral("file-error"));
    }
    if (command == Command::Program) {
        report.setup = toProgram;
        return finish(Success, QStringLiteral("programmed"));
    }
    // Only what a program exchange would send counts.
    const SetupBlock inUnit = heldByUnit(toProgram, steps.received, steps.blockLength);
    report.setup = inUnit;
    report.differences = differences(toProgram, inUnit);
    const bool same = report.differences->isEmpty();
    return finish(
        same ? Success : Differences, same ? QStringLiteral("same") : QStringLiteral("differs"));
}

// ---- ports ------------------------------------------------------------------------

struct PortReport {
    QString port; // as PORT names it
    QString description;
    devices::DeviceAccess access;
    QList<devices::PortHolder> holders;
    bool console = false;
};

QString accessText(devices::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case devices::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("you may open it");
    case devices::DeviceAccess::Verdict::Denied:
        return QStringLiteral("you may not open it");
    case devices::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("not found");
}

QString accessKey(devices::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case devices::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("allowed");
    case devices::DeviceAccess::Verdict::Denied:
        return QStringLiteral("denied");
    case devices::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("not-found");
}

constexpr char ConsoleText[]
    = "the system console: kernel messages and perhaps a login use this line, not for a unit";

QString holderText(const devices::PortHolder &holder)
{
    return QStringLiteral("%1 (process %2)")
        .arg(holder.program.isEmpty() ? QStringLiteral("a program") : printable(holder.program))
        .arg(holder.pid);
}

void appendPortText(QByteArray &out, const PortReport &report)
{
    const auto line = [&out](const char *label, const QString &text) {
        out += label;
        out += ": ";
        out += printable(text).toUtf8();
        out += '\n';
    };
    line("port", report.port);
    line("description", report.description);
    line("access", accessText(report.access.verdict));
    if (report.console)
        line("console", QLatin1String(ConsoleText));
    if (!report.access.group.isEmpty())
        line("group", report.access.group);
    if (!report.access.fix.isEmpty())
        line("fix", report.access.fix);
    if (!report.holders.isEmpty()) {
        QStringList holders;
        for (const devices::PortHolder &holder : report.holders)
            holders << holderText(holder);
        line("held by", holders.join(QLatin1String(", ")));
    }
}

void appendPortJson(QByteArray &out, const PortReport &report)
{
    const auto text = [](const QString &value) -> JsonValue {
        if (value.isEmpty())
            return nullptr;
        return value;
    };
    JsonRaw holders { "[" };
    for (const devices::PortHolder &holder : report.holders) {
        if (holders.text.size() > 1)
            holders.text += ',';
        appendJsonObject(
            holders.text, { { "pid", qint64(holder.pid) }, { "program", text(holder.program) } });
    }
    holders.text += ']';
    appendJsonObject(out,
        {
            { "format", JsonFormat },
            { "port", report.port },
            { "description", report.description },
            { "access", accessKey(report.access.verdict) },
            { "console", report.console },
            { "group", text(report.access.group) },
            { "fix", text(report.access.fix) },
            { "heldBy", holders },
        });
    out += '\n';
}

int ports(const Invocation &run)
{
    const Environment &env = run.environment;
    const devices::Credentials credentials
        = env.credentials.value_or(devices::Credentials::ofThisProcess());
    const devices::PortAccessPaths paths = env.accessPaths.value_or(devices::PortAccessPaths {});
    QList<PortReport> reports;
    const auto judge = [&](const QString &port, const QString &device, const QString &description) {
        // Judged by the device's owner, group and mode, never by opening it: COM1 may be
        // the machine's console.
        reports.append({ port, description, devices::judgeAccess(device, credentials, paths),
            devices::programsHolding(device, paths), devices::isSystemConsole(device, paths) });
    };
    for (int number = 1; number <= 4; ++number) {
        const QString com = QStringLiteral("COM%1").arg(number);
        const QString device = devices::systemPortLocation(com);
        judge(com, device, device);
    }
    const QList<devices::PortEntry> others
        = env.otherPorts ? env.otherPorts() : devices::otherSerialPorts();
    for (const devices::PortEntry &entry : others)
        judge(entry.deviceName, entry.deviceName, entry.description);
    PortReport simulated { QLatin1String(devices::SimulatedPortPrefix),
        QStringLiteral("the simulated units built into this program, simulated:1 to "
                       "simulated:%1")
            .arg(devices::SimulatedUnitCount),
        {}, {}, false };
    simulated.access.verdict = devices::DeviceAccess::Verdict::Allowed;
    reports.append(simulated);

    QByteArray text;
    for (const PortReport &report : std::as_const(reports)) {
        if (run.isSet("json")) {
            appendPortJson(text, report);
        } else {
            if (!text.isEmpty())
                text += '\n';
            appendPortText(text, report);
        }
    }
    run.console.out(text);
    return Success;
}

// ---- the table ----------------------------------------------------------------------

const OptionSpec OutputOption { "o", "output", "FILE",
    "Saves the setup to FILE, as the window's \"Write to file\" does. Checked before the "
    "unit is asked for.",
    Completion::SetupFile };

const ArgumentSpec PortArgument { "PORT",
    "COM1 to COM4, a serial device, rfc2217://HOST:PORT, rfc2217s://HOST:PORT, or "
    "simulated[:N].",
    Completion::Port };
const ArgumentSpec FileArgument { "FILE", "A setup file; - is standard input.",
    Completion::SetupFile };

} // namespace

int interruptExitCode(int signal)
{
#ifdef SIGHUP
    if (signal == SIGHUP)
        return HungUp;
#endif
    if (signal == SIGTERM)
        return Terminated;
    return Interrupted;
}

namespace options {
const OptionSpec Json { nullptr, "json", nullptr, "Writes JSON instead of text (see the man page).",
    Completion::Nothing };
const OptionSpec Kind { nullptr, "kind", "KIND",
    "The kind of unit: comli, modbus or hf (the default). A unit of another kind is refused.",
    Completion::Words, "comli modbus hf" };
const OptionSpec Timeout { nullptr, "timeout", "SECONDS",
    "Gives up when the unit keeps any one wait longer than this: to be switched off, on "
    "again, its banner, its answer. Default 120; 0 waits for ever.",
    Completion::Words, "0 10 30 60 120" };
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
const OptionSpec Fingerprint { nullptr, "fingerprint", "SHA256",
    "rfc2217s:// only: trusts the server's certificate with this SHA-256 fingerprint, as "
    "`openssl x509 -noout -fingerprint -sha256` prints it; another certificate is refused. "
    "Servers trusted in the window are trusted here too.",
    Completion::Nothing };
} // namespace options

const QList<CommandSpec> &commandTable()
{
    static const QList<CommandSpec> table {
        { "show", "FILE...", "Shows the setup in each setup file.",
            "Shows the setup in each setup file (*.eep) as the window shows it after\n"
            "\"Read from file\": one field a line, then the first 16 bytes in hex. - is\n"
            "standard input. A file whose first byte is not 0x10 is shown with a warning.",
            { options::Json },
            { { "FILE", "Setup files; - is standard input.", Completion::SetupFile, true } },
            &show },
        { "diff", "A B", "Lists the fields in which two setup files differ.",
            "Lists the fields in which setup files A and B differ, one a line as\n"
            "\"field: A-value -> B-value\", and bytes that differ where no field shows it.\n"
            "Exits with 0 when they are the same, 1 when they differ.",
            { options::Json },
            { { "A", "A setup file; - is standard input.", Completion::SetupFile },
                { "B", "Another setup file.", Completion::SetupFile } },
            &diff },
        { "read", "PORT [-o FILE]", "Reads the setup stored in the unit.",
            "Reads the setup stored in the unit on PORT: switch the unit off and on again\n"
            "when asked. Saves the bytes that the window's \"Write to file\" saves after\n"
            "\"Read unit\", and shows the port, the unit's kind, firmware and banner, the\n"
            "time taken and the setup as the show command does.",
            { OutputOption, options::Kind, options::Timeout, options::Trace, options::Ca,
                options::Cert, options::Key, options::Fingerprint, options::Json },
            { PortArgument }, &exchangeWithUnit, PortHelp },
        { "program", "PORT FILE", "Programs the setup in FILE into the unit.",
            "Programs the setup in FILE into the unit on PORT: switch the unit off and on\n"
            "again when asked. Sends the bytes that the window sends after \"Read from\n"
            "file\" with FILE and then \"Prog. unit\".",
            { options::Kind, options::Timeout, options::Trace, options::Ca, options::Cert,
                options::Key, options::Fingerprint, options::Json },
            { PortArgument, FileArgument }, &exchangeWithUnit, PortHelp },
        { "verify", "PORT FILE", "Compares the unit's setup with FILE.",
            "Reads the setup stored in the unit on PORT (one power cycle) and compares it\n"
            "with what the program command would send for FILE. Exits with 0 when they\n"
            "are the same, 1 when they differ, listing the fields as\n"
            "\"field: file-value -> unit-value\".",
            { options::Kind, options::Timeout, options::Trace, options::Ca, options::Cert,
                options::Key, options::Fingerprint, options::Json },
            { PortArgument, FileArgument }, &exchangeWithUnit, PortHelp },
        { "ports", "", "Lists the serial ports and whether you may open them.",
            "Lists the ports that the window's port menu offers: COM1 to COM4, the system's\n"
            "other serial devices, the simulated units. For each it says whether you may\n"
            "open it, judged by the device's owner, group and mode and your groups, and what\n"
            "to do when you may not; whether it is the system console; and which programs\n"
            "hold it open, where that can be seen. No device is opened.",
            { options::Json }, {}, &ports },
        fleetCommandSpec(),
    };
    return table;
}

// ---- shared parts of the commands ----------------------------------------------------

bool Invocation::isSet(const char *longName) const
{
    for (const OptionSpec &option : command.options) {
        if (qstrcmp(option.longName, longName) == 0)
            return parser.isSet(QLatin1String(longName));
    }
    return false;
}

QString Invocation::value(const char *longName) const
{
    return isSet(longName) ? parser.value(QLatin1String(longName)) : QString();
}

QString Invocation::subject() const
{
    return QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(command.name));
}

int Invocation::usageError(const QString &message) const
{
    console.error(subject(), message);
    return UsageError;
}

std::optional<UnitOptions> unitOptions(const Invocation &run)
{
    UnitOptions options;
    options.limit = DefaultTimeout;
    options.timeoutText = QString::number(DefaultTimeout.count());
    if (run.isSet("kind")) {
        const QString kind = run.value("kind");
        const std::optional<qint32> type = moduleTypeOf(kind);
        if (!type) {
            run.usageError(QStringLiteral("--kind is %1, not \"%2\"")
                               .arg(setup::unitKindKeywords(), shown(kind)));
            return std::nullopt;
        }
        options.moduleType = *type;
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
        options.timeoutText = QString::number(seconds);
        if (seconds == 0)
            options.limit = std::nullopt;
        else
            options.limit = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
    }
    return options;
}

std::optional<QString> checkedPort(const Invocation &run, const QString &port)
{
    if (port.isEmpty()) {
        run.usageError(QStringLiteral("PORT is empty"));
        return std::nullopt;
    }
    if (devices::isSimulatedPortName(port)) {
        const devices::SimulatedPortParse parsed = devices::parseSimulatedPort(port);
        if (!parsed.port) {
            run.usageError(QStringLiteral("%1: %2").arg(shown(port), printable(parsed.error)));
            return std::nullopt;
        }
    }
    return port;
}

// ---- bash completion ----------------------------------------------------------------

namespace {

QByteArray completionCall(Completion completion, const char *words)
{
    switch (completion) {
    case Completion::Nothing:
        break;
    case Completion::AnyFile:
        return "_filedir";
    case Completion::SetupFile:
        return "_kestrova_setup_cli_files";
    case Completion::Port:
        return "_kestrova_setup_cli_ports";
    case Completion::Words:
        return QByteArray("COMPREPLY=($(compgen -W \"") + words + "\" -- \"$cur\"))";
    }
    return ":";
}

QByteArray optionNames(const OptionSpec &option)
{
    QByteArray names;
    if (option.shortName)
        names += QByteArray("-") + option.shortName + " | ";
    return names + "--" + option.longName;
}

} // namespace

QByteArray bashCompletion()
{
    QByteArray script
        = R"(# bash completion for kestrova-setup-cli                     -*- shell-script -*-
# Made by "kestrova-setup-cli --bash-completion" from the table its --help comes from.

_kestrova_setup_cli_ports()
{
    local ports=(COM1 COM2 COM3 COM4 simulated)
    local device
    # Stable names first; then adapters without one. Nothing is opened.
    for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
        [[ -e $device ]] && ports+=("$device")
    done
    # The numbered simulated units once their name is begun.
    if [[ $cur == simulated:* ]]; then
        ports+=(simulated:{1..8})
    fi
    COMPREPLY+=($(compgen -W '"${ports[@]}"' -- "$cur"))
    # A port on another machine: the scheme, then the host and port as typed.
    local scheme
    for scheme in rfc2217:// rfc2217s://; do
        if [[ $scheme == "$cur"* ]]; then
            COMPREPLY+=("$scheme")
            compopt -o nospace
        fi
    done
}

_kestrova_setup_cli_files()
{
    # Setup files, and folders to reach them.
    _filedir eep
}

_kestrova_setup_cli()
{
    local cur prev words cword
    _init_completion || return

)";
    QByteArray commands;
    for (const CommandSpec &command : commandTable())
        commands += QByteArray(commands.isEmpty() ? "" : " ") + command.name;
    script += "    if ((cword == 1)); then\n        COMPREPLY=($(compgen -W \"" + commands
        + " --help --version\" -- \"$cur\"))\n        return\n    fi\n\n"
          "    local command=${words[1]}\n";

    // Option values, by the option before the word; the same option means the same in
    // every command.
    QList<QByteArray> seen;
    QByteArray valueCases;
    QByteArray valueOptions;
    for (const CommandSpec &command : commandTable()) {
        for (const OptionSpec &option : command.options) {
            if (!option.valueName || seen.contains(option.longName))
                continue;
            seen.append(option.longName);
            valueCases += "        " + optionNames(option) + ")\n            "
                + completionCall(option.completion, option.words) + "\n            return\n"
                + "            ;;\n";
            valueOptions += (valueOptions.isEmpty() ? "" : " | ") + optionNames(option);
        }
    }
    script += "    case $prev in\n" + valueCases + "    esac\n\n";

    // Each command's options and the kinds of its arguments, the last one repeated
    // where it may be.
    script += "    local options kinds\n    case $command in\n";
    for (const CommandSpec &command : commandTable()) {
        QByteArray optionList;
        for (const OptionSpec &option : command.options)
            optionList += "--" + QByteArray(option.longName) + ' ';
        optionList += "--help";
        QByteArray kinds;
        for (const ArgumentSpec &argument : command.arguments) {
            kinds += (kinds.isEmpty() ? "" : " ")
                + completionCall(argument.completion, nullptr).replace(' ', '_')
                + (argument.repeats ? "..." : "");
        }
        script += "        " + QByteArray(command.name) + ") options=\"" + optionList
            + "\" kinds=\"" + kinds + "\" ;;\n";
    }
    script += "        *) return ;;\n    esac\n";
    script += R"(    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The arguments so far, options and their values left out.
    local i arguments=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
)";
    script += "            " + valueOptions + ") ((i++)) ;;\n";
    script += R"(            -*) ;;
            *) ((arguments++)) ;;
        esac
    done
    local kind list=($kinds)
    if ((arguments < ${#list[@]})); then
        kind=${list[arguments]}
    elif ((${#list[@]} > 0)) && [[ ${list[-1]} == *... ]]; then
        kind=${list[-1]}
    fi
    kind=${kind%...}
    [[ -n $kind && $kind != : ]] && $kind
}
complete -F _kestrova_setup_cli kestrova-setup-cli

# ex: filetype=sh
)";
    return script;
}

// ---- the program ----------------------------------------------------------------------

namespace {

// Whether standard output was closed when the program started.
bool g_standardOutputClosed = false;

} // namespace

void holdStandardDescriptors()
{
#ifndef Q_OS_WIN
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == 1)
            g_standardOutputClosed = true;
    }
#endif
}

Environment systemEnvironment()
{
    // What went wrong with standard output; the first failure is the one reported.
    struct OutputState {
        int error = 0;
    };
    const auto state = std::make_shared<OutputState>();
    if (g_standardOutputClosed)
        state->error = EBADF;
    Environment env;
    env.out = [state](QByteArrayView text) {
        if (state->error)
            return;
        errno = 0;
        if (std::fwrite(text.data(), 1, std::size_t(text.size()), stdout)
            != std::size_t(text.size()))
            state->error = errno ? errno : EIO;
    };
    env.err = [state](QByteArrayView text) {
        errno = 0;
        if (std::fflush(stdout) != 0 && !state->error)
            state->error = errno ? errno : EIO;
        std::fwrite(text.data(), 1, std::size_t(text.size()), stderr);
        std::fflush(stderr);
    };
    env.finishOut = [state]() -> QString {
        errno = 0;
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
    env.errIsTerminal = standardErrorIsTerminal();
    return env;
}

QString deviceNameFor(const QString &port)
{
    // The router knows the simulated units by these names, and the system's devices
    // by theirs.
    return port;
}

namespace {

int runCommand(const QStringList &arguments, const Environment &environment)
{
    const Console console(environment);
    const QString first = arguments.value(1);
    if (first.isEmpty()) {
        console.err(QByteArray(ProgramName) + ": no command given; \"" + ProgramName
            + " --help\" lists them\n");
        return UsageError;
    }
    if (first == QLatin1String("-h") || first == QLatin1String("--help")
        || first == QLatin1String("help")) {
        console.out(generalHelp());
        return Success;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        console.out(QByteArray(ProgramName) + ' ' + KESTROVA_VERSION + '\n');
        return Success;
    }
    if (first == QLatin1String("--bash-completion")) {
        console.out(bashCompletion());
        return Success;
    }
    const CommandSpec *command = nullptr;
    for (const CommandSpec &candidate : commandTable()) {
        if (first == QLatin1String(candidate.name))
            command = &candidate;
    }
    if (!command) {
        console.error(QLatin1String(ProgramName),
            QStringLiteral("unknown command \"%1\"; \"%2 --help\" lists them")
                .arg(shown(first), QLatin1String(ProgramName)));
        return UsageError;
    }

    const QStringList rest = arguments.mid(2);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(command->description));
    addOptions(parser, *command);
    if (!parser.parse(QStringList { QLatin1String(ProgramName) } + rest))
        return optionError(*command, rest, parser.errorText(), console);
    if (parser.isSet(QStringLiteral("help"))) {
        console.out(commandHelp(parser, *command));
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    if (!argumentCountFits(*command, positional.size())) {
        console.err((QStringLiteral("usage: ") + usageOf(*command) + QLatin1Char('\n')).toUtf8());
        return UsageError;
    }
    const Invocation invocation { *command, parser, positional, arguments, environment, console };
    return command->handler(invocation);
}

} // namespace

int run(const QStringList &arguments, const Environment &environment)
{
    int exitCode = runCommand(arguments, environment);
    if (environment.finishOut) {
        const QString lost = environment.finishOut();
        if (!lost.isEmpty()) {
            Console(environment)
                .error(QStringLiteral("%1: standard output").arg(QLatin1String(ProgramName)), lost);
            if (exitCode == Success || exitCode == Differences)
                exitCode = FileError;
        }
    }
    return exitCode;
}

namespace {

// Bytes that are not text, every one outside printable ASCII as \xNN.
QString bytesShown(const QByteArray &bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto b = quint8(byte);
        if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            text += QLatin1Char(char(b));
    }
    return text;
}

} // namespace

int run(const QList<QByteArray> &arguments, const Environment &environment)
{
    QStringList decoded;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(arguments[i]);
        if (utf8.hasError()) {
            // Qt would put U+FFFD in place of the bytes, and the file opened or made
            // would be another one than the name given.
            Console(environment)
                .error(QLatin1String(ProgramName),
                    QStringLiteral("argument %1 is not UTF-8 text (\"%2\"); file names must "
                                   "be UTF-8")
                        .arg(i)
                        .arg(bytesShown(arguments[i].left(LongestShownArgument))));
            return UsageError;
        }
        decoded.append(text);
    }
    return run(decoded, environment);
}

} // namespace cli
