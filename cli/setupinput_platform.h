#pragma once

#include <QString>

// How the command line reads a setup from a stream, one file per platform:
// setupinput_posix.cpp and setupinput_windows.cpp each give one answer.

namespace cli::platform {

// Returns once there is something to read or the writer has gone; throws
// InputInterrupted when a signal came first.
void waitForInput(int fd);
// Standard input's bytes as they are, with no line ends translated.
void readStandardInputAsBytes();
// A named file that is read as a stream (a FIFO, a terminal, a character device), opened
// for reading; -1 for files on disk, folders and names that cannot be opened, which
// are read as the window reads them, with its words for every failure.
int openStream(const QString &path);
void closeStream(int fd);

} // namespace cli::platform
