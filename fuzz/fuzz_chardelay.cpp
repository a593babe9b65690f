// The character-delay reader against a second, plainer reading of the same rule.
#include "setup/setupblock.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

qint64 reference(const std::u16string &text)
{
    std::string ascii;
    for (char16_t c : text)
        ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    static const std::regex decimal("^ *([+-]?)([0-9]+)$");
    static const std::regex hex("^ *(\\$|[xX]|0[xX])([0-9a-fA-F]+)$");
    std::smatch m;
    int base = 0;
    std::string digits;
    bool negative = false;
    if (std::regex_match(ascii, m, decimal)) {
        base = 10;
        negative = m[1] == "-";
        digits = m[2];
    } else if (std::regex_match(ascii, m, hex)) {
        base = 16;
        digits = m[2];
    } else {
        return -1;
    }
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    if (digits.size() > 12)
        return -1;
    qint64 value = std::stoll(digits, nullptr, base);
    if (negative)
        value = -value;
    if (value > 2147483647LL || value < -2147483648LL)
        return -1;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64)
        return 0;
    // Mostly one byte a character, so that digits, signs and blanks are common; an
    // odd first byte reads the input as UTF-16 to reach characters beyond Latin-1.
    std::u16string text;
    if (size > 0 && (data[0] & 1)) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        for (std::size_t i = 1; i < size; ++i)
            text.push_back(static_cast<char16_t>(data[i]));
    }
    // The code units as they are: QString::fromUtf16 would read a leading U+FEFF or
    // U+FFFE as a byte-order mark and hand the reader other text than the reference.
    const QString qtext(
        reinterpret_cast<const QChar *>(text.data()), static_cast<qsizetype>(text.size()));
    if (setup::parseCharDelay(qtext) != reference(text))
        std::abort();
    return 0;
}
