/*
 * Turns the fleet command's options and setup file into one FleetRequest, or prints an error and
 * gives an exit code. checkedFleetRequest runs a list of checks that share the request; each fills
 * in its part, and the first to fail ends the run. The order counts: takeRemote reads the ports
 * that takePorts stored, and takeBatch the register that takeRegister chose. The setup is read
 * last, so mistakes in the options are reported before standard input or the file is touched.
 */
#include "cli/fleetrequest.h"

#include "cli/setupinput.h"
#include "devices/remoteporturl.h"
#include "fleet/idpool.h"
#include "setup/devicetext.h"
#include "setup/setupfile.h"
#include "setup/windowsetup.h"

#include <QFile>

#include <algorithm>
#include <set>

namespace cli {

using setup::printable;

namespace {

// One check of the command line: false after its error, which has been printed, with
// exitCode set where it is no usage error.
using Check = bool (*)(const Invocation &run, FleetRequest &request, int &exitCode);

bool takePorts(const Invocation &run, FleetRequest &request, int &)
{
    const QStringList given = run.parser.values(QStringLiteral("port"));
    if (given.isEmpty()) {
        run.usageError(QStringLiteral("give at least one --port PORT"));
        return false;
    }
    std::set<QString> seen;
    for (const QString &name : given) {
        const std::optional<QString> port = checkedPort(run, name);
        if (!port)
            return false;
        // Compared in the form checkedPort returns, not as typed, so two spellings that it turns
        // into one name count as the same port.
        if (!seen.insert(*port).second) {
            run.usageError(QStringLiteral("%1 is given twice; each port takes one unit at a time")
                               .arg(printable(*port)));
            return false;
        }
        request.ports << *port;
    }
    return true;
}

bool takeRecords(const Invocation &run, FleetRequest &request, int &)
{
    if (!run.isSet("record")) {
        run.usageError(QStringLiteral("give the records' file with --record RECORDS"));
        return false;
    }
    request.recordsPath = run.value("record");
    if (request.recordsPath.isEmpty()) {
        run.usageError(QStringLiteral("--record is empty"));
        return false;
    }
    return true;
}

bool takeCount(const Invocation &run, FleetRequest &request, int &)
{
    // Without --count the request keeps its initial count, and the fleet goes on until the IDs run
    // out.
    if (!run.isSet("count"))
        return true;
    bool ok = false;
    const int n = run.value("count").toInt(&ok);
    // toInt fails on "12x" and on numbers too large for an int; 0 and negative numbers convert,
    // and the second test refuses them.
    if (!ok || n < 1) {
        run.usageError(QStringLiteral("--count is a number of units from 1, not \"%1\"")
                           .arg(printable(run.value("count"))));
        return false;
    }
    request.count = n;
    return true;
}

bool takeRelease(const Invocation &run, FleetRequest &request, int &)
{
    // The option can be repeated, and each value can hold several IDs: "A01, A02" gives A01 and
    // A02, with the spaces trimmed off.
    for (const QString &given : run.values("release")) {
        for (const QString &id : given.split(QLatin1Char(','))) {
            const QByteArray bytes = id.trimmed().toUtf8();
            if (const QString why = fleet::unitIdProblem(bytes); !why.isEmpty()) {
                run.usageError(QStringLiteral("--release: %1").arg(printable(why)));
                return false;
            }
            // Looks through what earlier --release options gave too, so "--release A01,A02
            // --release A01" is refused.
            if (request.release.contains(bytes)) {
                run.usageError(QStringLiteral("--release: ID %1 is given twice")
                                   .arg(QString::fromUtf8(bytes)));
                return false;
            }
            request.release << bytes;
        }
    }
    return true;
}

bool takeIds(const Invocation &run, FleetRequest &request, int &exitCode)
{
    const bool range = run.isSet("ids");
    const bool list = run.isSet("ids-file");
    // Equal means both or neither was given; past this test exactly one source of IDs remains.
    if (range == list) {
        run.usageError(QStringLiteral("give the IDs with --ids FIRST-LAST or --ids-file LIST"));
        return false;
    }
    QString problem;
    if (range) {
        request.ids = fleet::idsInRange(run.value("ids"), problem);
        if (!problem.isEmpty()) {
            run.usageError(QStringLiteral("--ids: %1").arg(printable(problem)));
            return false;
        }
        return true;
    }
    const QString path = run.value("ids-file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        run.console.error(path, file.errorString());
        // A list that cannot be opened is a file error. One that opens but holds bad IDs keeps the
        // usage error that the caller has set.
        exitCode = FileError;
        return false;
    }
    request.ids = fleet::idsInList(file.readAll(), problem);
    if (!problem.isEmpty()) {
        run.usageError(
            QStringLiteral("--ids-file %1: %2").arg(printable(path), printable(problem)));
        return false;
    }
    return true;
}

bool takeUnit(const Invocation &run, FleetRequest &request, int &)
{
    const std::optional<UnitOptions> unit = unitOptions(run);
    if (unit)
        request.unit = *unit;
    return bool(unit);
}

// The options of the ports on other machines, checked as the other commands check them:
// the TLS ones need at least one rfc2217s:// port among the ports.
bool takeRemote(const Invocation &run, FleetRequest &request, int &exitCode)
{
    // False also for a remote URL that does not parse. Such a port is not skipped below, so
    // checkRemotePort gets to report it.
    const auto isTls = [](const QString &port) {
        if (!devices::isRemotePortName(port))
            return false;
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(port);
        return parsed.address && parsed.address->tls;
    };
    const QStringList &ports = request.ports;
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
            return false;
        }
        // One set of options serves the whole request: a later port's result replaces an earlier
        // one's.
        options = check.options;
    }
    // Set whenever the loop ends normally: takePorts has refused an empty list, and either a TLS
    // port was checked or, without one, all ports were. With no ports this would return false with
    // no error printed.
    if (options)
        request.remote = *options;
    return bool(options);
}

