#include "devices/terminating.h"
#include "fakedevice.h"
#include "holdrecorder.h"
#include "manualclock.h"
#include "scriptedunit.h"
#include "unitlink/ecommerror.h"
#include "unitlink/exchange.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QTest>

#include <chrono>
#include <memory>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace std::chrono_literals;
using devices::SerialDevice;
using unitlink::ExchangeEnd;
using unitlink::SerialLink;
using unitlink::TComm;
using unitlink::UnitExchange;

namespace {

// The steps an exchange took, one word each, and what came with them.
class Recorder final : public unitlink::ExchangeSteps {
public:
    QStringList steps;
    QByteArray banner;
    // Zeroed at the start, so a block that is still all zero shows that no setup was reported.
    setup::SetupBlock received {};
    // Optional hook, called after the step has been appended, which lets a test change the World
    // in the middle of an exchange.
    std::function<void(const QString &)> onStep;

    void started() override { note("started"); }
    void powerPromptShown() override { note("prompt"); }
    void powerPromptHidden() override { note("no prompt"); }
    void unitSwitchedOff() override { note("off"); }
    void unitSwitchedOn() override { note("on"); }
    void bannerReceived(const QByteArray &line) override
    {
        banner = line;
        note("banner");
    }
    // The tests expect the HF RS232 banners to match this type and the MODBUS banner to be
    // reported as a mismatch.
    qint32 moduleType() const override { return 3; }
    void unitIdentified(const unitlink::Identification &id) override
    {
        note(id.typeMismatch ? "wrong kind" : "identified");
    }
    void setupReceived(const setup::SetupBlock &block, qint32) override
    {
        received = block;
        note("setup");
    }
    void over() override { note("over"); }

private:
    void note(const char *step)
    {
        steps << QLatin1String(step);
        if (onStep)
            onStep(steps.constLast());
    }
};

// The exchange's line, built before the unit that answers on it.
struct Line {
    ManualClock clock;
    FakeDevice *device = new FakeDevice;
    TComm comm { std::unique_ptr<SerialDevice>(device) };
    SerialLink link { &comm, clock };
};

// An exchange on a line with a scripted unit at its other end.
struct World : Line, ScriptedUnit {
    using Line::clock;
    using Line::device;
    Recorder steps;

    World()
        : ScriptedUnit(*Line::device, Line::clock)
    {
        devices::clearTermination();
        clock.onSpin = [this] { link.abandon(); };
        comm.setDeviceName(QStringLiteral("unit"));
    }
    ~World() { devices::clearTermination(); }

    // Builds a fresh exchange on the World's link for each call; without a limit the waits for the
    // unit are unbounded. Exceptions pass through to the caller, which portLost() relies on.
    ExchangeEnd run(bool program, UnitExchange::UnitLimit limit = std::nullopt)
    {
        UnitExchange exchange(link, steps, limit);
        return program ? exchange.program(blockToSend()) : exchange.read(blankBlock());
    }

    static setup::SetupBlock blankBlock()
    {
        setup::SetupBlock block;
        // A filler that differs from the unit's answer, so bytes the read did not touch can be
        // recognised afterwards.
        block.fill(0xEE);
        return block;
    }
    static setup::SetupBlock blockToSend()
    {
        setup::SetupBlock block;
        // The filler appears in no expected output, so sending more of the block than the unit
        // takes would show up in the comparison.
        block.fill(0xFF);
        // None of these bytes is 0x31 or 0x32, which the fake unit would take for another command
        // and answer.
        const QByteArray head = QByteArray::fromHex("10585920e00204400f");
        std::copy(head.cbegin(), head.cend(), block.begin());
        return block;
    }
};

// Copies the first count bytes for comparison; count must not exceed the size of the block.
QByteArray head(const setup::SetupBlock &block, qsizetype count)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), count);
}

} // namespace

