#include "commands.h"

#include "ecommerror.h"
#include "exchange.h"
#include "interrupt.h"
#include "routingdevice.h"
#include "seriallink.h"
#include "setupfile.h"
#include "setupview.h"
#include "tcomm.h"
#include "tracingdevice.h"
#include "unitkinds.h"
#include "windowsetup.h"

#include <QCommandLineParser>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace cli {

using namespace setup;
using unitlink::Trace;
using unitlink::TracingDevice;

namespace {

constexpr char ProgramName[] = "kestrova-setup-cli";
constexpr char SimulatedPort[] = "simulated";
constexpr char PowerPrompt[] = "Switch the unit off, then on again\n";
constexpr std::chrono::seconds DefaultTimeout { 120 };
// About 31 years: beyond it a limit is no limit, and the deadline would overflow.
constexpr double LongestTimeout = 1e9;
// Output is handed on in pieces of about this size, so that showing many files needs
// little memory.
constexpr qsizetype OutputChunk = 64 * 1024;

constexpr char ExitCodesHelp[] = "Exit codes:\n"
                                 "  0    success\n"
                                 "  1    differences (diff, verify)\n"
                                 "  2    usage error\n"
                                 "  3    file error\n"
                                 "  4    port or line error\n"
                                 "  5    wrong kind of unit\n"
                                 "  6    timed out waiting for the unit\n"
                                 "  130  interrupted (Ctrl+C)\n";

constexpr char PortHelp[]
    = "PORT is COM1 to COM4, a serial device such as /dev/ttyUSB0 or a /dev/serial/by-id\n"
      "link, a port on another machine as rfc2217://HOST:PORT, or \"simulated\" for the\n"
      "built-in simulated unit.\n";

enum class Command { Show, Diff, Read, Program, Verify, Ports };

struct CommandInfo {
    Command command;
    const char *name;
    const char *arguments; // as the usage line shows them
    const char *summary;
    const char *description;
};

constexpr CommandInfo Commands[] = {
    { Command::Show, "show", "FILE...", "Shows the setup in each setup file.",
        "Shows the setup in each setup file (*.eep) as the window shows it after\n"
        "\"Read from file\": one field a line, then the first 16 bytes in hex." },
    { Command::Diff, "diff", "A B", "Lists the fields in which two setup files differ.",
        "Lists the fields in which setup files A and B differ, one a line as\n"
        "\"field: A-value -> B-value\", and bytes that differ where no field shows it.\n"
        "Exits with 0 when they are the same, 1 when they differ." },
    { Command::Read, "read", "PORT [-o FILE]", "Reads the setup stored in the unit.",
        "Reads the setup stored in the unit on PORT: switch the unit off and on again\n"
        "when asked. Saves the bytes that the window's \"Write to file\" saves after\n"
        "\"Read unit\", and shows the setup as the show command does." },
    { Command::Program, "program", "PORT FILE", "Programs the setup in FILE into the unit.",
        "Programs the setup in FILE into the unit on PORT: switch the unit off and on\n"
        "again when asked. Sends the bytes that the window sends after \"Read from\n"
        "file\" with FILE and then \"Prog. unit\"." },
    { Command::Verify, "verify", "PORT FILE", "Compares the unit's setup with FILE.",
        "Reads the setup stored in the unit on PORT (one power cycle) and compares it\n"
        "with what the program command would send for FILE. Exits with 0 when they\n"
        "are the same, 1 when they differ, listing the fields as\n"
        "\"field: file-value -> unit-value\"." },
    { Command::Ports, "ports", "", "Lists the serial ports and whether you may open them.",
        "Lists the ports that the window's port menu offers: COM1 to COM4, the system's\n"
        "other serial devices, the simulated unit. For each it says whether you may open\n"
        "it, judged by the device's owner, group and mode and your groups, and what to do\n"
        "when you may not; and which programs hold it open, where that can be seen. No\n"
        "device is opened." },
};

struct Options {
    const CommandInfo *info = nullptr;
    QStringList arguments;
    bool json = false;
    std::optional<QString> output;
    std::optional<QString> trace;
    qint32 moduleType = setup::DefaultModuleType;
    unitlink::UnitExchange::UnitLimit limit = DefaultTimeout;
    QString timeoutText = QString::number(DefaultTimeout.count());
};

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
    // One line: what it concerns, then the words the window's box would show.
    void error(const QString &subject, const QString &message) const
    {
        err((printable(subject) + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
    }

private:
    const Environment &m_env;
};

QString usageOf(const CommandInfo &info)
{
    return QStringLiteral("%1 %2 [options] %3")
        .arg(QLatin1String(ProgramName), QLatin1String(info.name), QLatin1String(info.arguments))
        .trimmed();
}

QString usageLine(const CommandInfo &info)
{
    return QStringLiteral("usage: ") + usageOf(info);
}

QByteArray generalHelp()
{
    QByteArray text = "Usage: ";
    text += ProgramName;
    text += " COMMAND [options] [arguments]\n\n"
            "Sets up Kestrova COMLI, MODBUS and HF RS232 radio units from a terminal or a\n"
            "script, and shows what setup files hold: the same bytes on the line and on disk\n"
            "as the window program, kestrova-setup.\n\nCommands:\n";
    for (const CommandInfo &info : Commands) {
        const QByteArray left = (QByteArray(info.name) + ' ' + info.arguments).trimmed();
        text += "  " + left.leftJustified(20, ' ') + ' ' + info.summary + '\n';
    }
    text += '\n';
    text += PortHelp;
    text += "\"";
    text += ProgramName;
    text += " COMMAND --help\" describes a command's options.\n\n";
    text += ExitCodesHelp;
    text += "\nOptions:\n"
            "  -h, --help     Shows this help.\n"
            "  -v, --version  Shows the version.\n";
    return text;
}

void addOptions(QCommandLineParser &parser, const CommandInfo &info)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOption(
        { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help.") });
    switch (info.command) {
    case Command::Show:
        parser.addOption({ QStringLiteral("json"),
            QStringLiteral("One JSON object a line for each file: the fields and the 128 "
                           "bytes in hex.") });
        parser.addPositionalArgument(
            QStringLiteral("FILE"), QStringLiteral("Setup files."), QStringLiteral("FILE..."));
        return;
    case Command::Diff:
        parser.addOption(
            { QStringLiteral("json"), QStringLiteral("The differences as one JSON object.") });
        parser.addPositionalArgument(QStringLiteral("A"), QStringLiteral("A setup file."));
        parser.addPositionalArgument(QStringLiteral("B"), QStringLiteral("Another setup file."));
        return;
    case Command::Ports:
        parser.addOption(
            { QStringLiteral("json"), QStringLiteral("One JSON object a line for each port.") });
        return;
    case Command::Read:
    case Command::Program:
    case Command::Verify:
        break;
    }
    if (info.command == Command::Read)
        parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
            QStringLiteral("Saves the setup to FILE."), QStringLiteral("FILE") });
    parser.addOption({ QStringLiteral("kind"),
        QStringLiteral("The kind of unit: comli, modbus or hf (the default). A unit of "
                       "another kind is refused."),
        QStringLiteral("KIND") });
    parser.addOption({ QStringLiteral("timeout"),
        QStringLiteral("Gives up when the unit keeps any one wait longer than this: to be "
                       "switched off, on again, its banner, its answer. Default 120; 0 waits "
                       "for ever."),
        QStringLiteral("SECONDS") });
    parser.addOption({ QStringLiteral("trace"),
        QStringLiteral("Writes every event of the exchange to FILE with its time: the "
                       "port, RTS, CTS, every byte in hex, the banner."),
        QStringLiteral("FILE") });
    parser.addPositionalArgument(QStringLiteral("PORT"),
        QStringLiteral("COM1 to COM4, a serial device, rfc2217://HOST:PORT, or simulated."));
    if (info.command != Command::Read)
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A setup file."));
}

QByteArray commandHelp(const QCommandLineParser &parser, const CommandInfo &info)
{
    // The parser names the program by the path it was started with; the usage line
    // names the command too.
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, lineEnd, QStringLiteral("Usage: ") + usageOf(info));
    QByteArray help = text.toUtf8();
    if (info.command == Command::Read || info.command == Command::Program
        || info.command == Command::Verify) {
        help += '\n';
        help += PortHelp;
    }
    help += '\n';
    help += ExitCodesHelp;
    return help;
}

