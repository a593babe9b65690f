/*
 * Runs whole read and program exchanges of the window against a simulated unit, and checks the
 * bytes sent, their timing, and the controls, port and message boxes left behind. Fixture gives
 * the window a TimedLine, which passes each call on to the unit and notes when it happened on a
 * manual clock. A click returns only when the exchange is over, so a test first hangs its actions
 * on the line's hooks or on the clock; during() does this for a chosen stage. The termination flag
 * is shared by the whole process, so Fixture clears it before and after each test.
 */
#include "app/rs232pr.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "manualclock.h"
#include "scripteddialogs.h"
#include "unitlink/tcomm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using app::TRS232Pr;
using devices::SerialDevice;
using devices::SimulatedUnit;
using Kind = SimulatedUnit::Kind;

namespace {

// Far beyond any exchange here; a wait that never ends is ended by termination, and
// the test fails on the watchdog.
constexpr auto Patience = 20s;

// Converts a limit to the unit of TimedLine's time stamps: 500 ms becomes 500,000,000.
constexpr qint64 nanoseconds(std::chrono::milliseconds ms)
{
    return std::chrono::nanoseconds(ms).count();
}

// The line to the simulated unit, as the window's serial component drives it: the time of
// everything the tool does to the line and of every power change of the unit, on the
// window's manual clock, and the moments where a test acts as the tool touches the line.
class TimedLine final : public SerialDevice {
    Q_OBJECT
public:
    // Keeps references only; the unit and the clock must outlive the line.
    TimedLine(SimulatedUnit &unit, ManualClock &clock)
        : m_unit(unit)
        , m_clock(clock)
    {
        // The window listens to the line and never to the unit itself, so the unit's signals have
        // to be repeated here or arriving bytes would go unnoticed.
        connect(&m_unit, &SerialDevice::readyRead, this, &SerialDevice::readyRead);
        connect(&m_unit, &SerialDevice::vanished, this, &SerialDevice::vanished);
        connect(&m_unit, &SimulatedUnit::poweredChanged, this,
            [this](bool on) { (on ? powerOns : powerOffs).append(now()); });
    }

    QList<qint64> writeTimes; // one for each byte the unit received
    QList<std::pair<qint64, bool>> rtsCalls; // each change the unit took
    QList<qint64> powerOns;
    QList<qint64> powerOffs;
    // Called inside writeByte(), after the unit has taken the byte and its time is noted. The tool
    // is still in that call, so hooks schedule their action for later rather than act on the spot.
    std::function<void(char)> onWrite;
    // Called in the same way inside setRts(), for each change that succeeded.
    std::function<void(bool)> onRts;

    // Things that happen at one moment of the clock count a nanosecond apart, in the
    // order they happened.
    qint64 now() const { return m_clock.elapsed().count() + ++m_sequence; }

    OpenResult open(const QString &name) override { return m_unit.open(name); }
    void close() override { m_unit.close(); }
    bool isOpen() const override { return m_unit.isOpen(); }
    qint64 bytesAvailable() const override { return m_unit.bytesAvailable(); }
    qint64 read(char *data, qint64 maxSize) override { return m_unit.read(data, maxSize); }
    // A byte that was not written leaves no time and does not call the hook, so writeTimes matches
    // what the unit received.
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override
    {
        const WriteResult result = m_unit.writeByte(byte, timeout);
        if (result.outcome == WriteOutcome::Written) {
            writeTimes.append(now());
            if (onWrite)
                onWrite(byte);
        }
        return result;
    }
    std::optional<bool> cts() const override { return m_unit.cts(); }
    // Zero means success. Any other value is an error code, which goes back to the tool without
    // being recorded.
    int setRts(bool on) override
    {
        const int result = m_unit.setRts(on);
        if (result == 0) {
            rtsCalls.append({ now(), on });
            if (onRts)
                onRts(on);
        }
        return result;
    }

private:
    SimulatedUnit &m_unit;
    ManualClock &m_clock;
    // Grows with every stamp and is never reset, so a later event has the larger stamp even when
    // the clock stood still. It can only lengthen a measured gap by nanoseconds, so checks for a
    // minimum pause stay true. Mutable because now() is const.
    mutable qint64 m_sequence = 0;
};

// The order of members matters: the window is declared after the clock and the unit, so it is
// destroyed before them, along with the line that refers to both. `dialogs` and `line` point into
// objects that the window owns.
struct Fixture {
    ManualClock clock;
    SimulatedUnit simulated { clock };
    std::unique_ptr<TRS232Pr> window;
    ScriptedDialogs *dialogs = nullptr;
    SimulatedUnit *unit = &simulated;
    TimedLine *line = nullptr;

    Fixture()
    {
        // A flag left up by an earlier test would end the waits of this one.
        devices::clearTermination();
        auto d = std::make_unique<ScriptedDialogs>();
        auto timed = std::make_unique<TimedLine>(simulated, clock);
        // The plain pointers are taken before ownership moves to the window; afterwards `d` and
        // `timed` are null.
        dialogs = d.get();
        line = timed.get();
        // The unit goes off just after the tool's one-second pause and is back at once.
        unit->setPowerCycleTiming(1100ms, 50ms);
        window = std::make_unique<TRS232Pr>(std::move(d), std::move(timed), clock);
    }
    ~Fixture() { devices::clearTermination(); }

    // Esc is a window shortcut: it needs the window shown and active.
    bool activate() const
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }

