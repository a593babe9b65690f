#include "cli/exchangecommands.h"

#include "cli/exchangeregister.h"
#include "cli/exchangereport.h"
#include "cli/filecommands.h"
#include "cli/interrupt.h"
#include "cli/remoteoptions.h"
#include "cli/tracefile.h"
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "setup/windowsetup.h"
#include "unitlink/ecommerror.h"
#include "unitlink/exchange.h"
#include "unitlink/outcome.h"
#include "unitlink/porterrortext.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"
#include "unitlink/tracedsteps.h"
#include "unitlink/tracingdevice.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <optional>

namespace cli {

using namespace setup;

namespace {

// The command line's side of an exchange: the prompt on standard error, and what the
// unit said kept for afterwards. The trace gets the steps from TracedSteps, in the
// window's words.
class ConsoleSteps final : public unitlink::ExchangeSteps {
public:
    // How far the unit has come, for the message when it keeps a wait too long.
    enum class Stage { Starting, SwitchingOff, SwitchingOn, Banner, Answer };

    ConsoleSteps(const Console &console, const QString &port, qint32 moduleType)
        : m_console(console)
        , m_port(port)
        , m_moduleType(moduleType)
    {
    }

    Stage stage = Stage::Starting;
    QByteArray banner;
    std::optional<unitlink::Identification> identification;
    SetupBlock received {};
    qint32 blockLength = 0;

    void powerPromptShown() override
    {
        // Named, for whoever tends several stations at once.
        m_console.err(
            (shown(m_port) + QStringLiteral(": switch the unit off, then on again\n")).toUtf8());
        stage = Stage::SwitchingOff;
    }
    void unitSwitchedOff() override { stage = Stage::SwitchingOn; }
    void unitSwitchedOn() override { stage = Stage::Banner; }
    void bannerReceived(const QByteArray &line) override
    {
        banner = line;
        stage = Stage::Answer;
    }
    qint32 moduleType() const override { return m_moduleType; }
    void unitIdentified(const unitlink::Identification &id) override { identification = id; }
    void setupReceived(const SetupBlock &block, qint32 length) override
    {
        received = block;
        blockLength = length;
    }

private:
    const Console &m_console;
    QString m_port;
    qint32 m_moduleType;
};

// What a completed exchange leaves for its command to make a result of.
struct Completed {
    const ConsoleSteps &steps;
    const SetupBlock &file; // FILE's setup as program sends it; zeros for read
    const std::optional<QString> &output; // --output
    const Console &console;
};

struct Conclusion {
    int exitCode;
    unitlink::Outcome outcome;
};

// How each of the three commands differs from the others.
struct ExchangeCommand {
    // program() sends FILE rather than read() taking the unit's setup.
    bool programs = false;
    // The unit's setup is compared with FILE: the report says whether they are the same.
    bool compares = false;
    // What a timeout means once the banner is in.
    const char *noAnswer = nullptr;
    // The result of a completed exchange; it fills in the report's setup.
    Conclusion (*conclude)(const Completed &done, ExchangeReport &report) = nullptr;

