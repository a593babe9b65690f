// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/setupjson.h"

#include "setup/devicetext.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "setup/windowsetup.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace setup {

namespace {

// This figure goes only into the message that refuses a characterDelay; the test itself is
// charDelayInRange, so the two have to name the same limit.
constexpr qint64 LongestDelay = 255;
// A code fills one byte of the block, so {"code": 255} is accepted and {"code": 256} refused.
constexpr qint64 LargestCode = 255;
// A UTF-8 byte order mark, which editors on Windows may put before the text.
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// Being noreturn, it may stand at the end of a function that must return a value, as in listValue
// and the parity reader, with no return after it.
[[noreturn]] void refuse(const QString &why)
{
    throw InOutError::invalidFormat(why.toStdString());
}

// Keys and values in messages are cut short, so that the reason stays in sight.
constexpr qsizetype LongestShown = 40;

QString named(const QString &key)
{
    return quotedForMessage(printable(key), LongestShown);
}

// A value as JSON writes it, quotes and all.
QString shown(const QJsonValue &value)
{
    // QJsonDocument writes an array or an object but no bare value, so the value goes into a list
    // of one and the two brackets are cut off again: [9600] becomes 9600.
    const QByteArray array = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    const QString text = printable(QString::fromUtf8(array.mid(1, array.size() - 2)));
    return text.size() > LongestShown ? text.left(LongestShown) + QChar(0x2026) : text;
}

// The JSON of a value, to tell whether a field says otherwise than the bytes show.
QByteArray jsonOf(const JsonValue &value)
{
    // The wrapping member is the same on both sides of a comparison, so two results are equal just
    // when the values are spelled alike. The type counts too: the number 8 and the text "8"
    // differ.
    QByteArray out;
    appendJsonObject(out, { { "v", value } });
    return out;
}

// This must be spelled byte for byte as noEntryJson in setupview.cpp spells it. setupFromJsonText
// compares the two as text, and one added blank would make an untouched code count as edited.
JsonRaw codeJson(qint64 code)
{
    return { "{\"code\":" + QByteArray::number(code) + '}' };
}

// How the number is written does not matter: 9600, 9600.0 and 9.6e3 all give 9600. A text such as
// "9600" gives nothing.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The floor test turns away fractions such as 0.5. The bound of 1e15 lies below 2^53, where a
    // double still holds whole numbers exactly, and it keeps the cast to qint64 within range.
    if (std::floor(number) != number || std::abs(number) > 1e15)
        return std::nullopt;
    return qint64(number);
}

// The controls a field's value sets before the window builds the block.
using Edit = std::function<void(WindowSetup &)>;
// The two halves serve one decision: json is compared with what the bytes show, and edit is run
// just when they differ. Reading a value thus changes no block by itself.
struct Reading {
    JsonValue json; // the value as setupJsonMembers would give it
    Edit edit;
};

