#pragma once

namespace cli {

// Whether standard error is a terminal that understands the usual cursor controls.
bool standardErrorIsTerminal();

// How many columns the terminal of standard error has now (it follows a resize): the
// terminal's own answer, else the COLUMNS variable; 0 when neither says.
int standardErrorColumns();

} // namespace cli
