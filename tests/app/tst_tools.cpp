#include "app/rs232pr.h"
#include "app/traceview.h"
#include "borroweddevice.h"
#include "clirun.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "filebytes.h"
#include "filesizelimit.h"
#include "manualclock.h"
#include "scripteddialogs.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The menu "Tools": a check that the unit took the setup, the window's setup beside a
// file, what happened on the line, and the keys of the four action buttons.

namespace {

// Limit for one exchange. The simulated power cycle takes little more than a second, so reaching
// this limit points to an exchange that hangs.
constexpr auto Patience = 20s;

// The window on its simulated unit, which switches itself off just after the tool's
// one-second pause and is back at once, all of it on a manual clock.
struct ToolsWindow {
    ManualClock clock;
    std::unique_ptr<app::TRS232Pr> window;
    // Borrowed: the object belongs to the window once the constructor has moved it there, so this
    // pointer is good for as long as the window is.
    ScriptedDialogs *dialogs = nullptr;

    ToolsWindow()
    {
        devices::clearTermination();
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        window = std::make_unique<app::TRS232Pr>(std::move(d), nullptr, clock);
        window->portMenu().simulatedUnitItem()->trigger();
        devices::SimulatedUnit &unit = window->portMenu().simulatedUnit();
        unit.setFirmwareVersion("2.1");
        unit.setPowerCycleTiming(1100ms, 50ms);
        unit.setByteTime(0ns);
    }
    ~ToolsWindow() { devices::clearTermination(); }

    // The command line, run on the window's own simulated unit.
    CliRun runOnUnit(const QStringList &arguments)
    {
        cli::Environment env;
        devices::SimulatedUnit &unit = window->portMenu().simulatedUnit();
        env.line = [&unit] { return std::make_unique<BorrowedDevice>(unit); };
        env.clock = &clock;
        return runCli(arguments, env);
    }
};

// Triggers a menu item whose handler may run an exchange; false when a watchdog had to
// end it.
bool triggerWithin(QAction *item, std::chrono::milliseconds patience)
{
    bool late = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&late] {
        late = true;
        devices::requestTermination();
    });
    watchdog.start(patience);
    item->trigger();
    return !late;
}

// The block a fresh window builds: no ID, 9600 baud, radio 1200, checksum, delay 15.
const QByteArray StartBlock = blockBytes("10202020fe0204400f");
// ID "XYZ" in use, 19200 baud, even parity, checksum, delay 40.
const QByteArray OtherBlock = blockBytes("1058595aff02264028");

} // namespace

class tst_Tools : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void menuBesideTheDesignedTwo();
    void menusOpenByAltLetter_data();
    void menusOpenByAltLetter();
    void verifyUnit_data();
    void verifyUnit();
    void verifyRefusesDelayOutOfRange();
    void compareWithFile_data();
    void compareWithFile();
    void lineTraceOfARead();
    void lineTraceSavedAndCopied();
    void lineTraceSavedOnAFullDisk();
    void buttonShortcuts_data();
    void buttonShortcuts();

private:
    // One folder for the whole run. Rows reuse the same file names in it, so a test that needs a
    // file to be absent has to remove it first.
    QTemporaryDir m_dir;
};

void tst_Tools::menuBesideTheDesignedTwo()
{
    ToolsWindow t;
    const QList<QAction *> bar = t.window->menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), QStringLiteral("&COMport"));
    QCOMPARE(bar[1]->text(), QStringLiteral("&MODULtype"));
    QCOMPARE(bar[2]->text(), QStringLiteral("&Tools"));
    QStringList items;
    for (QAction *item : t.window->tools().menu()->actions())
        if (!item->isSeparator())
            items << item->text();
    QCOMPARE(items,
        QStringList({ QStringLiteral("&Verify unit"), QStringLiteral("&Compare with file..."),
            QStringLiteral("&Line trace..."), QStringLiteral("&Register...") }));
}

namespace {

// The letters that open the menus or choose their items, one level at a time: every
// item has its own, or none.
QString sameLetters(const QList<QAction *> &level)
{
    QStringList seen;
    for (QAction *item : level) {
        const QKeySequence keys = QKeySequence::mnemonic(item->text());
        if (keys.isEmpty())
            continue;
        const QString letter = keys.toString();
        if (seen.contains(letter))
            return item->text() + QStringLiteral(" repeats ") + letter;
        seen << letter;
    }
    return {};
}

} // namespace

