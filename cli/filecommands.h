#pragma once

#include "cli/commandspec.h"
#include "setup/setupblock.h"

#include <optional>

// The commands on setup files alone: no unit, no port.

namespace cli {

int showCommand(const Invocation &run);
int diffCommand(const Invocation &run);

// A setup file as the commands read it, its error printed when it cannot be read.
std::optional<setup::SetupBlock> readSetupFileOrSay(const QString &path, const Console &console);

} // namespace cli
