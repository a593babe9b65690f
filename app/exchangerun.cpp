/*
 * Collects what one exchange reports and turns it into an outcome and a register entry. begin()
 * clears the earlier findings; the end, the banner and a verify's comparison are then noted as
 * they come in. outcome() weighs them, and entry() takes an outcome as its argument and combines
 * it with the window's data, handed over as WindowFacts.
 */
#include "app/exchangerun.h"

#include "setup/windowsetup.h"

namespace app {

void ExchangeRun::begin(Kind kind)
{
    m_kind = kind;
    m_running = true;
    // Without this, an exchange that never starts would be reported with the end of the one before
    // instead of as Refused.
    m_end.reset();
    // The block itself may stay: keptSetup() reads it only for Verified and Differs, which
    // outcome() returns only after verified() was called.
    m_verifiedOutcome.reset();
    m_bannerReceived = false;
}

void ExchangeRun::verified(const setup::SetupBlock &inUnit, bool same)
{
    m_verifiedBlock = inUnit;
    m_verifiedOutcome = same ? unitlink::Outcome::Verified : unitlink::Outcome::Differs;
}

unitlink::Outcome ExchangeRun::outcome(bool completed) const
{
    // Comes first, so an error outranks even a comparison that was already made.
    if (!completed)
        return unitlink::Outcome::PortError;
    if (!m_end)
        return unitlink::Outcome::Refused; // the character delay out of range
    // Must precede the switch, where a verify that ended Completed would come out as Read.
    if (m_verifiedOutcome)
        return *m_verifiedOutcome;
    switch (*m_end) {
    case unitlink::ExchangeEnd::Completed:
        return m_kind == Kind::Program ? unitlink::Outcome::Programmed : unitlink::Outcome::Read;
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

QString ExchangeRun::command() const
{
    switch (m_kind) {
    case Kind::Read:
        break;
    case Kind::Program:
        return QStringLiteral("window program");
    case Kind::Verify:
        return QStringLiteral("window verify");
    }
    return QStringLiteral("window read");
}

std::optional<setup::SetupBlock> ExchangeRun::keptSetup(
    unitlink::Outcome outcome, const WindowFacts &window) const
{
    switch (outcome) {
    case unitlink::Outcome::Verified:
    case unitlink::Outcome::Differs:
        return m_verifiedBlock;
    case unitlink::Outcome::Programmed:
        return window.setup;
    case unitlink::Outcome::Read:
        // What Write to file would save now, as the command line's read saves it.
        return setup::blockAfterRead(window.setup, window.firmware).value_or(window.setup);
    // A failed exchange leaves no setup, but its entry is still made if a banner came.
    default:
        return std::nullopt;
    }
}

std::optional<WindowRegister::Exchange> ExchangeRun::entry(
    unitlink::Outcome outcome, const WindowFacts &window) const
{
    if (!m_bannerReceived)
        return std::nullopt;
    WindowRegister::Exchange kept;
    kept.command = command();
    kept.port = window.port;
    kept.moduleType = window.moduleType;
    kept.firmware = window.firmware;
    kept.banner = window.banner;
    kept.outcome = outcome;
    kept.setup = keptSetup(outcome, window);
    // The file the window's setup came from is the one a program or a verify was about.
    if (m_kind != Kind::Read)
        kept.file = window.file;
    return kept;
}

} // namespace app
