/*
 * Runs read and program exchanges against a serial port served over the network and checks what
 * the caller sees when that server goes away. Most tests use a FakeUnit told at which moment to
 * hang up; one ends a real server process instead. The same loss is followed through three layers:
 * the exchange classes, the window and the command line. A watchdog timer in the exchange and
 * command line tests ends a run that would otherwise hang, so a missed loss shows up as a failed
 * check. The last test covers the opposite case, where programming counts as done only if the
 * server also closes its side.
 */
#include "app/rs232pr.h"
#include "clirun.h"
#include "devices/rfc2217device.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "fakeunit.h"
#include "remoteservers.h"
#include "unitlink/ecommerror.h"
#include "unitlink/exchange.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using HangUp = FakeUnit::HangUp;
using remote::Server;

// These let the test tables store both enums in a column and fetch them again. The macro has to
// stand outside any namespace, hence the full type names.
Q_DECLARE_METATYPE(FakeUnit::HangUp)
Q_DECLARE_METATYPE(remote::Server)

namespace {

// The trailing space is part of the message: the exchange and window tests compare it exactly,
// while the command line tests trim it and search for it within the error output.
const QString Lost = QStringLiteral("Connection to the port lost (Error: -1) ");

// Far beyond the moment the connection drops: an exchange that waits for its limit, or
// for ever, runs into it.
constexpr auto Patience = 20s;

// Overrides the module type alone and leaves every other step to the base class, so an exchange
// can run here without a window or a command line.
class Steps final : public unitlink::ExchangeSteps {
public:
    qint32 moduleType() const override { return 3; }
};

// The moments a server may go away, with the exchange that meets each; `all` adds the
// rows beyond the power cycle, the banner and the setup bytes, and the time limit.
void addHangUpRows(bool all, bool withLimit)
{
    // Columns are fetched by name, so these names must match the QFETCH variables in the tests
    // that use the table.
    QTest::addColumn<bool>("program");
    QTest::addColumn<HangUp>("hangUp");
    QTest::addColumn<bool>("limited");
    struct Row {
        const char *name;
        bool program;
        HangUp hangUp;
    };
    const Row rows[] = {
        { "read, during the power cycle", false, HangUp::UnitOff },
        { "program, during the power cycle", true, HangUp::UnitOff },
        { "read, after the banner", false, HangUp::AfterBanner },
        { "program, after the banner", true, HangUp::AfterBanner },
        { "read, amid the setup bytes", false, HangUp::AmidSetup },
        { "program, before the prompt", true, HangUp::AmidPrompt },
    };
    // The limit is the outer loop, so with all rows and both limits the table has 6 x 2 = 12
    // entries.
    for (const bool limited : withLimit ? QList { false, true } : QList { false }) {
        for (const Row &row : rows) {
            // Without `all`, program keeps just its row after the banner, and read keeps the power
            // cycle and the setup bytes. That leaves three rows per limit setting.
            if (!all
                && (row.program ? row.hangUp != HangUp::AfterBanner
                                : row.hangUp == HangUp::AfterBanner))
                continue;
            QTest::addRow("%s, %s", row.name, limited ? "with a limit" : "without a limit")
                << row.program << row.hangUp << limited;
        }
    }
}

} // namespace

class tst_Rfc2217Lost : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each row and cleanup() after it. A termination requested by a
    // watchdog in one row must not end the next row's run.
    void init() { devices::clearTermination(); }
    void cleanup() { devices::clearTermination(); }

    void exchange_data() { addHangUpRows(true, true); }
    void exchange();
    void window_data() { addHangUpRows(false, false); }
    void window();
    void commandLine_data() { addHangUpRows(false, true); }
    void commandLine();
    void realServerGoesAway_data();
    void realServerGoesAway();
    void programmedOnlyOnceDelivered_data();
    void programmedOnlyOnceDelivered();
};