std::optional<qint32> moduleTypeOf(const QString &kind)
{
    if (const setup::UnitKind *row = setup::unitKindNamed(kind))
        return row->moduleType;
    return std::nullopt;
}

// Parses the arguments after the command; nullopt after a usage error or help, with
// `exitCode` set.
std::optional<Options> parseCommand(
    const CommandInfo &info, const QStringList &rest, const Console &console, int &exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(info.description));
    addOptions(parser, info);
    const QString subject
        = QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(info.name));
    if (!parser.parse(QStringList { QLatin1String(ProgramName) } + rest)) {
        console.error(subject, parser.errorText());
        exitCode = UsageError;
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        console.out(commandHelp(parser, info));
        exitCode = Success;
        return std::nullopt;
    }

    Options options;
    options.info = &info;
    options.arguments = parser.positionalArguments();
    const qsizetype count = options.arguments.size();
    bool countOk = false;
    switch (info.command) {
    case Command::Show:
        countOk = count >= 1;
        options.json = parser.isSet(QStringLiteral("json"));
        break;
    case Command::Diff:
        countOk = count == 2;
        options.json = parser.isSet(QStringLiteral("json"));
        break;
    case Command::Read:
        countOk = count == 1;
        if (parser.isSet(QStringLiteral("output")))
            options.output = parser.value(QStringLiteral("output"));
        break;
    case Command::Program:
    case Command::Verify:
        countOk = count == 2;
        break;
    case Command::Ports:
        countOk = count == 0;
        options.json = parser.isSet(QStringLiteral("json"));
        break;
    }
    if (!countOk) {
        console.err((usageLine(info) + QLatin1Char('\n')).toUtf8());
        exitCode = UsageError;
        return std::nullopt;
    }
    if (info.command == Command::Show || info.command == Command::Diff
        || info.command == Command::Ports)
        return options;

    if (parser.isSet(QStringLiteral("kind"))) {
        const QString kind = parser.value(QStringLiteral("kind"));
        const std::optional<qint32> type = moduleTypeOf(kind);
        if (!type) {
            console.error(subject,
                QStringLiteral("--kind is comli, modbus or hf, not \"%1\"").arg(printable(kind)));
            exitCode = UsageError;
            return std::nullopt;
        }
        options.moduleType = *type;
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString text = parser.value(QStringLiteral("timeout"));
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > LongestTimeout) {
            console.error(subject,
                QStringLiteral("--timeout is a number of seconds from 0 (wait for ever) to "
                               "1000000000, not \"%1\"")
                    .arg(printable(text)));
            exitCode = UsageError;
            return std::nullopt;
        }
        options.timeoutText = QString::number(seconds);
        if (seconds == 0)
            options.limit = std::nullopt;
        else
            options.limit = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
    }
    if (parser.isSet(QStringLiteral("trace")))
        options.trace = parser.value(QStringLiteral("trace"));
    return options;
}