    // Clicks a button whose handler may run an exchange; false when the watchdog had
    // to end it.
    bool click(QPushButton *button) const { return clickWithin(button, Patience); }
    bool read() const { return click(window->ReadUnit); }
    bool program() const { return click(window->WriteUnit); }
    bool exchange(bool programIt) const { return programIt ? program() : read(); }

    void after(std::chrono::milliseconds delay, const std::function<void()> &action)
    {
        clock.after(delay, action);
    }

    // The four buttons and the editing controls that every firmware shows.
    bool controlsShown() const
    {
        // isHidden() tells whether a widget itself was hidden, whatever its parents are, so this
        // also works in the tests that never show the window.
        for (const QWidget *w : std::initializer_list<const QWidget *> { window->ReadUnit,
                 window->WriteUnit, window->ReadFile, window->SaveFile, window->Baudrate,
                 window->AntKar, window->Paritetsbits, window->CheckSum, window->Label9 })
            if (w->isHidden())
                return false;
        return true;
    }
    // Not the opposite of controlsShown(): when only some of these widgets are hidden, both return
    // false, so a test that expects either one notices a partial change.
    bool controlsHidden() const
    {
        for (const QWidget *w : std::initializer_list<const QWidget *> { window->ReadUnit,
                 window->WriteUnit, window->ReadFile, window->SaveFile, window->Baudrate,
                 window->AntKar, window->Paritetsbits, window->CheckSum, window->Label9 })
            if (!w->isHidden())
                return false;
        return true;
    }
    bool promptShown() const { return !window->Label6->isHidden(); }
    bool portOpen() const { return window->RS232COM->isOpen(); }

    // Everything an abandoned exchange must leave as it was, one readable line each.
    QStringList values() const
    {
        // Takes a snapshot as text, so that two can be compared as lists and a difference is
        // readable in the test's output.
        const TRS232Pr &w = *window;
        const QByteArray block(
            reinterpret_cast<const char *>(w.SetupBlock.data()), qsizetype(w.SetupBlock.size()));
        auto line = [](const char *name, const auto &value) {
            return QString::fromLatin1(name) + QLatin1Char(' ') + value;
        };
        auto number = [](const char *name, int value) {
            return QString::fromLatin1(name) + QLatin1Char(' ') + QString::number(value);
        };
        // Tests pick entries by position: 0 is the setup block, mid(5) runs from CharDelay to the
        // title, and mid(6, 9) holds the nine controls from IDnavn to KarDelay. A new or moved
        // entry means adjusting those numbers.
        return {
            line("SetupBlock", QString::fromLatin1(block.toHex())),
            line("BannerLine", QString::fromLatin1(w.BannerLine.toHex())),
            line("Label9", w.Label9->text()),
            line("FirmwareVersion", QString::fromLatin1(w.FirmwareVersion)),
            number("ModuleType", w.ModuleType),
            // From here on: the setup values alone.
            number("CharDelay", w.CharDelay),
            line("IDnavn", w.IDnavn->text()),
            number("IDmode", w.IDmode->isChecked()),
            number("Baudrate", w.Baudrate->currentIndex()),
            number("AntKar", w.AntKar->currentIndex()),
            number("Paritetsbits", w.Paritetsbits->currentIndex()),
            number("CheckSum", w.CheckSum->isChecked()),
            number("Complement", w.Complement->isChecked()),
            number("HardHand", w.HardHand->isChecked()),
            line("KarDelay", w.KarDelay->text()),
            line("title", w.windowTitle()),
        };
    }
};

// Copies the bytes, so the result can be kept while the block changes. Nothing is checked here:
// `from` plus `count` must stay within SetupBlock.
QByteArray blockBytes(const TRS232Pr &w, qsizetype from, qsizetype count)
{
    return QByteArray(reinterpret_cast<const char *>(w.SetupBlock.data()) + from, count);
}

// A unit's setup: ID "ABC", RS232 at 1200 baud, radio code 0, checksum, check of every
// character, ID in use, even parity, a character delay of 42 ms.
const QByteArray UnitSetup = QByteArray::fromHex("10414243f0002e402a");

// Where an exchange is when the operator acts.
enum class Stage { Pause, CtsOffWait, CtsOnWait, BannerWait, ReplyWait };

