#include "cli/fleetcommand.h"

#include "cli/fleetbatch.h"
#include "cli/fleetdisplay.h"
#include "cli/fleetrequest.h"
#include "cli/interrupt.h"
#include "cli/remoteoptions.h"
#include "devices/routingdevice.h"
#include "devices/simulatedport.h"
#include "fleet/registeringobserver.h"
#include "fleet/sheet.h"
#include "fleet/sheetcopy.h"
#include "setup/devicetext.h"
#include "setup/windowsetup.h"

#include <QTimer>

#include <csignal>
#include <memory>

namespace cli {

using fleet::FleetSummary;
using setup::printable;

int fleetExitCode(const FleetSummary &summary, int interruptCode)
{
    if (summary.interrupted)
        return interruptCode;
    if (summary.recordsFailed)
        return FileError;
    // As a pool that cannot be reached at the start.
    if (summary.poolLost && !summary.complete())
        return FileError;
    if (summary.differed)
        return Differences;
    if (summary.complete())
        return Success;
    if (summary.portFailed)
        return PortError;
    if (summary.wrongKind)
        return WrongKind;
    return TimedOut;
}

namespace {

// The live display is drawn again at least this often, so the rate and the time left
// move on while every port waits.
constexpr int RefreshMs = 1000;

fleet::PortLine lineFor(const QString &port, const RemotePortOptions &remote,
    std::optional<std::chrono::milliseconds> limit)
{
    // Every port has its own router, so "simulated:1" to "simulated:8" are as many
    // independent units, each made on its port's thread.
    auto router = std::make_unique<devices::RoutingDevice>(devices::makeSystemSerialDevice());
    applyRemotePortOptions(router->remotePort(), remote, limit);
    return { std::move(router), port, nullptr, devices::isSimulatedPortName(port) };
}

fleet::FleetSettings settingsFor(const Invocation &run, const FleetRequest &request)
{
    fleet::FleetSettings settings;
    settings.ports = request.ports;
    settings.setup = request.setup;
    settings.ids = request.ids;
    settings.release = request.release;
    settings.recordsPath = request.recordsPath;
    settings.sheetPath = fleet::sheetPathFor(request.recordsPath);
    settings.count = request.count;
    settings.verify = !run.isSet("no-verify");
    settings.moduleType = request.unit.moduleType;
    settings.limit = request.unit.limit;
    settings.line = [remote = request.remote, limit = request.unit.limit](
                        const QString &port) { return lineFor(port, remote, limit); };
    return settings;
}

FleetDisplay::Mode displayMode(const Invocation &run)
{
    return run.isSet("json")            ? FleetDisplay::Mode::Json
        : run.environment.errIsTerminal ? FleetDisplay::Mode::Terminal
                                        : FleetDisplay::Mode::Lines;
}

void warnIfIdModeOff(const FleetRequest &request, FleetDisplay &display)
{
    if (!setup::loadedIntoFreshWindow(request.setup).controls.idMode)
        display.warning(QStringLiteral("%1 has ID mode off: the units get their IDs but do not "
                                       "use them")
                            .arg(printable(request.file)));
}

int preparationFailed(const Invocation &run, const fleet::Fleet &engine)
{
    if (engine.usageError())
        return run.usageError(printable(engine.error()));
    run.console.error(fleetSubject(), engine.error());
    return FileError;
}

// Every ID is done or held back: the records' spreadsheet is still written, and the
// summary says what there is.
int nothingToGiveOut(const Invocation &run, const fleet::Fleet &engine, const FleetRequest &request,
    FleetDisplay &display)
{
    run.console.error(fleetSubject(),
        QStringLiteral("no ID is left to give out: every one is done or held back"));
    FleetSummary summary = engine.summary();
    if (const QString problem = fleet::writeFleetSheet(
            request.recordsPath, fleet::sheetPathFor(request.recordsPath), summary);
        !problem.isEmpty())
        display.warning(problem);
    // Asked for units that cannot be done: nothing done is no success.
    const int code = request.count ? UsageError : Success;
    display.finish(summary, request.recordsPath, code);
    return code;
}

// What ends a running fleet in order, as Ctrl+C does: a signal, and standard output that
// went away. Watched until the pool has settled.
class FleetInterrupts {
public:
    FleetInterrupts(const Environment &env, fleet::Fleet &engine, FleetDisplay &display)
    {
        display.outputLost = [this, &engine](const QString &) {
            m_code = FileError;
            engine.interrupt();
        };
        // Standard output may have gone before the fleet began (a warning of the start).
        if (display.outputWasLost())
            display.outputLost(QString());
        if (!env.catchInterrupt)
            return;
        m_watch = std::make_unique<InterruptWatch>();
        QObject::connect(m_watch.get(), &InterruptWatch::interrupted, [this, &engine] {
            if (m_code != FileError)
                m_code = interruptExitCode(m_watch->signalNumber());
            engine.interrupt();
        });
    }

