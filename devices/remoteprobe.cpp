#include "devices/remoteprobe.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <algorithm>

namespace devices {

std::optional<bool> looksLikeTelnet(const QByteArray &firstBytes)
{
    constexpr quint8 Iac = 255;
    constexpr quint8 FirstNegotiation = 250; // SB, then WILL, WONT, DO, DONT
    if (firstBytes.isEmpty())
        return std::nullopt;
    if (quint8(firstBytes[0]) != Iac)
        return false;
    if (firstBytes.size() < 2)
        return std::nullopt;
    return quint8(firstBytes[1]) >= FirstNegotiation && quint8(firstBytes[1]) != Iac;
}

std::optional<bool> looksLikeTls(const QByteArray &answer)
{
    constexpr quint8 Alert = 21;
    constexpr quint8 Handshake = 22;
    constexpr quint8 Major = 3; // SSL 3.0 and every TLS
    constexpr quint8 HighestMinor = 4; // TLS 1.3's version number, were it ever sent
    if (answer.isEmpty())
        return std::nullopt;
    if (quint8(answer[0]) != Alert && quint8(answer[0]) != Handshake)
        return false;
    if (answer.size() < 2)
        return std::nullopt;
    if (quint8(answer[1]) != Major)
        return false;
    if (answer.size() < 3)
        return std::nullopt;
    return quint8(answer[2]) <= HighestMinor;
}

QByteArray clientHelloForProbe(const QString &host)
{
    const auto u16 = [](int v) {
        QByteArray b(2, '\0');
        b[0] = char(v >> 8);
        b[1] = char(v);
        return b;
    };
    const auto u24 = [](int v) {
        QByteArray b(3, '\0');
        b[0] = char(v >> 16);
        b[1] = char(v >> 8);
        b[2] = char(v);
        return b;
    };
    const auto extension = [&](int type, const QByteArray &body) {
        return u16(type) + u16(int(body.size())) + body;
    };
    // ECDHE with AES-GCM or ChaCha20-Poly1305, as offeredCiphers() keeps them.
    const QByteArray suites = QByteArray::fromHex("c02bc02fc02cc030cca9cca8");
    QByteArray extensions;
    if (QHostAddress(host).isNull()) {
        const QByteArray name = host.toUtf8();
        const QByteArray entry = QByteArray(1, '\0') + u16(int(name.size())) + name;
        extensions += extension(0, u16(int(entry.size())) + entry);
    }
    const QByteArray groups = QByteArray::fromHex("001d00170018"); // x25519, P-256, P-384
    extensions += extension(10, u16(int(groups.size())) + groups);
    extensions += extension(11, QByteArray::fromHex("0100")); // uncompressed points
    const QByteArray signatures = QByteArray::fromHex("040305030804080508060401050106010201");
    extensions += extension(13, u16(int(signatures.size())) + signatures);
    extensions += extension(0xff01, QByteArray(1, '\0')); // renegotiation info, empty

    QByteArray random(32, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray hello = QByteArray::fromHex("0303") + random + QByteArray(1, '\0')
        + u16(int(suites.size())) + suites + QByteArray::fromHex("0100")
        + u16(int(extensions.size())) + extensions;
    const QByteArray handshake = QByteArray(1, '\x01') + u24(int(hello.size())) + hello;
    return QByteArray::fromHex("160301") + u16(int(handshake.size())) + handshake;
}

std::optional<CertificateRequestAnswer> certificateRequestIn(const QByteArray &serverBytes)
{
    constexpr quint8 HandshakeRecord = 22;
    constexpr quint8 CertificateRequest = 13;
    constexpr quint8 ServerHelloDone = 14;
    constexpr quint8 ServerHello = 2;
    // A server's first flight fits in this; more is not worth waiting for.
    constexpr qsizetype MostBytes = 1 << 17;

    // Only the first bytes count, so that what was decided stays decided however many
    // more come after it.
    const QByteArrayView bytes
        = QByteArrayView(serverBytes).first(std::min(serverBytes.size(), MostBytes));
    QByteArray messages;
    qsizetype m = 0;
    bool first = true;
    qsizetype at = 0;
    // Each record's messages are looked at as the record completes: the first message
    // that tells, tells, whatever follows it and however the bytes were cut on the way.
    while (bytes.size() - at >= 5) {
        const auto type = quint8(bytes[at]);
        const qsizetype length = (qsizetype(quint8(bytes[at + 3])) << 8) | quint8(bytes[at + 4]);
        if (type != HandshakeRecord)
            return CertificateRequestAnswer {}; // an alert, or not TLS
        if (bytes.size() - at - 5 < length)
            break;
        messages += bytes.sliced(at + 5, length);
        at += 5 + length;
        while (messages.size() - m >= 4) {
            const auto message = quint8(messages[m]);
            const qsizetype size = (qsizetype(quint8(messages[m + 1])) << 16)
                | (qsizetype(quint8(messages[m + 2])) << 8) | quint8(messages[m + 3]);
            if (first && message != ServerHello)
                return CertificateRequestAnswer {};
            first = false;
            if (message == CertificateRequest)
                return CertificateRequestAnswer { true, true };
            if (message == ServerHelloDone)
                return CertificateRequestAnswer { true, false };
            if (messages.size() - m - 4 < size)
                break;
            m += 4 + size;
        }
    }
    if (serverBytes.size() > MostBytes)
        return CertificateRequestAnswer {};
    return std::nullopt;
}

} // namespace devices
