#include "app/rs232pr.h"
#include "devices/qserialdevice.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "modemlines.h"
#include "ptyunit.h"
#include "scripteddialogs.h"
#include "unitlink/tcomm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using app::TRS232Pr;

namespace {

constexpr auto Patience = 20s;

} // namespace

class tst_PtyExchange : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readThenProgram();
};

void tst_PtyExchange::init()
{
    modemlines::reset();
    devices::clearTermination();
}

void tst_PtyExchange::cleanup()
{
    modemlines::reset();
    devices::clearTermination();
}

void tst_PtyExchange::readThenProgram()
{
    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts });
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs &boxes = *dialogs;
    TRS232Pr w(std::move(dialogs), std::make_unique<devices::QSerialDevice>());
    // The pty in place of a COM port: the window's own port names are real UARTs.
    w.RS232COM->setDeviceName(pty.path());
    QCOMPARE(w.RS232COM->deviceName(), pty.path());

    QVERIFY(clickWithin(w.ReadUnit, Patience));
    QCOMPARE(unit.received, QByteArray("\x31"));
    QCOMPARE(w.BannerLine, unit.banner);
    QCOMPARE(w.FirmwareVersion, QByteArray("2.1"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.SetupBlock.data()), 9), unit.setup);
    QCOMPARE(w.IDnavn->text(), QStringLiteral("ABC"));
    QCOMPARE(w.Baudrate->currentIndex(), 2);
    QCOMPARE(w.KarDelay->text(), QStringLiteral("42"));
    QVERIFY(w.RS232COM->isOpen());
    QVERIFY(modemlines::rts());
    QVERIFY(!w.ReadUnit->isHidden());
    QVERIFY(boxes.boxes.isEmpty());

    // What was read goes back, with the operator's change of the baud rate.
    w.Baudrate->setCurrentIndex(6);
    unit.received.clear();
    QVERIFY(clickWithin(w.WriteUnit, Patience));
    // The unit reads the last bytes from the line after the handler has returned.
    QTRY_COMPARE(unit.received, QByteArray::fromHex("32414243ff022e402a"));
    QVERIFY(w.RS232COM->isOpen());
    QVERIFY(!w.WriteUnit->isHidden());
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(tst_PtyExchange)
#include "tst_ptyexchange.moc"
