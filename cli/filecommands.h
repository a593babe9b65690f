#pragma once

#include "cli/commandspec.h"
#include "setup/setupblock.h"

#include <QStringList>

#include <optional>

// The commands on setup files alone: no unit, no port.

namespace cli {

int showCommand(const Invocation &run);
int diffCommand(const Invocation &run);

// A setup file as the commands read it, its error printed when it cannot be read.
std::optional<setup::SetupBlock> readSetupFileOrSay(const QString &path, const Console &console);

// What a block read from a file gives reason to doubt: a lead byte other than the one
// this program writes. Empty when nothing.
QStringList setupFileWarnings(const setup::SetupBlock &block);

} // namespace cli
