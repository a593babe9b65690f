#include "app/startup.h"

#include "unitregister/registerservice.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace app {

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
}

std::optional<int> answerCommandLine(const CommandLine &commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Run:
        break;
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case CommandLine::Action::ShowHelpAll:
        showFullHelp(QCoreApplication::arguments().constFirst());
    case CommandLine::Action::Refuse:
        tell(commandLine.text + QLatin1Char('\n'), true);
        return CommandLine::UsageError;
    }
    return std::nullopt;
}

int leave(int code)
{
    // A register's thread still connecting to a server that does not answer is not
    // waited for, and nothing of it is torn down under it.
    if (unitregister::RegisterService::abandonedThreads() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace app