class TestUnitExchange : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void ctsWaitSleepsWithBytesQueued_data();
    void ctsWaitSleepsWithBytesQueued();
    void unitTimeLimit_data();
    void unitTimeLimit();
    void endlessBannerIsCut();
    void bannerTakenWholeAndByteByByte();
    void portLost_data();
    void portLost();
    void terminationEndsWithoutOver_data();
    void terminationEndsWithoutOver();
    void machineKeptAwake_data();
    void machineKeptAwake();
#ifdef Q_OS_WIN
    void machineKeptAwakeBySystem();
#endif
};

void TestUnitExchange::steps_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray v21 = "Kestrova HF RS232 ver 2.1\n";
    const QByteArray v10 = "Kestrova HF RS232 ver 1.0\n";
    // The text "1" is the single command byte 0x31; a read sends nothing else.
    QTest::newRow("read, 8 setup bytes")
        << false << v21
        << QStringList { "started", "prompt", "off", "on", "no prompt", "banner", "identified",
               "setup", "over" }
        << QByteArray("1");
    // A program exchange hides its prompt as soon as the unit is off.
    QTest::newRow("program, 8 setup bytes")
        << true << v21
        << QStringList { "started", "prompt", "off", "no prompt", "on", "banner", "identified",
               "over" }
        << QByteArray::fromHex("32585920e00204400f");
    // The banner's version decides the length. Both program rows send 0x32 in place of the block's
    // leading 0x10, then the bytes from index 1 on: 8 of them for version 2.1, ending in 0x0f, but
    // 7 for version 1.0, ending in 0x40.
    QTest::newRow("program, 7 setup bytes")
        << true << v10
        << QStringList { "started", "prompt", "off", "no prompt", "on", "banner", "identified",
               "over" }
        << QByteArray::fromHex("32585920e0020440");
    // A unit of the wrong kind gets no command at all, yet the exchange still finishes with
    // "over".
    QTest::newRow("read, wrong kind") << false << QByteArray("Kestrova MODBUS ver 2.1\n")
                                      << QStringList { "started", "prompt", "off", "on",
                                             "no prompt", "banner", "wrong kind", "over" }
                                      << QByteArray();
}

void TestUnitExchange::steps()
{
    QFETCH(bool, program);
    QFETCH(QByteArray, banner);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, sent);

    World world;
    world.banner = banner;
    const ExchangeEnd end = world.run(program);

    QCOMPARE(world.steps.steps, steps);
    QCOMPARE(world.device->written, sent);
    // RTS is cleared once and set again once, also when the unit turns out to be of the wrong
    // kind.
    QCOMPARE(world.device->rtsCalls, QList<bool>({ false, true }));
    // An empty list of sent bytes marks the wrong-kind row. No byte was written there, so the
    // timing checks below would have no write time to look at.
    if (sent.isEmpty()) {
        QCOMPARE(end, ExchangeEnd::WrongKind);
        QCOMPARE(world.steps.received, setup::SetupBlock {});
        return;
    }
    QCOMPARE(end, ExchangeEnd::Completed);
    // Half a second after the banner before the command, and after the prompt before
    // the setup bytes; the clock's turns are 10 ms at most.
    const auto pauseBefore = [](std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
        return to - from >= 500ms && to - from < 510ms;
    };
    // By default the banner comes at 1.4 s, so the command is due from 1.9 s up to, but not
    // including, 1.91 s.
    QVERIFY(pauseBefore(world.bannerTime, world.writeTimes.constFirst()));
    if (program) {
        // Index 0 is the command 0x32 and index 1 the first setup byte, which must wait for the
        // unit's prompt.
        QVERIFY(pauseBefore(world.promptTime, world.writeTimes.at(1)));
    } else {
        QCOMPARE(head(world.steps.received, 9), world.setup);
        // The tenth byte still holds the filler: the read stored nine bytes and went no further.
        QCOMPARE(world.steps.received[9], quint8(0xEE));
    }
}

void TestUnitExchange::ctsWaitSleepsWithBytesQueued_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("earlyPowerCycle");

    // A stray byte on the line during the one-second pause.
    QTest::newRow("read, stray byte") << false << false;
    QTest::newRow("program, stray byte") << true << false;
    // The operator was quick: the unit was off and on again within the pause, so its
    // banner waits in the queue while the tool waits for a second power cycle.
    QTest::newRow("read, power cycle within the pause") << false << true;
    QTest::newRow("program, power cycle within the pause") << true << true;
}

