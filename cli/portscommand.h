#pragma once

#include "cli/commandspec.h"

namespace cli {

// The ports the window's port menu offers, each judged without being opened.
int portsCommand(const Invocation &run);

} // namespace cli