void tst_Rfc2217Lost::exchange()
{
    QFETCH(bool, program);
    QFETCH(HangUp, hangUp);
    QFETCH(bool, limited);

    FakeUnit unit;
    unit.hangUp = hangUp;
    unitlink::TComm comm(std::make_unique<devices::Rfc2217Device>());
    comm.setDeviceName(unit.server.url());
    unitlink::SerialLink link(&comm);
    Steps steps;
    // The 60 s limit is three times Patience, so even a limited exchange that merely waits is
    // abandoned by the watchdog first.
    unitlink::UnitExchange exchange(link, steps, limited ? std::optional(60s) : std::nullopt);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The timer is declared after the link it captures, so it is destroyed first and cannot fire
    // into a dead link.
    QObject::connect(&watchdog, &QTimer::timeout, [&link] { link.abandon(); });
    watchdog.start(Patience);

    QString error;
    qint64 late = -1;
    try {
        setup::SetupBlock block {};
        block.fill(0xFF);
        program ? exchange.program(block) : exchange.read(block);
    } catch (const unitlink::ECommError &e) {
        error = e.message();
        // Measured in the handler, before any check runs. It stays -1 if the unit never hung up,
        // which the range check below rejects.
        late = unit.sinceHangUp.isValid() ? unit.sinceHangUp.elapsed() : -1;
    }

    QVERIFY(unit.hungUp);
    QCOMPARE(error, Lost);
    QVERIFY(!comm.isOpen());
    // Being closed is not enough: an orderly close also leaves the port closed, but with lost()
    // false.
    QVERIFY(comm.lost());
    // At once, not at a limit or a watchdog.
    QVERIFY2(late >= 0 && late < 5000, qPrintable(QString::number(late)));
}

void tst_Rfc2217Lost::window()
{
    QFETCH(bool, program);
    QFETCH(HangUp, hangUp);

    FakeUnit unit;
    unit.hangUp = hangUp;
    WindowFixture f;
    app::TRS232Pr &w = *f.window;
    f.dialogs->remoteAnswers.append(unit.server.url());
    w.portMenu().remotePortItem()->trigger();

    QVERIFY(clickWithin(program ? w.WriteUnit : w.ReadUnit, Patience));

    QVERIFY(unit.hungUp);
    // Exactly one box: the loss must not be reported a second time while the exchange unwinds.
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text, Lost);
    QCOMPARE(f.dialogs->boxes[0].icon, app::Dialogs::Icon::Error);
    // The window is the operator's again, and the next exchange connects anew.
    QVERIFY(!w.ReadUnit->isHidden());
    QVERIFY(!w.WriteUnit->isHidden());
    QVERIFY(!w.ReadFile->isHidden());
    QVERIFY(!w.SaveFile->isHidden());
    QVERIFY(w.Label6->isHidden());
    QVERIFY(!w.RS232COM->isOpen());
    // The same unit serves again, now without hanging up. The count is taken after the loss, so
    // the comparison below sees just the connection made by the second read.
    unit.hangUp = HangUp::Never;
    unit.hungUp = false;
    const int connections = unit.server.connections;
    QVERIFY(clickWithin(w.ReadUnit, Patience));
    QCOMPARE(unit.server.connections, connections + 1);
}

void tst_Rfc2217Lost::commandLine()
{
    QFETCH(bool, program);
    QFETCH(HangUp, hangUp);
    QFETCH(bool, limited);

    FakeUnit unit;
    unit.hangUp = hangUp;
    QStringList arguments;
    if (program)
        arguments << QStringLiteral("program") << unit.server.url()
                  << QStringLiteral(TEST_DATA_DIR "/default.eep");
    else
        arguments << QStringLiteral("read") << unit.server.url();
    // The rows without a limit pass 0 rather than leaving the option out.
    arguments << QStringLiteral("--timeout")
              << (limited ? QStringLiteral("60") : QStringLiteral("0"));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(Patience);

    const CliRun run = runCli(arguments);

    // A single-shot timer is inactive once it has fired, so this proves that the run ended by
    // itself within Patience.
    QVERIFY(watchdog.isActive());
    QVERIFY(unit.hungUp);
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains(Lost.trimmed().toUtf8()), run.err.constData());
    // A failed run leaves standard output empty, for read as well, so no partial result can be
    // taken for a setup.
    QVERIFY(run.out.isEmpty());
}

