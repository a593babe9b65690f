#include "app/commandline.h"
#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "app/startup.h"
#include "devices/serialdevice.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = app::answerBeforeTheDisplay(argc, argv))
        return *answered;
    QApplication application(argc, argv);
    app::displayOpened();
    app::nameTheProgram();
    // Wayland docks match a window to its desktop entry by this name, not by the title.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova-setup"));
    const app::CommandLine commandLine = app::readCommandLine(QCoreApplication::arguments());
    if (const std::optional<int> answered = app::answerCommandLine(commandLine))
        return *answered;

    int code = EXIT_SUCCESS;
    {
        app::TRS232Pr window(std::make_unique<app::QtDialogs>(), devices::makeSystemSerialDevice());
        window.show();
        if (!commandLine.setupFile.isEmpty()) {
            // Once the window is up, so that an error box has its window behind it.
            QTimer::singleShot(0, &window,
                [&window, file = commandLine.setupFile,
                    systemName = app::systemSetupFileName(argc, argv)] {
                    window.openSetupFile(file, systemName);
                });
        }
        code = QApplication::exec();
    }
    return app::leave(code);
}
