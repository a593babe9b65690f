/*
 * Runs a whole read or program exchange against a scripted unit on a pseudo-terminal, closes the
 * far end at a chosen moment, and checks that the loss comes out as an ECommError soon afterwards.
 * The data rows choose the moment and whether the exchange has a time limit; a timer, or a hook of
 * the unit, then calls closeLine while the exchange blocks. The sinceClosed timer links the two
 * sides: it starts at the close and is read where the error is caught.
 */
#include "devices/qserialdevice.h"
#include "devices/terminating.h"
#include "modemlines.h"
#include "ptyunit.h"
#include "unitlink/ecommerror.h"
#include "unitlink/exchange.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Far beyond the moment the line goes: an exchange that missed it runs into this.
constexpr auto Patience = 15s;

class Steps final : public unitlink::ExchangeSteps {
public:
    qint32 moduleType() const override { return 3; }
};

} // namespace

// The real QSerialPort code on a pseudo-terminal whose far end closes in the middle of
// an exchange; modemlines.cpp gives the pty the modem lines the unit switches.
class TestPtyLost : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        modemlines::reset();
        devices::clearTermination();
    }
    // The modem lines and the termination flag belong to the process, so a row must not leave them
    // set for the next.
    void cleanup() { init(); }
    void farEndCloses_data();
    void farEndCloses();
};

void TestPtyLost::farEndCloses_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("limited");
    for (const bool limited : { false, true }) {
        const char *limit = limited ? "with a limit" : "without a limit";
        QTest::addRow("read, while the unit is off, %s", limit) << false << "off" << limited;
        QTest::addRow("program, after the banner, %s", limit) << true << "banner" << limited;
        QTest::addRow("read, amid the setup bytes, %s", limit) << false << "setup" << limited;
    }
}

void TestPtyLost::farEndCloses()
{
    QFETCH(bool, program);
    QFETCH(QString, when);
    QFETCH(bool, limited);

    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(
        pty, { [] { return modemlines::rts(); }, [](bool on) { modemlines::setCts(on); } });
    unit.offFor = 1000ms;
    QElapsedTimer sinceClosed;
    const auto closeLine = [&] {
        // The watch timer can queue several shots before the line closes; only the first may close
        // it, since a restart of sinceClosed would shorten the measured delay.
        if (!sinceClosed.isValid()) {
            sinceClosed.start();
            pty.closeMaster();
        }
    };
    QTimer watch;
    if (when == QLatin1String("off")) {
        // The unit goes off 1.1 s after RTS, and stays off for a second.
        QTimer::singleShot(1600ms, closeLine);
    } else if (when == QLatin1String("banner")) {
        unit.poweredOn = [&] { QTimer::singleShot(100ms, closeLine); };
    } else {
        // With at most four setup bytes to send, the exchange is still waiting for more when the
        // line closes.
        unit.setup = unit.setup.left(4);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (unit.received.contains('\x31'))
                QTimer::singleShot(50ms, closeLine);
        });
        watch.start(2ms);
    }

    auto *device = new devices::QSerialDevice;
    unitlink::TComm comm { std::unique_ptr<devices::SerialDevice>(device) };
    comm.setDeviceName(pty.path());
    unitlink::SerialLink link(&comm);
    Steps steps;
    // The 60 s limit lies beyond Patience, so it cannot be what ends a stuck exchange.
    unitlink::UnitExchange exchange(link, steps, limited ? std::optional(60s) : std::nullopt);
    QTimer::singleShot(Patience, &link, [&link] { link.abandon(); });

    QString error;
    // Stays -1 when nothing was raised or the error came before the close; the range check below
    // refuses both.
    qint64 late = -1;
    try {
        setup::SetupBlock block {};
        program ? exchange.program(block) : exchange.read(block);
    } catch (const unitlink::ECommError &e) {
        error = e.message();
        late = sinceClosed.isValid() ? sinceClosed.elapsed() : -1;
    }

    QVERIFY(sinceClosed.isValid());
    QCOMPARE(error, QStringLiteral("Connection to the port lost (Error: -1) "));
    QVERIFY2(late >= 0 && late < 5000, qPrintable(QString::number(late)));
    QVERIFY(!comm.isOpen());
}

QTEST_GUILESS_MAIN(TestPtyLost)
#include "tst_ptylost.moc"
