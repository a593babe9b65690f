#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "setup/setupview.h"
#include "setup/windowsetup.h"
#include "unitlink/exchange.h"
#include "unitlink/tcomm.h"

// The register in the window: an entry at the end of every exchange that got as far as a
// banner, and Tools -> Register... with what the window does with a kept setup.

namespace app {

void TRS232Pr::registerExchange(void (TRS232Pr::*exchange)(), bool completed)
{
    if (!m_bannerThisExchange)
        return;
    const bool program = exchange == &TRS232Pr::WriteUnitClick;
    const bool verify = exchange == &TRS232Pr::verifyUnitExchange;
    WindowRegister::Exchange kept;
    kept.port = RS232COM->deviceName();
    kept.moduleType = ModuleType;
    kept.firmware = FirmwareVersion;
    kept.banner = BannerLine;
    if (!completed) {
        kept.result = QStringLiteral("port-error");
    } else if (!m_lastExchangeEnd) {
        return;
    } else {
        switch (*m_lastExchangeEnd) {
        case unitlink::ExchangeEnd::Completed:
            if (verify) {
                kept.result = m_verifiedSame.value_or(false) ? QStringLiteral("verified")
                                                             : QStringLiteral("differs");
                kept.setup = m_verifiedBlock;
            } else {
                kept.result = program ? QStringLiteral("programmed") : QStringLiteral("read");
                // A read keeps what Write to file would save now, as the command line's
                // read saves it; a program, what went to the unit.
                kept.setup = program
                    ? SetupBlock
                    : setup::blockAfterRead(SetupBlock, FirmwareVersion).value_or(SetupBlock);
            }
            break;
        case unitlink::ExchangeEnd::WrongKind:
            kept.result = QStringLiteral("wrong-kind");
            break;
        case unitlink::ExchangeEnd::TimedOut:
            kept.result = QStringLiteral("timed-out");
            break;
        case unitlink::ExchangeEnd::Abandoned:
        case unitlink::ExchangeEnd::Terminated:
            kept.result = QStringLiteral("interrupted");
            break;
        }
    }
    // A register that cannot be written is no error of the exchange: the entry waits,
    // and the register's dialog says how many do.
    m_register->exchangeEnded(kept);
    if (m_registerDialog && m_registerDialog->isVisible())
        m_registerDialog->refresh();
}

void TRS232Pr::showRegister()
{
    if (!m_registerDialog) {
        m_registerDialog = new RegisterDialog(*m_register, *m_dialogs, this);
        connect(m_registerDialog, &RegisterDialog::loadRequested, this,
            [this](const unitregister::Entry &entry) {
                guarded([this, entry] {
                    // As Read from file: refused while an exchange runs.
                    const std::optional<setup::SetupBlock> block = setupOf(entry);
                    if (m_exchangeRunning || !block)
                        return;
                    SetupBlock = *block;
                    ApplySetupBlock();
                });
            });
        connect(m_registerDialog, &RegisterDialog::compareRequested, this,
            [this](const unitregister::Entry &entry) {
                guarded([this, entry] {
                    const std::optional<setup::SetupBlock> block = setupOf(entry);
                    if (!block)
                        return;
                    setup::WindowSetup own = windowSetup();
                    if (!own.validateCharDelay()) {
                        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
                        return;
                    }
                    own.buildSetupBlock();
                    const QList<setup::Difference> list = setup::differences(own.block, *block);
                    const QString when
                        = entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
                    const QString text = list.isEmpty()
                        ? QStringLiteral("The window's setup and the entry of %1 are the same.")
                              .arg(when)
                        : QStringLiteral("The window's setup differs from the entry of %1:\n\n")
                                .arg(when)
                            + setup::differenceLines(list, QStringLiteral("entry"));
                    m_dialogs->messageBox(m_registerDialog, QStringLiteral("Compare with window"),
                        text, Dialogs::Icon::None);
                });
            });
    }
    m_registerDialog->refresh();
    m_registerDialog->show();
    m_registerDialog->raise();
    m_registerDialog->activateWindow();
}

} // namespace app