// Makes the unit hold the exchange at `stage` and runs `action` once it is there.
void during(Fixture &f, Stage stage, const std::function<void()> &action)
{
    SimulatedUnit &unit = *f.unit;
    TimedLine &line = *f.line;
    // The hooks outlive this function and are copied, so they share one flag through the pointer.
    // They may fire several times, for each matching byte or power change, but the action must run
    // once.
    auto once = std::make_shared<bool>(false);
    auto later = [&f, once, action](std::chrono::milliseconds delay) {
        // std::exchange returns the old value: false the first time, which schedules the action,
        // and true from then on.
        if (std::exchange(*once, true))
            return;
        f.after(delay, action);
    };
    switch (stage) {
    // 300 ms after RTS goes off is well inside the one-second pause.
    case Stage::Pause:
        line.onRts = [later](bool on) {
            if (!on)
                later(300ms);
        };
        break;
    // The unit stays on, so CTS does not go off. At 1400 ms the pause is over and the tool is
    // waiting for just that.
    case Stage::CtsOffWait:
        unit.setNeverPowersOff(true);
        line.onRts = [later](bool on) {
            if (!on)
                later(1400ms);
        };
        break;
    // The power goes off at 1100 ms and would return after an hour. The action comes 100 ms after
    // it went off, while the tool waits for CTS to come on.
    case Stage::CtsOnWait:
        unit.setPowerCycleTiming(1100ms, 1h);
        // The window is the context object, so the connection ends with it. behaveAgain() does not
        // remove it; the shared flag keeps a later exchange from triggering the action again.
        QObject::connect(&unit, &SimulatedUnit::poweredChanged, f.window.get(), [later](bool on) {
            if (!on)
                later(100ms);
        });
        break;
    // Without a line feed the banner is never complete, so the tool is still waiting for it when
    // the action runs.
    case Stage::BannerWait:
        unit.setBanner(QByteArray("Kestrova HF RS232 ver 2.1")); // its line feed never comes
        QObject::connect(&unit, &SimulatedUnit::poweredChanged, f.window.get(), [later](bool on) {
            if (on)
                later(100ms);
        });
        break;
    // Serves both directions: a read lacks three of its setup bytes, and a program exchange never
    // sees the end of the prompt.
    case Stage::ReplyWait:
        unit.setMissingSetupBytes(3);
        unit.setProgramPrompt("\r\nSetup"); // no ">"
        // 31 is the command byte of a read and 32 that of a program exchange; after either one the
        // tool waits for the unit's reply.
        line.onWrite = [later](char byte) {
            if (byte == 0x31 || byte == 0x32)
                later(100ms);
        };
        break;
    }
}

// Undoes what during() did to the unit, so that the next exchange runs normally.
void behaveAgain(Fixture &f)
{
    // The times are those that Fixture sets, and the hooks are dropped so that nothing acts on the
    // next exchange.
    SimulatedUnit &unit = *f.unit;
    f.line->onRts = nullptr;
    f.line->onWrite = nullptr;
    unit.setNeverPowersOff(false);
    unit.setBanner(std::nullopt);
    unit.setMissingSetupBytes(0);
    unit.setProgramPrompt("\r\nSetup>");
    unit.setAutoPowerCycle(false);
    unit.setAutoPowerCycle(true);
    unit.setPowerCycleTiming(1100ms, 50ms);
    unit.powerOn();
    // What the unit received and the write times now belong to the next exchange alone. The lists
    // of RTS calls and power changes are not emptied and go on growing.
    unit.clearReceived();
    f.line->writeTimes.clear();
}

} // namespace

// Lets the test tables carry these enums as columns. The macro must stand at global scope, so it
// comes after the unnamed namespace.
Q_DECLARE_METATYPE(Stage)
Q_DECLARE_METATYPE(Kind)

class tst_Exchange : public QObject {
    Q_OBJECT
private slots:
    void readExchange_data();
    void readExchange();
    void programExchange_data();
    void programExchange();
    void programAfterReadOfAnotherVersion();
    void wrongKindOfUnit_data();
    void wrongKindOfUnit();
    void ctsAlreadyOffAfterPause_data();
    void ctsAlreadyOffAfterPause();
    void powerCycleOverDuringPause_data();
    void powerCycleOverDuringPause();
    void leavingDuringWait_data();
    void leavingDuringWait();
    void escapeDuringWait_data();
    void escapeDuringWait();
    void portChosenDuringExchange_data();
    void portChosenDuringExchange();
    void moduleTypeChosenDuringExchange_data();
    void moduleTypeChosenDuringExchange();
    void serialError_data();
    void serialError();
    void endlessBannerIsCut();
};

// blockLength counts the setup bytes after the first one. With eight, the last is 2a, which is the
// delay of 42; with seven, that byte is not taken and the delay reads 15.
void tst_Exchange::readExchange_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("zeroBytes");
    QTest::addColumn<int>("blockLength");
    QTest::addColumn<QString>("delay");

    QTest::newRow("1.0: seven setup bytes")
        << QByteArray("Kestrova HF RS232 ver 1.0\n") << QByteArray("1.0") << false << 7 << "15";
    QTest::newRow("3.0, outside the versions: seven setup bytes")
        << QByteArray("Kestrova HF RS232 ver 3.0\n") << QByteArray("3.0") << false << 7 << "15";
    QTest::newRow("2.1 with CR LF and zero bytes in the banner: eight setup bytes")
        << QByteArray("Kestrova HF RS232 ver 2.1\r\n") << QByteArray("2.1") << true << 8 << "42";
    QTest::newRow("banner that looks like HTML, with a Latin-1 letter")
        << QByteArray("<b>Kestrova</b> <img src=x> HF RS232 \xE6 ver 2.1\n") << QByteArray("2.1")
        << false << 8 << "42";
}

