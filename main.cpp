#include "dialogs.h"
#include "rs232pr.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::TRS232Pr window(std::make_unique<app::QtDialogs>(), nullptr);
    window.show();
    return QApplication::exec();
}
