#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "app/traceview.h"
#include "devices/simulatedunit.h"
#include "scripteddialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

// A small laptop at 200 % under a real window manager, which frames a window only after
// it is mapped: scale 2 on 1366x768 leaves 683x384 for a window about 430 high. The
// window must end with its whole frame, title bar first, on the screen; so must the
// windows and dialogs it opens. It runs under windowmanager-session.sh.

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool framed(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && !handle->frameMargins().isNull();
}

QString askX(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// A window as the X server holds it, in the screen's own pixels: where its native window
// is and how large (xwininfo), and the frame that the window manager drew around it
// (_NET_FRAME_EXTENTS: left, right, top, bottom). Not what Qt believes it asked for.
struct NativeWindow {
    QRect client;
    QMargins frame;

    QRect framed() const { return client.marginsAdded(frame); }
    friend bool operator==(const NativeWindow &, const NativeWindow &) = default;
};

std::optional<NativeWindow> nativeWindow(const QWidget *window)
{
    const QString id = QString::number(window->winId());
    const QString info = askX(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
    const auto field = [&info](const char *name, int &value) {
        const QRegularExpressionMatch m
            = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
        bool ok = false;
        value = m.captured(1).toInt(&ok);
        return ok;
    };
    int x = 0, y = 0, width = 0, height = 0;
    if (!field("Absolute upper-left X", x) || !field("Absolute upper-left Y", y)
        || !field("Width", width) || !field("Height", height))
        return std::nullopt;
    const QRegularExpressionMatch extents
        = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
              .match(askX(QStringLiteral("xprop"),
                  { QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS") }));
    if (!extents.hasMatch())
        return std::nullopt;
    return NativeWindow { QRect(x, y, width, height),
        QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(),
            extents.captured(2).toInt(), extents.captured(4).toInt()) };
}

QString nativeText(const std::optional<NativeWindow> &native)
{
    if (!native)
        return QStringLiteral("no native window or frame");
    return QStringLiteral("native window %1 in a frame %2")
        .arg(rectText(native->client), rectText(native->framed()));
}

// The window as it is once the window manager is done with it. From show() on, the
// event loop runs as the program's does, each event as it comes (QTest's waits sleep
// between turns and so take the window manager's answers in batches, which hides the
// fault), for the two seconds after the frame came in which the window places itself
// again and a little more; then the X server's view must stay unchanged for a second.
// The first moment the frame fits proves nothing: the window manager may still apply an
// older request after it.
std::optional<NativeWindow> settled(const QWidget *window)
{
    using namespace std::chrono_literals;
    QEventLoop loop;
    QTimer::singleShot(3s, &loop, &QEventLoop::quit);
    loop.exec();
    if (!framed(window))
        return std::nullopt;
    QDeadlineTimer limit(10s);
    QElapsedTimer unchanged;
    unchanged.start();
    std::optional<NativeWindow> last = nativeWindow(window);
    while (!limit.hasExpired()) {
        QTest::qWait(50);
        const std::optional<NativeWindow> now = nativeWindow(window);
        if (now != last) {
            last = now;
            unchanged.restart();
        } else if (last && unchanged.elapsed() >= 1000) {
            return last;
        }
    }
    return std::nullopt;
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
    // The same in the screen's own pixels, as the X server counts them.
    QRect m_nativeAvailable;
};

void tst_WindowManager::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
        "runs on an X server, under windowmanager-session.sh");
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    m_available = screen->availableGeometry();
    QCOMPARE(m_available.size(), QSize(683, 384));
    m_nativeAvailable = QRect(m_available.topLeft() * 2, m_available.size() * 2);
}

// The window was placed before the window manager added its frame: the client area
// at the top of the screen and the title bar above it, out of reach.
// Then it was fitted to the frame, but only the widget took the new size: the native
// window kept the screen's whole height, and the frame's bottom hung below the screen.
void tst_WindowManager::mainWindowFrameOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    const std::optional<NativeWindow> native = settled(&window);
    QVERIFY2(native, qPrintable(nativeText(nativeWindow(&window))));
    QVERIFY2(m_nativeAvailable.contains(native->framed()),
        qPrintable(nativeText(native) + QStringLiteral(" on ") + rectText(m_nativeAvailable)));
    QCOMPARE(native->client.size(), window.size() * 2);
    // Across, where it fits, it stays centred.
    QVERIFY(qAbs(native->framed().center().x() - m_nativeAvailable.center().x()) <= 2);
}

void tst_WindowManager::lineTraceBesideAndOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(settled(&window));
    window.lineTrace().show();
    QWidget *view = window.lineTrace().view();
    QVERIFY(view);
    const std::optional<NativeWindow> native = settled(view);
    QVERIFY2(native, qPrintable(nativeText(nativeWindow(view))));
    QVERIFY2(m_nativeAvailable.contains(native->framed()), qPrintable(nativeText(native)));
    QCOMPARE(native->client.size(), view->size() * 2);
    // An ordinary window: nothing asks the window manager to keep it above the other.
    QCOMPARE(view->windowHandle()->transientParent(), nullptr);
}

void tst_WindowManager::fileDialogOnScreen()
{
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(settled(&window));
    std::optional<NativeWindow> shown;
    bool came = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        came = true;
        shown = settled(dialog);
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
    QVERIFY(came);
    QVERIFY2(shown, "the window manager drew no frame, or did not leave the dialog alone");
    QVERIFY2(m_nativeAvailable.contains(shown->framed()), qPrintable(nativeText(shown)));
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
