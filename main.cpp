#include "dialogs.h"
#include "rs232pr.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Wayland docks match a window to its desktop entry by this name, not by the title.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova-setup"));
    app::TRS232Pr window(std::make_unique<app::QtDialogs>(), nullptr);
    window.show();
    return QApplication::exec();
}
