// Received bytes in any chunks, at any moment between the link's operations, through
// the serial component, its receive event, the receive queue and ReadUntil: what comes
// out against a plain model of a bounded first-in first-out queue.
#include "fakedevice.h"
#include "manualclock.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Restated rather than taken from the link: a change to a bound must show here.
constexpr std::size_t QueueBound = 32768;
constexpr qsizetype LineKeep = 4096;

// The bytes as they stand in the driver and in the receive queue. A pump hands the
// receive event every byte waiting in the driver; those that find the queue full are
// lost.
struct Model {
    QByteArray driver;
    std::deque<char> queue;

    void pump()
    {
        if (driver.isEmpty())
            return;
        const auto room = qsizetype(QueueBound - queue.size());
        queue.insert(queue.end(), driver.cbegin(), driver.cbegin() + std::min(room, driver.size()));
        driver.clear();
    }
    std::uint8_t take()
    {
        if (queue.empty())
            return 0;
        const auto b = std::uint8_t(queue.front());
        queue.pop_front();
        return b;
    }
    // One turn takes what is queued up to the terminator, or a single byte when the
    // wait is already stopping, then pumps once; a zero byte is taken and dropped, and
    // so is every byte beyond the first `keep`. True when the terminator was taken.
    bool turn(QByteArray &text, std::uint8_t terminator, qsizetype keep, bool stopping)
    {
        for (std::size_t most = stopping ? 1 : QueueBound; most > 0 && !queue.empty(); --most) {
            const std::uint8_t b = take();
            if (b != 0 && text.size() < keep)
                text += char(b);
            if (b == terminator) {
                pump();
                return true;
            }
        }
        pump();
        return false;
    }
    // nullopt when the bytes run out before the terminator comes.
    std::optional<QByteArray> readUntil(std::uint8_t terminator, qsizetype keep)
    {
        QByteArray text;
        for (;;) {
            if (queue.empty() && driver.isEmpty())
                return std::nullopt;
            if (turn(text, terminator, keep, false))
                return text;
        }
    }
};

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    unsigned word() { return byte() | unsigned(byte()) << 8; }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, m_size - m_at);
        const QByteArray taken(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return taken;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

using WaitEnd = unitlink::SerialLink::WaitEnd;

void feed(FakeDevice &device, Model &model, const QByteArray &bytes)
{
    device.feed(bytes);
    model.driver += bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Pumps need an application; it lives for the whole run.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Turns that may sleep pass no real time.
    ManualClock clock;
    auto *device = new FakeDevice;
    unitlink::TComm comm { std::unique_ptr<devices::SerialDevice>(device) };
    unitlink::SerialLink link { &comm, clock };
    comm.open();
    check(comm.isOpen());

    Model model;
    Input in(data, size);
    while (!in.atEnd()) {
        switch (in.byte() % 8) {
        case 0: // a few bytes as the input gives them
            feed(*device, model, in.bytes(std::size_t(in.byte()) + 1));
            break;
        case 1: { // a long run, beyond the transfer buffer and up to twice the queue
            const QByteArray pattern = in.bytes(std::size_t(in.byte()) + 1);
            const qsizetype length = in.word();
            if (!pattern.isEmpty())
                feed(*device, model, pattern.repeated(length / pattern.size() + 1).left(length));
            break;
        }
        case 2:
            link.pumpOnce(std::chrono::milliseconds::zero());
            model.pump();
            break;
        case 3: { // the read exchange takes setup bytes one at a time
            const unsigned n = in.byte() + 1u;
            for (unsigned i = 0; i < n; ++i)
                check(link.GetRxByte() == model.take());
            break;
        }
        case 4: {
            // Past the last queued byte one more take shows that an empty queue stays so.
            const std::size_t n = std::min<std::size_t>(in.word(), model.queue.size() + 1);
            for (std::size_t i = 0; i < n; ++i)
                check(link.GetRxByte() == model.take());
            break;
        }
        case 5:
        case 6: {
            std::uint8_t terminator = in.byte();
            if (terminator == 0) // no caller ends on a zero byte, which is never kept
                terminator = 10;
            // Half the time the line's own bound, which callers get by default; else a
            // small one, such as the program exchange's prompt, which keeps nothing.
            const std::uint8_t how = in.byte();
            const bool byDefault = how & 0x80;
            const qsizetype keep = byDefault ? LineKeep : how & 0x3F;
            QByteArray text = "left over";
            const auto readUntil = [&](unitlink::SerialLink::Deadline deadline = {}) {
                return byDefault && !deadline ? link.ReadUntil(text, terminator)
                                              : link.ReadUntil(text, terminator, keep, deadline);
            };
            Model after = model;
            if (const std::optional<QByteArray> expected = after.readUntil(terminator, keep)) {
                check(readUntil() == WaitEnd::Met);
                check(text == *expected);
                model = std::move(after);
            } else {
                // Nothing would end the wait: a stop, or a deadline that has come, ends
                // it after a single turn.
                const bool stopping = !(how & 0x40);
                if (stopping) {
                    link.abandon();
                    check(readUntil() == WaitEnd::Stopped);
                    link.clearAbandon();
                } else {
                    check(readUntil(clock.now()) == WaitEnd::TimedOut);
                }
                QByteArray taken;
                model.turn(taken, terminator, keep, stopping);
                check(text == taken);
            }
            break;
        }
        case 7:
            link.ClearRx();
            model.queue.clear();
            break;
        }
        check(link.RxCount() == model.queue.size());
        check(device->pending() == qint64(model.driver.size()));
    }
    return 0;
}