void TestUnitExchange::ctsWaitSleepsWithBytesQueued()
{
    QFETCH(bool, program);
    QFETCH(bool, earlyPowerCycle);

    World world;
    if (earlyPowerCycle) {
        // Off at 0.3 s and on again at 0.6 s, so CTS is already high when the wait for it begins.
        // Only the second cycle, off at 5 s and on at 5.3 s, lets the exchange go on.
        world.offAfter = 300ms;
        world.clock.at(5s, [&world] { world.powerCycle(0ms); });
    } else {
        world.clock.at(200ms, [&world] { world.device->feed("\x55"); });
    }
    // A wait for CTS has nothing to take from the queue: each of its turns must sleep.
    bool spun = false;
    // Replaces the World's handler to also record the spin, so the failure can be named and not
    // just seen as an abandoned exchange.
    world.clock.onSpin = [&] {
        spun = true;
        world.link.abandon();
    };
    // The tight limit applies from the prompt until the unit is on, which spans both waits for
    // CTS. After that a generous one takes over, as the later stages do read from the queue.
    world.steps.onStep = [&world](const QString &step) {
        if (step == QLatin1String("prompt"))
            world.clock.spinLimit = 50;
        else if (step == QLatin1String("on"))
            world.clock.spinLimit = 1'000'000;
    };

    const ExchangeEnd end = world.run(program);

    // Checked before the end value, because a spin abandons the link and would otherwise surface
    // as a less telling mismatch.
    QVERIFY2(!spun, "a wait for CTS kept turning without sleeping");
    QCOMPARE(end, ExchangeEnd::Completed);
    // The stray 0x55 is not dropped: it stays queued and becomes the first byte of the banner
    // line.
    if (earlyPowerCycle)
        QCOMPARE(world.steps.banner, world.banner); // the first banner, still queued
    else
        QCOMPARE(world.steps.banner, "\x55" + world.banner);
}

void TestUnitExchange::unitTimeLimit_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QString>("stall");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("sent");

    // The steps that both kinds of exchange share before the unit goes off. The rows add what
    // follows up to the stall, and none of them ends in "over".
    const QStringList toOff { "started", "prompt" };
    QTest::newRow("read, unit never off") << false << "never off" << toOff << QByteArray();
    QTest::newRow("program, unit never on")
        << true << "never on" << (toOff + QStringList { "off", "no prompt" }) << QByteArray();
    QTest::newRow("read, banner without end")
        << false << "no line feed" << (toOff + QStringList { "off", "on", "no prompt" })
        << QByteArray();
    // Only the command 0x32 goes out; the setup bytes must be held back as long as the prompt is
    // incomplete.
    QTest::newRow("program, no prompt")
        << true << "no prompt"
        << (toOff + QStringList { "off", "no prompt", "on", "banner", "identified" })
        << QByteArray("2");
    QTest::newRow("read, setup bytes missing")
        << false << "short setup"
        << (toOff + QStringList { "off", "on", "no prompt", "banner", "identified" })
        << QByteArray("1");
}

void TestUnitExchange::unitTimeLimit()
{
    QFETCH(bool, program);
    QFETCH(QString, stall);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, sent);

    World world;
    // Each stall takes away just what one wait needs: a CTS edge, the banner's line feed, the
    // prompt's closing ">" or the last 3 of the 9 answer bytes.
    if (stall == QLatin1String("never off"))
        world.powersOff = false;
    else if (stall == QLatin1String("never on"))
        world.powersOn = false;
    else if (stall == QLatin1String("no line feed"))
        world.banner.chop(1);
    else if (stall == QLatin1String("no prompt"))
        world.prompt.chop(1);
    else if (stall == QLatin1String("short setup"))
        world.setup.chop(3);
    constexpr auto Limit = 5s;

    const ExchangeEnd end = world.run(program, Limit);

    QCOMPARE(end, ExchangeEnd::TimedOut);
    QCOMPARE(world.steps.steps, steps);
    QCOMPARE(world.device->written, sent);
    // The limit holds for the one wait that stalled, not for the exchange as a whole.
    QVERIFY(world.clock.elapsed() >= Limit);
    // The slack covers the time before the stalled wait. With setup bytes missing, for example,
    // the command goes out at about 1.9 s and the limit runs out near 6.9 s, below the bound of 8
    // s.
    QVERIFY(world.clock.elapsed() < Limit + 3s);
}