void tst_Tools::menusOpenByAltLetter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+C") << int(Qt::Key_C) << "COMport";
    QTest::newRow("Alt+M") << int(Qt::Key_M) << "MODULtype";
    QTest::newRow("Alt+T") << int(Qt::Key_T) << "toolsMenu";
}

void tst_Tools::menusOpenByAltLetter()
{
    QFETCH(int, key);
    QFETCH(QString, menu);
    ToolsWindow t;
    app::TRS232Pr &w = *t.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *opened = w.findChild<QMenu *>(menu);
    QVERIFY(opened);
    // The words stay those of the menu; only a letter is marked.
    QCOMPARE(QString(opened->title()).remove(QLatin1Char('&')),
        menu == QLatin1String("toolsMenu") ? QStringLiteral("Tools") : menu);
    QTest::keyClick(&w, Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(opened->isVisible());
    QTest::keyClick(opened, Qt::Key_Escape);
    QTRY_VERIFY(!opened->isVisible());

    QCOMPARE(sameLetters(w.menuBar()->actions()), QString());
    QCOMPARE(sameLetters(w.tools().menu()->actions()), QString());
    for (QAction *item : w.tools().menu()->actions())
        QVERIFY2(item->isSeparator() || !QKeySequence::mnemonic(item->text()).isEmpty(),
            qPrintable(item->text()));
}

void tst_Tools::verifyUnit_data()
{
    QTest::addColumn<QByteArray>("programmed"); // by the command line
    QTest::addColumn<QString>("box");

    QTest::newRow("the window's setup")
        << StartBlock << QStringLiteral("The unit's setup matches the window's.");
    // Counted from zero, OtherBlock differs from StartBlock in bytes 1 to 4, 6 and 8. The delay,
    // for example, is 0f against 28 in hex, which the box gives as 15 ms and 40 ms. Byte 5 is 02
    // in both and yields no line.
    QTest::newRow("another setup")
        << OtherBlock
        << QStringLiteral("The unit's setup differs from the window's:\n\n"
                          "ID mode: window off, unit on\n"
                          "ID: window \"   \", unit \"XYZ\"\n"
                          "RS232 baud rate: window 9600, unit 19200\n"
                          "parity: window N (None), unit E (Even)\n"
                          "character delay: window 15 ms, unit 40 ms");
}

// One more power cycle and a read, compared with the window's setup as the command
// line's verify compares; the controls keep the window's setup.
void tst_Tools::verifyUnit()
{
    QFETCH(QByteArray, programmed);
    QFETCH(QString, box);
    const QString file = m_dir.filePath(QStringLiteral("programmed.eep"));
    QVERIFY(writeBytes(file, programmed));

    ToolsWindow t;
    const CliRun run
        = t.runOnUnit({ QStringLiteral("program"), QStringLiteral("simulated"), file });
    QCOMPARE(run.code, 0);
    t.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));

    t.window->portMenu().simulatedUnit().clearReceived();
    QVERIFY(
        triggerWithin(t.window->findChild<QAction *>(QStringLiteral("verifyUnitItem")), Patience));
    QCOMPARE(t.dialogs->boxes.size(), 1);
    QCOMPARE(t.dialogs->boxes.constFirst().caption, QStringLiteral("Verify unit"));
    QCOMPARE(t.dialogs->boxes.constFirst().text, box);
    QCOMPARE(t.dialogs->boxes.constFirst().icon, app::Dialogs::Icon::None);

    // The unit was read: its banner shows, its setup does not.
    QCOMPARE(t.window->Label9->text(), QStringLiteral("Kestrova HF RS232 ver 2.1\n"));
    QCOMPARE(t.window->Baudrate->currentText(), QStringLiteral(" 9600"));
    QVERIFY(!t.window->IDmode->isChecked());
    QCOMPARE(t.window->KarDelay->text(), QStringLiteral("15"));
    QVERIFY(!t.window->ReadUnit->isHidden());
    // Nothing was sent to the unit but the read command.
    QCOMPARE(t.window->portMenu().simulatedUnit().received().toHex(), QByteArray("31"));
    QCOMPARE(t.window->portMenu().simulatedUnit().storedBlock().left(9).toHex(),
        programmed.left(9).toHex());
}