void tst_Exchange::readExchange()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, version);
    QFETCH(bool, zeroBytes);
    QFETCH(int, blockLength);
    QFETCH(QString, delay);

    Fixture f;
    TRS232Pr &w = *f.window;
    f.unit->setFirmwareVersion(version);
    f.unit->setBanner(banner);
    f.unit->setSendsZeroBytes(zeroBytes);
    f.unit->setStoredBlock(UnitSetup);
    // A marker that shows which bytes the read replaced. With seven setup bytes, positions 0 to 7
    // come from the unit and the other 120 must still hold 77.
    w.SetupBlock.fill(0x77);

    QVERIFY(f.read());

    // A read sends its command byte and nothing else.
    QCOMPARE(f.unit->received(), QByteArray("\x31"));
    QCOMPARE(blockBytes(w, 0, blockLength + 1), UnitSetup.left(blockLength + 1));
    QCOMPARE(
        blockBytes(w, blockLength + 1, 127 - blockLength), QByteArray(127 - blockLength, '\x77'));
    QCOMPARE(w.FirmwareVersion, version);
    QCOMPARE(w.BannerLine, banner);
    QCOMPARE(w.Label9->text(), QString::fromLatin1(banner));
    // Plain text keeps a banner with tags in it from being rendered as HTML.
    QCOMPARE(w.Label9->textFormat(), Qt::PlainText);
    // The setup from the unit reaches the controls.
    QCOMPARE(w.IDnavn->text(), QStringLiteral("ABC"));
    QVERIFY(w.IDmode->isChecked());
    // Index 2 is the 1200 baud of UnitSetup, and index 1 below is its even parity.
    QCOMPARE(w.Baudrate->currentIndex(), 2);
    QCOMPARE(w.Paritetsbits->currentIndex(), 1);
    QCOMPARE(w.AntKar->currentIndex(), 0);
    QVERIFY(w.CheckSum->isChecked());
    QVERIFY(w.Complement->isChecked());
    QCOMPARE(w.KarDelay->text(), delay);

    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QVERIFY(f.portOpen());
    QVERIFY(f.unit->rts());
    QVERIFY(f.dialogs->boxes.isEmpty());
    QVERIFY(!w.exchangeRunning());

    // RTS off, the pause, the power cycle, RTS on, the pause, the command.
    const TimedLine &u = *f.line;
    QCOMPARE(u.rtsCalls.size(), 2);
    // Off first, then on; the size checked just above makes both entries safe to read.
    QVERIFY(!u.rtsCalls[0].second && u.rtsCalls[1].second);
    // The pause is a minimum, so only a lower limit is checked.
    QVERIFY(u.rtsCalls[1].first - u.rtsCalls[0].first >= nanoseconds(1000ms));
    QCOMPARE(u.powerOffs.size(), 1);
    QCOMPARE(u.powerOns.size(), 1);
    // RTS may come on only once the unit has power again.
    QVERIFY(u.rtsCalls[1].first > u.powerOns[0]);
    // The command byte must wait at least half a second after the power returned. That there is a
    // first write follows from the byte received above.
    QVERIFY(u.writeTimes[0] - u.powerOns[0] >= nanoseconds(500ms));
}

// The first byte sent is the command, followed by the setup. An unused ID goes out as three
// spaces, and AB is filled up with one (41 42 20). Using the ID also turns the sixth setup byte
// from 04 into 24. The closing 0f is the delay of 15, which a 1.0 unit is not sent.
void tst_Exchange::programExchange_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("idAB");
    QTest::addColumn<bool>("zeroBytes");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("2.1 takes eight setup bytes, start values")
        << QByteArray("2.1") << false << false << QByteArray::fromHex("32202020fe0204400f");
    QTest::newRow("1.0 takes seven")
        << QByteArray("1.0") << false << false << QByteArray::fromHex("32202020fe020440");
    QTest::newRow("2.2, ID AB, zero bytes in banner and reply")
        << QByteArray("2.2") << true << true << QByteArray::fromHex("32414220fe0224400f");
}

void tst_Exchange::programExchange()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, idAB);
    QFETCH(bool, zeroBytes);
    QFETCH(QByteArray, sent);

    Fixture f;
    TRS232Pr &w = *f.window;
    f.unit->setFirmwareVersion(version);
    f.unit->setSendsZeroBytes(zeroBytes);
    // A filler that appears in none of the setups sent, so the checks on the stored block show
    // which positions were written.
    f.unit->setStoredBlock(QByteArray(128, '\x55'));
    if (idAB) {
        w.IDmode->setChecked(true);
        w.IDnavn->setText(QStringLiteral("AB"));
    }
    QSignalSpy programmed(f.unit, &SimulatedUnit::programmed);

    QVERIFY(f.program());

    QCOMPARE(f.unit->received(), sent);
    QCOMPARE(programmed.size(), 1);
    // The command byte is not stored: the setup begins at position 1 of the unit's block, and
    // position 0 keeps its filler.
    QCOMPARE(f.unit->storedBlock().mid(1, sent.size() - 1), sent.mid(1));
    QCOMPARE(f.unit->storedBlock().at(0), '\x55');
    QCOMPARE(w.FirmwareVersion, version);
    QCOMPARE(w.Label9->text(), QString::fromLatin1(f.unit->banner()));
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QVERIFY(f.portOpen());
    QVERIFY(f.unit->rts());
    QVERIFY(f.dialogs->boxes.isEmpty());

    const TimedLine &u = *f.line;
    QCOMPARE(u.rtsCalls.size(), 2);
    QVERIFY(u.rtsCalls[1].first - u.rtsCalls[0].first >= nanoseconds(1000ms));
    QCOMPARE(u.powerOns.size(), 1);
    QVERIFY(u.rtsCalls[1].first > u.powerOns[0]);
    QVERIFY(u.writeTimes[0] - u.powerOns[0] >= nanoseconds(500ms));
    // The reply comes at once; the setup bytes wait half a second after it.
    QVERIFY(u.writeTimes[1] - u.writeTimes[0] >= nanoseconds(500ms));
}

