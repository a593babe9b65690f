#pragma once

#include "app/commandline.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The program's start before and around its window: what it answers without one, and
// where it tells the operator. A Windows program without a console has nowhere to print,
// and answers in boxes once its application is up; elsewhere --help, --version and a
// command line that cannot be taken answer on the terminal, also where no display can be
// opened (over ssh, in a build script).
namespace app {

// The error boxes carry this name, and X11 takes the window class from it, which the
// desktop entry's StartupWMClass names.
void nameTheProgram();

// Before QApplication: the exit code where the command line is answered without a
// display. Otherwise Qt's words while the display opens are held back, until
// displayOpened(): where none opens, Qt would end the program with a core dump and
// words about reinstalling it, and the operator is told in one line instead.
std::optional<int> answerBeforeTheDisplay(int argc, char *argv[]);
void displayOpened();

// The command line as the application read it: the exit code where it is answered,
// nullopt where the window is to run.
std::optional<int> answerCommandLine(const CommandLine &commandLine);

// On the terminal, or in a box where there is none.
void tell(const QString &text, bool error);

// The setup file named on the command line as the bytes the system gave, where they may
// name a file that no text names (Unix); empty elsewhere and when none was given.
QByteArray systemSetupFileName(int argc, char *argv[]);

// After the window closed: the program's exit, with `code`.
int leave(int code);

} // namespace app