void TestUnitExchange::endlessBannerIsCut()
{
    // A unit, or an adapter at the wrong rate, that streams for long before its line
    // feed: what is kept of the line stays small, and what follows the line feed is
    // still read in order.
    World world;
    const QByteArray start = "Kestrova HF RS232 ver 2.1 ";
    // Has no line feed, so the line opened at 1.4 s stays open. From 2 s on, 200 chunks of 1024
    // bytes add 204800 bytes to these 26 before the line feed arrives at 2.2 s.
    world.banner = start;
    QByteArray stream;
    for (int i = 0; i < 200; ++i)
        world.clock.at(2s + i * 1ms, [&world] { world.device->feed(QByteArray(1024, 'x')); });
    world.clock.at(2s + 200ms, [&world] { world.device->feed("\n"); });

    QCOMPARE(world.run(false), ExchangeEnd::Completed);

    // The front of the line is what is kept, so the identifying text survives the cut and the unit
    // is still recognised.
    QCOMPARE(world.steps.banner.size(), SerialLink::LineKeep);
    QVERIFY(world.steps.banner.startsWith(start));
    QCOMPARE(world.steps.steps.filter(QStringLiteral("identified")).size(), 1);
    // The dropped part of the line must not turn up as setup bytes.
    QCOMPARE(head(world.steps.received, 9), world.setup);
}

void TestUnitExchange::bannerTakenWholeAndByteByByte()
{
    // Received at once or a byte at a time, the banner and what follows it come out the
    // same: the banner up to its line feed without zero bytes, then the setup bytes,
    // also those that arrived together with the banner.
    const QByteArray line = QByteArray("Kestrova \0HF RS232 ver 2.1\r\n", 28);
    const QByteArray setup = QByteArray::fromHex("10414243f0002e402a");
    for (const bool whole : { true, false }) {
        World world;
        // The first 4 of the 9 bytes come directly behind the line feed, before any command, and
        // the other 5 answer 0x31. The read has to join the two parts.
        world.banner = line + setup.left(4);
        world.setup = setup.mid(4);
        if (!whole) {
            const QByteArray all = world.banner;
            // The power cycle now feeds nothing at 1.4 s, and the same 32 bytes follow singly from
            // 2 s on. The line feed is the 28th, so the 4 setup bytes behind it arrive during the
            // pause before the command and must survive it.
            world.banner.clear();
            // Each callback holds its own copy of its byte, since the array is gone by the time
            // the exchange runs.
            for (qsizetype i = 0; i < all.size(); ++i)
                world.clock.at(
                    2s + i * 1ms, [&world, byte = all.mid(i, 1)] { world.device->feed(byte); });
        }
        QCOMPARE(world.run(false), ExchangeEnd::Completed);
        QCOMPARE(world.steps.banner, QByteArray("Kestrova HF RS232 ver 2.1\r\n"));
        QCOMPARE(head(world.steps.received, 9), setup);
    }
}

