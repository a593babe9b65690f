// The tool's window, built as the program builds it; exits once it has been painted.
#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "devices/serialdevice.h"
#include "shownexit.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    app::TRS232Pr window(std::make_unique<app::QtDialogs>(), devices::makeSystemSerialDevice());
    ExitWhenPainted exitWhenPainted(&window);
    window.show();
    return QApplication::exec();
}
