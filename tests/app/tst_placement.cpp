#include "app/dialogs.h"
#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "app/traceview.h"
#include "devices/simulatedunit.h"
#include "scripteddialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// A HiDPI laptop: scale 2 on a 1366x768 screen leaves 683x384 for a window about 430
// high. It must start with its title and menu bar on the screen, centred across, and
// every control must still be reachable.

class tst_Placement : public QObject {
    Q_OBJECT
private slots:
    void startsWithinTheScreen();
    void everyControlReachable();
    void lineTraceFits();
    void registerDialogFits();
    void fileDialogsFit_data();
    void fileDialogsFit();
};

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

void tst_Placement::startsWithinTheScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    const QRect available = screen->availableGeometry();
    QCOMPARE(available.size(), QSize(683, 384));

    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    QVERIFY2(frame.size() != window.size(), "the test screen draws no window frame");
    QVERIFY2(available.contains(frame.topLeft()),
        qPrintable(QStringLiteral("frame starts at %1,%2").arg(frame.x()).arg(frame.y())));
    QVERIFY(available.contains(window.mapToGlobal(window.menuWidget()->geometry().topLeft())));
    // Across, where it fits, it stays centred.
    QVERIFY(qAbs(frame.center().x() - available.center().x()) <= 1);
}

// The window was placed with its five buttons below the screen, and could not be made
// smaller: now it fits the screen, and its contents scroll to the control that Tab
// reaches.
void tst_Placement::everyControlReachable()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRect frame = window.frameGeometry();
    QVERIFY2(available.contains(frame),
        qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(frame.width())
                       .arg(frame.height())));
    auto *scroller = window.findChild<QScrollArea *>();
    QVERIFY2(scroller, "the client area does not scroll");
    QWidget *viewport = scroller->viewport();

    window.IDmode->setFocus(Qt::TabFocusReason);
    for (QWidget *control :
        std::initializer_list<QWidget *> { window.ReadUnit, window.ExitBut, window.KarDelay }) {
        for (int presses = 0; presses < 30 && QApplication::focusWidget() != control; ++presses)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control);
        const QRect shown(control->mapTo(viewport, QPoint()), control->size());
        QVERIFY2(viewport->rect().contains(shown),
            qPrintable(control->objectName() + QStringLiteral(" is out of sight")));
    }
}

// The line trace, larger than the screen, was cut off with its buttons.
void tst_Placement::lineTraceFits()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.lineTrace().show();
    QWidget *view = window.lineTrace().view();
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QVERIFY2(
        available.contains(view->frameGeometry()), qPrintable(rectText(view->frameGeometry())));
}

// The Register dialog was drawn 760x520 whatever the screen: at scale 2 its buttons and
// close box were off it.
void tst_Placement::registerDialogFits()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tools().showRegister();
    QWidget *dialog = window.tools().registerDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY2(
        available.contains(dialog->frameGeometry()), qPrintable(rectText(dialog->frameGeometry())));
    // Its contents scroll where the screen has too little room: each button comes into
    // view within the dialog, and the dialog within the screen.
    auto *scroller = dialog->findChild<QScrollArea *>(QStringLiteral("registerScroller"));
    QVERIFY(scroller);
    for (const char *name : { "findButton", "loadButton", "compareButton", "saveButton",
             "exportButton", "useLocationButton" }) {
        auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY(button);
        scroller->ensureWidgetVisible(button);
        const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect viewport(
            scroller->viewport()->mapToGlobal(QPoint(0, 0)), scroller->viewport()->size());
        QVERIFY2(available.contains(global) && viewport.contains(global),
            qPrintable(QLatin1String(name) + QLatin1Char(' ') + rectText(global)));
    }
}

void tst_Placement::fileDialogsFit_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

// Qt's own file dialogs, as the program shows them.
void tst_Placement::fileDialogsFit()
{
    QFETCH(bool, save);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QRect shown;
    QTimer::singleShot(200, &window, [&shown] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = dialog->frameGeometry();
        dialog->reject();
    });
    QTemporaryDir dir;
    app::QtDialogs dialogs;
    app::Dialogs::FileRequest request;
    request.initialDir = dir.path();
    request.defaultSuffix = QStringLiteral("eep");
    request.filterName = QStringLiteral("Setup data");
    request.filterPattern = QStringLiteral("*.eep");
    const std::optional<QString> chosen
        = save ? dialogs.saveFileName(&window, request) : dialogs.openFileName(&window, request);
    QVERIFY(!chosen);
    QVERIFY2(!shown.isNull(), "no dialog was shown");
    QVERIFY2(available.contains(shown), qPrintable(rectText(shown)));
}

int main(int argc, char *argv[])
{
    // The screen must be chosen before the application starts.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({ "windowFrameMargins": true,
        "screens": [ { "name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                       "logicalDpi": 96, "logicalBaseDpi": 96 } ] })");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    tst_Placement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