void tst_Exchange::programAfterReadOfAnotherVersion()
{
    // The version known from the read decides how the block is built, while the banner of the
    // second exchange decides how many bytes are sent.
    Fixture f;
    TRS232Pr &w = *f.window;
    f.unit->setFirmwareVersion("1.0");
    f.unit->setStoredBlock(UnitSetup);
    QVERIFY(f.read());
    QCOMPARE(w.FirmwareVersion, QByteArray("1.0"));

    f.unit->setFirmwareVersion("2.0");
    // Removes the command byte of the read, so that the comparison below covers the program
    // exchange alone.
    f.unit->clearReceived();
    QVERIFY(f.program());
    // Built for the 1.0 unit that was read (no delay: 255), sent as a 2.0 unit takes
    // it (eight bytes). Radio code 0 builds byte 7 as 128.
    QCOMPARE(f.unit->received(), QByteArray::fromHex("32414243f0002e80ff"));
    QCOMPARE(w.FirmwareVersion, QByteArray("2.0"));
    QVERIFY(f.controlsShown());
}

// `chosen` and `typeAfter` are ModuleType values: 1 for COMLI, 2 for MODBUS, 3 for HF RS232. After
// the exchange the type follows the unit found, not the operator's choice.
void tst_Exchange::wrongKindOfUnit_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("typeAfter");
    QTest::addColumn<QString>("checkedItem");

    QTest::newRow("read: HF RS232 chosen, MODBUS unit")
        << false << 3 << Kind::Modbus << "UNIT is NOT HF RS232" << 2 << "ModbusM";
    QTest::newRow("read: COMLI chosen, HF RS232 unit")
        << false << 1 << Kind::HfRs232 << "UNIT is NOT COMLI" << 3 << "HFRS232";
    QTest::newRow("program: HF RS232 chosen, COMLI unit")
        << true << 3 << Kind::Comli << "UNIT is NOT HF RS232" << 1 << "ComliM";
    QTest::newRow("program: MODBUS chosen, HF RS232 unit")
        << true << 2 << Kind::HfRs232 << "UNIT is NOT MODBUS" << 3 << "HFRS232";
}

void tst_Exchange::wrongKindOfUnit()
{
    QFETCH(bool, program);
    QFETCH(int, chosen);
    QFETCH(Kind, kind);
    QFETCH(QString, message);
    QFETCH(int, typeAfter);
    QFETCH(QString, checkedItem);

    Fixture f;
    TRS232Pr &w = *f.window;
    // Ordered by ModuleType, so type n is at index n - 1.
    QAction *const items[] = { w.ComliM, w.ModbusM, w.HFRS232 };
    items[chosen - 1]->trigger();
    f.unit->setKind(kind);
    f.unit->setFirmwareVersion("2.2");
    f.unit->setStoredBlock(UnitSetup);
    // Differs from the index 2 that reading UnitSetup would set, so a setup taken over by mistake
    // shows.
    w.Baudrate->setCurrentIndex(3);
    w.Complement->setChecked(true);
    const QByteArray blockBefore = blockBytes(w, 0, 128);
    // The nine controls from IDnavn to KarDelay. Banner, version and module type are left out,
    // since they do change here.
    const QStringList controlsBefore = f.values().mid(6, 9);

    QVERIFY(f.exchange(program));

    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].caption, QStringLiteral("Wrong type of unit"));
    QCOMPARE(f.dialogs->boxes[0].text, message);
    QCOMPARE(f.dialogs->boxes[0].icon, app::Dialogs::Icon::None);
    QCOMPARE(w.ModuleType, typeAfter);
    for (QAction *item : items)
        QCOMPARE(item->isChecked(), item->objectName() == checkedItem);
    QCOMPARE(w.FirmwareVersion, QByteArray("2.2"));
    QCOMPARE(w.Label9->text(), QString::fromLatin1(f.unit->banner()));

    // The kind is checked before any command goes out, so the unit must have received nothing.
    QCOMPARE(f.unit->received(), QByteArray());
    // After a wrong kind of unit a read leaves the port open, while a program exchange closes it.
    QCOMPARE(f.portOpen(), !program);
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QCOMPARE(f.values().mid(6, 9), controlsBefore);
    // Checked for a read only, because a program exchange builds the block from the controls
    // before it knows the unit.
    if (!program)
        QCOMPARE(blockBytes(w, 0, 128), blockBefore);
}

void tst_Exchange::ctsAlreadyOffAfterPause_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("promptWhileWaitingForOn");
    QTest::newRow("read: the prompt stays until CTS is on") << false << true;
    QTest::newRow("program: the prompt goes as soon as CTS is off") << true << false;
}

// The operator has switched the unit off before the exchange begins, so there is no change to off
// left to wait for.
void tst_Exchange::ctsAlreadyOffAfterPause()
{
    QFETCH(bool, program);
    QFETCH(bool, promptWhileWaitingForOn);

    Fixture f;
    f.unit->setAutoPowerCycle(false);
    f.unit->powerOff();
    // Stays empty if the scheduled action never ran, which is thus told apart from a prompt that
    // was hidden.
    std::optional<bool> prompt;
    // 1400 ms after RTS goes off the pause is over and the tool waits for CTS to come on. The
    // prompt is looked at before the power returns, as that ends the wait.
    f.line->onRts = [&](bool on) {
        if (!on)
            f.after(1400ms, [&] {
                prompt = f.promptShown();
                f.unit->powerOn();
            });
    };

    QVERIFY(f.exchange(program));

    QVERIFY(prompt.has_value());
    QCOMPARE(*prompt, promptWhileWaitingForOn);
    QCOMPARE(f.unit->received().left(1), QByteArray(program ? "\x32" : "\x31"));
    // Nine bytes are the command and eight setup bytes; a read sends the command alone.
    QCOMPARE(f.unit->received().size(), program ? 9 : 1);
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
}

