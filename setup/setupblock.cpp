#include "setup/setupblock.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace setup {

namespace {

constexpr std::uint8_t Filler = 0xFF;
constexpr std::uint8_t Byte7Radio = 64;
constexpr std::uint8_t Byte7NoRadio = 128;
constexpr qint32 DelayWithoutSetting = 15;

// Position p of the baud list has its top p + 2 bits set.
constexpr std::array<qint32, 7> BaudCodes { 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF };
// The radio list's positions 1 and 2 have no entry but still stand for a code.
constexpr std::array<qint32, 3> RadioCodes { 2, 0, 1 };

template <std::size_t N>
std::optional<qint32> codeAt(const std::array<qint32, N> &codes, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= N)
        return std::nullopt;
    return codes[static_cast<std::size_t>(position)];
}

template <std::size_t N> int positionOf(const std::array<qint32, N> &codes, qint32 code)
{
    const auto it = std::find(codes.begin(), codes.end(), code);
    return it == codes.end() ? -1 : static_cast<int>(it - codes.begin());
}

std::uint8_t low8(qint32 value)
{
    return static_cast<std::uint8_t>(static_cast<quint32>(value) & 0xFFu);
}

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

QByteArray paddedUnitId(QByteArrayView id)
{
    QByteArray padded = id.first(std::min(id.size(), UnitIdLength)).toByteArray();
    while (padded.size() < UnitIdLength)
        padded.append(' ');
    return padded;
}

void setUnitId(SetupBlock &block, QByteArrayView id)
{
    const QByteArray padded = paddedUnitId(id);
    for (qsizetype i = 0; i < UnitIdLength; ++i)
        block[std::size_t(1 + i)] = static_cast<std::uint8_t>(padded[i]);
}

qint32 parseCharDelay(QStringView text)
{
    constexpr qint32 NoNumber = -1;
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;

    int base = 10;
    bool negative = false;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0'
        && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    if (i == text.size())
        return NoNumber;
    // Accumulated wider than the result so that a long text cannot overflow.
    qint64 magnitude = 0;
    constexpr qint64 Limit = qint64(std::numeric_limits<qint32>::max()) + 1;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return NoNumber;
        magnitude = magnitude * base + digit;
        if (magnitude > Limit)
            return NoNumber;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<qint32>::max())
        return NoNumber;
    return static_cast<qint32>(value);
}

SetupBlock buildSetupBlock(
    const SetupControls &controls, SetupValues &values, QByteArrayView firmwareVersion)
{
    qint32 flags = 0;
    if (controls.checkSum)
        flags += CheckSumBit;
    if (controls.complement)
        flags += ComplementBit;
    if (controls.repeaterMode)
        flags += RepeaterBit;
    if (controls.idMode)
        flags += IdModeBit;
    if (controls.hardHand)
        flags += HardHandBit;
    if (controls.antKar == 1)
        flags += SevenBitsBit;
    if (controls.paritetsbits == 1)
        flags += ParityEven;
    else if (controls.paritetsbits == 2)
        flags += ParityOdd;
    values.flagsByte = flags;

    if (const auto code = codeAt(BaudCodes, controls.baudrate))
        values.baudCode = *code;
    if (const auto code = codeAt(RadioCodes, controls.hfValg))
        values.radioCode = *code;

    values.unitId = paddedUnitId(controls.idText);

    SetupBlock block;
    block.fill(Filler);
    block[0] = LeadByte;
    setUnitId(block, values.unitId);
    block[4] = low8(values.baudCode);
    block[5] = low8(values.radioCode);
    block[6] = low8(values.flagsByte);
    block[7] = values.radioCode == 0 ? Byte7NoRadio : Byte7Radio;
    if (hasCharDelay(firmwareVersion))
        block[8] = low8(values.charDelay);
    return block;
}

SetupControls applySetupBlock(const SetupBlock &block, QByteArrayView firmwareVersion,
    SetupValues &values, SetupControls controls)
{
    values.unitId = QByteArray(reinterpret_cast<const char *>(&block[1]), UnitIdLength);
    values.baudCode = block[4];
    values.radioCode = block[5];
    values.flagsByte = block[6];
    values.charDelay = hasCharDelay(firmwareVersion) ? block[8] : DelayWithoutSetting;

    // The edit box cannot hold a zero byte: the text it shows ends there.
    const qsizetype zero = values.unitId.indexOf('\0');
    controls.idText = zero < 0 ? values.unitId : values.unitId.left(zero);

    // A code outside the table leaves the list with nothing selected, so the next
    // build carries the code from the block instead of a guessed one.
    controls.baudrate = positionOf(BaudCodes, values.baudCode);
    controls.hfValg = positionOf(RadioCodes, values.radioCode);

    switch (values.flagsByte & ParityMask) {
    case 0:
        controls.paritetsbits = 0;
        break;
    case ParityEven:
        controls.paritetsbits = 1;
        break;
    case ParityOdd:
        controls.paritetsbits = 2;
        break;
    default: // 1 is never built; the list stays as it was
        break;
    }

    // A delay of 0 would fail the validation at the next save; it shows as 1.
    controls.karDelay
        = values.charDelay == 0 ? QStringLiteral("1") : QString::number(values.charDelay);
    controls.antKar = (values.flagsByte & SevenBitsBit) ? 1 : 0;
    controls.checkSum = values.flagsByte & CheckSumBit;
    controls.complement = values.flagsByte & ComplementBit;
    controls.idMode = values.flagsByte & IdModeBit;
    controls.hardHand = values.flagsByte & HardHandBit;
    // The repeater mode is never restored: nothing in the tool sets it.
    return controls;
}

} // namespace setup