void TestUnitExchange::portLost_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("sent");

    const QStringList toOff { "started", "prompt" };
    // The two kinds differ in when the prompt is hidden: a read does it after the unit is on, a
    // program exchange as soon as it is off.
    const QStringList readToBanner = toOff + QStringList { "off", "on", "no prompt" };
    const QStringList programToBanner = toOff + QStringList { "off", "no prompt", "on" };
    const QStringList banner { "banner", "identified" };
    // Every case runs with and without a time limit, as the loss must be noticed in both kinds of
    // wait.
    for (const bool limited : { false, true }) {
        const char *limit = limited ? "with a limit" : "without a limit";
        QTest::addRow("read, in the pause after the prompt, %s", limit)
            << false << "pause" << limited << toOff << QByteArray();
        QTest::addRow("read, unit never off, %s", limit)
            << false << "never off" << limited << toOff << QByteArray();
        QTest::addRow("program, while the unit is off, %s", limit)
            << true << "unit off" << limited << (toOff + QStringList { "off", "no prompt" })
            << QByteArray();
        QTest::addRow("read, half a banner, %s", limit)
            << false << "half banner" << limited << readToBanner << QByteArray();
        QTest::addRow("read, after the banner, %s", limit)
            << false << "after banner" << limited << (readToBanner + banner) << QByteArray();
        QTest::addRow("program, after the banner, %s", limit)
            << true << "after banner" << limited << (programToBanner + banner) << QByteArray();
        QTest::addRow("read, amid the setup bytes, %s", limit)
            << false << "amid setup" << limited << (readToBanner + banner) << QByteArray("1");
        QTest::addRow("program, waiting for the prompt, %s", limit)
            << true << "no prompt" << limited << (programToBanner + banner) << QByteArray("2");
    }
}

void TestUnitExchange::portLost()
{
    QFETCH(bool, program);
    QFETCH(QString, when);
    QFETCH(bool, limited);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, sent);

    World world;
    // The unit's power cycle starts 1.1 s after RTS went off, and it is on again 0.3 s
    // later with its banner; the command follows 0.5 s after that.
    std::chrono::milliseconds lostAt = 500ms;
    // Each time falls inside the stage its row names: 0.5 s in the pause after the prompt, 1.2 s
    // between off and on, 1.6 s between the banner and the command due at 1.9 s. At 2 s the
    // command is out and its shortened answer has arrived, so the exchange is waiting for the
    // rest.
    if (when == QLatin1String("never off")) {
        world.powersOff = false;
        lostAt = 3s;
    } else if (when == QLatin1String("unit off")) {
        lostAt = 1200ms;
    } else if (when == QLatin1String("half banner")) {
        world.banner = "Kestrova HF";
        lostAt = 1500ms;
    } else if (when == QLatin1String("after banner")) {
        lostAt = 1600ms;
    } else if (when == QLatin1String("amid setup")) {
        world.setup = world.setup.left(4);
        lostAt = 2s;
    } else if (when == QLatin1String("no prompt")) {
        world.prompt = "\r\nSetup";
        lostAt = 2s;
    }
    world.clock.at(lostAt, [&world] { world.device->vanish(); });
    // An exchange that misses the loss is given up here, long after it.
    world.clock.at(lostAt + 60s, [&world] { world.link.abandon(); });

    QString error;
    // Stays empty when run() throws, which tells a reported loss from an exchange that ended in
    // some other way.
    std::optional<ExchangeEnd> end;
    try {
        // The 10 s limit is far longer than the time any stage needs to reach the loss, so a
        // timeout here means the loss went unnoticed.
        end = world.run(program, limited ? std::optional(10s) : std::nullopt);
    } catch (const unitlink::ECommError &e) {
        error = e.message();
    }

    QVERIFY2(!end, end == ExchangeEnd::TimedOut ? "timed out" : "ended without the loss");
    // The text is compared exactly, including the space at its end.
    QCOMPARE(error, QStringLiteral("Connection to the port lost (Error: -1) "));
    // At once: within the turn that saw the port go.
    QVERIFY(world.clock.elapsed() < lostAt + 20ms);
    QCOMPARE(world.steps.steps, steps);
    QCOMPARE(world.device->written, sent);
}