    // FILE, the second argument, is read before the unit is asked for anything.
    bool takesFile() const { return programs || compares; }
};

QString timeoutMessage(
    ConsoleSteps::Stage stage, const ExchangeCommand &command, const QString &seconds)
{
    QString what;
    switch (stage) {
    case ConsoleSteps::Stage::Starting:
    case ConsoleSteps::Stage::SwitchingOff:
        what = QStringLiteral("The unit was not switched off");
        break;
    case ConsoleSteps::Stage::SwitchingOn:
        what = QStringLiteral("The unit was not switched on again");
        break;
    case ConsoleSteps::Stage::Banner:
        what = QStringLiteral("The unit sent no banner");
        break;
    case ConsoleSteps::Stage::Answer:
        what = QString::fromUtf8(command.noAnswer);
        break;
    }
    return QStringLiteral("%1 within %2 s").arg(what, seconds);
}

// Everything a command line asks for that can be found out without the unit.
struct ExchangeRequest {
    QString port;
    UnitOptions unit;
    RemotePortOptions remote;
    std::optional<QString> output;
    std::optional<QString> tracePath;
    QString file; // null without FILE
    SetupBlock toProgram {};
    RegisterChoice registerTo;
};

// Checks what the command line asks for; nobody switches a unit off and on for a file
// that cannot be read, or for a result that cannot be saved. On failure the error has
// been printed and exitCode says which.
std::optional<ExchangeRequest> checkedRequest(
    const Invocation &run, const ExchangeCommand &command, int &exitCode)
{
    const Console &console = run.console;
    ExchangeRequest request;
    exitCode = UsageError;
    const std::optional<QString> port = checkedPort(run, run.arguments[0]);
    if (!port)
        return std::nullopt;
    request.port = *port;
    const std::optional<UnitOptions> unit = unitOptions(run);
    if (!unit)
        return std::nullopt;
    request.unit = *unit;
    const std::optional<RegisterChoice> registerTo = registerChoice(run);
    if (!registerTo)
        return std::nullopt;
    request.registerTo = *registerTo;
    // A remote port's URL and its TLS options are checked before anything is opened.
    const RemotePortCheck remoteCheck = checkRemotePort(run.parser, request.port);
    if (!remoteCheck.options) {
        console.error(remoteCheck.subject, remoteCheck.error);
        exitCode = remoteCheck.exitCode;
        return std::nullopt;
    }
    request.remote = *remoteCheck.options;
    if (run.isSet("output")) {
        request.output = run.value("output");
        if (request.output->isEmpty()) {
            run.usageError(QStringLiteral("--output needs a file name"));
            return std::nullopt;
        }
    }
    if (run.isSet("trace")) {
        request.tracePath = run.value("trace");
        if (request.tracePath->isEmpty()) {
            run.usageError(QStringLiteral("--trace needs a file name"));
            return std::nullopt;
        }
    }

    exitCode = FileError;
    if (command.takesFile()) {
        request.file = run.arguments[1];
        const std::optional<SetupBlock> file = readSetupFileOrSay(request.file, console);
        if (!file)
            return std::nullopt;
        // Said as show and diff say it; the exchange itself goes on as asked.
        for (const QString &warning : setupFileWarnings(*file))
            console.warning(request.file, warning);
        const std::optional<SetupBlock> built = blockToProgram(*file);
        if (!built) {
            console.error(request.file, QLatin1String(CharDelayRangeMessage));
            return std::nullopt;
        }
        request.toProgram = *built;
    }
    if (request.output) {
        const QString why = whyNotSavable(*request.output);
        if (!why.isEmpty()) {
            console.error(*request.output, why);
            return std::nullopt;
        }
    }
    exitCode = Success;
    return request;
}

void writeTraceHeading(const unitlink::Trace &trace, const Invocation &run, const QString &port)
{
    trace.heading(QStringLiteral("%1 %2, trace of one exchange, started %3")
                      .arg(QLatin1String(ProgramName), QLatin1String(KESTROVA_VERSION),
                          QDateTime::currentDateTimeUtc().toString(
                              QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"))));
    trace.heading(QStringLiteral("command line: ") + shellQuoted(run.commandLine));
    trace.heading(QStringLiteral("port: ") + printable(port));
}

// The line the exchange runs on: the environment's, or the system's ports with the
// simulated units and remote ports beside them (`remote` then). Every event goes to the
// trace, when there is one.
std::unique_ptr<devices::SerialDevice> lineFor(const Environment &env,
    const ExchangeRequest &request, const unitlink::Trace *trace, devices::LinkClock &clock,
    devices::Rfc2217Device *&remote)
{
    std::unique_ptr<devices::SerialDevice> line;
    if (env.line) {
        line = env.line();
    } else {
        auto router = std::make_unique<devices::RoutingDevice>(
            devices::makeSystemSerialDevice(), nullptr, clock);
        remote = &router->remotePort();
        applyRemotePortOptions(*remote, request.remote, request.unit.limit);
        line = std::move(router);
    }
    if (trace)
        line = std::make_unique<unitlink::TracingDevice>(std::move(line), *trace);
    return line;
}

// What the banner showed, so that a script can try again with the kind it names. A
// banner that names no kind is reported as no kind, not as the one that was refused.
QString wrongKindError(unitlink::Identification &id, qint32 asked)
{
    const bool named = id.moduleType != asked;
    const QString seen = named ? QStringLiteral("the banner names a %1 unit (--kind %2)")
                                     .arg(kindName(id.moduleType), kindKeyword(id.moduleType))
                               : QStringLiteral("the banner names no kind of unit");
    if (!named)
        id.moduleType = 0;
    return id.message + QStringLiteral("; ") + seen;
}

// One command's exchange with its unit, from the line it runs on to the report and the
// exit code: the register keeps whatever the ending first, then the trace ends with it
// and the script gets its report.
class ExchangeRun {
public:
    ExchangeRun(const Invocation &run, const ExchangeCommand &command,
        const ExchangeRequest &request, ExchangeRegister &unitRegister, TraceFile &traceFile,
        const unitlink::Trace *trace, devices::LinkClock &clock)
        : m_run(run)
        , m_command(command)
        , m_request(request)
        , m_register(unitRegister)
        , m_traceFile(traceFile)
        , m_trace(trace)
        , m_clock(clock)
        , m_comm(lineFor(run.environment, request, trace, clock, m_remote))
        , m_link(&m_comm, clock)
        , m_steps(run.console, request.port, request.unit.moduleType)
        , m_traced(m_steps, trace)
    {
        m_report.command = QLatin1String(run.command.name);
        m_report.port = request.port;
        m_report.file = request.file;
        m_report.compares = command.compares;
    }

    int run();

private:
    void watchInterrupts();
    int portFailed(const unitlink::ECommError &e);
    int ended(unitlink::ExchangeEnd end);
    int finish(int code, unitlink::Outcome outcome);
    void keep(unitlink::Outcome outcome);
    void printReport(int code);
    int exitCodeAfterReport(int code);
    qint64 elapsedMs() const
    {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_started)
                .count());
    }

    const Invocation &m_run;
    const ExchangeCommand &m_command;
    const ExchangeRequest &m_request;
    ExchangeRegister &m_register;
    TraceFile &m_traceFile;
    const unitlink::Trace *m_trace;
    devices::LinkClock &m_clock;
    ExchangeReport m_report;
    devices::Rfc2217Device *m_remote = nullptr;
    unitlink::TComm m_comm;
    unitlink::SerialLink m_link;
    ConsoleSteps m_steps;
    unitlink::TracedSteps m_traced;
    devices::LinkClock::time_point m_started {};
    bool m_interrupted = false;
    bool m_over = false; // the exchange is over, its trace ended
    int m_interruptCode = Interrupted;
    std::unique_ptr<InterruptWatch> m_watch;
};

int ExchangeRun::run()
{
    watchInterrupts();
    m_started = m_clock.now();
    unitlink::UnitExchange exchange(m_link, m_traced, m_request.unit.limit);
    unitlink::ExchangeEnd end = unitlink::ExchangeEnd::Abandoned;
    try {
        // The router knows the simulated units by their names, and the system's devices
        // by theirs.
        m_comm.setDeviceName(m_request.port);
        end = m_command.programs ? exchange.program(m_request.toProgram)
                                 : exchange.read(SetupBlock {});
    } catch (const unitlink::ECommError &e) {
        return portFailed(e);
    }
    return ended(end);
}

void ExchangeRun::watchInterrupts()
{
    if (!m_run.environment.catchInterrupt)
        return;
    // Watched to the end of the command: a signal while the register takes the entry
    // ends the command at once too, the entry waiting in the outbox.
    m_watch = std::make_unique<InterruptWatch>();
    QObject::connect(m_watch.get(), &InterruptWatch::interrupted, [this] {
        m_interrupted = true;
        m_interruptCode = interruptExitCode(m_watch->signalNumber());
        m_register.stopWaiting();
        if (m_over)
            return;
        m_traced.note(QStringLiteral("interrupted"));
        // The port first, so that nothing more reaches the unit; the exchange then
        // ends at its next turn.
        m_comm.close();
        m_link.abandon();
    });
}

int ExchangeRun::portFailed(const unitlink::ECommError &e)
{
    m_comm.close();
    m_report.milliseconds = elapsedMs();
    if (m_interrupted)
        return finish(m_interruptCode, unitlink::Outcome::Interrupted);
    const Console &console = m_run.console;
    const QString &port = m_request.port;
    m_traced.note(QStringLiteral("error: ") + e.message());
    // The message keeps the component's own words; what the window's box adds about
    // the device (its group, who holds it) follows on a line of its own.
    m_report.error = reportedPortError(e.message().trimmed(), m_remote);
    console.error(port, e.message().trimmed());
    QString detail = m_remote && m_remote->lastRefusal().kind != devices::RemoteRefusal::Kind::None
        ? remoteRefusalText(*m_remote)
        : printable(e.detail());
    if (detail.isEmpty())
        detail = unitlink::portErrorExplanation(e.code(), port);
    if (!detail.isEmpty())
        console.err((detail + QLatin1Char('\n')).toUtf8());
    return finish(PortError, unitlink::Outcome::PortError);
}

int ExchangeRun::ended(unitlink::ExchangeEnd end)
{
    m_report.milliseconds = elapsedMs();
    if (end == unitlink::ExchangeEnd::TimedOut) {
        m_report.error = timeoutMessage(m_steps.stage, m_command, m_request.unit.timeoutText);
        m_traced.note(QStringLiteral("timed out: ") + m_report.error);
    }
    m_comm.close();

    switch (end) {
    case unitlink::ExchangeEnd::Completed:
        break;
    case unitlink::ExchangeEnd::WrongKind:
        m_report.error = wrongKindError(*m_steps.identification, m_request.unit.moduleType);
        m_run.console.error(m_request.port, m_report.error);
        return finish(WrongKind, unitlink::Outcome::WrongKind);
    case unitlink::ExchangeEnd::TimedOut:
        m_run.console.error(m_request.port, m_report.error);
        return finish(TimedOut, unitlink::Outcome::TimedOut);
    case unitlink::ExchangeEnd::Abandoned:
    case unitlink::ExchangeEnd::Terminated:
        return finish(m_interruptCode, unitlink::Outcome::Interrupted);
    }

    const Conclusion conclusion = m_command.conclude(
        { m_steps, m_request.toProgram, m_request.output, m_run.console }, m_report);
    return finish(conclusion.exitCode, conclusion.outcome);
}

int ExchangeRun::finish(int code, unitlink::Outcome outcome)
{
    const QString result = unitlink::outcomeWord(outcome);
    m_report.result = result;
    m_report.banner = m_steps.banner;
    m_report.bannerSeen = m_steps.stage == ConsoleSteps::Stage::Answer;
    m_report.identification = m_steps.identification;
    keep(outcome);
    if (m_trace)
        m_trace->finish(QStringLiteral("result: %1, exit code %2").arg(result).arg(code));
    m_traceFile.close();
    m_over = true;
    printReport(code);
    return exitCodeAfterReport(code);
}

// Every exchange that got as far as a banner, in the outbox before its result is
// reported anywhere.
void ExchangeRun::keep(unitlink::Outcome outcome)
{
    if (m_steps.banner.isEmpty())
        return;
    unitregister::ExchangeFacts facts;
    facts.command = QLatin1String(m_run.command.name);
    facts.durationMs = m_report.milliseconds;
    facts.port = m_report.port;
    if (m_report.identification) {
        facts.moduleType = m_report.identification->moduleType;
        facts.firmware = m_report.identification->firmwareVersion;
    }
    facts.banner = m_report.banner;
    facts.outcome = outcome;
    facts.setup = m_report.setup;
    facts.file = m_report.file;
    m_register.keep(facts);
}

void ExchangeRun::printReport(int code)
{
    QByteArray text;
    if (m_run.isSet("json"))
        appendReportJson(text, m_report);
    else if (code == Success || code == Differences || code == FileError)
        appendReportText(text, m_report);
    m_run.console.out(text);
    m_run.console.flush();
}

int ExchangeRun::exitCodeAfterReport(int code)
{
    m_register.settle(m_interrupted);
    if (m_interrupted)
        code = m_interruptCode;
    if (m_traceFile.failed()) {
        m_run.console.warning(m_traceFile.path(),
            QStringLiteral("the trace could not be written: ") + m_traceFile.errorString());
        if (code == Success)
            code = TraceError;
    }
    return code;
}

int runExchange(const Invocation &run, const ExchangeCommand &command)
{
    int checkExit = UsageError;
    const std::optional<ExchangeRequest> request = checkedRequest(run, command, checkExit);
    if (!request)
        return checkExit;
    // Started now: what waited from before goes to the register while the unit is worked.
    ExchangeRegister unitRegister(run, request->registerTo);
    TraceFile traceFile(request->tracePath);
    if (traceFile.wanted()) {
        const QString why = traceFile.open();
        if (!why.isEmpty()) {
            run.console.error(traceFile.path(), why);
            return FileError;
        }
    }
    const Environment &env = run.environment;
    devices::LinkClock &clock = env.clock ? *env.clock : devices::systemClock();
    std::optional<unitlink::Trace> trace;
    if (traceFile.wanted()) {
        trace.emplace([&traceFile](const QByteArray &line) { traceFile.write(line); }, clock);
        writeTraceHeading(*trace, run, request->port);
    }
    ExchangeRun exchange(
        run, command, *request, unitRegister, traceFile, trace ? &*trace : nullptr, clock);
    return exchange.run();
}

Conclusion concludeRead(const Completed &done, ExchangeReport &report)
{
    const std::optional<SetupBlock> saved
        = blockAfterRead(done.steps.received, done.steps.identification->firmwareVersion);
    if (!saved) {
        report.error = QLatin1String(CharDelayRangeMessage);
        done.console.error(report.port, report.error);
        return { FileError, unitlink::Outcome::FileError };
    }
    report.setup = *saved;
    if (!done.output)
        return { Success, unitlink::Outcome::Read };
    try {
        writeSetupFileByName(*done.output, *saved);
        report.file = *done.output;
    } catch (const InOutError &e) {
        // The setup is still shown: the unit need not be read again for it.
        report.error = QString::fromUtf8(e.what());
        done.console.error(*done.output, report.error);
        return { FileError, unitlink::Outcome::FileError };
    }
    return { Success, unitlink::Outcome::Read };
}

Conclusion concludeProgram(const Completed &done, ExchangeReport &report)
{
    report.setup = done.file;
    return { Success, unitlink::Outcome::Programmed };
}

Conclusion concludeVerify(const Completed &done, ExchangeReport &report)
{
    // Only what a program exchange would send counts.
    const SetupBlock inUnit = heldByUnit(done.file, done.steps.received, done.steps.blockLength);
    report.setup = inUnit;
    report.differences = differences(done.file, inUnit);
    if (report.differences->isEmpty())
        return { Success, unitlink::Outcome::Verified };
    return { Differences, unitlink::Outcome::Differs };
}

} // namespace

int readCommand(const Invocation &run)
{
    return runExchange(run,
        { .noAnswer = "The unit did not send all of its setup bytes", .conclude = concludeRead });
}

int programCommand(const Invocation &run)
{
    return runExchange(run,
        { .programs = true,
            .noAnswer = "The unit did not ask for its setup bytes (\">\")",
            .conclude = concludeProgram });
}

int verifyCommand(const Invocation &run)
{
    return runExchange(run,
        { .compares = true,
            .noAnswer = "The unit did not send all of its setup bytes",
            .conclude = concludeVerify });
}

} // namespace cli