void tst_Tools::verifyRefusesDelayOutOfRange()
{
    ToolsWindow t;
    t.window->KarDelay->setText(QStringLiteral("0"));
    QVERIFY(
        triggerWithin(t.window->findChild<QAction *>(QStringLiteral("verifyUnitItem")), Patience));
    QCOMPARE(t.dialogs->boxes.size(), 1);
    QCOMPARE(t.dialogs->boxes.constFirst().text,
        QStringLiteral("Range for time between characters 1-255 mS"));
    QVERIFY(t.window->portMenu().simulatedUnit().received().isEmpty());
}

void tst_Tools::compareWithFile_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no such file
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("error");

    QTest::newRow("same") << StartBlock
                          << QStringLiteral("The window's setup and other.eep are the same.")
                          << false;
    QTest::newRow("different") << OtherBlock
                               << QStringLiteral("The window's setup differs from other.eep:\n\n"
                                                 "ID mode: window off, file on\n"
                                                 "ID: window \"   \", file \"XYZ\"\n"
                                                 "RS232 baud rate: window 9600, file 19200\n"
                                                 "parity: window N (None), file E (Even)\n"
                                                 "character delay: window 15 ms, file 40 ms")
                               << false;
    // Counted from zero, 0f is byte 8, ff byte 9 and 00 byte 10. With no field to name, the
    // difference is reported by position and in hex.
    QTest::newRow("a byte no field shows")
        << blockBytes("10202020fe0204400fff00")
        << QStringLiteral(
               "The window's setup differs from other.eep:\n\nbyte 10: window ff, file 00")
        << false;
    // One byte fewer than the 128 of a setup block.
    QTest::newRow("short") << QByteArray(127, '\x10') << QStringLiteral("Read beyond end of file.")
                           << true;
    QTest::newRow("missing") << QByteArray() << QStringLiteral("File not found.") << true;
}

// The window's setup beside a setup file, field by field.
void tst_Tools::compareWithFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, box);
    QFETCH(bool, error);
    const QString path = m_dir.filePath(QStringLiteral("other.eep"));
    QFile::remove(path);
    if (!file.isEmpty())
        QVERIFY(writeBytes(path, file));

    ToolsWindow t;
    t.dialogs->fileAnswers = { path };
    t.window->findChild<QAction *>(QStringLiteral("compareFileItem"))->trigger();
    QCOMPARE(t.dialogs->fileDialogs.size(), 1);
    QVERIFY(!t.dialogs->fileDialogs.constFirst().save);
    QCOMPARE(t.dialogs->fileDialogs.constFirst().request.filterPattern, QStringLiteral("*.eep"));
    QCOMPARE(t.dialogs->boxes.size(), 1);
    QCOMPARE(t.dialogs->boxes.constFirst().text, box);
    QCOMPARE(t.dialogs->boxes.constFirst().icon,
        error ? app::Dialogs::Icon::Error : app::Dialogs::Icon::None);
    if (!error)
        QCOMPARE(t.dialogs->boxes.constFirst().caption, QStringLiteral("Compare with file"));
    // Nothing of the file reaches the window.
    QCOMPARE(t.window->Baudrate->currentText(), QStringLiteral(" 9600"));
    QVERIFY(t.window->lastOpenedFile.isEmpty());
}

