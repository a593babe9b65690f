#include "cli/fleetcommand.h"

#include "cli/exchangeregister.h"
#include "cli/interrupt.h"
#include "cli/remoteoptions.h"
#include "cli/setupinput.h"
#include "cli/terminal.h"
#include "devices/remoteporturl.h"
#include "devices/routingdevice.h"
#include "devices/simulatedport.h"
#include "fleet/fleet.h"
#include "fleet/registeringobserver.h"
#include "fleet/sharedledger.h"
#include "fleet/sheet.h"
#include "fleet/sheetcopy.h"
#include "fleet/station.h"
#include "setup/setupblock.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "setup/unitkinds.h"
#include "setup/windowsetup.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

namespace cli {

using setup::printable;

namespace {

using fleet::Activity;
using fleet::FleetSummary;
using fleet::PortStatus;
using fleet::Record;
using fleet::Result;
using fleet::StopReason;

// The live display is drawn again at least this often, so the rate and the time left
// move on while every port waits.
constexpr int RefreshMs = 1000;
// How long a fleet that was interrupted gives the ID pool to hear what it finished.
constexpr int SettleAfterInterruptMs = 1000;

QString duration(std::chrono::seconds time)
{
    const qint64 s = time.count();
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString activityKey(Activity activity)
{
    switch (activity) {
    case Activity::Starting:
        return QStringLiteral("starting");
    case Activity::WaitingForId:
        return QStringLiteral("waiting-for-id");
    case Activity::SwitchOffOn:
        return QStringLiteral("switch-off-on");
    case Activity::Programming:
        return QStringLiteral("programming");
    case Activity::SwitchOffOnToVerify:
        return QStringLiteral("switch-off-on-to-verify");
    case Activity::Verifying:
        return QStringLiteral("verifying");
    case Activity::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

QString stopKey(StopReason reason)
{
    switch (reason) {
    case StopReason::None:
        return {};
    case StopReason::Finished:
        return QStringLiteral("finished");
    case StopReason::NobodyCame:
        return QStringLiteral("nobody-came");
    case StopReason::PortFailed:
        return QStringLiteral("port-error");
    case StopReason::Interrupted:
        return QStringLiteral("interrupted");
    case StopReason::RecordsFailed:
        return QStringLiteral("records-failed");
    case StopReason::WrongKind:
        return QStringLiteral("wrong-kind");
    }
    return {};
}

QString unitText(const PortStatus &status)
{
    return QStringLiteral("unit %1, ID %2").arg(status.unit).arg(QString::fromLatin1(status.id));
}

// What a port is doing, in words; the port's name comes in front.
QString activityText(const PortStatus &status, const QString &timeoutText)
{
    switch (status.activity) {
    case Activity::Starting:
        return QStringLiteral("starting");
    case Activity::WaitingForId:
        return QStringLiteral("waiting: another port's unit may give its ID back");
    case Activity::SwitchOffOn:
        return QStringLiteral("switch the next unit off, then on again (%1)").arg(unitText(status));
    case Activity::Programming:
        return QStringLiteral("programming (%1)").arg(unitText(status));
    case Activity::SwitchOffOnToVerify:
        return QStringLiteral("switch the unit off, then on again to verify it (%1)")
            .arg(unitText(status));
    case Activity::Verifying:
        return QStringLiteral("verifying (%1)").arg(unitText(status));
    case Activity::Stopped:
        break;
    }
    switch (status.stopReason) {
    case StopReason::NobodyCame:
        return QStringLiteral("stopped: no unit came within %1 s").arg(timeoutText);
    case StopReason::PortFailed:
        return QStringLiteral("stopped: %1").arg(status.detail);
    case StopReason::Interrupted:
        return QStringLiteral("stopped: interrupted");
    case StopReason::RecordsFailed:
        return QStringLiteral("stopped: the records cannot be written");
    case StopReason::WrongKind:
        return QStringLiteral("stopped: its simulated unit is of another kind, and stays so");
    case StopReason::Finished:
    case StopReason::None:
        break;
    }
    return QStringLiteral("done");
}

QString resultText(const Record &record, bool written)
{
    const QString seconds = record.durationMs
        ? QStringLiteral(" in %1 s").arg(double(*record.durationMs) / 1000.0, 0, 'f', 1)
        : QString();
    QString what = fleet::resultKey(record.result);
    if (record.result == Result::WrongKind)
        what += record.kind.isEmpty() ? QStringLiteral(" (the banner names no kind)")
                                      : QStringLiteral(" (a %1 unit)").arg(record.kind);
    else if (!fleet::isDone(record.result) && !record.sent.isEmpty())
        what += QStringLiteral(" (the unit may hold the ID: held back)");
    // The claim made before its first setup byte stays, so the next fleet holds the ID
    // back.
    const QString missing = written ? QString()
        : record.sent.isEmpty()
        ? QStringLiteral("; its record is missing (the records cannot be written)")
        : QStringLiteral("; its record is missing (the records cannot be written): the ID stays "
                         "held back");
    return QStringLiteral("ID %1 on %2: %3%4%5")
        .arg(QString::fromLatin1(record.id), printable(record.port), what, seconds, missing);
}

QString summaryText(const FleetSummary &summary)
{
    QString text = QStringLiteral("%1 done, %2 failed, %3 left")
                       .arg(summary.done)
                       .arg(summary.failed)
                       .arg(summary.left);
    if (!summary.held.isEmpty())
        text += QStringLiteral(", %1 held back").arg(summary.held.size());
    if (summary.inHandOfStopped > 0)
        text += QStringLiteral(", %1 in the hand of stopped stations").arg(summary.inHandOfStopped);
    if (summary.cutShort > 0)
        text += QStringLiteral(", %1 interrupted before programming").arg(summary.cutShort);
    if (summary.done > 0)
        text += QStringLiteral("; %1 units/hour").arg(qRound(summary.unitsPerHour()));
    if (const std::optional<std::chrono::seconds> left = summary.timeLeft(); left && summary.left)
        text += QStringLiteral(", about %1 to go").arg(duration(*left));
    return text;
}

setup::JsonRaw jsonIds(const QList<QByteArray> &ids)
{
    setup::JsonRaw array { "[" };
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            array.text += ',';
        // IDs are ASCII of the unit ID field's characters: nothing to escape.
        array.text += '"' + ids[i] + '"';
    }
    array.text += ']';
    return array;
}

QList<setup::JsonMember> summaryJson(const FleetSummary &summary)
{
    const std::optional<std::chrono::seconds> left = summary.timeLeft();
    return {
        { "done", qint64(summary.done) },
        { "doneBefore", qint64(summary.doneBefore) },
        { "failed", qint64(summary.failed) },
        { "interruptedBeforeProgramming", qint64(summary.cutShort) },
        { "wanted", qint64(summary.wanted) },
        { "left", qint64(summary.left) },
        { "held", jsonIds(summary.held) },
        { "inHandOfStoppedStations", qint64(summary.inHandOfStopped) },
        { "elapsedMs", qint64(summary.elapsed.count()) },
        { "unitsPerHour", qint64(qRound(summary.unitsPerHour())) },
        { "secondsLeft",
            left ? setup::JsonValue(qint64(left->count())) : setup::JsonValue(nullptr) },
    };
}

// What the fleet shows while it runs: on a terminal, one live line per port and a
// summary line beneath, drawn again in place; elsewhere plain lines; with --json one
// object per event on standard output.
class FleetDisplay final : public fleet::FleetObserver {
public:
    enum class Mode { Terminal, Lines, Json };

    FleetDisplay(const Console &console, std::function<QString()> finishOut, Mode mode,
        const QStringList &ports, QString timeoutText)
        : m_console(console)
        , m_finishOut(std::move(finishOut))
        , m_mode(mode)
        , m_timeoutText(std::move(timeoutText))
    {
        for (const QString &port : ports) {
            PortStatus status;
            status.port = port;
            m_ports.append(status);
        }
    }

    void portChanged(const PortStatus &status) override
    {
        for (PortStatus &port : m_ports)
            if (port.port == status.port)
                port = status;
        switch (m_mode) {
        case Mode::Json: {
            QList<setup::JsonMember> event { { "event", QStringLiteral("port") },
                { "port", status.port }, { "activity", activityKey(status.activity) } };
            if (status.unit > 0) {
                event.append({ "unit", qint64(status.unit) });
                event.append({ "id", QString::fromLatin1(status.id) });
            }
            if (status.activity == Activity::Stopped) {
                event.append({ "reason", stopKey(status.stopReason) });
                event.append({ "message", activityText(status, m_timeoutText) });
            }
            json(event);
            break;
        }
        case Mode::Lines:
            // A port that starts or waits says nothing new; the rest is what the operator
            // at that port acts on.
            if (status.activity != Activity::Starting && status.activity != Activity::WaitingForId)
                m_console.err((printable(status.port) + QStringLiteral(": ")
                    + activityText(status, m_timeoutText) + QLatin1Char('\n'))
                                  .toUtf8());
            break;
        case Mode::Terminal:
            draw();
            break;
        }
    }

    void recorded(const Record &record, const FleetSummary &soFar) override
    {
        m_summary = soFar;
        m_haveSummary = true;
        switch (m_mode) {
        case Mode::Json: {
            QList<setup::JsonMember> event { { "event", QStringLiteral("record") } };
            event += fleet::recordJsonMembers(record);
            event.append({ "recorded", !soFar.recordsFailed });
            event.append({ "done", qint64(soFar.done) });
            event.append({ "left", qint64(soFar.left) });
            json(event);
            break;
        }
        case Mode::Lines:
            out((resultText(record, !soFar.recordsFailed) + QLatin1Char('\n')).toUtf8());
            break;
        case Mode::Terminal:
            above(resultText(record, !soFar.recordsFailed));
            break;
        }
    }

    void warning(const QString &text) override
    {
        if (m_mode == Mode::Json)
            json({ { "event", QStringLiteral("warning") }, { "message", text } });
        const QString line
            = QStringLiteral("%1 fleet: warning: %2").arg(QLatin1String(ProgramName), text);
        if (m_mode == Mode::Terminal)
            above(line);
        else
            m_console.err((line + QLatin1Char('\n')).toUtf8());
    }

    // The rate and the time left go on while nothing else changes.
    void tick(const FleetSummary &now)
    {
        m_summary = now;
        m_haveSummary = true;
        if (m_mode == Mode::Terminal)
            draw();
    }

    void finish(const FleetSummary &summary, const QString &recordsPath, int exitCode)
    {
        m_summary = summary;
        if (m_mode == Mode::Terminal) {
            clearDrawn();
            // What each port ended with stays on the screen.
            for (const PortStatus &port : std::as_const(m_ports))
                m_console.err((printable(port.port) + QStringLiteral(": ")
                    + activityText(port, m_timeoutText) + QLatin1Char('\n'))
                                  .toUtf8());
        }
        if (m_mode == Mode::Json) {
            QList<setup::JsonMember> event { { "event", QStringLiteral("summary") } };
            event += summaryJson(summary);
            event.append({ "records", recordsPath });
            event.append({ "spreadsheet",
                summary.sheetPath.isEmpty() ? setup::JsonValue(nullptr)
                                            : setup::JsonValue(summary.sheetPath) });
            event.append({ "spreadsheetBeside", summary.sheetBeside });
            event.append({ "exitCode", qint64(exitCode) });
            json(event);
            return;
        }
        QString text = QStringLiteral("fleet: %1; records in %2")
                           .arg(summaryText(summary), printable(recordsPath));
        if (summary.sheetBeside)
            text += QStringLiteral("; spreadsheet in %1, as another program holds %2 open")
                        .arg(printable(summary.sheetPath),
                            printable(fleet::sheetPathFor(recordsPath)));
        if (!summary.held.isEmpty()) {
            QStringList held;
            for (const QByteArray &id : summary.held)
                held << QString::fromLatin1(id);
            text += QStringLiteral("\nheld back (a unit may hold them; see the man page): ")
                + held.join(QLatin1Char(' '));
        }
        out((text + QLatin1Char('\n')).toUtf8());
    }

    // Standard output went away (a reader that closed its end of the pipe, a full
    // disk): the fleet ends as Ctrl+C ends it.
    std::function<void(const QString &why)> outputLost;
    bool outputWasLost() const { return m_lost; }

private:
    void json(QList<setup::JsonMember> members)
    {
        members.prepend({ "format", setup::JsonFormat });
        QByteArray line;
        setup::appendJsonObject(line, members);
        out(line + '\n');
    }

    void out(QByteArrayView text)
    {
        m_console.out(text);
        if (m_lost || !m_finishOut)
            return;
        if (const QString why = m_finishOut(); !why.isEmpty()) {
            m_lost = true;
            if (outputLost)
                outputLost(why);
        }
    }

    // A live line wider than the terminal would wrap onto a second row, which the cursor
    // moves that redraw it do not count: each is cut to the width the terminal has now,
    // short of its last column, where some terminals wrap at once.
    QString fitted(const QString &line) const
    {
        const int columns = standardErrorColumns();
        if (columns < 2 || line.size() < columns)
            return line;
        return line.left(columns - 2) + QChar(0x2026);
    }

    // Erases the live lines; the cursor ends where they began.
    void clearDrawn()
    {
        if (m_drawnLines == 0)
            return;
        m_console.err(QByteArray("\r\x1b[") + QByteArray::number(m_drawnLines) + "A\x1b[J");
        m_drawnLines = 0;
    }

    void above(const QString &line)
    {
        clearDrawn();
        m_console.err((line + QLatin1Char('\n')).toUtf8());
        draw();
    }

    void draw()
    {
        QByteArray text;
        if (m_drawnLines > 0)
            text += QByteArray("\r\x1b[") + QByteArray::number(m_drawnLines) + "A";
        int lines = 0;
        for (const PortStatus &port : std::as_const(m_ports)) {
            text += "\x1b[K"
                + fitted(
                    printable(port.port) + QStringLiteral(": ") + activityText(port, m_timeoutText))
                      .toUtf8()
                + '\n';
            ++lines;
        }
        text += "\x1b[K"
            + fitted(QStringLiteral("fleet: ")
                + (m_haveSummary ? summaryText(m_summary) : QStringLiteral("starting")))
                  .toUtf8()
            + '\n';
        ++lines;
        m_drawnLines = lines;
        m_console.err(text);
    }

    const Console &m_console;
    std::function<QString()> m_finishOut;
    bool m_lost = false;
    Mode m_mode;
    QString m_timeoutText;
    QList<PortStatus> m_ports;
    FleetSummary m_summary;
    bool m_haveSummary = false;
    int m_drawnLines = 0;
};

} // namespace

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

std::optional<QList<QByteArray>> idsFrom(const Invocation &run, int &exitCode)
{
    exitCode = UsageError;
    const bool range = run.isSet("ids");
    const bool list = run.isSet("ids-file");
    if (range == list) {
        run.usageError(QStringLiteral("give the IDs with --ids FIRST-LAST or --ids-file LIST"));
        return std::nullopt;
    }
    QString problem;
    QList<QByteArray> ids;
    if (range) {
        ids = fleet::idsInRange(run.value("ids"), problem);
        if (!problem.isEmpty()) {
            run.usageError(QStringLiteral("--ids: %1").arg(printable(problem)));
            return std::nullopt;
        }
        return ids;
    }
    const QString path = run.value("ids-file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        run.console.error(path, file.errorString());
        exitCode = FileError;
        return std::nullopt;
    }
    ids = fleet::idsInList(file.readAll(), problem);
    if (!problem.isEmpty()) {
        run.usageError(
            QStringLiteral("--ids-file %1: %2").arg(printable(path), printable(problem)));
        return std::nullopt;
    }
    return ids;
}

// The options of the ports on other machines, checked as the other commands check them:
// the TLS ones need at least one rfc2217s:// port among the ports.
std::optional<RemotePortOptions> remoteOptionsFor(
    const Invocation &run, const QStringList &ports, int &exitCode)
{
    const auto isTls = [](const QString &port) {
        if (!devices::isRemotePortName(port))
            return false;
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(port);
        return parsed.address && parsed.address->tls;
    };
    const bool anyTls = std::any_of(ports.cbegin(), ports.cend(), isTls);
    std::optional<RemotePortOptions> options;
    for (const QString &port : ports) {
        // Beside an rfc2217s:// port, another port only needs a URL that reads.
        if (anyTls && !isTls(port)
            && (!devices::isRemotePortName(port) || devices::parseRemotePortUrl(port).address))
            continue;
        const RemotePortCheck check = checkRemotePort(run.parser, port);
        if (!check.options) {
            run.console.error(check.subject, check.error);
            exitCode = check.exitCode;
            return std::nullopt;
        }
        options = check.options;
    }
    return options;
}

fleet::PortLine lineFor(const QString &port, const RemotePortOptions &remote,
    std::optional<std::chrono::milliseconds> limit)
{
    // Every port has its own router, so "simulated:1" to "simulated:8" are as many
    // independent units, each made on its port's thread.
    auto router = std::make_unique<devices::RoutingDevice>(devices::makeSystemSerialDevice());
    applyRemotePortOptions(router->remotePort(), remote, limit);
    return { std::move(router), port, nullptr, devices::isSimulatedPortName(port) };
}

int fleetCommand(const Invocation &run)
{
    const Console &console = run.console;
    const Environment &env = run.environment;
#ifdef SIGPIPE
    // A reader that goes away (fleet ... | head -n 1) must not end the fleet in the
    // middle of a unit: the failed write says so, and the fleet stops in order.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // Everything that can be checked is checked before any port is opened.
    const QStringList portArguments = run.parser.values(QStringLiteral("port"));
    if (portArguments.isEmpty())
        return run.usageError(QStringLiteral("give at least one --port PORT"));
    QStringList ports;
    std::set<QString> seen;
    for (const QString &given : portArguments) {
        const std::optional<QString> port = checkedPort(run, given);
        if (!port)
            return UsageError;
        if (!seen.insert(*port).second)
            return run.usageError(
                QStringLiteral("%1 is given twice; each port takes one unit at a time")
                    .arg(printable(*port)));
        ports << *port;
    }
    if (!run.isSet("record"))
        return run.usageError(QStringLiteral("give the records' file with --record RECORDS"));
    const QString recordsPath = run.value("record");
    if (recordsPath.isEmpty())
        return run.usageError(QStringLiteral("--record is empty"));
    std::optional<int> count;
    if (run.isSet("count")) {
        bool ok = false;
        const int n = run.value("count").toInt(&ok);
        if (!ok || n < 1)
            return run.usageError(QStringLiteral("--count is a number of units from 1, not \"%1\"")
                                      .arg(printable(run.value("count"))));
        count = n;
    }
    QList<QByteArray> release;
    for (const QString &given : run.values("release")) {
        for (const QString &id : given.split(QLatin1Char(','))) {
            const QByteArray bytes = id.trimmed().toUtf8();
            if (const QString why = fleet::unitIdProblem(bytes); !why.isEmpty())
                return run.usageError(QStringLiteral("--release: %1").arg(printable(why)));
            if (release.contains(bytes))
                return run.usageError(QStringLiteral("--release: ID %1 is given twice")
                                          .arg(QString::fromUtf8(bytes)));
            release << bytes;
        }
    }
    int idsExit = UsageError;
    const std::optional<QList<QByteArray>> ids = idsFrom(run, idsExit);
    if (!ids)
        return idsExit;
    const std::optional<UnitOptions> unit = unitOptions(run);
    if (!unit)
        return UsageError;
    int remoteExit = UsageError;
    const std::optional<RemotePortOptions> remote = remoteOptionsFor(run, ports, remoteExit);
    if (!remote)
        return remoteExit;
    const std::optional<RegisterChoice> registerTo = registerChoice(run);
    if (!registerTo)
        return UsageError;
    const QString batch = run.value("batch");
    const QStringList holdStations = run.values("hold-station");
    if (!holdStations.isEmpty() && !run.isSet("batch"))
        return run.usageError(
            QStringLiteral("--hold-station goes with --batch: stations share a batch's IDs"));
    if (run.isSet("batch")) {
        if (batch.trimmed().isEmpty())
            return run.usageError(QStringLiteral("--batch is empty"));
        // The default register is this PC's own: a batch only shares IDs through a register
        // that every station names.
        if (!run.isSet("register") || !registerTo->location)
            return run.usageError(QStringLiteral("--batch takes its IDs from a shared register: "
                                                 "give --register URL as well"));
    }

    const QString filePath = run.arguments.value(0);
    setup::SetupBlock file {};
    try {
        file = readSetupInput(filePath);
    } catch (const setup::InOutError &e) {
        console.error(filePath, QString::fromUtf8(e.what()));
        return FileError;
    }
    const std::optional<setup::SetupBlock> built = setup::blockToProgram(file);
    if (!built) {
        console.error(filePath, QLatin1String(setup::CharDelayRangeMessage));
        return FileError;
    }

    fleet::FleetSettings settings;
    settings.ports = ports;
    settings.setup = *built;
    settings.ids = *ids;
    settings.release = release;
    settings.recordsPath = recordsPath;
    settings.sheetPath = fleet::sheetPathFor(recordsPath);
    settings.count = count;
    settings.verify = !run.isSet("no-verify");
    settings.moduleType = unit->moduleType;
    settings.limit = unit->limit;
    settings.line = [remote = *remote, limit = unit->limit](
                        const QString &port) { return lineFor(port, remote, limit); };

    const FleetDisplay::Mode mode = run.isSet("json") ? FleetDisplay::Mode::Json
        : env.errIsTerminal                           ? FleetDisplay::Mode::Terminal
                                                      : FleetDisplay::Mode::Lines;
    FleetDisplay display(console, env.finishOut, mode, ports, unit->timeoutText);
    if (!setup::loadedIntoFreshWindow(*built).controls.idMode)
        display.warning(QStringLiteral("%1 has ID mode off: the units get their IDs but do not "
                                       "use them")
                            .arg(printable(filePath)));
    // Each attempt that got as far as a banner goes to the register as well.
    fleet::RegisteringFleetObserver registering(
        display, registerTo->location, registerTo->outboxPath, settings.setup, filePath);
    registering.setBatch(batch);
    std::unique_ptr<fleet::SharedLedger> shared;
    fleet::SharedLedger *ledger = nullptr; // the fleet's, once it has it
    if (!batch.isEmpty()) {
        QString stationError;
        const QString station = fleet::stationOf(recordsPath, stationError);
        if (station.isEmpty()) {
            console.error(QStringLiteral("%1 fleet").arg(QLatin1String(ProgramName)), stationError);
            return FileError;
        }
        shared = std::make_unique<fleet::SharedLedger>(*registerTo->location, batch, station,
            QDir::toNativeSeparators(fleet::recordsBase(recordsPath)));
        if (!shared->join(*ids, settings.setup)) {
            if (shared->usageError())
                return run.usageError(
                    QStringLiteral("--batch: %1").arg(printable(shared->error())));
            console.error(registerTo->location->display(),
                shared->stationInUse()
                    ? printable(shared->error())
                    : QStringLiteral("the ID pool of batch %1 cannot be reached: %2")
                          .arg(printable(batch), printable(shared->error())));
            return FileError;
        }
        for (const QString &stopped : holdStations) {
            const fleet::SharedLedger::Hold hold = shared->holdInHandOf(stopped);
            if (hold.unreachable) {
                console.error(registerTo->location->display(),
                    QStringLiteral("the ID pool of batch %1 cannot be reached: %2")
                        .arg(printable(batch), printable(hold.problem)));
                return FileError;
            }
            if (!hold.problem.isEmpty())
                return run.usageError(
                    QStringLiteral("--hold-station: %1").arg(printable(hold.problem)));
            display.warning(QStringLiteral("station %1 stopped for good: the %2 IDs it had in "
                                           "hand are held back")
                                .arg(stopped)
                                .arg(hold.held));
        }
        ledger = shared.get();
        settings.ledger = [&shared](const QList<QByteArray> &) {
            return std::unique_ptr<fleet::IdLedger>(std::move(shared));
        };
    }
    fleet::Fleet engine(settings, registering);
    if (!engine.prepare()) {
        if (engine.usageError())
            return run.usageError(printable(engine.error()));
        console.error(QStringLiteral("%1 fleet").arg(QLatin1String(ProgramName)), engine.error());
        return FileError;
    }
    if (ledger)
        for (const fleet::SharedLedger::StoppedStation &stopped : ledger->stoppedStations()) {
            QStringList ids;
            for (const QByteArray &id : stopped.ids)
                ids << QString::fromLatin1(id);
            display.warning(
                QStringLiteral("station %1%2 stopped with %3 ID(s) of batch %4 in hand (%5): a "
                               "unit may hold them; once that station is known to have "
                               "stopped for good, --hold-station %1 holds them back")
                    .arg(printable(stopped.station),
                        stopped.host.isEmpty()
                            ? QString()
                            : QStringLiteral(" (%1, records %2, heard from %3 s ago)")
                                  .arg(printable(stopped.host), printable(stopped.records))
                                  .arg(stopped.silentFor.value_or(std::chrono::seconds(0)).count()))
                    .arg(stopped.ids.size())
                    .arg(printable(batch), ids.join(QLatin1Char(' '))));
        }
    if (engine.wanted() == 0) {
        console.error(QStringLiteral("%1 fleet").arg(QLatin1String(ProgramName)),
            QStringLiteral("no ID is left to give out: every one is done or held back"));
        FleetSummary summary = engine.summary();
        if (const QString problem
            = fleet::writeFleetSheet(recordsPath, settings.sheetPath, summary);
            !problem.isEmpty())
            display.warning(problem);
        // Asked for units that cannot be done: nothing done is no success.
        const int code = count ? UsageError : Success;
        display.finish(summary, recordsPath, code);
        return code;
    }

    int interruptCode = Interrupted;
    display.outputLost = [&](const QString &) {
        interruptCode = FileError;
        engine.interrupt();
    };
    // Standard output may have gone before the fleet began (a warning of the start).
    if (display.outputWasLost())
        display.outputLost(QString());
    std::unique_ptr<InterruptWatch> watch;
    if (env.catchInterrupt) {
        watch = std::make_unique<InterruptWatch>();
        QObject::connect(watch.get(), &InterruptWatch::interrupted, [&] {
            if (interruptCode != FileError)
                interruptCode = interruptExitCode(watch->signalNumber());
            engine.interrupt();
        });
    }
    QTimer refresh;
    if (mode == FleetDisplay::Mode::Terminal) {
        QObject::connect(&refresh, &QTimer::timeout, [&] { display.tick(engine.summary()); });
        refresh.start(RefreshMs);
    }
    const FleetSummary summary = engine.run();
    refresh.stop();
    // After Ctrl+C the command ends at once, whatever the register does: what the pool
    // was not told stays in this station's hand there, for its next run to settle.
    if (ledger)
        if (const int waiting = ledger->settle(summary.interrupted
                    ? std::chrono::milliseconds(SettleAfterInterruptMs)
                    : std::chrono::milliseconds(fleet::SharedLedger::AnswerLimit));
            waiting > 0)
            display.warning(QStringLiteral("the ID pool cannot be reached: %1 of this station's "
                                           "IDs stay in its hand there until this fleet runs "
                                           "again with the same records")
                                .arg(waiting));
    watch.reset();
    // Every attempt's entry is in the outbox already; what the register has not taken by
    // now waits there for the next command.
    if (!summary.interrupted)
        registering.settle(DeliveryWait);
    const int exitCode = fleetExitCode(summary, interruptCode);
    // The error names the file that failed (the records or their claims).
    if (summary.recordsFailed)
        console.error(
            QStringLiteral("%1 fleet").arg(QLatin1String(ProgramName)), summary.recordsError);
    display.finish(summary, recordsPath, exitCode);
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
