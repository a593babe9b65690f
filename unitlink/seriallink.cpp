#include "seriallink.h"

#include "ecommerror.h"
#include "terminating.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace unitlink {

namespace {

using Clock = std::chrono::steady_clock;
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

milliseconds sleepBefore(Clock::time_point end)
{
    const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
    return std::clamp(left, milliseconds::zero(), PollTick);
}

} // namespace

SerialLink::SerialLink(TComm *comm, QObject *parent)
    : QObject(parent)
    , m_comm(comm)
{
    if (m_comm)
        connect(m_comm, &TComm::rxChar, this, &SerialLink::RS232COMRxChar);
}

void SerialLink::ReadUntil(QByteArray &text, quint8 terminator)
{
    text.clear();
    for (;;) {
        quint8 b = 0;
        if (RxCount() > 0)
            b = GetRxByte();
        if (b != 0)
            text.append(char(b));
        // Sleeping is only worth it when the next turn would find nothing to take.
        const bool ending = b == terminator || stopping();
        pumpMessages(ending || RxCount() > 0 ? milliseconds::zero() : PollTick);
        if (b == terminator || stopping())
            return;
    }
}

void SerialLink::Wait(double seconds)
{
    const Clock::time_point end = Clock::now() + waitSpan(seconds);
    for (;;) {
        pumpMessages(sleepBefore(end));
        if (Clock::now() >= end)
            return;
        if (stopping())
            return;
    }
}

void SerialLink::SendChar(quint8 b)
{
    // Sending is no wait: the pump only takes what is already waiting.
    pumpMessages(milliseconds::zero());
    if (stopping())
        return;
    if (!m_comm)
        throw ECommError(QStringLiteral("Write error"), -1);
    m_comm->write(b);
}

bool SerialLink::stopping() const noexcept
{
    return m_abandoned || terminating();
}

void SerialLink::setRts(bool on)
{
    if (!m_comm)
        throw ECommError(QStringLiteral("Port not open, unable to complete operation"), -1);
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