// The trace view shows a whole read: every step with its time, RTS and CTS, the banner
// and every byte each way.
void tst_Tools::lineTraceOfARead()
{
    ToolsWindow t;
    t.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));
    t.window->findChild<QAction *>(QStringLiteral("lineTraceItem"))->trigger();
    app::TraceView *view = t.window->lineTrace().view();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(view->text()->isReadOnly());
    // A window beside the main one, not kept above it.
    QVERIFY(view->windowHandle());
    QCOMPARE(view->windowHandle()->transientParent(), nullptr);
    QVERIFY(!view->parentWidget());
    // Before any exchange the view says so in text that screen readers read, drawn in
    // the text's own colours.
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(view->text());
    QVERIFY(spoken && spoken->textInterface());
    QCOMPARE(spoken->textInterface()->text(0, spoken->textInterface()->characterCount()),
        QStringLiteral("No exchange with a unit yet."));
    QVERIFY(view->text()->placeholderText().isEmpty());
    QVERIFY(!view->saveButton()->isEnabled());

    t.window->portMenu().simulatedUnit().setStoredBlock(QByteArray::fromHex("10414243f0002e402a"));
    QVERIFY(clickWithin(t.window->ReadUnit, Patience));
    QStringList lines = t.window->lineTrace().text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Headed as the command line's --trace is: who wrote it and when, and the port.
    QVERIFY(lines.size() > 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^kestrova-setup [0-9.]+, trace of one exchange, "
                                               "started \\d{4}-\\d\\d-\\d\\d "
                                               "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} UTC$"))
                 .match(lines[0])
                 .hasMatch(),
        qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("port: Simulated unit"));
    lines.remove(0, 2);
    const QRegularExpression timed(QStringLiteral("^ *(\\d+\\.\\d{6}) (.*)$"));
    QStringList events;
    double previous = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = timed.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QVERIFY(m.captured(1).toDouble() >= previous);
        previous = m.captured(1).toDouble();
        events << m.captured(2);
    }
    const QStringList expected { QStringLiteral("exchange started"),
        QStringLiteral("port opened: Simulated unit"), QStringLiteral("RTS cleared"),
        QStringLiteral("power prompt shown"), QStringLiteral("CTS off"),
        QStringLiteral("unit switched off"), QStringLiteral("CTS on"),
        QStringLiteral("unit switched on"), QStringLiteral("power prompt hidden"),
        QStringLiteral("RTS set"), QStringLiteral("banner \"Kestrova HF RS232 ver 2.1\\n\""),
        QStringLiteral("unit identified: firmware \"2.1\", 8 setup bytes"),
        QStringLiteral("written 31"), QStringLiteral("setup bytes received"),
        QStringLiteral("exchange over"), QStringLiteral("result: read") };
    qsizetype at = 0;
    for (const QString &event : expected) {
        at = events.indexOf(event, at);
        QVERIFY2(at >= 0,
            qPrintable(event + QStringLiteral(" missing or out of order in:\n")
                + events.join(QLatin1Char('\n'))));
    }
    // The banner's bytes and the setup bytes, as they came.
    QString received = events.filter(QStringLiteral("received ")).join(QLatin1Char(' '));
    QVERIFY2(received.contains(QStringLiteral("0a")), qPrintable(received));
    QVERIFY2(received.remove(QStringLiteral("received "))
                 .endsWith(QStringLiteral("10 41 42 43 f0 00 2e 40 2a")),
        qPrintable(received));
    // The open view followed the exchange.
    QCOMPARE(view->text()->toPlainText() + QLatin1Char('\n'), t.window->lineTrace().text());
    QVERIFY(view->saveButton()->isEnabled());

    // The next exchange starts a trace of its own.
    t.window->portMenu().simulatedUnit().setAutoPowerCycle(false);
    QTimer::singleShot(1500, t.window.get(), [&t] { t.window->abandonExchange(); });
    QVERIFY(clickWithin(t.window->ReadUnit, Patience));
    QVERIFY(t.window->lineTrace().text().contains(QStringLiteral("exchange started")));
    QVERIFY(!t.window->lineTrace().text().contains(QStringLiteral("banner")));
    QVERIFY(t.window->lineTrace().text().endsWith(QStringLiteral(" result: interrupted\n")));
}

void tst_Tools::lineTraceSavedAndCopied()
{
    ToolsWindow t;
    QVERIFY(clickWithin(t.window->ReadUnit, Patience));
    QVERIFY(!t.window->lineTrace().text().isEmpty());
    t.window->findChild<QAction *>(QStringLiteral("lineTraceItem"))->trigger();
    app::TraceView *view = t.window->lineTrace().view();
    QVERIFY(view);

    view->copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), t.window->lineTrace().text());

    const QString path = m_dir.filePath(QStringLiteral("trace.txt"));
    t.dialogs->fileAnswers = { path };
    view->saveButton()->click();
    QCOMPARE(t.dialogs->fileDialogs.size(), 1);
    QVERIFY(t.dialogs->fileDialogs.constFirst().save);
    QVERIFY(t.dialogs->fileDialogs.constFirst().request.confirmOverwrite);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), t.window->lineTrace().text());
    QVERIFY(t.dialogs->boxes.isEmpty());

    // A folder that does not exist: the standard error box, nothing written.
    t.dialogs->fileAnswers = { m_dir.filePath(QStringLiteral("gone/trace.txt")) };
    view->saveButton()->click();
    QCOMPARE(t.dialogs->boxes.size(), 1);
    QCOMPARE(t.dialogs->boxes.constFirst().icon, app::Dialogs::Icon::Error);
}

