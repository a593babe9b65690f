#include "unitlink/rxqueue.h"

namespace unitlink {

// 32768 still fits in the 16-bit count, and a full ring shows as head == tail.
static_assert(RxQueue::Capacity <= 0xFFFF);

void RxQueue::clear() noexcept
{
    RxHead = 0;
    RxTail = 0;
    RxCount = 0;
}

bool RxQueue::store(quint8 byte) noexcept
{
    if (RxCount == Capacity)
        return false;
    RxBuffer[RxHead] = byte;
    RxHead = next(RxHead);
    ++RxCount;
    return true;
}

quint8 RxQueue::take() noexcept
{
    if (RxCount == 0)
        return 0;
    const quint8 byte = RxBuffer[RxTail];
    RxTail = next(RxTail);
    --RxCount;
    return byte;
}

} // namespace unitlink
