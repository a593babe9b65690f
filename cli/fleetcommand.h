#pragma once

#include "cli/commandspec.h"
#include "fleet/fleet.h"

namespace cli {

// The fleet command: one setup into many units, each with the next free ID, over one
// or more ports at once, one record per attempt.
CommandSpec fleetCommandSpec();

// How a fleet that ended so exits; interruptCode is what the signal that ended it
// gives (130 for Ctrl+C).
int fleetExitCode(const fleet::FleetSummary &summary, int interruptCode);

} // namespace cli
