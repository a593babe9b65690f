#include "commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup-cli"));
    return cli::run(QCoreApplication::arguments(), cli::systemEnvironment());
}
