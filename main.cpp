#include "app/commandline.h"
#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "devices/serialdevice.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// A Windows program without a console has nowhere to print: there it is a box.
void tell(const QString &text, bool error)
{
#ifdef Q_OS_WIN
    if (error)
        QMessageBox::warning(nullptr, QCoreApplication::applicationName(), text);
    else
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
#else
    std::fputs(qPrintable(text), error ? stderr : stdout);
#endif
}

void nameTheProgram()
{
    // The error boxes carry this name, and X11 takes the window class from it, which
    // the desktop entry's StartupWMClass names.
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
}

#ifndef Q_OS_WIN
// --help and --version answer on the terminal, also where no display can be opened
// (over ssh, in a build script): they are read before the window system is asked for
// anything. Everything else waits for QApplication, which takes its own options
// (-platform and the like) out of the arguments first.
std::optional<int> answerWithoutDisplay(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    nameTheProgram();
    const app::CommandLine commandLine = app::readCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case app::CommandLine::Action::ShowHelp:
    case app::CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case app::CommandLine::Action::Run:
    case app::CommandLine::Action::Refuse:
        break;
    }
    return std::nullopt;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    if (const std::optional<int> answered = answerWithoutDisplay(argc, argv))
        return *answered;
#endif
    QApplication application(argc, argv);
    nameTheProgram();
    // Wayland docks match a window to its desktop entry by this name, not by the title.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova-setup"));

    const app::CommandLine commandLine = app::readCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case app::CommandLine::Action::Run:
        break;
    case app::CommandLine::Action::ShowHelp:
    case app::CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case app::CommandLine::Action::Refuse:
        tell(commandLine.text + QLatin1Char('\n'), true);
        return EXIT_FAILURE;
    }

    app::TRS232Pr window(std::make_unique<app::QtDialogs>(), devices::makeSystemSerialDevice());
    window.show();
    if (!commandLine.setupFile.isEmpty()) {
        // Once the window is up, so that an error box has its window behind it.
        QTimer::singleShot(
            0, &window, [&window, file = commandLine.setupFile] { window.openSetupFile(file); });
    }
    return QApplication::exec();
}
