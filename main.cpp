#include "app/commandline.h"
#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "devices/serialdevice.h"
#include "unitregister/registerservice.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A Windows program without a console has nowhere to print: there it is a box.
void tell(const QString &text, bool error)
{
#ifdef Q_OS_WIN
    if (error)
        QMessageBox::warning(nullptr, QCoreApplication::applicationName(), text);
    else
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
#else
    std::fputs(qPrintable(text), error ? stderr : stdout);
#endif
}

void nameTheProgram()
{
    // The error boxes carry this name, and X11 takes the window class from it, which
    // the desktop entry's StartupWMClass names.
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
}

#ifndef Q_OS_WIN
// --help, --version and a command line that cannot be taken answer on the terminal, also
// where no display can be opened (over ssh, in a build script): they are read before the
// window system is asked for anything. Everything else waits for QApplication, which
// takes its own options (-platform and the like) out of the arguments first.
// Set while a refusal waits for QApplication to take its options out: should no
// display open, the refusal is what the operator is told.
QByteArray pendingRefusal;
QtMessageHandler qtMessageHandler = nullptr;

// What Qt says while QApplication opens the display, held back: where none opens, Qt
// ends the program with a core dump and words about reinstalling it, and the operator
// is told in one line instead.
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
        std::_Exit(app::CommandLine::UsageError);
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

void holdMessagesWhileTheDisplayOpens()
{
    qtMessageHandler = qInstallMessageHandler(holdWhileTheDisplayOpens);
}

// The display opened: what Qt said meanwhile is said now.
void releaseHeldMessages()
{
    qInstallMessageHandler(qtMessageHandler);
    for (const HeldMessage &held : heldMessages)
        qtMessageHandler(held.type,
            QMessageLogContext(nullptr, 0, nullptr, held.category.constData()), held.text);
    heldMessages.clear();
}

void refuseWithoutDisplay(const QString &text)
{
    pendingRefusal = (text + QLatin1Char('\n')).toLocal8Bit();
}

std::optional<int> answerWithoutDisplay(int argc, char *argv[], bool &fullHelp)
{
    QCoreApplication core(argc, argv);
    nameTheProgram();
    const app::CommandLine commandLine = app::readCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case app::CommandLine::Action::ShowHelp:
    case app::CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case app::CommandLine::Action::ShowHelpAll:
        fullHelp = true;
        break;
    case app::CommandLine::Action::Refuse:
        // Qt's own options are still in the arguments here: an option unknown to the
        // program may be one of them, and only QApplication can tell.
        if (!commandLine.unknownOption) {
            tell(commandLine.text + QLatin1Char('\n'), true);
            return app::CommandLine::UsageError;
        }
        refuseWithoutDisplay(commandLine.text);
        break;
    case app::CommandLine::Action::Run:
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
    app::showFullHelp(QString::fromLocal8Bit(program));
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    bool fullHelp = false;
    if (const std::optional<int> answered = answerWithoutDisplay(argc, argv, fullHelp))
        return *answered;
    if (fullHelp)
        showFullHelpWithoutDisplay(argv[0]);
    holdMessagesWhileTheDisplayOpens();
#endif
    QApplication application(argc, argv);
#ifndef Q_OS_WIN
    releaseHeldMessages();
#endif
    nameTheProgram();
    // Wayland docks match a window to its desktop entry by this name, not by the title.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova-setup"));

    const app::CommandLine commandLine = app::readCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case app::CommandLine::Action::Run:
        break;
    case app::CommandLine::Action::ShowHelp:
    case app::CommandLine::Action::ShowVersion:
        tell(commandLine.text, false);
        return EXIT_SUCCESS;
    case app::CommandLine::Action::ShowHelpAll:
        app::showFullHelp(QCoreApplication::arguments().constFirst());
    case app::CommandLine::Action::Refuse:
        tell(commandLine.text + QLatin1Char('\n'), true);
        return app::CommandLine::UsageError;
    }

    int code = EXIT_SUCCESS;
    {
        app::TRS232Pr window(std::make_unique<app::QtDialogs>(), devices::makeSystemSerialDevice());
        window.show();
        if (!commandLine.setupFile.isEmpty()) {
#ifdef Q_OS_WIN
            const QByteArray systemName;
#else
            const QByteArray systemName = app::setupFileName(argc, argv);
#endif
            // Once the window is up, so that an error box has its window behind it.
            QTimer::singleShot(0, &window, [&window, file = commandLine.setupFile, systemName] {
                window.openSetupFile(file, systemName);
            });
        }
        code = QApplication::exec();
    }
    // A register's thread still connecting to a server that does not answer is not
    // waited for, and nothing of it is torn down under it.
    if (unitregister::RegisterService::abandonedThreads() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
