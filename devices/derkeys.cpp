#include "devices/derkeys.h"

namespace devices {

namespace {

// One tag-length-value at a time; lengths of more than three bytes are not met here.
struct Der {
    QByteArrayView rest;

    bool next(quint8 &tag, QByteArrayView &value)
    {
        if (rest.size() < 2)
            return false;
        tag = quint8(rest[0]);
        qsizetype length = quint8(rest[1]);
        qsizetype header = 2;
        if (length & 0x80) {
            const int bytes = length & 0x7f;
            if (bytes < 1 || bytes > 3 || rest.size() < 2 + bytes)
                return false;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | quint8(rest[2 + i]);
            header += bytes;
        }
        if (rest.size() - header < length)
            return false;
        value = rest.sliced(header, length);
        rest = rest.sliced(header + length);
        return true;
    }
    // The contents of the next element when it has `tag`.
    std::optional<QByteArrayView> take(quint8 tag)
    {
        quint8 t = 0;
        QByteArrayView value;
        if (!next(t, value) || t != tag)
            return std::nullopt;
        return value;
    }
};

constexpr quint8 Sequence = 0x30;
constexpr quint8 Integer = 0x02;
constexpr quint8 BitString = 0x03;
constexpr quint8 OctetString = 0x04;

QByteArrayView withoutLeadingZeros(QByteArrayView integer)
{
    while (integer.size() > 1 && integer[0] == 0)
        integer = integer.sliced(1);
    return integer;
}

} // namespace

std::optional<QByteArray> publicPartOfSpki(const QByteArray &der)
{
    Der outer { der };
    const std::optional<QByteArrayView> spki = outer.take(Sequence);
    if (!spki)
        return std::nullopt;
    Der fields { *spki };
    if (!fields.take(Sequence))
        return std::nullopt;
    const std::optional<QByteArrayView> bits = fields.take(BitString);
    if (!bits || bits->isEmpty())
        return std::nullopt;
    const QByteArrayView key = bits->sliced(1);
    // An RSA key is itself a sequence of modulus and exponent; a point is not.
    Der rsa { key };
    if (const std::optional<QByteArrayView> pair = rsa.take(Sequence)) {
        Der numbers { *pair };
        if (const std::optional<QByteArrayView> modulus = numbers.take(Integer))
            return withoutLeadingZeros(*modulus).toByteArray();
    }
    return key.toByteArray();
}

std::optional<QByteArray> publicPartOfPrivate(QByteArrayView der)
{
    Der outer { der };
    std::optional<QByteArrayView> body = outer.take(Sequence);
    if (!body)
        return std::nullopt;
    Der fields { *body };
    if (!fields.take(Integer)) // the version
        return std::nullopt;
    quint8 tag = 0;
    QByteArrayView value;
    if (!fields.next(tag, value))
        return std::nullopt;
    if (tag == Integer) // PKCS #1: the modulus follows the version
        return withoutLeadingZeros(value).toByteArray();
    if (tag == Sequence) { // PKCS #8: the algorithm, then the key it wraps
        const std::optional<QByteArrayView> inner = fields.take(OctetString);
        return inner ? publicPartOfPrivate(*inner) : std::nullopt;
    }
    if (tag == OctetString) { // SEC 1: the private number, then [0] curve and [1] point
        while (fields.next(tag, value)) {
            if (tag == 0xa1) {
                Der point { value };
                const std::optional<QByteArrayView> bits = point.take(BitString);
                if (bits && !bits->isEmpty())
                    return bits->sliced(1).toByteArray();
            }
        }
    }
    return std::nullopt;
}

} // namespace devices
