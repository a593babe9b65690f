#pragma once

#include "cli/commandspec.h"

// The register command: looks entries up, exports them, shows one, and says which
// register the station uses and why.

namespace cli {

CommandSpec registerCommandSpec();

} // namespace cli