void tst_Exchange::powerCycleOverDuringPause_data()
{
    QTest::addColumn<bool>("program");
    QTest::newRow("read") << false;
    QTest::newRow("program") << true;
}

// The unit goes off and on again while the tool is still in its pause, so the tool misses it and
// needs a second power cycle.
void tst_Exchange::powerCycleOverDuringPause()
{
    QFETCH(bool, program);

    Fixture f;
    const QByteArray first("Kestrova HF RS232 ver 2.1\n");
    const QByteArray second("Again HF RS232 ver 1.0\n");
    f.unit->setBanner(first);
    // Off at 200 ms and on again at 300 ms, both within the one-second pause.
    f.unit->setPowerCycleTiming(200ms, 100ms);
    f.line->onRts = [&](bool on) {
        if (on)
            return;
        // The second cycle is made by hand at 1400 and 1500 ms. The banner is changed while the
        // unit is off, so the next start sends the new one.
        f.after(1400ms, [&] {
            f.unit->powerOff();
            f.unit->setBanner(second);
        });
        f.after(1500ms, [&] { f.unit->powerOn(); });
    };

    QVERIFY(f.exchange(program));

    const TimedLine &u = *f.line;
    QCOMPARE(u.powerOns.size(), 2);
    QVERIFY(!u.writeTimes.isEmpty());
    // The command must wait for the second cycle; the first alone is not enough.
    QVERIFY(u.writeTimes[0] > u.powerOns[1]);
    // The first banner was queued first, so it is the one examined.
    QCOMPARE(f.window->BannerLine, first);
    QCOMPARE(f.window->FirmwareVersion, QByteArray("2.1"));
    if (program) {
        QCOMPARE(f.unit->received(), QByteArray::fromHex("32202020fe0204400f"));
    } else {
        // The setup bytes are simply the next nine bytes: the second banner's.
        QCOMPARE(f.unit->received(), QByteArray("\x31"));
        // Those nine bytes are "Again HF ", with its closing space.
        QCOMPARE(blockBytes(*f.window, 0, 9), second.left(9));
    }
    QVERIFY(f.controlsShown());
}

// `banner` is the text left in the window's banner label. The unit held in its banner wait sends
// no line feed, so that label ends without one there.
void tst_Exchange::leavingDuringWait_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("controlsShown");
    QTest::addColumn<bool>("promptShown");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("banner");

    const QString none;
    const QString partial("Kestrova HF RS232 ver 2.1");
    const QString whole("Kestrova HF RS232 ver 2.1\n");
    // Each CTS wait and the wait for the setup bytes leave the handler at once. The
    // banner wait returns what came, and the handler goes on without sending: a read
    // then leaves at its wait for the setup bytes, a program exchange runs out; neither
    // shows the controls again, as the window is going.
    QTest::newRow("read, one-second pause")
        << false << Stage::Pause << false << false << true << QByteArray() << none;
    QTest::newRow("read, CTS-off wait")
        << false << Stage::CtsOffWait << false << false << true << QByteArray() << none;
    QTest::newRow("read, CTS-on wait")
        << false << Stage::CtsOnWait << false << false << true << QByteArray() << none;
    QTest::newRow("read, CTS-on wait, close box")
        << false << Stage::CtsOnWait << true << false << true << QByteArray() << none;
    QTest::newRow("read, banner wait")
        << false << Stage::BannerWait << false << false << false << QByteArray() << partial;
    QTest::newRow("read, setup-bytes wait")
        << false << Stage::ReplyWait << false << false << false << QByteArray("\x31") << whole;
    // "E&XIT" has closed the port, whose CTS then reads as off: the program exchange
    // passes its CTS-off wait and hides the prompt before it leaves.
    QTest::newRow("program, one-second pause")
        << true << Stage::Pause << false << false << false << QByteArray() << none;
    QTest::newRow("program, one-second pause, close box")
        << true << Stage::Pause << true << false << true << QByteArray() << none;
    QTest::newRow("program, CTS-off wait")
        << true << Stage::CtsOffWait << false << false << true << QByteArray() << none;
    QTest::newRow("program, CTS-on wait")
        << true << Stage::CtsOnWait << false << false << false << QByteArray() << none;
    QTest::newRow("program, banner wait")
        << true << Stage::BannerWait << false << false << false << QByteArray() << partial;
    QTest::newRow("program, banner wait, close box")
        << true << Stage::BannerWait << true << false << false << QByteArray() << partial;
    QTest::newRow("program, reply wait")
        << true << Stage::ReplyWait << false << false << false << QByteArray("\x32") << whole;
}

void tst_Exchange::leavingDuringWait()
{
    QFETCH(bool, program);
    QFETCH(Stage, stage);
    QFETCH(bool, closeBox);
    QFETCH(bool, controlsShown);
    QFETCH(bool, promptShown);
    QFETCH(QByteArray, sent);
    QFETCH(QString, banner);

    Fixture f;
    // The exit button and the close box act on a window that is really shown.
    QVERIFY(f.activate());
    // Runs while the exchange's handler is still waiting further down the stack, so the window
    // must survive being told to leave from within.
    during(f, stage, [&f, closeBox] {
        if (closeBox)
            f.window->close();
        else
            QTest::mouseClick(f.window->ExitBut, Qt::LeftButton);
    });

    QVERIFY(f.exchange(program));

    QVERIFY(devices::terminating());
    QCOMPARE(f.unit->received(), sent);
    QVERIFY(controlsShown ? f.controlsShown() : f.controlsHidden());
    QCOMPARE(f.promptShown(), promptShown);
    // "E&XIT" closes the port before it terminates; the close box leaves it to the
    // window's destruction.
    QCOMPARE(f.portOpen(), closeBox);
    QCOMPARE(f.window->Label9->text(), banner);
    QVERIFY(f.dialogs->boxes.isEmpty());
    QVERIFY(!f.window->exchangeRunning());
}

