// What a server sends when it is asked again after a failed connection, read as the
// device reads it: in pieces, until the probe has an answer. The answer must not depend
// on how the network cut the bytes, and once given, more bytes must not change it. The
// ClientHello the probe sends must hold together for any host name.
#include "devices/remoteprobe.h"
#include "planandstream.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

using Answer = std::optional<devices::CertificateRequestAnswer>;

bool same(const Answer &a, const Answer &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->known == b->known && a->requested == b->requested);
}

// The bytes received when the device stops reading, with pieces of the sizes the plan
// gives (0 in the plan: one byte at a time).
QByteArray readUntilAnswered(const QByteArray &stream, const QByteArray &plan)
{
    QByteArray received;
    qsizetype step = 0;
    while (received.size() < stream.size()) {
        const qsizetype size = plan.isEmpty() ? 1 : 1 + quint8(plan[step++ % plan.size()]) % 64;
        received += stream.mid(received.size(), size);
        if (devices::certificateRequestIn(received))
            break;
    }
    return received;
}

// Record and handshake lengths as the ClientHello states them, and the name it carries.
void checkHello(const QString &host)
{
    const QByteArray hello = devices::clientHelloForProbe(host);
    check(hello.size() > 9);
    const auto u16
        = [&](qsizetype at) { return (qsizetype(quint8(hello[at])) << 8) | quint8(hello[at + 1]); };
    check(quint8(hello[0]) == 22);
    check(u16(3) == hello.size() - 5);
    check(quint8(hello[5]) == 1);
    check(((qsizetype(quint8(hello[6])) << 16) | u16(7)) == hello.size() - 9);
    // A ClientHello is no server's answer.
    const Answer answer = devices::certificateRequestIn(hello);
    check(answer && !answer->known);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::optional<PlanAndStream> input = planAndStream(bytes, size);
    if (!input)
        return 0;
    const auto &[plan, stream] = *input;

    const QByteArray byByte = readUntilAnswered(stream, {});
    const QByteArray inPieces = readUntilAnswered(stream, plan);
    const Answer first = devices::certificateRequestIn(byByte);
    check(same(first, devices::certificateRequestIn(inPieces)));
    if (first)
        check(same(first, devices::certificateRequestIn(stream)));

    // Whatever the first bytes were, two of them tell whether they are telnet, and three
    // whether they are TLS.
    const std::optional<bool> telnet = devices::looksLikeTelnet(stream);
    check(telnet.has_value() || stream.size() < 2);
    if (stream.size() > 2)
        check(telnet == devices::looksLikeTelnet(stream.first(2)));
    const std::optional<bool> tls = devices::looksLikeTls(stream);
    check(tls.has_value() || stream.size() < 3);
    if (stream.size() > 3)
        check(tls == devices::looksLikeTls(stream.first(3)));

    if (stream.size() <= 253)
        checkHello(QString::fromLatin1(stream));
    return 0;
}