void TestUnitExchange::terminationEndsWithoutOver_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<std::chrono::milliseconds>("at");
    QTest::addColumn<bool>("abandonToo");
    QTest::addColumn<QByteArray>("sent");

    // RTS goes off at 0 and the pause lasts 1 s; the unit is off at 1.1 s and on at
    // 1.4 s; the command follows at 1.9 s, its answer at 1.902 s, and a program
    // exchange's setup bytes at 2.402 s.
    for (const bool program : { false, true }) {
        const char *exchange = program ? "program" : "read";
        QTest::addRow("%s, in the pause after the prompt", exchange)
            << program << 500ms << false << QByteArray();
        QTest::addRow("%s, unit off", exchange) << program << 1200ms << false << QByteArray();
        QTest::addRow("%s, in the pause before the command", exchange)
            << program << 1650ms << false << QByteArray();
        QTest::addRow("%s, in the pause after the prompt, abandoned too", exchange)
            << program << 500ms << true << QByteArray();
    }
    QTest::newRow("read, waiting for the setup bytes")
        << false << 1901ms << false << QByteArray("1");
    QTest::newRow("program, in the pause before the setup bytes")
        << true << 2100ms << false << QByteArray("2");
    QTest::newRow("program, in the pause before the setup bytes, abandoned too")
        << true << 2100ms << true << QByteArray("2");
}

void TestUnitExchange::terminationEndsWithoutOver()
{
    // The operator never sees an exchange that ends by the application's termination as
    // over, however far it got: the handler leaves at once, showing nothing.
    QFETCH(bool, program);
    QFETCH(std::chrono::milliseconds, at);
    QFETCH(bool, abandonToo);
    QFETCH(QByteArray, sent);

    World world;
    world.clock.at(at, [&world, abandonToo] {
        if (abandonToo)
            world.link.abandon();
        devices::requestTermination();
    });

    QCOMPARE(world.run(program), ExchangeEnd::Terminated);

    QVERIFY2(!world.steps.steps.contains(QStringLiteral("over")),
        qPrintable(world.steps.steps.join(QLatin1Char(' '))));
    QCOMPARE(world.device->written, sent);
}

void TestUnitExchange::machineKeptAwake_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("unitComes");
    QTest::newRow("read") << false << true;
    QTest::newRow("program") << true << true;
    QTest::newRow("read, no unit within the limit") << false << false;
}

// An exchange waits for the operator's power cycle, on a laptop perhaps: the machine
// stays awake from its start to its end, however it ends, and no longer.
void TestUnitExchange::machineKeptAwake()
{
    QFETCH(bool, program);
    QFETCH(bool, unitComes);
    const HoldRecorder recorder;
    World world;
    world.banner = "Kestrova HF RS232 ver 2.1\n";
    world.powersOff = unitComes;
    QList<QByteArray> atPrompt;
    world.steps.onStep = [&](const QString &step) {
        if (step == QLatin1String("prompt"))
            atPrompt = recorder.perThread();
    };
    const ExchangeEnd end = world.run(program, 5s);
    QCOMPARE(end, unitComes ? ExchangeEnd::Completed : ExchangeEnd::TimedOut);
    QCOMPARE(atPrompt, QList<QByteArray> { "1" });
    QCOMPARE(recorder.perThread(), QList<QByteArray> { "10" });
    QCOMPARE(recorder.holds().constFirst().thread, QThread::currentThreadId());
}

#ifdef Q_OS_WIN
// What the thread asks of Windows; a call without ES_CONTINUOUS changes no such state
// and answers with the one there is.
void TestUnitExchange::machineKeptAwakeBySystem()
{
    World world;
    world.banner = "Kestrova HF RS232 ver 2.1\n";
    EXECUTION_STATE atPrompt = 0;
    world.steps.onStep = [&](const QString &step) {
        if (step == QLatin1String("prompt"))
            atPrompt = SetThreadExecutionState(0);
    };
    QCOMPARE(world.run(false), ExchangeEnd::Completed);
    QCOMPARE(atPrompt, EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    QCOMPARE(SetThreadExecutionState(0), EXECUTION_STATE(ES_CONTINUOUS));
}
#endif

// Supplies a main() with a core application only, as no test needs a GUI. The .moc file below is
// included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestUnitExchange)
#include "tst_unitexchange.moc"
