#include "cli/terminal.h"

#include <QTest>

#include <windows.h>

// The fleet draws each port's live line again in place, with cursor controls that a
// Windows console draws only once asked to; a file or a pipe gets the plain lines.
class tst_WinConsole : public QObject {
    Q_OBJECT
private slots:
    void pipeGetsPlainLines();
    void consoleDrawsLiveLines();
};

void tst_WinConsole::pipeGetsPlainLines()
{
    // ctest gives the test pipes: no console behind standard error.
    DWORD mode = 0;
    QVERIFY(!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode));
    QVERIFY(!cli::standardErrorIsTerminal());
}

void tst_WinConsole::consoleDrawsLiveLines()
{
    FreeConsole();
    QVERIFY(AllocConsole());
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(console != INVALID_HANDLE_VALUE);
    const HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
    QVERIFY(SetStdHandle(STD_ERROR_HANDLE, console));
    const bool terminal = cli::standardErrorIsTerminal();
    const int columns = cli::standardErrorColumns();
    SetStdHandle(STD_ERROR_HANDLE, before);
    CloseHandle(console);
    FreeConsole();
    QVERIFY(terminal);
    QVERIFY2(columns > 0, qPrintable(QString::number(columns)));
}

QTEST_GUILESS_MAIN(tst_WinConsole)
#include "tst_winconsole.moc"