void tst_Rfc2217Lost::realServerGoesAway_data()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("ser2net") << Server::Ser2net;
    QTest::newRow("pyserial") << Server::PortManager;
}

void tst_Rfc2217Lost::realServerGoesAway()
{
    // The server process ends while the unit is switched off.
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    QTimer stopper;
    // Polled every 5 ms while the client runs. The server is stopped once RTS and CTS are both low
    // and the unit has received nothing, so the loss falls before the first byte. The timer stops
    // first, so that stop() is called once.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (unit.received.isEmpty() && !served.server->lines().rts()
            && !served.server->lines().cts()) {
            stopper.stop();
            served.server->stop();
        }
    });
    stopper.start(5ms);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(Patience);

    const CliRun run = runCli({ QStringLiteral("read"), served.server->url() });

    QVERIFY(watchdog.isActive());
    // Shows that the stopper did end the server, so the error comes from that and not from some
    // other failure.
    QVERIFY(!stopper.isActive());
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains(Lost.trimmed().toUtf8()), run.err.constData());
}

void tst_Rfc2217Lost::programmedOnlyOnceDelivered_data()
{
    QTest::addColumn<bool>("holdOpen");
    QTest::addColumn<int>("closesAfter"); // ms after the client
    // An empty error marks a row in which programming must succeed.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("detail"); // the box's second line
    QTest::newRow("server closes after the client") << false << 0 << QString() << QString();
    // The last bytes' pause on this side leaves the close its whole half second.
    QTest::newRow("server closes 0.4 s after the client") << false << 400 << QString() << QString();
    // Nothing tells that it ever read the setup bytes.
    QTest::newRow("server never closes")
        << true << 0 << QStringLiteral("Write error (Error: 110) ")
        << QStringLiteral("Every byte left for the server 127.0.0.1:%1, but the server did not "
                          "confirm the close of the connection, so it is not known whether the "
                          "unit got them all: verify the unit to be sure.");
}

void tst_Rfc2217Lost::programmedOnlyOnceDelivered()
{
    QFETCH(bool, holdOpen);
    QFETCH(int, closesAfter);
    QFETCH(QString, error);
    QFETCH(QString, detail);

    FakeUnit unit;
    unit.server.holdOpen = holdOpen;
    unit.server.closesAfter = std::chrono::milliseconds(closesAfter);
    unitlink::TComm comm(std::make_unique<devices::Rfc2217Device>());
    comm.setDeviceName(unit.server.url());
    unitlink::SerialLink link(&comm);
    Steps steps;
    unitlink::UnitExchange exchange(link, steps, 60s);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&link] { link.abandon(); });
    watchdog.start(Patience);

    setup::SetupBlock block {};
    block.fill(0x5A);
    QString raised;
    QString said;
    // Stays empty if program() throws, so a value here means that the call returned.
    std::optional<unitlink::ExchangeEnd> end;
    try {
        end = exchange.program(block);
    } catch (const unitlink::ECommError &e) {
        raised = e.message();
        said = e.detail();
    }

    QVERIFY(watchdog.isActive());
    QCOMPARE(raised, error);
    // The port is whatever follows the last colon of the url: 4000 for one ending in ":4000". In
    // rows with an empty detail the replacement changes nothing.
    QCOMPARE(
        said, detail.replace(QLatin1String("%1"), unit.server.url().section(QLatin1Char(':'), -1)));
    if (error.isEmpty()) {
        QVERIFY(end);
        QCOMPARE(*end, unitlink::ExchangeEnd::Completed);
        // The server must hold nine bytes, 0x32 and then the eight 0x5A of the block, with nothing
        // missing, repeated or added. Hex keeps a mismatch readable.
        QCOMPARE(
            unit.server.data.toHex(), (QByteArray::fromHex("32") + QByteArray(8, 0x5A)).toHex());
    }
    // Closed in order either way: no loss, and the next exchange connects anew.
    QVERIFY(!comm.isOpen());
    // Even the unconfirmed close, which raises an error, must not count as a lost connection.
    QVERIFY(!comm.lost());
}

// With Qt Widgets in use this creates a QApplication, which the window test needs. The moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_Rfc2217Lost)
#include "tst_rfc2217lost.moc"
