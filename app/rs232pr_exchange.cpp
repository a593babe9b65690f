#include "app/handlerguard.h"
#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "devices/terminating.h"
#include "setup/setupview.h"
#include "unitlink/exchange.h"
#include "unitlink/identification.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"
#include "unitlink/tracedsteps.h"

#include <QDateTime>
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
        w.m_bannerThisExchange = true;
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

void TRS232Pr::runExchange(QWidget *startedBy, void (TRS232Pr::*exchange)(), bool announce)
{
    // Hiding the controls would hand focus to the one button left, E&XIT, and a second
    // press of Space, meant to repeat the read, would end the program. The client area
    // holds focus meanwhile, also when a box closes and the window is active again; it
    // has a name for that time, which screen readers say where they would say nothing.
    m_clientArea->setAccessibleName(QStringLiteral("Exchange with the unit"));
    m_clientArea->setAccessibleDescription(QStringLiteral("Esc abandons it"));
    m_clientArea->setFocus(Qt::OtherFocusReason);
    m_exchangeEndNotice->hide();
    m_exchangeRunning = true;
    m_lastExchangeEnd.reset();
    m_link->clearAbandon();
    startLineTrace();
    // Headed and ended as the command line's --trace, so that support reads both alike.
    m_trace->heading(QStringLiteral("kestrova-setup %1, trace of one exchange, started %2")
                         .arg(QLatin1String(KESTROVA_VERSION),
                             QDateTime::currentDateTimeUtc().toString(
                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"))));
    m_trace->heading(QStringLiteral("port: ") + setup::printable(RS232COM->deviceName()));
    m_exchangeOutcome.reset();
    m_bannerThisExchange = false;
    m_register->exchangeStarted();
    const bool completed = runGuarded(
        this, *m_dialogs, [this, exchange] { (this->*exchange)(); }, RS232COM->deviceName());
    m_exchangeRunning = false;
    const unitlink::Outcome outcome = exchangeOutcome(exchange, completed);
    // The entry is kept before the result is shown anywhere, the trace included.
    registerExchange(exchange, outcome);
    m_trace->finish(QStringLiteral("result: ") + unitlink::outcomeWord(outcome));
    if (devices::terminating())
        return;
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
    if (announce)
        announceExchangeEnd(startedBy == ReadUnit);
}

unitlink::Outcome TRS232Pr::exchangeOutcome(void (TRS232Pr::*exchange)(), bool completed) const
{
    // The command line's outcomes, in the same words.
    if (!completed)
        return unitlink::Outcome::PortError;
    if (!m_lastExchangeEnd)
        return unitlink::Outcome::Refused; // the character delay out of range
    if (m_exchangeOutcome)
        return *m_exchangeOutcome;
    switch (*m_lastExchangeEnd) {
    case unitlink::ExchangeEnd::Completed:
        return exchange == &TRS232Pr::WriteUnitClick ? unitlink::Outcome::Programmed
                                                     : unitlink::Outcome::Read;
    case unitlink::ExchangeEnd::WrongKind:
        return unitlink::Outcome::WrongKind;
    case unitlink::ExchangeEnd::TimedOut:
        return unitlink::Outcome::TimedOut;
    case unitlink::ExchangeEnd::Abandoned:
    case unitlink::ExchangeEnd::Terminated:
        break;
    }
    return unitlink::Outcome::Interrupted;
}

void TRS232Pr::abandonExchange()
{
    if (m_exchangeRunning)
        m_link->abandon();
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
    unitlink::TracedSteps traced(view, m_trace ? &*m_trace : nullptr);
    m_lastExchangeEnd = unitlink::UnitExchange(*m_link, traced).read(SetupBlock);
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
    unitlink::TracedSteps traced(view, m_trace ? &*m_trace : nullptr);
    return unitlink::UnitExchange(*m_link, traced).read(received);
}

void TRS232Pr::WriteUnitClick()
{
    if (!ValidateCharDelay())
        return;
    // Built before the unit is identified: byte 8 follows the previous unit's version.
    BuildSetupBlock();
    ExchangeView view(*this);
    unitlink::TracedSteps traced(view, m_trace ? &*m_trace : nullptr);
    m_lastExchangeEnd = unitlink::UnitExchange(*m_link, traced).program(SetupBlock);
}

} // namespace app
