#pragma once

namespace cli {

// Whether standard error is a terminal that understands the usual cursor controls.
bool standardErrorIsTerminal();

// The program writes UTF-8. A Windows console shows bytes in its own code page (an OEM
// one, unless set otherwise), so for as long as the program runs it is set to UTF-8;
// elsewhere terminals take UTF-8 as it is.
void useUtf8Console();

// How many columns the terminal of standard error has now (it follows a resize): the
// terminal's own answer, else the COLUMNS variable; 0 when neither says.
int standardErrorColumns();

} // namespace cli
