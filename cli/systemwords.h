#pragma once

// The words of help and messages that name the system's own things, one file per
// platform: the serial ports as the system names them.

namespace cli {

// The start of the PORT paragraph of --help, up to the ports on other machines: "PORT is
// COM1 to COM4, ...", ending in ", ".
const char *systemPortWords();

// How `ports` judges a port, for its --help: the rest of the paragraph.
const char *systemPortsJudgement();

} // namespace cli
