#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace app {

// What the command line asks of the program. Without arguments it starts as designed;
// a setup file given is loaded once the window is up, as "Read from file" loads it.
struct CommandLine {
    enum class Action {
        Run,
        ShowHelp, // print `text`, end successfully
        ShowHelpAll, // the help with Qt's own options: showFullHelp()
        ShowVersion, // print `text`, end successfully
        Refuse, // print `text` as an error, end with UsageError
    };
    // A command line the program cannot take, as shells and their tools report it.
    static constexpr int UsageError = 2;
    Action action = Action::Run;
    QString setupFile; // with Run; empty when none was given
    QString text;
    // With Refuse: an option the program does not know, which may be one of Qt's.
    bool unknownOption = false;
};

// `arguments` as QCoreApplication::arguments() gives them, the program first. Needs
// the application object for the program's name and version.
CommandLine readCommandLine(const QStringList &arguments);

#ifndef Q_OS_WIN
// The setup file named on the command line as the bytes the system gave, which need
// not be UTF-8 and so may have no QString that names the file; empty when none was
// given. `argv` as QApplication leaves it, its own options taken out.
QByteArray setupFileName(int argc, char **argv);
#endif

// Prints the help with Qt's own options (-platform, -style, ...) and ends the program
// successfully. Qt knows its options only once a QGuiApplication exists.
[[noreturn]] void showFullHelp(const QString &program);

} // namespace app