bool takeRegister(const Invocation &run, FleetRequest &request, int &)
{
    const std::optional<RegisterChoice> registerTo = registerChoice(run);
    if (registerTo)
        request.registerTo = *registerTo;
    return bool(registerTo);
}

bool takeBatch(const Invocation &run, FleetRequest &request, int &)
{
    request.batch = run.value("batch");
    request.holdStations = run.values("hold-station");
    // Tested before the return for a missing --batch, which would otherwise let --hold-station
    // pass unnoticed.
    if (!request.holdStations.isEmpty() && !run.isSet("batch")) {
        run.usageError(
            QStringLiteral("--hold-station goes with --batch: stations share a batch's IDs"));
        return false;
    }
    if (!run.isSet("batch"))
        return true;
    // Trimmed for this test alone: a name of nothing but spaces is refused, while other names are
    // kept with their spaces as given.
    if (request.batch.trimmed().isEmpty()) {
        run.usageError(QStringLiteral("--batch is empty"));
        return false;
    }
    // The default register is this PC's own: a batch only shares IDs through a register
    // that every station names.
    if (!run.isSet("register") || !request.registerTo.location) {
        run.usageError(QStringLiteral("--batch takes its IDs from a shared register: "
                                      "give --register URL as well"));
        return false;
    }
    return true;
}

bool takeSetup(const Invocation &run, FleetRequest &request, int &exitCode)
{
    // What can fail from here on concerns the setup's contents, so the code is set once for both
    // returns. It stays set on success as well; checkedFleetRequest puts it right.
    exitCode = FileError;
    request.file = run.arguments.value(0);
    setup::SetupBlock file {};
    try {
        file = readSetupInput(request.file);
    } catch (const setup::InOutError &e) {
        run.console.error(request.file, QString::fromUtf8(e.what()));
        return false;
    }
    // The fleet gets the block that blockToProgram returns, not the one read from the file. It
    // returns none when the character delay is out of range.
    const std::optional<setup::SetupBlock> built = setup::blockToProgram(file);
    if (!built) {
        run.console.error(request.file, QLatin1String(setup::CharDelayRangeMessage));
        return false;
    }
    request.setup = *built;
    return true;
}

} // namespace

QString fleetSubject()
{
    return QStringLiteral("%1 fleet").arg(QLatin1String(ProgramName));
}

std::optional<FleetRequest> checkedFleetRequest(const Invocation &run, int &exitCode)
{
    // takeRemote must come after takePorts, and takeBatch after takeRegister; takeSetup stays
    // last, as it reads the input.
    static constexpr Check Checks[] = { takePorts, takeRecords, takeCount, takeRelease, takeIds,
        takeUnit, takeRemote, takeRegister, takeBatch, takeSetup };
    FleetRequest request;
    for (const Check check : Checks) {
        // Set anew for each check, so that one which fails without naming a code exits as a usage
        // error.
        exitCode = UsageError;
        if (!check(run, request, exitCode))
            return std::nullopt;
    }
    // Needed because takeSetup leaves FileError behind even when it succeeds.
    exitCode = Success;
    return request;
}

} // namespace cli