// A list's value: one of its numbers, or {"code": N} for a code that the list has no
// entry for. `choose` is given the position, or -1 and the code.
template <std::size_t N>
Reading listValue(const QString &key, const QJsonValue &value, const std::array<qint64, N> &numbers,
    const std::function<void(WindowSetup &, int, qint64)> &choose)
{
    // A number outside the list falls through to the refusal below. The edits capture `choose` by
    // copy because they run after this call has returned, when the function it refers to may be
    // gone.
    if (const std::optional<qint64> number = wholeNumber(value)) {
        for (std::size_t i = 0; i < N; ++i) {
            if (numbers[i] == *number)
                return { *number, [choose, i](WindowSetup &w) { choose(w, int(i), 0); } };
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const std::optional<qint64> code = wholeNumber(object.value(QLatin1String("code")));
        // The object must hold the code and nothing else, so {"code": 5, "x": 1} is refused
        // instead of having its second member dropped.
        if (object.size() == 1 && code && *code >= 0 && *code <= LargestCode)
            return { codeJson(*code),
                [choose, code = *code](WindowSetup &w) { choose(w, -1, code); } };
    }
    QStringList listed;
    for (const qint64 number : numbers)
        listed << QString::number(number);
    refuse(QStringLiteral("%1 is %2, not one of %3 or {\"code\": 0 to %4}")
               .arg(named(key), shown(value), listed.join(QLatin1String(", ")))
               .arg(LargestCode));
}

bool flagValue(const QString &key, const QJsonValue &value)
{
    // The type is tested first because toBool gives false for a value that is no boolean: 1 or
    // "true" would otherwise silently switch the control off.
    if (!value.isBool())
        refuse(QStringLiteral("%1 is %2, not true or false").arg(named(key), shown(value)));
    return value.toBool();
}

// The pointer to member picks the control, so one reader serves all the on/off fields.
Reading flag(const QString &key, const QJsonValue &value, bool SetupControls::*control)
{
    const bool on = flagValue(key, value);
    return { on, [control, on](WindowSetup &w) { w.controls.*control = on; } };
}

// The bits of the block that a field's control decides, as the window builds them.
struct Bits {
    // The offset into the block, and in mask the bits there that the field owns; 0xFF takes the
    // whole byte.
    std::size_t byte;
    std::uint8_t mask;
};

// The key must equal the one that fieldsOf gives the field. A key it does not know would find no
// shown value in setupFromJsonText, and the field would count as edited each time.
struct FieldRule {
    const char *key;
    QList<Bits> bits;
    std::function<Reading(const QString &key, const QJsonValue &)> read;
};

// Built at the first call and shared from then on. The order of the rules is the order in which
// fields are checked and written, so with two bad fields the earlier rule names the one refused.
// Seven rules share byte 6, each with a mask of its own.
const QList<FieldRule> &fieldRules()
{
    static const QList<FieldRule> rules {
        { "idMode", { { 6, IdModeBit } },
            [](const QString &key, const QJsonValue &v) {
                return flag(key, v, &SetupControls::idMode);
            } },
        { "id", { { 1, 0xFF }, { 2, 0xFF }, { 3, 0xFF } },
            [](const QString &key, const QJsonValue &v) -> Reading {
                if (!v.isString())
                    refuse(QStringLiteral("%1 is %2, not a text").arg(named(key), shown(v)));
                // The length is counted in UTF-16 units, and Latin-1 makes one byte of each, so
                // the limit holds for the bytes stored as well.
                const QString id = v.toString();
                if (id.size() > UnitIdLength)
                    refuse(QStringLiteral("%1 is %2, longer than %3 characters")
                               .arg(named(key), shown(v))
                               .arg(UnitIdLength));
                // toLatin1 has no byte for a character above 0xFF and would put another in its
                // place, so the text is checked before it is converted.
                for (const QChar c : id) {
                    if (c.unicode() > 0xFF)
                        refuse(QStringLiteral("%1 is %2, but a unit holds only characters of "
                                              "Latin-1")
                                   .arg(named(key), shown(v)));
                }
                return { id,
                    [bytes = id.toLatin1()](WindowSetup &w) { w.controls.idText = bytes; } };
            } },
        { "rs232BaudRate", { { 4, 0xFF } },
            [](const QString &key, const QJsonValue &v) {
                // Position -1 means that the list has no entry chosen; the code then goes into
                // values.baudCode, where fieldsOf also looks for it in that case.
                return listValue(key, v, BaudRates, [](WindowSetup &w, int position, qint64 code) {
                    w.controls.baudrate = position;
                    if (position < 0)
                        w.values.baudCode = qint32(code);
                });
            } },
        // Byte 7 follows the radio code.
        { "radioBaudRate", { { 5, 0xFF }, { 7, 0xFF } },
            [](const QString &key, const QJsonValue &v) {
                // The list has a single entry, so the position is 0 for RadioBaudRate and -1 for a
                // bare code.
                return listValue(key, v, std::array { RadioBaudRate },
                    [](WindowSetup &w, int position, qint64 code) {
                        w.controls.hfValg = position;
                        if (position < 0)
                            w.values.radioCode = qint32(code);
                    });
            } },
        { "bitsPerCharacter", { { 6, SevenBitsBit } },
            [](const QString &key, const QJsonValue &v) -> Reading {
                const std::optional<qint64> bits = wholeNumber(v);
                if (!bits || (*bits != 8 && *bits != 7))
                    refuse(QStringLiteral("%1 is %2, not 8 or 7").arg(named(key), shown(v)));
                // antKar is a list position and not a count of bits: 1 stands for seven bits and 0
                // for eight, which is how fieldsOf reads it back.
                return { *bits,
                    [seven = *bits == 7](WindowSetup &w) { w.controls.antKar = seven ? 1 : 0; } };
            } },
        { "parity", { { 6, ParityMask } },
            [](const QString &key, const QJsonValue &v) -> Reading {
                // The index of the name is also the position in the window's list, so ParityNames
                // must keep that list's order. Case counts: "None" is refused.
                for (std::size_t i = 0; i < ParityNames.size(); ++i) {
                    if (v.isString() && v.toString() == QLatin1String(ParityNames[i]))
                        return { v.toString(),
                            [i](WindowSetup &w) { w.controls.paritetsbits = int(i); } };
                }
                refuse(QStringLiteral("%1 is %2, not \"none\", \"even\" or \"odd\"")
                           .arg(named(key), shown(v)));
            } },
        { "checksum", { { 6, CheckSumBit } },
            [](const QString &key, const QJsonValue &v) {
                return flag(key, v, &SetupControls::checkSum);
            } },
        { "complement", { { 6, ComplementBit } },
            [](const QString &key, const QJsonValue &v) {
                return flag(key, v, &SetupControls::complement);
            } },
        { "repeaterMode", { { 6, RepeaterBit } },
            [](const QString &key, const QJsonValue &v) {
                // The edit sets the control, while fieldsOf shows this field from
                // values.flagsByte, since a window does not take the repeater mode over from a
                // block.
                return flag(key, v, &SetupControls::repeaterMode);
            } },
        { "handshake", { { 6, HardHandBit } },
            [](const QString &key, const QJsonValue &v) {
                return flag(key, v, &SetupControls::hardHand);
            } },
        { "characterDelay", { { 8, 0xFF } },
            [](const QString &key, const QJsonValue &v) -> Reading {
                const std::optional<qint64> delay = wholeNumber(v);
                if (!delay || !charDelayInRange(qint32(*delay)))
                    refuse(QStringLiteral("%1 is %2, not a number of milliseconds from 1 to %3")
                               .arg(named(key), shown(v))
                               .arg(LongestDelay));
                return { *delay, [text = QString::number(*delay)](WindowSetup &w) {
                            w.controls.karDelay = text;
                        } };
            } },
    };
    return rules;
}

// Keys that the text may hold besides the fields.
constexpr const char *Bytes = "bytes";
constexpr const char *Format = "format";
// What `show --json` adds about where a setup came from: not part of the setup.
constexpr const char *File = "file";
constexpr const char *Warnings = "warnings";

// The keys of the object's own members in the order written, each as often as it is
// written: Qt keeps the last of two equal keys without a word. `json` is known to be
// one valid object.
QStringList memberKeys(QByteArrayView json)
{
    QStringList keys;
    int depth = 0;
    // True just after the outer opening brace or an outer comma, the places where a key begins. In
    // {"a":"b","c":[1,2]} this finds a and c: "b" comes when it is false again, and the comma in
    // the list lies at depth 2.
    bool keyNext = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype start = i;
            // Runs to the closing quote, stepping over the character after a backslash so that \"
            // does not end the string. Braces and commas inside a string therefore never reach the
            // counting below.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            if (depth == 1 && keyNext) {
                const QByteArray token
                    = '[' + json.sliced(start, i + 1 - start).toByteArray() + ']';
                keys << QJsonDocument::fromJson(token).array().at(0).toString();
                keyNext = false;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            keyNext = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
    }
    return keys;
}