    // What a fleet that was interrupted exits with.
    int code() const { return m_code; }
    void stopWatching() { m_watch.reset(); }

private:
    int m_code = Interrupted;
    std::unique_ptr<InterruptWatch> m_watch;
};

FleetSummary runShown(fleet::Fleet &engine, FleetDisplay &display, FleetDisplay::Mode mode)
{
    QTimer refresh;
    if (mode == FleetDisplay::Mode::Terminal) {
        QObject::connect(&refresh, &QTimer::timeout, [&] { display.tick(engine.summary()); });
        refresh.start(RefreshMs);
    }
    return engine.run();
}

int fleetCommand(const Invocation &run)
{
#ifdef SIGPIPE
    // A reader that goes away (fleet ... | head -n 1) must not end the fleet in the
    // middle of a unit: the failed write says so, and the fleet stops in order.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Everything that can be checked is checked before any port is opened.
    int exitCode = UsageError;
    const std::optional<FleetRequest> request = checkedFleetRequest(run, exitCode);
    if (!request)
        return exitCode;

    fleet::FleetSettings settings = settingsFor(run, *request);
    const FleetDisplay::Mode mode = displayMode(run);
    FleetDisplay display(
        run.console, run.environment.finishOut, mode, request->ports, request->unit.timeoutText);
    warnIfIdModeOff(*request, display);
    // Each attempt that got as far as a banner goes to the register as well.
    fleet::RegisteringFleetObserver registering(display, request->registerTo.location,
        request->registerTo.outboxPath, settings.setup, request->file);
    registering.setBatch(request->batch);
    std::shared_ptr<fleet::SharedLedger> pool;
    if (!request->batch.isEmpty()) {
        pool = joinedBatch(run, *request, display, exitCode);
        if (!pool)
            return exitCode;
        settings.ledger = pool;
    }
    fleet::Fleet engine(settings, registering);
    if (!engine.prepare())
        return preparationFailed(run, engine);
    if (pool)
        warnOfStoppedStations(*pool, request->batch, display);
    if (engine.wanted() == 0)
        return nothingToGiveOut(run, engine, *request, display);

    FleetInterrupts interrupts(run.environment, engine, display);
    const FleetSummary summary = runShown(engine, display, mode);
    // After Ctrl+C the command ends at once, whatever the register does.
    if (pool)
        settleBatch(*pool, summary.interrupted, display);
    interrupts.stopWatching();
    // Every attempt's entry is in the outbox already; what the register has not taken by
    // now waits there for the next command.
    if (!summary.interrupted)
        registering.settle(DeliveryWait);
    exitCode = fleetExitCode(summary, interrupts.code());
    // The error names the file that failed (the records or their claims).
    if (summary.recordsFailed)
        run.console.error(fleetSubject(), summary.recordsError);
    display.finish(summary, request->recordsPath, exitCode);
    return exitCode;
}

} // namespace

CommandSpec fleetCommandSpec()
{
    static const OptionSpec PortOption { nullptr, "port", "PORT",
        "A port with a unit on it: as the other commands take PORT. Give it once for each "
        "port; every port runs its own units at the same time.",
        Completion::Port, nullptr, OptionSpec::Times::Many };
    static const OptionSpec IdsOption { nullptr, "ids", "FIRST-LAST",
        "The IDs to give out, as a range of up to 3 characters whose last digits count up: "
        "001-120, A01-A99.",
        Completion::Nothing };
    static const OptionSpec IdsFileOption { nullptr, "ids-file", "LIST",
        "The IDs to give out, one a line, in that order; # starts a comment.",
        Completion::AnyFile };
    static const OptionSpec RecordOption { nullptr, "record", "RECORDS",
        "The records: one line per attempt, added and synced to disk as it ends. CSV with a "
        "header; JSON Lines when the name ends in .jsonl. IDs it shows done are skipped.",
        Completion::AnyFile };
    static const OptionSpec CountOption { nullptr, "count", "N",
        "Stops once N units are done, over all ports; without it the fleet ends when the "
        "IDs run out.",
        Completion::Nothing };
    static const OptionSpec NoVerifyOption { nullptr, "no-verify", nullptr,
        "Does not read each unit back after programming it (one power cycle less); such "
        "units are recorded as programmed.",
        Completion::Nothing };
    static const OptionSpec BatchOption { nullptr, "batch", "NAME",
        "Takes the IDs from batch NAME's pool in the --register URL, which fleets on other "
        "PCs and on this one share: no ID goes to two units. The first fleet of a batch "
        "seeds it with --ids; the others must give the same IDs.",
        Completion::Nothing };
    static const OptionSpec HoldStationOption { nullptr, "hold-station", "STATION",
        "With --batch: station STATION (as the warnings name it) has stopped for good, a PC "
        "that died or records that are lost: the IDs it had in hand are held back, as its "
        "units may hold them. --release frees each once its unit is found.",
        Completion::Nothing, nullptr, OptionSpec::Times::Many };
    static const OptionSpec ReleaseOption { nullptr, "release", "IDS",
        "Gives out again IDs that are held back because a unit may hold them (comma-"
        "separated): only once that unit has been found and set up again.",
        Completion::Nothing, nullptr, OptionSpec::Times::Many };
    // --ids-file LIST stands in for --ids: the options say so, and the usage stays on the
    // one line that the command list gives each command.
    return { "fleet", "FILE --port PORT... --ids FIRST-LAST --record RECORDS",
        "One setup into many units, an ID each.",
        "Programs the setup in FILE into one unit after another on each PORT, all ports at\n"
        "once, each unit with the next free ID in place of the file's. Each unit is switched\n"
        "off and on to be programmed and, unless --no-verify, again to be read back: it is\n"
        "done only when it holds what was sent. A unit of another kind is recorded and\n"
        "skipped. One line per attempt goes to RECORDS; IDs it shows done are skipped, so\n"
        "the same command carries on after a crash or the next day. A unit that may hold\n"
        "its ID without being verified keeps that ID held back (see the man page).\n"
        "Exits with 0 when every unit asked for is done, 1 when a unit differed, 6 when no\n"
        "unit came within --timeout on every port.",
        { PortOption, IdsOption, IdsFileOption, RecordOption, CountOption, NoVerifyOption,
            ReleaseOption, BatchOption, HoldStationOption, options::Kind, options::Timeout,
            options::Ca, options::Cert, options::Key, options::Fingerprint, options::Json,
            RegisterOption, NoRegisterOption },
        { { "FILE", "The setup every unit gets; - is standard input.", Completion::SetupFile } },
        &fleetCommand, nullptr };
}

} // namespace cli
