#include "exchangeclick.h"
#include "modemlines.h"
#include "qserialdevice.h"
#include "rs232pr.h"
#include "scripteddialogs.h"
#include "tcomm.h"
#include "terminating.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <unistd.h>

using namespace std::chrono_literals;
using app::TRS232Pr;

namespace {

constexpr auto Patience = 20s;

// A pseudo-terminal whose master plays the unit: it follows RTS with its CTS as an
// operator switching the unit off and on would, sends its banner at power-on and
// answers the command byte. It runs from a timer, inside the exchange's own pumping.
class PtyUnit {
public:
    QByteArray banner = "Kestrova HF RS232 ver 2.1\r\n";
    QByteArray setup = QByteArray::fromHex("10414243f0022e402a");
    QByteArray prompt = "\r\nSetup>";
    QByteArray received;
    QString path;

    PtyUnit()
    {
        char name[128] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return;
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        path = QString::fromLocal8Bit(name);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { turn(); });
        m_tick.start(2ms);
    }
    ~PtyUnit()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }

private:
    enum class Phase { On, WaitingToSwitchOff, Off };

    void turn()
    {
        char chunk[256];
        for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                take(chunk[i]);
        switch (m_phase) {
        case Phase::On:
            // RTS set again after a power-on readies the unit for the next cycle.
            if (modemlines::rts()) {
                m_ready = true;
            } else if (m_ready) {
                m_phase = Phase::WaitingToSwitchOff;
                m_since.start();
            }
            break;
        case Phase::WaitingToSwitchOff:
            // Off only after the tool's one-second pause, as an operator would be.
            if (m_since.elapsed() >= 1100) {
                modemlines::setCts(false);
                m_phase = Phase::Off;
                m_since.start();
            }
            break;
        case Phase::Off:
            if (m_since.elapsed() >= 50) {
                modemlines::setCts(true);
                m_phase = Phase::On;
                m_ready = false;
                m_programming = 0;
                send(banner);
            }
            break;
        }
    }
    void take(char byte)
    {
        received.append(byte);
        if (m_programming > 0) {
            --m_programming;
        } else if (byte == 0x31) {
            send(setup);
        } else if (byte == 0x32) {
            send(prompt);
            m_programming = 8;
        }
    }
    void send(const QByteArray &bytes) const
    {
        if (::write(m_master, bytes.constData(), size_t(bytes.size())) != bytes.size())
            qWarning("the unit could not send all of its bytes");
    }

    int m_master = -1;
    int m_slave = -1;
    QTimer m_tick;
    Phase m_phase = Phase::On;
    bool m_ready = true;
    int m_programming = 0;
    QElapsedTimer m_since;
};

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
    unitlink::clearTermination();
}

void tst_PtyExchange::cleanup()
{
    modemlines::reset();
    unitlink::clearTermination();
}

void tst_PtyExchange::readThenProgram()
{
    PtyUnit unit;
    QVERIFY(!unit.path.isEmpty());
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs &boxes = *dialogs;
    TRS232Pr w(std::move(dialogs), std::make_unique<unitlink::QSerialDevice>());
    // The pty in place of a COM port: the window's own port names are real UARTs.
    w.RS232COM->setDeviceName(unit.path);
    QCOMPARE(w.RS232COM->deviceName(), unit.path);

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
