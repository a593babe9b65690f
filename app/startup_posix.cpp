#include "app/startup.h"

#include <QApplication>
#include <QMessageLogContext>

#include <cstdio>
#include <cstdlib>
#include <vector>

// --help, --version and a command line that cannot be taken are read before the window
// system is asked for anything. Everything else waits for QApplication, which takes its
// own options (-platform and the like) out of the arguments first.

namespace app {

namespace {

// Set while a refusal waits for QApplication to take its options out: should no
// display open, the refusal is what the operator is told.
QByteArray pendingRefusal;
QtMessageHandler qtMessageHandler = nullptr;

// What Qt says while QApplication opens the display, held back.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void holdWhileTheDisplayOpens(
    QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        heldMessages.push_back({ type, QByteArray(context.category), message });
        return;
    }
    if (!pendingRefusal.isEmpty()) {
        std::fputs(pendingRefusal.constData(), stderr);
        std::_Exit(CommandLine::UsageError);
    }
    const QString why = heldMessages.empty() ? message.section(QLatin1Char('\n'), 0, 0)
                                             : heldMessages.front().text;
    std::fputs(qPrintable(QStringLiteral("kestrova-setup: the window needs a display, and none "
                                         "can be opened (%1); kestrova-setup-cli does the same "
                                         "work without one\n")
                              .arg(why.trimmed())),
        stderr);
    std::_Exit(EXIT_FAILURE);
}

void refuseWithoutDisplay(const QString &text)
{
    pendingRefusal = (text + QLatin1Char('\n')).toLocal8Bit();
}

// The exit code where the command line is answered here; `fullHelp` where it asks for
// the help with Qt's options.
std::optional<int> answerWithoutDisplay(int argc, char *argv[], bool &fullHelp)
{
    QCoreApplication core(argc, argv);
    nameTheProgram();
    const CommandLine commandLine = readCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case CommandLine::Action::ShowHelpAll:
        fullHelp = true;
        break;
    case CommandLine::Action::Refuse:
        // Qt's own options are still in the arguments here: an option unknown to the
        // program may be one of them, and only QApplication can tell.
        if (!commandLine.unknownOption) {
            tell(commandLine.text + QLatin1Char('\n'), true);
            return CommandLine::UsageError;
        }
        refuseWithoutDisplay(commandLine.text);
        break;
    case CommandLine::Action::Run:
        break;
    }
    return std::nullopt;
}

// Qt's own options belong in the full help, and Qt lists them only once a GUI
// application exists: one that draws nowhere, so that no display is needed.
[[noreturn]] void showFullHelpWithoutDisplay(char *program)
{
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char *arguments[] = { program, platform, offscreen, nullptr };
    int count = 3;
    QApplication application(count, arguments);
    nameTheProgram();
    showFullHelp(QString::fromLocal8Bit(program));
}

} // namespace

std::optional<int> answerBeforeTheDisplay(int argc, char *argv[])
{
    bool fullHelp = false;
    if (const std::optional<int> answered = answerWithoutDisplay(argc, argv, fullHelp))
        return answered;
    if (fullHelp)
        showFullHelpWithoutDisplay(argv[0]);
    qtMessageHandler = qInstallMessageHandler(holdWhileTheDisplayOpens);
    return std::nullopt;
}

// What Qt said meanwhile is said now.
void displayOpened()
{
    qInstallMessageHandler(qtMessageHandler);
    for (const HeldMessage &held : heldMessages)
        qtMessageHandler(held.type,
            QMessageLogContext(nullptr, 0, nullptr, held.category.constData()), held.text);
    heldMessages.clear();
}

void tell(const QString &text, bool error)
{
    std::fputs(qPrintable(text), error ? stderr : stdout);
}

QByteArray systemSetupFileName(int argc, char *argv[])
{
    return setupFileName(argc, argv);
}

} // namespace app
