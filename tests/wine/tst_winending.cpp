#include "cli/interrupt.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <windows.h>

namespace {

// The hidden window that hears of the session's end, found as the system finds it.
HWND sessionWindow()
{
    return FindWindowW(L"KestrovaSetupSessionEnd", nullptr);
}

} // namespace

// A logoff or a shutdown ends the command line as SIGTERM does on Linux: a program with
// user32 loaded hears of it by WM_QUERYENDSESSION and WM_ENDSESSION, not by the
// console's handler.
class tst_WinEnding : public QObject {
    Q_OBJECT
private slots:
    void sessionEnd_data();
    void sessionEnd();
    void windowGoesWithTheWatch();
};

void tst_WinEnding::sessionEnd_data()
{
    QTest::addColumn<bool>("ends");
    QTest::addColumn<int>("interruptions");
    QTest::newRow("logoff") << true << 1;
    QTest::newRow("logoff cancelled by another program") << false << 0;
}

void tst_WinEnding::sessionEnd()
{
    QFETCH(bool, ends);
    QFETCH(int, interruptions);
    cli::InterruptWatch watch;
    QSignalSpy interrupted(&watch, &cli::InterruptWatch::interrupted);
    const HWND window = sessionWindow();
    QVERIFY(window);
    // The program does not stand in the session's way.
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), LRESULT(TRUE));
    QCOMPARE(interrupted.count(), 0);
    // The port is closed before the answer: the session may end right after it.
    SendMessageW(window, WM_ENDSESSION, WPARAM(ends), ENDSESSION_LOGOFF);
    QCOMPARE(interrupted.count(), interruptions);
    QCOMPARE(watch.signalNumber(), ends ? SIGTERM : 0);
    // Told once.
    SendMessageW(window, WM_ENDSESSION, WPARAM(ends), ENDSESSION_LOGOFF);
    QCOMPARE(interrupted.count(), interruptions);
}

void tst_WinEnding::windowGoesWithTheWatch()
{
    {
        cli::InterruptWatch watch;
        QVERIFY(sessionWindow());
    }
    QVERIFY(!sessionWindow());
    // A watch after it makes its window again.
    cli::InterruptWatch again;
    QVERIFY(sessionWindow());
}

QTEST_GUILESS_MAIN(tst_WinEnding)
#include "tst_winending.moc"