// Works on the text and not on the parsed object, which has already lost repeated keys. It relies
// on memberKeys, so it may run only once the text has parsed as an object.
void checkKeys(QByteArrayView text)
{
    QStringList known { QLatin1String(Bytes), QLatin1String(Format), QLatin1String(File),
        QLatin1String(Warnings) };
    for (const FieldRule &rule : fieldRules())
        known << QLatin1String(rule.key);
    const QStringList keys = memberKeys(text);
    for (const QString &key : keys) {
        if (!known.contains(key))
            refuse(QStringLiteral("%1 is no key of a setup").arg(named(key)));
        if (keys.count(key) > 1)
            refuse(QStringLiteral("%1 is given more than once").arg(named(key)));
    }
}

void checkOrigin(const QJsonObject &object)
{
    if (object.contains(QLatin1String(Format))) {
        const QJsonValue format = object.value(QLatin1String(Format));
        // A value that is no whole number gives an empty optional, which is unequal to JsonFormat,
        // so the text "1" is refused like a wrong number.
        if (wholeNumber(format) != JsonFormat)
            refuse(QStringLiteral("%1 is %2; this program reads setups of format %3")
                       .arg(named(QLatin1String(Format)), shown(format))
                       .arg(JsonFormat));
    }
    // A missing key reads as undefined and passes, and so does null. For warnings just the type is
    // checked; null is refused there, and what the list holds is not looked at.
    const QJsonValue file = object.value(QLatin1String(File));
    if (!file.isUndefined() && !file.isNull() && !file.isString())
        refuse(QStringLiteral("%1 is %2, not a text").arg(named(QLatin1String(File)), shown(file)));
    const QJsonValue warnings = object.value(QLatin1String(Warnings));
    if (!warnings.isUndefined() && !warnings.isArray())
        refuse(QStringLiteral("%1 is %2, not a list")
                   .arg(named(QLatin1String(Warnings)), shown(warnings)));
}