// A disk that fills up as the trace is saved over an earlier one: the earlier file stays
// as it was, and the error box says why in the system's words.
void tst_Tools::lineTraceSavedOnAFullDisk()
{
    ToolsWindow t;
    QVERIFY(clickWithin(t.window->ReadUnit, Patience));
    t.window->findChild<QAction *>(QStringLiteral("lineTraceItem"))->trigger();
    app::TraceView *view = t.window->lineTrace().view();
    QVERIFY(view);
    const QString path = m_dir.filePath(QStringLiteral("kept-trace.txt"));
    const QByteArray earlier = "an earlier trace\n";
    QVERIFY(writeBytes(path, earlier));
    QVERIFY(t.window->lineTrace().text().size() > 2 * earlier.size());
    t.dialogs->fileAnswers = { path };
    {
        const FileSizeLimit full(earlier.size());
        if (!full.isSet())
            QSKIP("no limit on the size of files here");
        view->saveButton()->click();
    }
    QCOMPARE(readBytes(path), earlier);
    QCOMPARE(t.dialogs->boxes.size(), 1);
    QCOMPARE(t.dialogs->boxes.constFirst().icon, app::Dialogs::Icon::Error);
    const QString text = t.dialogs->boxes.constFirst().text;
    QVERIFY2(text.contains(QDir::toNativeSeparators(path) + QStringLiteral(": File too large")),
        qPrintable(text));
    QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("kept-trace.txt*") }, QDir::Files),
        QStringList { QStringLiteral("kept-trace.txt") });
}

void tst_Tools::buttonShortcuts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("description");

    QTest::newRow("Read unit") << "ReadUnit" << QKeySequence(QStringLiteral("Ctrl+R"))
                               << "Læs enhed s opsætningsdata via RS232 porten (Ctrl+R)";
    QTest::newRow("Prog. unit") << "WriteUnit" << QKeySequence(QStringLiteral("Ctrl+P"))
                                << "Skriv opsætningsdata i enheden via RS232 porten (Ctrl+P)";
    QTest::newRow("Read from file")
        << "ReadFile" << QKeySequence(QStringLiteral("Ctrl+O")) << "Ctrl+O";
    QTest::newRow("Write to file")
        << "SaveFile" << QKeySequence(QStringLiteral("Ctrl+S")) << "Ctrl+S";
}

// The keys press the buttons, and screen readers hear them with each button; the tool
// tips stay as designed.
void tst_Tools::buttonShortcuts()
{
    QFETCH(QString, button);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, description);
    ToolsWindow t;
    app::TRS232Pr &w = *t.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *pressed = w.findChild<QPushButton *>(button);
    QVERIFY(pressed);
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(pressed);
    QVERIFY(spoken);
    QCOMPARE(spoken->text(QAccessible::Description), description);
    QVERIFY2(!pressed->toolTip().contains(keys.toString(QKeySequence::NativeText)),
        qPrintable(pressed->toolTip()));

    bool ran = false;
    const bool exchange = pressed == w.ReadUnit || pressed == w.WriteUnit;
    if (exchange) {
        w.portMenu().simulatedUnit().setAutoPowerCycle(false);
        QTimer::singleShot(200, &w, [&] {
            ran = w.exchangeRunning();
            // A second press while it runs starts nothing.
            QTest::keySequence(&w, keys);
            QTest::keyClick(&w, Qt::Key_Escape);
        });
    }
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(Patience);
    QTest::keySequence(w.KarDelay, keys);
    if (exchange) {
        QVERIFY(ran);
        QVERIFY(!w.exchangeRunning());
        QCOMPARE(w.portMenu().simulatedUnit().received(), QByteArray());
    } else {
        QCOMPARE(t.dialogs->fileDialogs.size(), 1);
        QCOMPARE(t.dialogs->fileDialogs.constFirst().save, pressed == w.SaveFile);
    }
    QVERIFY(!devices::terminating());
}

QTEST_MAIN(tst_Tools)
#include "tst_tools.moc"