// ---- show and diff ----------------------------------------------------------------

std::optional<setup::SetupBlock> readFile(const QString &path, const Console &console)
{
    try {
        return setup::readSetupFile(path);
    } catch (const setup::InOutError &e) {
        console.error(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

int show(const Options &options, const Console &console)
{
    int exitCode = Success;
    QByteArray buffer;
    bool first = true;
    for (const QString &path : options.arguments) {
        setup::SetupBlock block;
        try {
            block = setup::readSetupFile(path);
        } catch (const setup::InOutError &e) {
            // What came before the failing file is shown before its error.
            console.out(buffer);
            buffer.clear();
            console.error(path, QString::fromUtf8(e.what()));
            exitCode = FileError;
            continue;
        }
        if (options.json) {
            appendShowJson(buffer, path, block);
        } else {
            if (!first)
                buffer += '\n';
            appendShowText(buffer, path, block);
        }
        first = false;
        if (buffer.size() >= OutputChunk) {
            console.out(buffer);
            buffer.clear();
        }
    }
    console.out(buffer);
    return exitCode;
}

int diff(const Options &options, const Console &console)
{
    const QString &pathA = options.arguments[0];
    const QString &pathB = options.arguments[1];
    const std::optional<setup::SetupBlock> a = readFile(pathA, console);
    const std::optional<setup::SetupBlock> b = readFile(pathB, console);
    if (!a || !b)
        return FileError;
    const QList<Difference> list = differences(*a, *b);
    QByteArray text;
    if (options.json)
        appendDifferencesJson(text, pathA, pathB, list);
    else
        appendDifferencesText(text, list);
    console.out(text);
    return list.isEmpty() ? Success : Differences;
}

// ---- exchanges with a unit --------------------------------------------------------

// The command line's side of an exchange: the prompt on standard error, every step in
// the trace, and what the unit said kept for afterwards.
class CliSteps final : public unitlink::ExchangeSteps {
public:
    // How far the unit has come, for the message when it keeps a wait too long.
    enum class Stage { Starting, SwitchingOff, SwitchingOn, Banner, Answer };

    CliSteps(const Console &console, const Trace *trace, qint32 moduleType)
        : m_console(console)
        , m_trace(trace)
        , m_moduleType(moduleType)
    {
    }

    Stage stage = Stage::Starting;
    QByteArray banner;
    unitlink::Identification identification;
    setup::SetupBlock received {};
    qint32 blockLength = 0;

    void note(const QString &event) const
    {
        if (m_trace)
            m_trace->note(event);
    }

    void started() override { note(QStringLiteral("exchange started")); }
    void powerPromptShown() override
    {
        m_console.err(PowerPrompt);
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
    void setupReceived(const setup::SetupBlock &block, qint32 length) override
    {
        received = block;
        blockLength = length;
        note(QStringLiteral("setup bytes received"));
    }
    void over() override { note(QStringLiteral("exchange over")); }

private:
    const Console &m_console;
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

class TraceFile {
public:
    // Without a path nothing is traced.
    explicit TraceFile(const std::optional<QString> &path)
        : m_wanted(path.has_value())
        , m_file(path.value_or(QString()))
    {
    }

    bool wanted() const { return m_wanted; }
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    QString errorString() const { return m_file.errorString(); }
    QString path() const { return m_file.fileName(); }
    // Written as it happens, so that a trace survives whatever ends the program.
    void write(const QByteArray &line)
    {
        if (m_file.write(line) != line.size() || !m_file.flush())
            m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    bool m_wanted;
    QFile m_file;
    bool m_failed = false;
};

int exchangeWithUnit(const Options &options, const Environment &env, const Console &console)
{
    const Command command = options.info->command;
    const QString &port = options.arguments[0];

    // The file comes first: no unit is switched off and on for a file that cannot be
    // read.
    setup::SetupBlock toProgram {};
    QString filePath;
    if (command == Command::Program || command == Command::Verify) {
        filePath = options.arguments[1];
        const std::optional<setup::SetupBlock> file = readFile(filePath, console);
        if (!file)
            return FileError;
        const std::optional<setup::SetupBlock> built = setup::blockToProgram(*file);
        if (!built) {
            console.error(filePath, QLatin1String(setup::CharDelayRangeMessage));
            return FileError;
        }
        toProgram = *built;
    }

    TraceFile traceFile(options.trace);
    if (traceFile.wanted() && !traceFile.open()) {
        console.error(traceFile.path(), traceFile.errorString());
        return FileError;
    }
    unitlink::LinkClock &clock = env.clock ? *env.clock : unitlink::systemClock();
    std::optional<Trace> trace;
    if (traceFile.wanted())
        trace.emplace([&traceFile](const QByteArray &line) { traceFile.write(line); }, clock);

    std::unique_ptr<unitlink::SerialDevice> line = env.line
        ? env.line()
        : std::make_unique<unitlink::RoutingDevice>(unitlink::makeSystemSerialDevice());
    if (trace)
        line = std::make_unique<TracingDevice>(std::move(line), *trace);
    unitlink::TComm comm(std::move(line));
    unitlink::SerialLink link(&comm, clock);
    CliSteps steps(console, trace ? &*trace : nullptr, options.moduleType);

    bool interrupted = false;
    std::unique_ptr<InterruptWatch> watch;
    if (env.catchInterrupt) {
        watch = std::make_unique<InterruptWatch>();
        QObject::connect(watch.get(), &InterruptWatch::interrupted, [&] {
            interrupted = true;
            steps.note(QStringLiteral("interrupted"));
            // The port first, so that nothing more reaches the unit; the exchange then
            // ends at its next turn.
            comm.close();
            link.abandon();
        });
    }

    unitlink::UnitExchange exchange(link, steps, options.limit);
    unitlink::ExchangeEnd end = unitlink::ExchangeEnd::Abandoned;
    try {
        comm.setDeviceName(deviceNameFor(port));
        end = command == Command::Program ? exchange.program(toProgram)
                                          : exchange.read(setup::SetupBlock {});
    } catch (const unitlink::ECommError &e) {
        comm.close();
        if (interrupted)
            return Interrupted;
        steps.note(QStringLiteral("error: ") + e.message());
        console.error(port, e.message());
        return PortError;
    }
    QString timedOut;
    if (end == unitlink::ExchangeEnd::TimedOut) {
        timedOut = timeoutMessage(steps.stage, command == Command::Program, options.timeoutText);
        steps.note(QStringLiteral("timed out: ") + timedOut);
    }
    comm.close();
    watch.reset();

    int exitCode = Success;
    switch (end) {
    case unitlink::ExchangeEnd::Completed:
        break;
    case unitlink::ExchangeEnd::WrongKind:
        console.error(port, steps.identification.message);
        return WrongKind;
    case unitlink::ExchangeEnd::TimedOut:
        console.error(port, timedOut);
        return TimedOut;
    case unitlink::ExchangeEnd::Abandoned:
    case unitlink::ExchangeEnd::Terminated:
        return Interrupted;
    }

    if (command == Command::Read) {
        const std::optional<setup::SetupBlock> saved
            = setup::blockAfterRead(steps.received, steps.identification.firmwareVersion);
        if (!saved) {
            console.error(port, QLatin1String(setup::CharDelayRangeMessage));
            return FileError;
        }
        QString shownAs;
        if (options.output) {
            try {
                setup::writeSetupFile(*options.output, *saved);
                shownAs = *options.output;
            } catch (const setup::InOutError &e) {
                // The setup is still shown: the unit need not be read again for it.
                console.error(*options.output, QString::fromUtf8(e.what()));
                exitCode = FileError;
            }
        }
        QByteArray text;
        appendShowText(text, shownAs, *saved);
        console.out(text);
    } else if (command == Command::Verify) {
        // Only what a program exchange would send counts: bytes 1 to the unit's block
        // length.
        setup::SetupBlock inUnit = toProgram;
        for (qint32 i = 1; i <= steps.blockLength; ++i)
            inUnit[std::size_t(i)] = steps.received[std::size_t(i)];
        const QList<Difference> list = differences(toProgram, inUnit);
        QByteArray text;
        appendDifferencesText(text, list);
        console.out(text);
        if (!list.isEmpty())
            exitCode = Differences;
    }
    if (traceFile.failed() && exitCode == Success) {
        console.error(traceFile.path(), traceFile.errorString());
        exitCode = FileError;
    }
    return exitCode;
}

// ---- ports ------------------------------------------------------------------------

struct PortReport {
    QString port; // as PORT names it
    QString description;
    unitlink::DeviceAccess access;
    QList<unitlink::PortHolder> holders;
};

QString accessText(unitlink::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case unitlink::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("you may open it");
    case unitlink::DeviceAccess::Verdict::Denied:
        return QStringLiteral("you may not open it");
    case unitlink::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("not found");
}

QString accessKey(unitlink::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case unitlink::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("allowed");
    case unitlink::DeviceAccess::Verdict::Denied:
        return QStringLiteral("denied");
    case unitlink::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString holderText(const unitlink::PortHolder &holder)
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
    if (!report.access.group.isEmpty())
        line("group", report.access.group);
    if (!report.access.fix.isEmpty())
        line("fix", report.access.fix);
    if (!report.holders.isEmpty()) {
        QStringList holders;
        for (const unitlink::PortHolder &holder : report.holders)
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
    for (const unitlink::PortHolder &holder : report.holders) {
        if (holders.text.size() > 1)
            holders.text += ',';
        appendJsonObject(
            holders.text, { { "pid", qint64(holder.pid) }, { "program", text(holder.program) } });
    }
    holders.text += ']';
    appendJsonObject(out,
        {
            { "port", report.port },
            { "description", report.description },
            { "access", accessKey(report.access.verdict) },
            { "group", text(report.access.group) },
            { "fix", text(report.access.fix) },
            { "heldBy", holders },
        });
    out += '\n';
}

int ports(const Options &options, const Environment &env, const Console &console)
{
    const unitlink::Credentials credentials
        = env.credentials.value_or(unitlink::Credentials::ofThisProcess());
    QList<PortReport> reports;
    const auto judge = [&](const QString &port, const QString &device, const QString &description) {
        // Judged by the device's owner, group and mode, never by opening it: COM1 may be
        // the machine's console.
        reports.append({ port, description, unitlink::judgeAccess(device, credentials),
            unitlink::programsHolding(device) });
    };
    for (int number = 1; number <= 4; ++number) {
        const QString com = QStringLiteral("COM%1").arg(number);
        const QString device = unitlink::systemPortLocation(com);
        judge(com, device, device);
    }
    const QList<unitlink::PortEntry> others
        = env.otherPorts ? env.otherPorts() : unitlink::otherSerialPorts();
    for (const unitlink::PortEntry &entry : others)
        judge(entry.deviceName, entry.deviceName, entry.description);
    PortReport simulated { QLatin1String(SimulatedPort),
        QStringLiteral("the simulated unit built into this program"), {}, {} };
    simulated.access.verdict = unitlink::DeviceAccess::Verdict::Allowed;
    reports.append(simulated);

    QByteArray text;
    for (const PortReport &report : std::as_const(reports)) {
        if (options.json) {
            appendPortJson(text, report);
        } else {
            if (!text.isEmpty())
                text += '\n';
            appendPortText(text, report);
        }
    }
    console.out(text);
    return Success;
}

} // namespace

Environment systemEnvironment()
{
    Environment env;
    env.out = [](QByteArrayView text) {
        std::fwrite(text.data(), 1, std::size_t(text.size()), stdout);
    };
    env.err = [](QByteArrayView text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, std::size_t(text.size()), stderr);
        std::fflush(stderr);
    };
    env.otherPorts = [] { return unitlink::otherSerialPorts(); };
    env.catchInterrupt = true;
    return env;
}

QString deviceNameFor(const QString &port)
{
    if (port == QLatin1String(SimulatedPort))
        return QLatin1String(unitlink::RoutingDevice::SimulatedUnitName);
    return port;
}

int run(const QStringList &arguments, const Environment &environment)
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
    const CommandInfo *info = nullptr;
    for (const CommandInfo &candidate : Commands)
        if (first == QLatin1String(candidate.name))
            info = &candidate;
    if (!info) {
        console.error(QLatin1String(ProgramName),
            QStringLiteral("unknown command \"%1\"; \"%2 --help\" lists them")
                .arg(printable(first), QLatin1String(ProgramName)));
        return UsageError;
    }

    int exitCode = UsageError;
    const std::optional<Options> options = parseCommand(*info, arguments.mid(2), console, exitCode);
    if (!options)
        return exitCode;
    switch (info->command) {
    case Command::Show:
        return show(*options, console);
    case Command::Diff:
        return diff(*options, console);
    case Command::Ports:
        return ports(*options, environment, console);
    case Command::Read:
    case Command::Program:
    case Command::Verify:
        break;
    }
    return exchangeWithUnit(*options, environment, console);
}

} // namespace cli
