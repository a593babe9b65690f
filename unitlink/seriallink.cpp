#include "unitlink/seriallink.h"

#include "devices/terminating.h"
#include "unitlink/ecommerror.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace unitlink {

namespace {

using std::chrono::milliseconds;

// Half a millisecond rounds to the even neighbour, as nearbyint does under the default
// rounding mode. Negative and non-numbers count as no time at all, and a span beyond
// any run of the program is capped, so no input can overflow the deadline.
milliseconds waitSpan(double seconds)
{
    constexpr double Longest = 1e12; // milliseconds, about 31 years
    const double ms = std::nearbyint(seconds * 1000.0);
    if (!(ms > 0))
        return milliseconds::zero();
    return milliseconds(qint64(std::min(ms, Longest)));
}

milliseconds sleepBefore(
    devices::LinkClock::time_point end, devices::LinkClock::time_point now, milliseconds tick)
{
    const auto left = std::chrono::ceil<milliseconds>(end - now);
    return std::clamp(left, milliseconds::zero(), tick);
}

} // namespace

SerialLink::SerialLink(TComm *comm, QObject *parent)
    : SerialLink(comm, devices::systemClock(), parent)
{
}

SerialLink::SerialLink(TComm *comm, devices::LinkClock &clock, QObject *parent)
    : QObject(parent)
    , m_comm(comm)
    , m_clock(&clock)
{
    if (m_comm)
        connect(m_comm, &TComm::rxChar, this, &SerialLink::RS232COMRxChar);
}

milliseconds SerialLink::turnSleep(
    bool stayAwake, const Deadline &deadline, milliseconds tick) const
{
    if (stayAwake)
        return milliseconds::zero();
    return deadline ? sleepBefore(*deadline, m_clock->now(), tick) : tick;
}

SerialLink::Deadline SerialLink::deadlineIn(std::optional<milliseconds> limit) const
{
    if (!limit)
        return std::nullopt;
    return m_clock->now() + *limit;
}

SerialLink::WaitEnd SerialLink::ReadUntil(
    QByteArray &text, quint8 terminator, qsizetype keep, Deadline deadline)
{
    text.clear();
    for (;;) {
        // A turn takes what is queued, up to the terminator: one pump per byte would
        // keep a core busy while a unit or a wrong baud rate floods the line. A wait
        // that is already stopping makes its one turn with one byte.
        const bool met = takeUntil(text, terminator, keep, stopping() ? 1 : RxQueue::Capacity);
        // Sleeping is only worth it when the next turn would find nothing to take.
        pumpOnce(turnSleep(met || stopping() || RxCount() > 0, deadline));
        if (met)
            return WaitEnd::Met;
        if (stopping())
            return WaitEnd::Stopped;
        // What came before the port went away is still taken, up to its terminator.
        if (RxCount() == 0)
            raiseIfLost();
        if (deadline && m_clock->now() >= *deadline)
            return WaitEnd::TimedOut;
    }
}

bool SerialLink::takeUntil(QByteArray &text, quint8 terminator, qsizetype keep, int most)
{
    for (; most > 0 && RxCount() > 0; --most) {
        const quint8 b = GetRxByte();
        if (b != 0 && text.size() < keep)
            text.append(char(b));
        if (b == terminator)
            return true;
    }
    return false;
}

void SerialLink::Wait(double seconds)
{
    const devices::LinkClock::time_point end = m_clock->now() + waitSpan(seconds);
    for (;;) {
        pumpOnce(sleepBefore(end, m_clock->now(), devices::PollTick));
        if (m_clock->now() >= end)
            return;
        if (stopping())
            return;
        raiseIfLost();
    }
}

SerialLink::WaitEnd SerialLink::waitFor(
    const std::function<bool()> &condition, Watching watching, Deadline deadline)
{
    for (;;) {
        // Asked each turn: a port may stop telling of changes while the wait runs.
        const milliseconds tick = watching == Watching::Line && m_comm && m_comm->ctsByEvent()
            ? devices::EventTick
            : devices::PollTick;
        pumpOnce(turnSleep(watching == Watching::Queue && RxCount() > 0, deadline, tick));
        if (stopping())
            return WaitEnd::Stopped;
        // A lost port's CTS reads as off, which is no news of the unit; bytes that came
        // before it went away are, and are still taken.
        if (watching == Watching::Line)
            raiseIfLost();
        if (condition())
            return WaitEnd::Met;
        raiseIfLost();
        if (deadline && m_clock->now() >= *deadline)
            return WaitEnd::TimedOut;
    }
}

void SerialLink::SendChar(quint8 b)
{
    // Sending is no wait: the pump only takes what is already waiting.
    pumpOnce(milliseconds::zero());
    if (stopping())
        return;
    if (!m_comm)
        throw ECommError(ECommError::WriteError, ECommError::NoCode);
    m_comm->write(b);
}

void SerialLink::drain()
{
    if (stopping())
        return;
    if (!m_comm)
        throw ECommError(ECommError::WriteError, ECommError::NoCode);
    m_comm->drain();
}

void SerialLink::raiseIfLost() const
{
    if (m_comm)
        m_comm->raiseIfLost();
}

bool SerialLink::stopping() const noexcept
{
    return m_abandoned || devices::terminating();
}

void SerialLink::setRts(bool on)
{
    if (!m_comm)
        throw ECommError(ECommError::PortNotOpen, ECommError::NoCode);
    m_comm->setRts(on);
}

void SerialLink::RS232COMRxChar(int count)
{
    if (!m_comm)
        return;
    std::array<char, TComm::TransferBufferSize> transfer;
    while (count > 0) {
        const int chunk = qMin(count, int(transfer.size()));
        const qint64 got = m_comm->read(transfer.data(), chunk);
        if (got <= 0)
            return;
        for (qint64 i = 0; i < got; ++i)
            m_queue.store(quint8(transfer[size_t(i)]));
        if (got < chunk)
            return;
        count -= chunk;
    }
}

} // namespace unitlink
