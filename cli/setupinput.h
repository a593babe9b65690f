#pragma once

#include "setup/setupblock.h"

#include <QString>

namespace cli {

// The name that stands for standard input.
inline constexpr char StandardInputName[] = "-";

// Ctrl+C, SIGTERM or SIGHUP came while readSetupInput waited for a pipe or a FIFO to
// give its bytes (one with no writer waits for ever): the command line ends in order,
// with the signal's exit code.
struct InputInterrupted {
    int signal = 0;
};

// A setup file as the command line reads it: "-" is standard input, and a pipe, a FIFO
// or a terminal is read until its 128 bytes are in or it ends, however slowly they come
// (`show <(ssh host cat unit.eep)`). Files on disk are read as the window reads them,
// but for a name that ends in .json, which holds the setup in JSON (setup/setupjson.h).
// Throws setup::InOutError, with the window's words, or InputInterrupted.
setup::SetupBlock readSetupInput(const QString &path);

} // namespace cli
