#pragma once

namespace cli {

// Whether standard error is a terminal that understands the usual cursor controls.
bool standardErrorIsTerminal();

} // namespace cli