// `thenAgain` runs a second, undisturbed exchange on the same window, to show that giving up left
// nothing behind that hinders it.
void tst_Exchange::escapeDuringWait_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("thenAgain");

    QTest::newRow("read, CTS-off wait, then a read")
        << false << Stage::CtsOffWait << QByteArray() << true;
    QTest::newRow("read, CTS-on wait") << false << Stage::CtsOnWait << QByteArray() << false;
    QTest::newRow("read, banner wait") << false << Stage::BannerWait << QByteArray() << false;
    QTest::newRow("read, setup-bytes wait")
        << false << Stage::ReplyWait << QByteArray("\x31") << false;
    QTest::newRow("program, CTS-off wait") << true << Stage::CtsOffWait << QByteArray() << false;
    QTest::newRow("program, banner wait, then a program")
        << true << Stage::BannerWait << QByteArray() << true;
}

void tst_Exchange::escapeDuringWait()
{
    QFETCH(bool, program);
    QFETCH(Stage, stage);
    QFETCH(QByteArray, sent);
    QFETCH(bool, thenAgain);

    Fixture f;
    TRS232Pr &w = *f.window;
    QVERIFY(f.activate());
    // Values of an earlier exchange, which giving up must not disturb.
    w.BannerLine = "Earlier HF RS232 ver 2.0\n";
    w.Label9->setText(QStringLiteral("Earlier HF RS232 ver 2.0\n"));
    w.IDnavn->setText(QStringLiteral("XY"));
    w.Baudrate->setCurrentIndex(1);
    // Brings the block in line with the controls before the snapshot is taken. A program exchange
    // that builds it again from the same values then makes no difference.
    QVERIFY(w.ValidateCharDelay());
    w.BuildSetupBlock();
    const QStringList before = f.values();
    // Differs from the values set above, so any setup taken from the unit would show in the
    // comparison.
    f.unit->setStoredBlock(UnitSetup);
    bool running = false;
    // Notes the running state before Esc is pressed, since the key ends it.
    during(f, stage, [&] {
        running = w.exchangeRunning();
        QTest::keyClick(&w, Qt::Key_Escape);
    });

    QVERIFY(f.exchange(program));

    QVERIFY(running);
    QVERIFY(!w.exchangeRunning());
    // Esc gives up the exchange only; the program goes on.
    QVERIFY(!devices::terminating());
    QCOMPARE(f.unit->received(), sent);
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QVERIFY(f.portOpen());
    if (stage == Stage::ReplyWait) {
        // The banner was in and examined: only the setup must be as it was.
        QCOMPARE(f.values().constFirst(), before.constFirst());
        // From CharDelay to the title. Entries 1 to 4, which are banner, label, version and module
        // type, may have changed.
        QCOMPARE(f.values().mid(5), before.mid(5));
    } else {
        QCOMPARE(f.values(), before);
    }
    QVERIFY(f.dialogs->boxes.isEmpty());

    if (!thenAgain)
        return;
    behaveAgain(f);
    QVERIFY(f.exchange(program));
    // 58 59 20 is the ID "XY" with a space added: the second exchange sends the values entered
    // before the first was given up.
    if (program)
        QCOMPARE(f.unit->received(), QByteArray::fromHex("32585920e00204400f"));
    else
        QCOMPARE(blockBytes(w, 0, 9), UnitSetup);
    QVERIFY(f.controlsShown());
    QVERIFY(f.dialogs->boxes.isEmpty());
}

void tst_Exchange::portChosenDuringExchange_data()
{
    QTest::addColumn<bool>("program");
    QTest::newRow("read") << false;
    QTest::newRow("program") << true;
}

void tst_Exchange::portChosenDuringExchange()
{
    QFETCH(bool, program);

    Fixture f;
    TRS232Pr &w = *f.window;
    QVERIFY(f.activate());
    // Keeps the exchange waiting for CTS to go off, so that choosing another port falls into that
    // wait.
    f.unit->setNeverPowersOff(true);
    bool closedAtOnce = false;
    bool waitingOn = false;
    f.line->onRts = [&](bool on) {
        if (on)
            return;
        // The state of the port is noted in the same step as the choice: it must be closed at
        // once, not when the exchange ends.
        f.after(1400ms, [&] {
            w.COM2->trigger();
            closedAtOnce = !f.portOpen();
            // The closed port's CTS reads as off, so the exchange waits for it to come on.
            f.after(300ms, [&] {
                // Another 300 ms on, the exchange must still be running with its controls hidden;
                // only Esc ends it.
                waitingOn = w.exchangeRunning() && f.controlsHidden();
                QTest::keyClick(&w, Qt::Key_Escape);
            });
        });
    };

    QVERIFY(f.exchange(program));

    QVERIFY(closedAtOnce);
    QVERIFY(waitingOn);
    // The new port is merely chosen; the abandoned exchange must not open it.
    QVERIFY(!f.portOpen());
    QCOMPARE(w.RS232COM->deviceName(), QStringLiteral("COM2"));
    QCOMPARE(w.windowTitle(), QStringLiteral("RS232Pr   COM2:"));
    QCOMPARE(f.unit->received(), QByteArray());
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QVERIFY(f.dialogs->boxes.isEmpty());
}

