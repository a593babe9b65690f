#pragma once

#include "cli/commandspec.h"

// The commands that run one exchange with the unit on PORT.

namespace cli {

int readCommand(const Invocation &run);
int programCommand(const Invocation &run);
int verifyCommand(const Invocation &run);

} // namespace cli
