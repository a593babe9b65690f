#include "dialogs.h"
#include "qserialdevice.h"
#include "rs232pr.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    app::TRS232Pr window(
        std::make_unique<app::QtDialogs>(), std::make_unique<unitlink::QSerialDevice>());
    window.show();
    return QApplication::exec();
}
