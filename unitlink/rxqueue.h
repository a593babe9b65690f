#pragma once

#include <QtGlobal>

#include <array>

namespace unitlink {

// The receive queue: a fixed ring that allocates nothing when bytes are stored or
// taken. Only the link's thread touches it, so it needs no lock.
class RxQueue {
public:
    static constexpr int Capacity = 32768;

    // Empties the queue; the next byte stored is the next one taken.
    void clear() noexcept;
    // False when the queue already holds Capacity bytes: the byte is dropped and the
    // queued ones stay as they are.
    bool store(quint8 byte) noexcept;
    // The oldest byte. On an empty queue it gives 0 and changes nothing: taking
    // anyway would wrap the count to 65535 and every later store would see a full ring.
    quint8 take() noexcept;
    quint16 count() const noexcept { return RxCount; }

private:
    static constexpr quint16 next(quint16 slot) noexcept { return quint16((slot + 1) % Capacity); }

    std::array<quint8, Capacity> RxBuffer {};
    quint16 RxHead = 0;
    quint16 RxTail = 0;
    quint16 RxCount = 0;
};

} // namespace unitlink
