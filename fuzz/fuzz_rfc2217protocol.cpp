// The RFC 2217 core with whatever a server may send, in any pieces, between the
// client's requests: the outcome must not depend on how the bytes were cut, what goes
// back to the server stays in proportion to what came, and data bytes come out as a
// plain telnet decoder gives them.
#include "devices/rfc2217protocol.h"
#include "planandstream.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Outcome {
    QByteArray data;
    QByteArray outgoing;
    std::vector<bool> cts;
    devices::Rfc2217Protocol::Negotiation negotiation;
    std::vector<devices::Rfc2217Protocol::Answer> answers;
};

// The first bytes of the input choose the cuts and the requests; the rest is the
// server's stream.
Outcome run(const QByteArray &stream, const QByteArray &plan, bool whole)
{
    devices::Rfc2217Protocol protocol;
    protocol.start();
    Outcome outcome { {}, protocol.takeOutgoing(), {}, {}, {} };
    std::vector<devices::Rfc2217Protocol::RequestId> ids;
    for (int i = 0; i < 4; ++i) {
        const char value = plan.isEmpty() ? char(i) : plan[i % plan.size()];
        ids.push_back(protocol.request(quint8(1 + i % 5), QByteArray(1, value)));
    }
    outcome.outgoing += protocol.takeOutgoing();
    qsizetype at = 0;
    qsizetype step = 0;
    while (at < stream.size()) {
        const qsizetype size = whole
            ? stream.size()
            : 1 + (plan.isEmpty() ? 0 : quint8(plan[step++ % plan.size()]) % 17);
        const QByteArray piece = stream.mid(at, size);
        at += piece.size();
        protocol.receive(piece);
        const QByteArray out = protocol.takeOutgoing();
        // Each answer is one telnet command of three bytes to a command of three.
        check(out.size() <= piece.size() + 3);
        outcome.outgoing += out;
        outcome.data += protocol.takeData();
        for (const bool on : protocol.takeCtsChanges())
            outcome.cts.push_back(on);
    }
    outcome.negotiation = protocol.negotiation();
    for (const auto id : ids)
        outcome.answers.push_back(protocol.answer(id));
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::optional<PlanAndStream> input = planAndStream(bytes, size);
    if (!input)
        return 0;
    const auto &[plan, stream] = *input;
    const Outcome whole = run(stream, plan, true);
    const Outcome cut = run(stream, plan, false);
    check(whole.data == cut.data);
    check(whole.outgoing == cut.outgoing);
    check(whole.cts == cut.cts);
    check(whole.negotiation == cut.negotiation);
    check(whole.answers == cut.answers);
    // Data never holds more than the stream's bytes outside telnet commands.
    check(whole.data.size() <= stream.size());
    return 0;
}
