#include "handlerguard.h"
#include "identification.h"
#include "rs232pr.h"
#include "seriallink.h"
#include "tcomm.h"
#include "terminating.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>

// Unit identification and the two exchanges with a unit. Both exchanges start with a
// power cycle that the operator does while the tool watches CTS; the fresh unit sends
// its banner and then answers one command byte.

namespace app {

namespace {

constexpr quint8 ReadCommand = 0x31;
constexpr quint8 ProgramCommand = 0x32;
constexpr quint8 BannerEnd = 0x0A;
constexpr quint8 ProgramPromptEnd = 0x3E; // '>'

// Seconds: after the power prompt shows, and before each transmission after the banner.
constexpr double PowerPause = 1.0;
constexpr double CommandPause = 0.5;

// Units that are not identified as one of the 8-byte versions exchange 7 setup bytes.
constexpr qint32 DefaultBlockLength = 7;

} // namespace

void TRS232Pr::FindVer(const QByteArray &banner, qint32 &blockLength, bool &typeMismatch)
{
    const unitlink::Identification id = unitlink::identifyUnit(banner, ModuleType, blockLength);
    typeMismatch = false;
    FirmwareVersion = id.firmwareVersion;
    blockLength = id.blockLength;
    if (id.typeMismatch) {
        m_dialogs->messageBox(
            this, QStringLiteral("Wrong type of unit"), id.message, Dialogs::Icon::None);
        typeMismatch = true;
        ModuleType = id.moduleType;
    }
    ShowModuleType();
}

void TRS232Pr::runExchange(QPushButton *startedBy, void (TRS232Pr::*exchange)())
{
    // Hiding the controls would hand focus to the one button left, E&XIT, and a second
    // press of Space, meant to repeat the read, would end the program. The client area
    // holds focus meanwhile, also when a box closes and the window is active again.
    centralWidget()->setFocus(Qt::OtherFocusReason);
    m_exchangeEndNotice->hide();
    m_exchangeRunning = true;
    m_exchangeEnd = ExchangeEnd::None;
    m_link->clearAbandon();
    const bool completed = runGuarded(this, *m_dialogs, [this, exchange] { (this->*exchange)(); });
    m_exchangeRunning = false;
    if (unitlink::terminating())
        return;
    if (!completed && m_controlsHidden) {
        Label6->hide();
        ShowControls(true);
    }
    if (!startedBy->isHidden())
        startedBy->setFocus(Qt::OtherFocusReason);
    announceExchangeEnd();
}

void TRS232Pr::abandonExchange()
{
    if (m_exchangeRunning)
        m_link->abandon();
}

bool TRS232Pr::endIfAbandoned()
{
    if (!m_link->abandoned())
        return false;
    m_exchangeEnd = ExchangeEnd::Abandoned;
    Label6->hide();
    ShowControls(true);
    return true;
}

bool TRS232Pr::pumpUntil(const std::function<bool()> &condition)
{
    do {
        // Sleep only when the next test would find nothing new; a queued byte is taken
        // at once.
        m_link->pumpOnce(
            m_link->RxCount() > 0 ? std::chrono::milliseconds::zero() : unitlink::PollTick);
        if (unitlink::terminating())
            return false;
        if (endIfAbandoned())
            return false;
    } while (!condition());
    return true;
}

bool TRS232Pr::readBanner()
{
    // Collected apart: an exchange given up halfway leaves the last banner as it was.
    QByteArray banner;
    m_link->ReadUntil(banner, BannerEnd);
    if (endIfAbandoned())
        return false;
    BannerLine = banner;
    showBanner();
    return true;
}

void TRS232Pr::showBanner()
{
    // Plain text, byte for byte: whatever a unit sends must never be read as markup.
    Label9->setText(QString::fromLatin1(BannerLine));
    Label9->adjustSize();
}

bool TRS232Pr::pause(double seconds)
{
    m_link->Wait(seconds);
    return !endIfAbandoned();
}

bool TRS232Pr::powerCycleAndIdentify(
    PromptHides promptHides, qint32 &blockLength, bool &typeMismatch)
{
    unitlink::SerialLink &link = *m_link;
    link.ClearRx();
    link.setRts(false);
    Label6->show();
    if (!pause(PowerPause))
        return false;
    // The unit is switched off (CTS off), then on again.
    if (link.cts() && !pumpUntil([&link] { return !link.cts(); }))
        return false;
    if (promptHides == PromptHides::WhenUnitOff)
        Label6->hide();
    if (!pumpUntil([&link] { return link.cts(); }))
        return false;
    Label6->hide();
    link.setRts(true);
    if (!readBanner())
        return false;
    blockLength = DefaultBlockLength;
    FindVer(BannerLine, blockLength, typeMismatch);
    return true;
}

void TRS232Pr::ReadUnitClick()
{
    unitlink::SerialLink &link = *m_link;
    ShowControls(false);
    if (!RS232COM->isOpen())
        RS232COM->open();
    qint32 blockLength = DefaultBlockLength;
    bool typeMismatch = false;
    if (!powerCycleAndIdentify(PromptHides::WhenUnitOn, blockLength, typeMismatch))
        return;
    if (typeMismatch) {
        ShowControls(true);
        return;
    }
    if (!pause(CommandPause))
        return;
    link.SendChar(ReadCommand);
    // The lead byte, then the setup bytes, as they come: zero bytes are setup values.
    // They reach SetupBlock only once all are in, so that an exchange given up halfway
    // leaves the block as it was.
    setup::SetupBlock received = SetupBlock;
    for (qint32 i = 0; i <= blockLength; ++i) {
        if (!pumpUntil([&link] { return link.RxCount() > 0; }))
            return;
        received[std::size_t(i)] = link.GetRxByte();
    }
    SetupBlock = received;
    ApplySetupBlock();
    ShowControls(true);
    m_exchangeEnd = ExchangeEnd::Read;
}

void TRS232Pr::WriteUnitClick()
{
    unitlink::SerialLink &link = *m_link;
    if (!ValidateCharDelay())
        return;
    // Built before the unit is identified: byte 8 follows the previous unit's version.
    BuildSetupBlock();
    if (!RS232COM->isOpen())
        RS232COM->open();
    ShowControls(false);
    qint32 blockLength = DefaultBlockLength;
    bool typeMismatch = false;
    if (!powerCycleAndIdentify(PromptHides::WhenUnitOff, blockLength, typeMismatch))
        return;
    if (typeMismatch) {
        RS232COM->close();
        ShowControls(true);
        return;
    }
    if (!pause(CommandPause))
        return;
    link.SendChar(ProgramCommand);
    QByteArray reply; // the unit's answer up to its prompt says nothing the tool needs
    link.ReadUntil(reply, ProgramPromptEnd);
    if (endIfAbandoned() || !pause(CommandPause))
        return;
    // Byte 0, the lead byte, only ever travels from a unit to the tool.
    for (qint32 i = 1; i <= blockLength; ++i) {
        link.SendChar(SetupBlock[std::size_t(i)]);
        if (endIfAbandoned())
            return;
    }
    ShowControls(true);
    m_exchangeEnd = ExchangeEnd::Programmed;
}

} // namespace app
