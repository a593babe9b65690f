/*
 * Does each job twice, first by clicks in a new window, then through runCli, and compares the
 * results. Each side has its own simulated unit and manual clock, and prepare() gives both units
 * the same state. Reading is judged by the saved files, programming by the bytes the units
 * received, and both also against bytes written out in the data rows.
 */
#include "app/rs232pr.h"
#include "borroweddevice.h"
#include "clirun.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "filebytes.h"
#include "manualclock.h"
#include "scripteddialogs.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The command line saves and sends exactly the bytes of a freshly started window, for
// the same simulated unit and the same file. Both run on a manual clock: their pauses and
// the unit's power cycles take no time.

namespace {

// Real time, not the manual clock's: the watchdog in clickWithin is a QTimer.
constexpr auto Patience = 20s;

// The unit switches itself off just after the tool's one-second pause and is back at
// once; its bytes arrive at the next turn of the clock.
void prepare(devices::SimulatedUnit &unit, const QByteArray &version, const QByteArray &block)
{
    unit.setFirmwareVersion(version);
    unit.setStoredBlock(block);
    unit.setPowerCycleTiming(1100ms, 50ms);
    unit.setByteTime(0ns);
}

struct FreshWindow {
    // Declared before the window, which is built on it, so that it is destroyed after the window.
    ManualClock clock;
    std::unique_ptr<app::TRS232Pr> window;
    ScriptedDialogs *dialogs = nullptr;

    FreshWindow()
    {
        // A termination request made by the watchdog in an earlier data row would otherwise still
        // stand here.
        devices::clearTermination();
        auto d = std::make_unique<ScriptedDialogs>();
        // Taken before the move, which gives the ownership away; the test needs it to script
        // answers.
        dialogs = d.get();
        window = std::make_unique<app::TRS232Pr>(std::move(d), nullptr, clock);
        window->portMenu().simulatedUnitItem()->trigger();
    }
    ~FreshWindow() { devices::clearTermination(); }
};

CliRun runOnUnit(devices::SimulatedUnit &unit, ManualClock &clock, const QStringList &arguments)
{
    cli::Environment env;
    // The receiver owns the line it gets, so it is handed a wrapper, and the caller can still ask
    // the unit what it received.
    env.line = [&unit] { return std::make_unique<BorrowedDevice>(unit); };
    // This has to be the clock the unit was built on, or the tool's pause and the unit's power
    // cycle would not run on the same time.
    env.clock = &clock;
    return runCli(arguments, env);
}

} // namespace

class TestCliWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void readFile_data();
    void readFile();
    void programmedBytes_data();
    void programmedBytes();

private:
    QTemporaryDir m_dir;
};

void TestCliWindow::readFile_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("stored"); // the unit's lead byte and setup bytes
    QTest::addColumn<QByteArray>("saved"); // the first 9 bytes of the file; then 0xFF

    QTest::newRow("2.1, radio code 0") << QByteArray("2.1") << QByteArray("10414243f0002e402a")
                                       << QByteArray("10414243f0002e802a");
    // The unit holds 2a as its ninth byte, but lead and seven setup bytes make eight, so the file
    // has the filler ff there.
    QTest::newRow("1.0, seven setup bytes") << QByteArray("1.0") << QByteArray("10414243f0002e402a")
                                            << QByteArray("10414243f0002e80ff");
    // The zero ends the ID: 41 00 42 is saved as 41 20 20, so the 42 behind it goes too. The lead
    // 77 becomes 10 and the delay 00 becomes 01.
    QTest::newRow("2.2: odd lead, zero in the ID, unknown baud, parity bits 1, delay 0")
        << QByteArray("2.2") << QByteArray("774100421200354000")
        << QByteArray("104120201200248001");
}

void TestCliWindow::readFile()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, saved);

    FreshWindow w;
    prepare(w.window->portMenu().simulatedUnit(), version, QByteArray::fromHex(stored));
    QVERIFY(clickWithin(w.window->ReadUnit, Patience));
    const QString windowFile = m_dir.filePath(QStringLiteral("window.eep"));
    w.dialogs->fileAnswers = { windowFile };
    QTest::mouseClick(w.window->SaveFile, Qt::LeftButton);
    QVERIFY(w.dialogs->boxes.isEmpty());

    ManualClock clock;
    devices::SimulatedUnit unit(clock);
    prepare(unit, version, QByteArray::fromHex(stored));
    const QString cliFile = m_dir.filePath(QStringLiteral("cli.eep"));
    const CliRun run = runOnUnit(unit, clock,
        { QStringLiteral("read"), QStringLiteral("simulated"), QStringLiteral("-o"), cliFile });
    QCOMPARE(run.code, 0);

    QCOMPARE(readBytes(cliFile).toHex(), readBytes(windowFile).toHex());
    // Needed besides the comparison above: two unreadable files would both give the marker of
    // readBytes and match each other.
    QCOMPARE(readBytes(cliFile).toHex(), blockBytes(saved).toHex());
}

void TestCliWindow::programmedBytes_data()
{
    QTest::addColumn<QByteArray>("file"); // the first 9 bytes; the rest as given
    QTest::addColumn<char>("rest");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("sent");

    // Sent are 32 as the lead, the ID and the next two bytes unchanged, then 11 as 00, 00 as 40
    // and the delay 00 as 01.
    QTest::newRow("Latin-1 ID, unknown codes, parity bits 1, repeater, delay 0, to 2.1")
        << QByteArray("00e6f8e577071100"
                      "00")
        << '\0' << QByteArray("2.1")
        << QByteArray("32e6f8e577070040"
                      "01");
    QTest::newRow("control characters in the ID, to 1.0")
        << QByteArray("101b5b32fe0224400f") << '\xff' << QByteArray("1.0")
        << QByteArray("321b5b32fe022440");
    QTest::newRow("radio code 1, seven bits, odd parity, to 2.2") << QByteArray(
        "10202020fe0187402a") << '\xff' << QByteArray("2.2") << QByteArray("32202020fe0187402a");
}

void TestCliWindow::programmedBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(char, rest);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, sent);

    QByteArray bytes = QByteArray::fromHex(file);
    bytes.append(128 - bytes.size(), rest);
    const QString path = m_dir.filePath(QStringLiteral("program.eep"));
    QVERIFY(writeBytes(path, bytes));

    FreshWindow w;
    devices::SimulatedUnit &windowUnit = w.window->portMenu().simulatedUnit();
    // 55 occurs in none of the expected results, so old contents of the unit among the sent bytes
    // would show.
    prepare(windowUnit, version, QByteArray(128, '\x55'));
    w.dialogs->fileAnswers = { path };
    QTest::mouseClick(w.window->ReadFile, Qt::LeftButton);
    QVERIFY(clickWithin(w.window->WriteUnit, Patience));
    QVERIFY(w.dialogs->boxes.isEmpty());

    ManualClock clock;
    devices::SimulatedUnit unit(clock);
    prepare(unit, version, QByteArray(128, '\x55'));
    const CliRun run
        = runOnUnit(unit, clock, { QStringLiteral("program"), QStringLiteral("simulated"), path });
    QCOMPARE(run.code, 0);

    QCOMPARE(unit.received().toHex(), windowUnit.received().toHex());
    QCOMPARE(unit.received().toHex(), sent);
}

// The window consists of widgets, so this test cannot use the guiless main.
QTEST_MAIN(TestCliWindow)
#include "tst_cliwindow.moc"
