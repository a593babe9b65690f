#include "dialogs.h"
#include "rs232pr.h"
#include "serialdevice.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The error boxes carry this name, and X11 takes the window class from it, which
    // the desktop entry's StartupWMClass names.
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    // Wayland docks match a window to its desktop entry by this name, not by the title.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova-setup"));
    app::TRS232Pr window(std::make_unique<app::QtDialogs>(), unitlink::makeSystemSerialDevice());
    window.show();
    return QApplication::exec();
}
