#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "app/traceview.h"
#include "devices/simulatedunit.h"
#include "scripteddialogs.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

// A small laptop at 200 % under a real window manager, which frames a window only after
// it is mapped: scale 2 on 1366x768 leaves 683x384 for a window about 430 high. The
// window must end with its whole frame, title bar first, on the screen; so must the
// windows and dialogs it opens. It runs under windowmanager-session.sh.

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A window's frame as the window manager drew it, once it has drawn one.
QRect framedGeometry(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameGeometry() : QRect();
}

bool framed(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && !handle->frameMargins().isNull();
}

} // namespace

class tst_WindowManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainWindowFrameOnScreen();
    void lineTraceBesideAndOnScreen();
    void fileDialogOnScreen();

private:
    QRect m_available;
};

void tst_WindowManager::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
        "runs on an X server, under windowmanager-session.sh");
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    m_available = screen->availableGeometry();
    QCOMPARE(m_available.size(), QSize(683, 384));
}

// The window was placed before the window manager added its frame: the client area
// at the top of the screen and the title bar above it, out of reach.
void tst_WindowManager::mainWindowFrameOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY2(framed(&window), "the window manager drew no frame");
    QTRY_VERIFY2_WITH_TIMEOUT(m_available.contains(framedGeometry(&window)),
        qPrintable(QStringLiteral("frame %1 on %2")
                       .arg(rectText(framedGeometry(&window)), rectText(m_available))),
        5000);
    // Across, where it fits, it stays centred.
    QVERIFY(qAbs(framedGeometry(&window).center().x() - m_available.center().x()) <= 1);
}

void tst_WindowManager::lineTraceBesideAndOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(framed(&window));
    window.showLineTrace();
    QWidget *view = window.lineTraceView();
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QTRY_VERIFY2(framed(view), "the window manager drew no frame");
    QTRY_VERIFY2_WITH_TIMEOUT(m_available.contains(framedGeometry(view)),
        qPrintable(rectText(framedGeometry(view))), 5000);
    // An ordinary window: nothing asks the window manager to keep it above the other.
    QCOMPARE(view->windowHandle()->transientParent(), nullptr);
}

void tst_WindowManager::fileDialogOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(framed(&window));
    QRect shown;
    bool timedOut = true;
    QTimer poll;
    int turns = 0;
    connect(&poll, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Its frame, once the window manager has drawn one, or after two seconds.
        if (!framed(dialog) && ++turns < 40)
            return;
        shown = framedGeometry(dialog);
        timedOut = false;
        dialog->reject();
    });
    poll.start(50);
    QTemporaryDir dir;
    app::QtDialogs dialogs;
    app::Dialogs::FileRequest request;
    request.initialDir = dir.path();
    request.defaultSuffix = QStringLiteral("eep");
    request.filterName = QStringLiteral("Setup data");
    request.filterPattern = QStringLiteral("*.eep");
    request.confirmOverwrite = true;
    QVERIFY(!dialogs.saveFileName(&window, request));
    QVERIFY(!timedOut);
    QVERIFY2(m_available.contains(shown), qPrintable(rectText(shown)));
}

int main(int argc, char *argv[])
{
    // The scale must be chosen before the application starts.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    tst_WindowManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowmanager.moc"
