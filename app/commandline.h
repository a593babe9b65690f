#pragma once

#include <QString>
#include <QStringList>

namespace app {

// What the command line asks of the program. Without arguments it starts as designed;
// a setup file given is loaded once the window is up, as "Read from file" loads it.
struct CommandLine {
    enum class Action {
        Run,
        ShowHelp, // print `text`, end successfully
        ShowVersion, // print `text`, end successfully
        Refuse, // print `text` as an error, end with failure
    };
    Action action = Action::Run;
    QString setupFile; // with Run; empty when none was given
    QString text;
};

// `arguments` as QCoreApplication::arguments() gives them, the program first. Needs
// the application object for the program's name and version.
CommandLine readCommandLine(const QStringList &arguments);

} // namespace app
