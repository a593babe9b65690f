#pragma once

#include "setup/setupblock.h"
#include "unitlink/identification.h"
#include "unitlink/seriallink.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace unitlink {

// What a program that drives an exchange does at each of its steps. The window shows and
// hides its prompt and controls; the command line prints and traces. Every step runs on
// the link's thread, inside the exchange.
class ExchangeSteps {
public:
    virtual ~ExchangeSteps() = default;

    // The exchange has begun; a read begins before the port is opened, a program
    // exchange once it is open.
    virtual void started() { }
    // The operator is asked to switch the unit off and on again.
    virtual void powerPromptShown() { }
    virtual void powerPromptHidden() { }
    // CTS went off, or was off already, and then came on again.
    virtual void unitSwitchedOff() { }
    virtual void unitSwitchedOn() { }
    // The line the fresh unit sent, at most SerialLink::LineKeep bytes of it.
    virtual void bannerReceived(const QByteArray &banner) { Q_UNUSED(banner) }
    // The module type the banner is checked against, asked at the moment of the check:
    // the operator may choose another one while the exchange waits.
    virtual qint32 moduleType() const = 0;
    // The banner checked against moduleType(). With a mismatch nothing more is sent.
    virtual void unitIdentified(const Identification &identification) { Q_UNUSED(identification) }
    // A read: the lead byte and the setup bytes are in, as bytes 0 to blockLength of
    // the block the read began with.
    virtual void setupReceived(const setup::SetupBlock &block, qint32 blockLength)
    {
        Q_UNUSED(block)
        Q_UNUSED(blockLength)
    }
    // The exchange is over and the operator may go on: after the last byte, after a
    // unit of the wrong kind, after an abandon. Not called when the exchange had to
    // leave at once because the application is terminating, or a wait timed out.
    virtual void over() { }
};

// How an exchange ended. Errors of the serial component are raised, as ECommError.
enum class ExchangeEnd {
    Completed, // a read took every setup byte; a program exchange handed over every byte
    WrongKind, // the banner named another kind of unit; nothing was sent after it
    Abandoned, // the operator gave up (SerialLink::abandon)
    TimedOut, // the unit kept the exchange waiting longer than its limit
    Terminated, // the application is devices::terminating
};

// The read and program exchanges with one unit on the link's port. Both begin with a
// power cycle that the operator does while the tool watches CTS; the fresh unit sends
// its banner, which is checked, and then answers one command byte. The steps, pauses,
// waits and bytes on the line are the same whoever drives the exchange.
class UnitExchange {
public:
    // Waits up to the same limit for each move of the unit: CTS off, CTS on, the banner,
    // the reply to a program command, the setup bytes. None waits as long as it takes.
    using UnitLimit = std::optional<std::chrono::milliseconds>;
    // The limit of the command line and the fleet unless they are told another; the
    // window waits as long as it takes.
    static constexpr std::chrono::seconds DefaultLimit { 120 };

    static constexpr quint8 ReadCommand = 0x31;
    static constexpr quint8 ProgramCommand = 0x32;
    static constexpr quint8 BannerEnd = 0x0A;
    static constexpr quint8 ProgramPromptEnd = 0x3E; // '>'
    // Seconds: after the power prompt shows, and before each transmission after the
    // banner.
    static constexpr double PowerPause = 1.0;
    static constexpr double CommandPause = 0.5;
    // Units not identified as one with the character delay exchange the shorter block.
    static constexpr qint32 DefaultBlockLength = setup::BlockLengthWithoutDelay;

    UnitExchange(SerialLink &link, ExchangeSteps &steps, UnitLimit limit = std::nullopt);

    // Reads the unit's setup into bytes 0 to the unit's block length of `block`, which
    // setupReceived() hands over; the rest of the block stays as it was.
    ExchangeEnd read(const setup::SetupBlock &block);
    // Sends bytes 1 to the unit's block length of `block`.
    ExchangeEnd program(const setup::SetupBlock &block);

private:
    enum class PromptHides { WhenUnitOff, WhenUnitOn };
    struct Identified {
        std::optional<ExchangeEnd> end; // set when the exchange ends here
        Identification identification;
    };

    Identified powerCycleAndIdentify(PromptHides promptHides);
    // How a wait that did not meet its condition ends the exchange.
    ExchangeEnd endAfter(SerialLink::WaitEnd waitEnd);
    ExchangeEnd abandoned();
    bool pause(double seconds);
    SerialLink::Deadline unitDeadline() const { return m_link.deadlineIn(m_limit); }

    SerialLink &m_link;
    ExchangeSteps &m_steps;
    UnitLimit m_limit;
};

} // namespace unitlink
