#include "unitlink/exchange.h"

#include "devices/keepawake.h"
#include "devices/terminating.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"

namespace unitlink {

namespace {

TComm &portOf(SerialLink &link)
{
    TComm *comm = link.comm();
    if (!comm)
        throw ECommError(ECommError::PortNotOpen, ECommError::NoCode);
    return *comm;
}

void openIfClosed(SerialLink &link)
{
    TComm &comm = portOf(link);
    if (!comm.isOpen())
        comm.open();
}

} // namespace

UnitExchange::UnitExchange(SerialLink &link, ExchangeSteps &steps, UnitLimit limit)
    : m_link(link)
    , m_steps(steps)
    , m_limit(limit)
{
}

ExchangeEnd UnitExchange::abandoned()
{
    // Termination outranks an abandon: the handler leaves at once, showing nothing.
    if (devices::terminating())
        return ExchangeEnd::Terminated;
    m_steps.over();
    return ExchangeEnd::Abandoned;
}

ExchangeEnd UnitExchange::endAfter(SerialLink::WaitEnd waitEnd)
{
    if (waitEnd == SerialLink::WaitEnd::TimedOut)
        return ExchangeEnd::TimedOut;
    return abandoned();
}

bool UnitExchange::pause(double seconds)
{
    m_link.Wait(seconds);
    return !m_link.abandoned();
}

UnitExchange::Identified UnitExchange::powerCycleAndIdentify(PromptHides promptHides)
{
    using WaitEnd = SerialLink::WaitEnd;
    using Watching = SerialLink::Watching;
    SerialLink &link = m_link;

    link.ClearRx();
    link.setRts(false);
    m_steps.powerPromptShown();
    if (!pause(PowerPause))
        return { abandoned(), {} };
    // The unit is switched off (CTS off), then on again. A CTS that is off already
    // needs no wait.
    if (link.cts()) {
        const WaitEnd off
            = link.waitFor([&link] { return !link.cts(); }, Watching::Line, unitDeadline());
        if (off != WaitEnd::Met)
            return { endAfter(off), {} };
    }
    m_steps.unitSwitchedOff();
    if (promptHides == PromptHides::WhenUnitOff)
        m_steps.powerPromptHidden();
    const WaitEnd on = link.waitFor([&link] { return link.cts(); }, Watching::Line, unitDeadline());
    if (on != WaitEnd::Met)
        return { endAfter(on), {} };
    m_steps.unitSwitchedOn();
    if (promptHides == PromptHides::WhenUnitOn)
        m_steps.powerPromptHidden();
    link.setRts(true);

    // Collected apart: an exchange given up halfway leaves the last banner as it was.
    // Termination still lets what came be shown and checked.
    QByteArray banner;
    const WaitEnd line = link.ReadUntil(banner, BannerEnd, SerialLink::LineKeep, unitDeadline());
    if (line == WaitEnd::TimedOut || (line == WaitEnd::Stopped && !devices::terminating()))
        return { endAfter(line), {} };
    m_steps.bannerReceived(banner);
    Identified result;
    result.identification = identifyUnit(banner, m_steps.moduleType(), DefaultBlockLength);
    m_steps.unitIdentified(result.identification);
    return result;
}

ExchangeEnd UnitExchange::read(const setup::SetupBlock &block)
{
    const devices::KeepAwake awake;
    SerialLink &link = m_link;
    m_steps.started();
    openIfClosed(link);
    const Identified identified = powerCycleAndIdentify(PromptHides::WhenUnitOn);
    if (identified.end)
        return *identified.end;
    if (identified.identification.typeMismatch) {
        // The port stays open, and RTS set.
        m_steps.over();
        return ExchangeEnd::WrongKind;
    }
    if (!pause(CommandPause))
        return abandoned();
    link.SendChar(ReadCommand);
    // The lead byte, then the setup bytes, as they come: zero bytes are setup values.
    setup::SetupBlock received = block;
    const qint32 blockLength = identified.identification.blockLength;
    const SerialLink::Deadline deadline = unitDeadline();
    for (qint32 i = 0; i <= blockLength; ++i) {
        const SerialLink::WaitEnd got = link.waitFor(
            [&link] { return link.RxCount() > 0; }, SerialLink::Watching::Queue, deadline);
        if (got != SerialLink::WaitEnd::Met)
            return endAfter(got);
        received[std::size_t(i)] = link.GetRxByte();
    }
    m_steps.setupReceived(received, blockLength);
    m_steps.over();
    return ExchangeEnd::Completed;
}

ExchangeEnd UnitExchange::program(const setup::SetupBlock &block)
{
    const devices::KeepAwake awake;
    SerialLink &link = m_link;
    openIfClosed(link);
    m_steps.started();
    const Identified identified = powerCycleAndIdentify(PromptHides::WhenUnitOff);
    if (identified.end)
        return *identified.end;
    if (identified.identification.typeMismatch) {
        portOf(link).close();
        m_steps.over();
        return ExchangeEnd::WrongKind;
    }
    if (!pause(CommandPause))
        return abandoned();
    link.SendChar(ProgramCommand);
    // The unit's answer up to its prompt says nothing the tool needs: none of it is kept.
    QByteArray reply;
    const SerialLink::WaitEnd prompt = link.ReadUntil(reply, ProgramPromptEnd, 0, unitDeadline());
    if (prompt == SerialLink::WaitEnd::TimedOut)
        return ExchangeEnd::TimedOut;
    if (link.abandoned() || !pause(CommandPause))
        return abandoned();
    // Byte 0, the lead byte, only ever travels from a unit to the tool. Once the
    // application is terminating SendChar sends nothing, and the exchange runs out.
    const qint32 blockLength = identified.identification.blockLength;
    for (qint32 i = 1; i <= blockLength; ++i) {
        link.SendChar(block[std::size_t(i)]);
        if (link.abandoned())
            return abandoned();
    }
    // The bytes that termination kept back leave the unit half programmed: nothing is over.
    if (devices::terminating())
        return ExchangeEnd::Terminated;
    // The last byte written may still be on its way (in a socket's buffers, or behind
    // a connection that a hasty close would reset): programmed means it arrived.
    link.drain();
    if (link.abandoned())
        return abandoned();
    m_steps.over();
    return ExchangeEnd::Completed;
}

} // namespace unitlink