SetupBlock bytesOf(const QJsonObject &object)
{
    const QString key = QLatin1String(Bytes);
    if (!object.contains(key))
        refuse(QStringLiteral("%1 is missing").arg(named(key)));
    const QJsonValue value = object.value(key);
    SetupBlock block {};
    const QByteArray hex = value.toString().toLatin1();
    // QByteArray::fromHex skips characters that are no hex digits without an error, so the digits
    // are checked here first.
    const bool allHex = std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // For a value that is no text, toString gives an empty string, which fails here too. With the
    // count exact, 256 digits for 128 bytes, the copy below fills the block and cannot run past
    // it.
    if (!value.isString() || hex.size() != qsizetype(2 * block.size()) || !allHex)
        refuse(QStringLiteral("%1 is not the %2 bytes of a setup in hex (%3 digits)")
                   .arg(named(key))
                   .arg(block.size())
                   .arg(2 * block.size()));
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

} // namespace

// The format comes first and the members follow in the order of fieldsOf, with the bytes last.
// setupFromJsonText does not depend on that order.
QByteArray setupJsonText(const SetupBlock &block)
{
    QList<JsonMember> members { { Format, JsonFormat } };
    members += setupJsonMembers(block);
    QByteArray text;
    appendJsonLines(text, members);
    return text;
}

// The checks go from the outside in: syntax, keys, the members about origin, the bytes, then the
// fields in rule order. The first one that fails decides the message, and since the block is
// returned at the end, a refused text yields none.
SetupBlock setupFromJsonText(QByteArrayView text)
{
    // sizeof counts the terminating zero as well, so 4 - 1 = 3 bytes are skipped. An offset in the
    // message below counts from after the mark.
    if (text.startsWith(ByteOrderMark))
        text = text.sliced(qsizetype(sizeof(ByteOrderMark) - 1));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        refuse(QStringLiteral("not a setup in JSON: %1 at byte %2")
                   .arg(error.errorString())
                   .arg(error.offset));
    // A list is valid JSON as well, but memberKeys and the lookups by key need an object at the
    // top.
    if (!document.isObject())
        refuse(QStringLiteral("not a setup in JSON: the text is no object"));
    checkKeys(text);
    const QJsonObject object = document.object();
    checkOrigin(object);

    SetupBlock block = bytesOf(object);
    // What the bytes show, before any field is written into them.
    QHash<QString, QByteArray> shownJson;
    // Taken once from the untouched bytes, so a field is judged against what the file's bytes said
    // and not against a block that earlier edits have changed.
    for (const Field &field : fieldsOf(block))
        shownJson.insert(QLatin1String(field.key), jsonOf(field.json));
    for (const FieldRule &rule : fieldRules()) {
        const QString key = QLatin1String(rule.key);
        if (!object.contains(key))
            refuse(QStringLiteral("%1 is missing").arg(named(key)));
        // The value is read before it is compared, so one of the wrong type or outside its list is
        // refused in any case.
        const Reading reading = rule.read(key, object.value(key));
        // A field that agrees with the bytes is left alone, so bits that the window shows alike
        // but would build differently keep their value.
        if (jsonOf(reading.json) == shownJson.value(key))
            continue;
        // Edited by hand: the window builds the field's bits from its controls.
        WindowSetup window = loadedIntoFreshWindow(block);
        // The window was loaded from the block with the earlier edits already in it, so several
        // edited fields add up.
        reading.edit(window);
        window.validateCharDelay();
        window.buildSetupBlock();
        // Just the rule's own bits are taken from the window; the rest of its block may differ, as
        // the repeater mode can. With a mask of 0x0F, 0xA5 in the block and 0x3C in the window
        // give 0xA0 | 0x0C = 0xAC.
        for (const Bits &bits : rule.bits)
            block[bits.byte] = std::uint8_t(
                (block[bits.byte] & ~bits.mask) | (window.block[bits.byte] & bits.mask));
    }
    return block;
}

} // namespace setup
