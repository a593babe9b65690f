#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdlib>

namespace app {

namespace {

struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
};

Options describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Reads, programs and saves the setup of Kestrova serial radio units.\n"
                       "\n"
                       "Keys in the window: Ctrl+R Read unit, Ctrl+P Prog. unit, Ctrl+O Read from "
                       "file,\n"
                       "Ctrl+S Write to file, Esc abandons an exchange that waits for a unit,\n"
                       "Alt+X EXIT; Alt+C, Alt+M and Alt+T open the menus COMport, MODULtype and "
                       "Tools."));
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
        QStringLiteral("A setup file (*.eep) to load once the window is up."),
        QStringLiteral("[file]"));
    return { help, version };
}

// Qt's usage line names the program by the path it was started by, which on Windows is
// the whole path of the .exe and makes the line as long as the folders are deep; the
// command line's usage names the program alone.
QString namedByItsName(QString help)
{
    const QString started = QStringLiteral("Usage: ") + QCoreApplication::arguments().value(0);
    if (help.startsWith(started))
        help.replace(
            0, started.size(), QStringLiteral("Usage: ") + QCoreApplication::applicationName());
    return help;
}

} // namespace

CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Qt's own options are words after one dash (-platform, -style): an unknown one is
    // then named as a word, not as a row of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto [help, version] = describe(parser);
    CommandLine result;
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Refuse;
        result.text = parser.errorText();
        result.unknownOption = !parser.unknownOptionNames().isEmpty();
    } else if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = namedByItsName(parser.helpText());
    } else if (parser.isSet(QStringLiteral("help-all"))) {
        result.action = CommandLine::Action::ShowHelpAll;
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

#ifndef Q_OS_WIN
QByteArray setupFileName(int argc, char **argv)
{
    // Read byte for byte: options are plain ASCII, so the parser finds the same file
    // among the arguments, and Latin-1 gives each byte back unchanged.
    QStringList bytes;
    for (int i = 0; i < argc; ++i)
        bytes << QString::fromLatin1(argv[i]);
    const CommandLine read = readCommandLine(bytes);
    return read.action == CommandLine::Action::Run ? read.setupFile.toLatin1() : QByteArray();
}
#endif

void showFullHelp(const QString &program)
{
    QCommandLineParser parser;
    describe(parser);
    // Qt's parser prints this help itself, and ends the program.
    parser.process(QStringList { program, QStringLiteral("--help-all") });
    std::exit(EXIT_SUCCESS);
}

} // namespace app
