#include "cli/fleetbatch.h"

#include "fleet/records.h"
#include "fleet/station.h"
#include "setup/devicetext.h"

#include <QDir>

namespace cli {

using setup::printable;

namespace {

// How long a fleet that was interrupted gives the ID pool to hear what it finished.
constexpr int SettleAfterInterruptMs = 1000;

QString unreachable(const QString &batch, const QString &problem)
{
    return QStringLiteral("the ID pool of batch %1 cannot be reached: %2")
        .arg(printable(batch), printable(problem));
}

// The IDs that stations which stopped for good had in hand are held back.
bool holdStations(const Invocation &run, const FleetRequest &request, fleet::SharedLedger &pool,
    fleet::FleetObserver &observer, int &exitCode)
{
    for (const QString &stopped : request.holdStations) {
        const fleet::SharedLedger::Hold hold = pool.holdInHandOf(stopped);
        if (hold.unreachable) {
            run.console.error(
                request.registerTo.location->display(), unreachable(request.batch, hold.problem));
            exitCode = FileError;
            return false;
        }
        if (!hold.problem.isEmpty()) {
            exitCode
                = run.usageError(QStringLiteral("--hold-station: %1").arg(printable(hold.problem)));
            return false;
        }
        observer.warning(QStringLiteral("station %1 stopped for good: the %2 IDs it had in "
                                        "hand are held back")
                             .arg(stopped)
                             .arg(hold.held));
    }
    return true;
}

} // namespace

std::shared_ptr<fleet::SharedLedger> joinedBatch(const Invocation &run, const FleetRequest &request,
    fleet::FleetObserver &observer, int &exitCode)
{
    QString stationError;
    const QString station = fleet::stationOf(request.recordsPath, stationError);
    if (station.isEmpty()) {
        run.console.error(fleetSubject(), stationError);
        exitCode = FileError;
        return nullptr;
    }
    const unitregister::Location &location = *request.registerTo.location;
    auto pool = std::make_shared<fleet::SharedLedger>(location, request.batch, station,
        QDir::toNativeSeparators(fleet::recordsBase(request.recordsPath)));
    if (!pool->join(request.ids, request.setup)) {
        if (pool->usageError()) {
            exitCode = run.usageError(QStringLiteral("--batch: %1").arg(printable(pool->error())));
            return nullptr;
        }
        run.console.error(location.display(),
            pool->stationInUse() ? printable(pool->error())
                                 : unreachable(request.batch, pool->error()));
        exitCode = FileError;
        return nullptr;
    }
    if (!holdStations(run, request, *pool, observer, exitCode))
        return nullptr;
    return pool;
}

void warnOfStoppedStations(
    const fleet::SharedLedger &pool, const QString &batch, fleet::FleetObserver &observer)
{
    for (const fleet::SharedLedger::StoppedStation &stopped : pool.stoppedStations()) {
        QStringList ids;
        for (const QByteArray &id : stopped.ids)
            ids << QString::fromLatin1(id);
        observer.warning(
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
}

void settleBatch(fleet::SharedLedger &pool, bool interrupted, fleet::FleetObserver &observer)
{
    const int waiting
        = pool.settle(interrupted ? std::chrono::milliseconds(SettleAfterInterruptMs)
                                  : std::chrono::milliseconds(fleet::SharedLedger::AnswerLimit));
    if (waiting > 0)
        observer.warning(QStringLiteral("the ID pool cannot be reached: %1 of this station's "
                                        "IDs stay in its hand there until this fleet runs "
                                        "again with the same records")
                             .arg(waiting));
}

} // namespace cli
