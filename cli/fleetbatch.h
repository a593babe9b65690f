#pragma once

#include "cli/commandspec.h"
#include "cli/fleetrequest.h"
#include "fleet/fleet.h"
#include "fleet/sharedledger.h"

#include <memory>

// A batch's IDs, which fleets on several PCs share through the pool in a register.

namespace cli {

// The batch's pool, joined before the fleet reads its records, with the IDs that
// --hold-station's stations had in hand held back; the observer hears of each. Null
// when it cannot be: the error has been printed, and exitCode says which.
std::shared_ptr<fleet::SharedLedger> joinedBatch(const Invocation &run, const FleetRequest &request,
    fleet::FleetObserver &observer, int &exitCode);

// Once the fleet has read its records: the stations that stopped with IDs of the batch
// in hand, which a unit may hold.
void warnOfStoppedStations(
    const fleet::SharedLedger &pool, const QString &batch, fleet::FleetObserver &observer);

// Once the fleet has ended: the pool is given its answer limit to hear what the fleet
// finished, a second after Ctrl+C. What it does not hear stays in this station's hand
// there, for its next run to settle.
void settleBatch(fleet::SharedLedger &pool, bool interrupted, fleet::FleetObserver &observer);

} // namespace cli