void tst_Exchange::moduleTypeChosenDuringExchange_data()
{
    QTest::addColumn<bool>("program");
    QTest::newRow("read") << false;
    QTest::newRow("program") << true;
}

void tst_Exchange::moduleTypeChosenDuringExchange()
{
    QFETCH(bool, program);

    Fixture f;
    TRS232Pr &w = *f.window;
    QString prompt;
    f.line->onRts = [&](bool on) {
        if (on)
            return;
        // Falls in the one-second pause, before any banner has come. The prompt is copied at that
        // moment, as its text changes again once the unit is recognised.
        f.after(300ms, [&] {
            w.ModbusM->trigger();
            prompt = w.Label6->text();
        });
    };

    QVERIFY(f.exchange(program));

    QCOMPARE(prompt, QStringLiteral("Toggle power (OFF - ON) to MODBUS unit"));
    // The HF RS232 unit is checked against the new choice.
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text, QStringLiteral("UNIT is NOT MODBUS"));
    // The unit found sets the type back to HF RS232, and the prompt's text follows.
    QCOMPARE(w.ModuleType, 3);
    QCOMPARE(w.Label6->text(), QStringLiteral("Toggle power (OFF - ON) to HF RS232 unit"));
    QCOMPARE(f.unit->received(), QByteArray());
    QCOMPARE(f.portOpen(), !program);
    QVERIFY(f.controlsShown());
}

// A program exchange opens the port before it hides the controls, so its box about a failed
// opening appears with them still shown. In the other rows they are hidden by then.
void tst_Exchange::serialError_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hiddenDuringBox");
    QTest::addColumn<bool>("portOpen");

    QTest::newRow("read: port cannot be opened")
        << false << "open"
        << "Error accessing specified device (Error: 2) " << true << false;
    QTest::newRow("program: port cannot be opened")
        << true << "open"
        << "Error accessing specified device (Error: 2) " << false << false;
    QTest::newRow("read: RTS refused") << false << "rts"
                                       << "EscapeCommFunction failure (Error: 5) " << true << true;
    QTest::newRow("program: RTS refused")
        << true << "rts"
        << "EscapeCommFunction failure (Error: 5) " << true << true;
    QTest::newRow("read: command byte cannot be written")
        << false << "write"
        << "Write error (Error: 5) " << true << true;
}

void tst_Exchange::serialError()
{
    QFETCH(bool, program);
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFETCH(bool, hiddenDuringBox);
    QFETCH(bool, portOpen);

    Fixture f;
    // Each row sets up one fault; what is neither "open" nor "rts" is a failing write.
    if (fault == "open")
        f.unit->setOpenResult({ SerialDevice::OpenFailure::Access, 2 });
    else if (fault == "rts")
        f.unit->setRtsResult(5);
    else
        f.unit->setWriteResult({ SerialDevice::WriteOutcome::Failed, 5 });
    std::optional<bool> hidden;
    // Called when the box comes up, the one moment at which to see whether the controls are
    // hidden, since they are back by the end.
    f.dialogs->onBox = [&](const ScriptedDialogs::Box &) { hidden = f.controlsHidden(); };

    QVERIFY(f.exchange(program));

    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text, text);
    QCOMPARE(f.dialogs->boxes[0].icon, app::Dialogs::Icon::Error);
    // Makes sure a box was seen at all before the value is read.
    QVERIFY(hidden.has_value());
    QCOMPARE(*hidden, hiddenDuringBox);
    QVERIFY(f.controlsShown());
    QVERIFY(!f.promptShown());
    QCOMPARE(f.portOpen(), portOpen);
    QVERIFY(!f.window->exchangeRunning());
    // Holds for the failing write too: a byte that could not be written never reached the unit.
    QCOMPARE(f.unit->received(), QByteArray());
}

void tst_Exchange::endlessBannerIsCut()
{
    // A unit, or an adapter at the wrong rate, that streams long before its line feed:
    // the window keeps and shows only the start of the line, and what follows the line
    // feed is read as ever.
    Fixture f;
    // Fewer bytes than the receive queue holds, as they all arrive at once: none is
    // dropped, the line feed least of all.
    const QByteArray start = "Kestrova HF RS232 ver 2.1 ";
    // With no time between them the bytes arrive in one go.
    f.unit->setByteTime(0ns);
    // 26 + 20,000 + 1 = 20,027 bytes, of which the window keeps the first 4,096.
    f.unit->setBanner(start + QByteArray(20'000, 'x') + '\n');
    f.unit->setStoredBlock(UnitSetup);

    QVERIFY(f.read());

    QCOMPARE(f.window->BannerLine.size(), 4096);
    QVERIFY(f.window->BannerLine.startsWith(start));
    QCOMPARE(f.window->Label9->text().size(), 4096);
    // The setup is read correctly only if the rest of the long line, 15,931 bytes with its line
    // feed, was taken off the queue and dropped. Any byte left over would shift the block.
    QCOMPARE(blockBytes(*f.window, 0, 9), UnitSetup);
    QVERIFY(f.dialogs->boxes.isEmpty());
}

QTEST_MAIN(tst_Exchange)
#include "tst_exchange.moc"
