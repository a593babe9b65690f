// Whole read and program exchanges through the window, on a manual clock, against a
// unit that sends arbitrary bytes at arbitrary moments, switches CTS at will, fails
// the line now and then, and an operator who changes the module type meanwhile and
// gives up (Esc) in the end. Whatever happens: nothing crashes, the controls always
// come back, nothing is sent after the operator gave up, and the setup block changes
// only by a read that took every setup byte.
#include "app/rs232pr.h"
#include "devices/terminating.h"
#include "fakedevice.h"
#include "manualclock.h"
#include "scripteddialogs.h"
#include "unitlink/exchange.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool empty() const { return m_size == 0; }
    std::uint8_t byte()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    QByteArray bytes(std::size_t count)
    {
        count = std::min(count, m_size);
        QByteArray result(reinterpret_cast<const char *>(m_data), qsizetype(count));
        m_data += count;
        m_size -= count;
        return result;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
};

QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_exchange";
    static char *argv[] = { name, nullptr };
    static QApplication *instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *app = new QApplication(argc, argv);
        // Fonts and styles are loaded once, by the first window, and kept for the
        // process: warmed up here, they do not count as leaks of the first input.
        app::TRS232Pr warmUp(std::make_unique<ScriptedDialogs>(), std::make_unique<FakeDevice>());
        return app;
    }();
    return *instance;
}

// Banners that reach the deeper steps more often than random bytes would.
QByteArray banner(std::uint8_t choice)
{
    static const char *const kinds[] = { "COMLI", "MODBUS", "HF RS232", "" };
    static const char *const versions[] = { "1.0", "1.1", "2.0", "2.1", "2.2", "3.0", "", "2" };
    return QByteArray("Kestrova ") + kinds[choice & 3] + " ver " + versions[(choice >> 2) & 7]
        + ((choice & 0x20) ? "\r\n" : "\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    devices::clearTermination();
    Input in(data, size);

    ManualClock clock;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    auto line = std::make_unique<FakeDevice>();
    FakeDevice *device = line.get();
    device->ctsLine = true;
    app::TRS232Pr window(std::move(dialogs), std::move(line), clock);
    const QList<QAction *> moduleTypes { window.ComliM, window.ModbusM, window.HFRS232 };

    const std::uint8_t setup = in.byte();
    const bool program = setup & 1;
    window.ModultypeClick(moduleTypes[(setup >> 1) % 3]);
    if (setup & 0x08)
        window.FirmwareVersion = "1.0";
    if (program && (setup & 0x10))
        window.KarDelay->setText(QStringLiteral("0")); // out of range: no exchange at all

    // The unit's script, on the manual clock.
    std::chrono::milliseconds at { 0 };
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        switch (op % 9) {
        case 0:
            at += std::chrono::milliseconds(in.byte()) * 10;
            break;
        case 1:
            clock.at(at, [device] { device->ctsLine = true; });
            break;
        case 2:
            clock.at(at, [device] { device->ctsLine = false; });
            break;
        case 3:
            clock.at(at, [device] { device->ctsLine = std::nullopt; });
            break;
        case 4:
            clock.at(at, [device, bytes = in.bytes(in.byte() % 64)] { device->feed(bytes); });
            break;
        case 5:
            clock.at(at, [device, line = banner(in.byte())] { device->feed(line); });
            break;
        case 6:
            clock.at(at, [item = moduleTypes[in.byte() % 3]] { item->trigger(); });
            break;
        case 7:
            if (op & 0x80)
                clock.at(at, [device] {
                    device->writeResult = { FakeDevice::WriteOutcome::Failed, EIO };
                });
            else if (op & 0x40)
                clock.at(at, [device] { device->rtsError = EIO; });
            break;
        case 8:
            clock.at(at, [device] { device->vanish(); });
            break;
        }
    }
    // The operator gives up at the end, unless the exchange is over before.
    qsizetype sentBeforeGivingUp = -1;
    clock.at(at + 1ms, [&window, device, &sentBeforeGivingUp] {
        if (!window.exchangeRunning())
            return;
        sentBeforeGivingUp = device->written.size();
        window.abandonExchange();
    });
    // A wait that stops sleeping would spin here for ever: fail instead.
    clock.onSpin = [] { std::abort(); };

    const setup::SetupBlock before = window.SetupBlock;
    (program ? window.WriteUnit : window.ReadUnit)->click();

    check(!window.exchangeRunning());
    check(!devices::terminating());
    check(!window.ReadUnit->isHidden() && !window.WriteUnit->isHidden());
    check(!window.ReadFile->isHidden() && !window.SaveFile->isHidden());
    if (sentBeforeGivingUp >= 0)
        check(device->written.size() == sentBeforeGivingUp);
    if (!program && window.SetupBlock != before)
        check(window.lastExchangeEnd() == unitlink::ExchangeEnd::Completed);
    return 0;
}
