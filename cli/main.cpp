#include "cli/commands.h"
#include "cli/terminal.h"
#include "unitregister/registerservice.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// A register's thread still connecting to a server that does not answer is not waited
// for, and nothing of it is torn down under it: the command ends with its own code.
int ended(int code)
{
    if (unitregister::RegisterService::abandonedThreads() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    cli::holdStandardDescriptors();
    cli::useUtf8Console();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup-cli"));
#ifdef Q_OS_WIN
    // Windows hands the arguments over as UTF-16, which Qt keeps as they are.
    return ended(cli::run(QCoreApplication::arguments(), cli::systemEnvironment()));
#else
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return ended(cli::run(arguments, cli::systemEnvironment()));
#endif
}
