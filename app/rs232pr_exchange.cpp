#include "app/handlerguard.h"
#include "app/rs232pr.h"
#include "devices/terminating.h"
#include "setup/setupview.h"
#include "unitlink/identification.h"
#include "unitlink/tracedsteps.h"

#include <QLabel>
#include <QPushButton>

// Unit identification and the two exchanges with a unit. The protocol itself is the
// exchange engine's; the window shows its steps: the power prompt, the controls hidden
// while it runs, the banner, and the box for a unit of the wrong kind.

namespace app {

// The window's side of an exchange.
class TRS232Pr::ExchangeView : public unitlink::ExchangeSteps {
public:
    explicit ExchangeView(TRS232Pr &window)
        : w(window)
    {
    }

    void started() override { w.ShowControls(false); }
    void powerPromptShown() override
    {
        w.Label6->adjustSize();
        w.Label6->show();
    }
    void powerPromptHidden() override { w.Label6->hide(); }
    void bannerReceived(const QByteArray &banner) override
    {
        w.m_run.bannerReceived();
        w.BannerLine = banner;
        w.showBanner();
    }
    qint32 moduleType() const override { return w.ModuleType; }
    void unitIdentified(const unitlink::Identification &identification) override
    {
        w.applyIdentification(identification);
    }
    void setupReceived(const setup::SetupBlock &block, qint32) override
    {
        w.SetupBlock = block;
        w.ApplySetupBlock();
    }
    void over() override
    {
        // Also after an abandon, when the prompt may still be up.
        w.Label6->hide();
        w.ShowControls(true);
    }

private:
    TRS232Pr &w;
};

void TRS232Pr::FindVer(const QByteArray &banner, qint32 &blockLength, bool &typeMismatch)
{
    const unitlink::Identification id = unitlink::identifyUnit(banner, ModuleType, blockLength);
    blockLength = id.blockLength;
    typeMismatch = id.typeMismatch;
    applyIdentification(id);
}

void TRS232Pr::applyIdentification(const unitlink::Identification &id)
{
    FirmwareVersion = id.firmwareVersion;
    if (id.typeMismatch) {
        m_dialogs->messageBox(
            this, QStringLiteral("Wrong type of unit"), id.message, Dialogs::Icon::None);
        ModuleType = id.moduleType;
    }
    ShowModuleType();
}

void TRS232Pr::runExchange(QWidget *startedBy, ExchangeRun::Kind kind, bool announce)
{
    beginExchange(kind);
    const bool completed = runGuarded(
        this, *m_dialogs, [this, kind] { runExchangeSteps(kind); }, RS232COM->deviceName());
    endExchange(completed);
    if (devices::terminating())
        return;
    afterExchange(startedBy, completed);
    if (announce)
        announceExchangeEnd(startedBy == ReadUnit);
}

void TRS232Pr::beginExchange(ExchangeRun::Kind kind)
{
    // Hiding the controls would hand focus to the one button left, E&XIT, and a second
    // press of Space, meant to repeat the read, would end the program. The client area
    // holds focus meanwhile, also when a box closes and the window is active again; it
    // has a name for that time, which screen readers say where they would say nothing.
    m_clientArea->setAccessibleName(QStringLiteral("Exchange with the unit"));
    m_clientArea->setAccessibleDescription(QStringLiteral("Esc abandons it"));
    m_clientArea->setFocus(Qt::OtherFocusReason);
    m_exchangeEndNotice->hide();
    m_run.begin(kind);
    m_link.clearAbandon();
    m_lineTrace.begin(RS232COM->deviceName());
    m_register.exchangeStarted();
}

void TRS232Pr::runExchangeSteps(ExchangeRun::Kind kind)
{
    switch (kind) {
    case ExchangeRun::Kind::Read:
        ReadUnitClick();
        break;
    case ExchangeRun::Kind::Program:
        WriteUnitClick();
        break;
    case ExchangeRun::Kind::Verify:
        verifyUnitExchange();
        break;
    }
}

void TRS232Pr::endExchange(bool completed)
{
    m_run.stop();
    const unitlink::Outcome outcome = m_run.outcome(completed);
    // The entry is kept before the result is shown anywhere, the trace included.
    const std::optional<WindowRegister::Exchange> entry = m_run.entry(outcome,
        { RS232COM->deviceName(), ModuleType, FirmwareVersion, BannerLine, SetupBlock,
            lastOpenedFile });
    if (entry) {
        m_register.exchangeEnded(*entry);
        m_tools->entryKept();
    }
    m_lineTrace.finish(outcome);
}

void TRS232Pr::afterExchange(QWidget *startedBy, bool completed)
{
    // Named only while it stands for the exchange: otherwise screen readers would say
    // the name whenever focus enters the window's controls.
    m_clientArea->setAccessibleName(QString());
    m_clientArea->setAccessibleDescription(QString());
    if (!completed && m_controlsHidden) {
        Label6->hide();
        ShowControls(true);
    }
    if (startedBy && !startedBy->isHidden())
        startedBy->setFocus(Qt::OtherFocusReason);
}

void TRS232Pr::abandonExchange()
{
    if (m_run.running())
        m_link.abandon();
}

void TRS232Pr::announceExchangeEnd(bool read)
{
    if (!m_run.end())
        return;
    QString text;
    switch (*m_run.end()) {
    case unitlink::ExchangeEnd::Completed:
        text = read ? QStringLiteral("Setup read from unit") : QStringLiteral("Unit programmed");
        break;
    case unitlink::ExchangeEnd::Abandoned:
        text = QStringLiteral("Exchange abandoned");
        break;
    case unitlink::ExchangeEnd::WrongKind:
    case unitlink::ExchangeEnd::TimedOut:
    case unitlink::ExchangeEnd::Terminated:
        return;
    }
    // Appearing is what screen readers speak, also when the words are those of the
    // last exchange.
    m_exchangeEndNotice->hide();
    m_exchangeEndNotice->setText(text);
    m_exchangeEndNotice->show();
}

void TRS232Pr::showBanner()
{
    // Plain text, byte for byte: whatever a unit sends must never be read as markup.
    Label9->setText(QString::fromLatin1(BannerLine));
    Label9->adjustSize();
}

void TRS232Pr::ReadUnitClick()
{
    ExchangeView view(*this);
    unitlink::TracedSteps traced(view, &m_lineTrace.trace());
    m_run.ended(unitlink::UnitExchange(m_link, traced).read(SetupBlock));
}

unitlink::ExchangeEnd TRS232Pr::readUnitAside(setup::SetupBlock &received, qint32 &blockLength)
{
    class AsideView final : public ExchangeView {
    public:
        AsideView(TRS232Pr &window, setup::SetupBlock &block, qint32 &length)
            : ExchangeView(window)
            , m_block(block)
            , m_length(length)
        {
        }
        void setupReceived(const setup::SetupBlock &block, qint32 length) override
        {
            m_block = block;
            m_length = length;
        }

    private:
        setup::SetupBlock &m_block;
        qint32 &m_length;
    };
    AsideView view(*this, received, blockLength);
    unitlink::TracedSteps traced(view, &m_lineTrace.trace());
    return unitlink::UnitExchange(m_link, traced).read(received);
}

void TRS232Pr::WriteUnitClick()
{
    if (!ValidateCharDelay())
        return;
    // Built before the unit is identified: byte 8 follows the previous unit's version.
    BuildSetupBlock();
    ExchangeView view(*this);
    unitlink::TracedSteps traced(view, &m_lineTrace.trace());
    m_run.ended(unitlink::UnitExchange(m_link, traced).program(SetupBlock));
}

void TRS232Pr::verifyUnit()
{
    if (m_run.running())
        return;
    runExchange(focusWidget(), ExchangeRun::Kind::Verify, false);
}

void TRS232Pr::verifyUnitExchange()
{
    // What "Prog. unit" would send, refused as it would refuse it.
    setup::WindowSetup own = windowSetup();
    if (!own.validateCharDelay()) {
        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
        return;
    }
    setup::SetupBlock received = SetupBlock;
    qint32 blockLength = 0;
    m_run.ended(readUnitAside(received, blockLength));
    if (m_run.end() != unitlink::ExchangeEnd::Completed)
        return;

    // Built for the unit just identified; only the bytes a program exchange sends to it
    // count, as in the command line's verify.
    own.firmwareVersion = FirmwareVersion;
    own.buildSetupBlock();
    const setup::SetupBlock inUnit = setup::heldByUnit(own.block, received, blockLength);
    const QList<setup::Difference> list = setup::differences(own.block, inUnit);
    m_run.verified(inUnit, list.isEmpty());
    m_tools->showVerification(list);
}

} // namespace app
