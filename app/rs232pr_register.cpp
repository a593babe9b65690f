#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "setup/setupview.h"
#include "setup/windowsetup.h"
#include "unitlink/exchange.h"
#include "unitlink/tcomm.h"

// The register in the window: an entry at the end of every exchange that got as far as a
// banner, and Tools -> Register... with what the window does with a kept setup.

namespace app {

void TRS232Pr::registerExchange(void (TRS232Pr::*exchange)(), unitlink::Outcome outcome)
{
    if (!m_bannerThisExchange)
        return;
    const bool program = exchange == &TRS232Pr::WriteUnitClick;
    const bool verify = exchange == &TRS232Pr::verifyUnitExchange;
    WindowRegister::Exchange kept;
    kept.command = program ? QStringLiteral("window program")
        : verify           ? QStringLiteral("window verify")
                           : QStringLiteral("window read");
    kept.port = RS232COM->deviceName();
    kept.moduleType = ModuleType;
    kept.firmware = FirmwareVersion;
    kept.banner = BannerLine;
    kept.outcome = outcome;
    switch (outcome) {
    case unitlink::Outcome::Verified:
    case unitlink::Outcome::Differs:
        kept.setup = m_verifiedBlock;
        break;
    case unitlink::Outcome::Programmed:
        kept.setup = SetupBlock;
        break;
    case unitlink::Outcome::Read:
        // What Write to file would save now, as the command line's read saves it.
        kept.setup = setup::blockAfterRead(SetupBlock, FirmwareVersion).value_or(SetupBlock);
        break;
    default:
        break;
    }
    // The file the window's setup came from is the one a program or a verify was about.
    if (program || verify)
        kept.file = lastOpenedFile;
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
                    const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry);
                    if (m_exchangeRunning || !block)
                        return;
                    SetupBlock = *block;
                    ApplySetupBlock();
                });
            });
        connect(m_registerDialog, &RegisterDialog::compareRequested, this,
            [this](const unitregister::Entry &entry) {
                guarded([this, entry] {
                    const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry);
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
