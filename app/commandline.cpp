#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace app {

CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads, programs and saves the setup of Kestrova serial radio units."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
        QStringLiteral("A setup file (*.eep) to load once the window is up."),
        QStringLiteral("[file]"));

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Refuse;
        result.text = parser.errorText();
    } else if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = parser.helpText();
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    } else if (parser.positionalArguments().size() > 1) {
        result.action = CommandLine::Action::Refuse;
        result.text = QStringLiteral("Give at most one setup file.");
    } else if (!parser.positionalArguments().isEmpty()) {
        result.setupFile = parser.positionalArguments().constFirst();
    }
    return result;
}

} // namespace app
