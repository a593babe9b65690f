#include "cli/commands.h"
#include "cli/terminal.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    cli::holdStandardDescriptors();
    cli::useUtf8Console();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup-cli"));
#ifdef Q_OS_WIN
    // Windows hands the arguments over as UTF-16, which Qt keeps as they are.
    return cli::run(QCoreApplication::arguments(), cli::systemEnvironment());
#else
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return cli::run(arguments, cli::systemEnvironment());
#endif
}
