/*
 * Turns a setup block into what people and programs read: lines of text, JSON, and a list of what
 * differs between two blocks. fieldsOf is the centre: it loads the block into a fresh window and
 * takes from its controls, for each field, a label, a key, a text, a JSON value and a mask of the
 * bytes it covers. The show functions print those fields and then raw bytes; differences compares
 * the fields of two blocks and adds bytes that no differing field accounts for. Output is appended
 * to the caller's buffer, and no state is kept between calls.
 */
#include "setup/setupview.h"

#include "setup/windowsetup.h"

#include <algorithm>
#include <array>

namespace setup {

namespace {

// One bit for each offset in the block, so the offset must be 0 to 15; byteBit(6) is 0x40.
constexpr quint16 byteBit(int offset)
{
    return quint16(1u << offset);
}

// An entry of one of the window's lists, without the blanks that align it there.
QString entry(const char *caption)
{
    return QLatin1String(caption).trimmed();
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString hexByte(int value)
{
    // The mask keeps the lowest byte, so the result is two digits even for a negative value: 10
    // gives 0a and -1 gives ff.
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

QString noEntry(qint32 code)
{
    return QStringLiteral("none (code 0x%1)").arg(hexByte(code));
}

// What JSON gives for a list with no entry: the code, as the text shows it.
JsonRaw noEntryJson(qint32 code)
{
    // Decimal here, hex in the text: code 18 is {"code":18} and "none (code 0x12)". codeJson in
    // setupjson.cpp must give the same bytes, or a setup read back would seem edited.
    return { "{\"code\":" + QByteArray::number(code & 0xFF) + '}' };
}

// Control characters, C0 and C1, and DEL are escaped, so no string can steer a terminal
// that shows the JSON. A character outside the Basic Multilingual Plane is one pair of
// surrogates in the text, written whole as its UTF-8; a surrogate that has no partner (a
// Windows file name may hold one) cannot be UTF-8, and is kept as its escape.
void appendJsonString(QByteArray &out, QStringView text)
{
    out += '"';
    qsizetype plain = 0; // where the characters written as they are begin
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Both halves are stepped over while `plain` stays where it is, so the pair remains inside
        // one run and toUtf8 sees it whole.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        const bool quoted = u == u'"' || u == u'\\';
        if (!quoted && u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0) && !QChar::isSurrogate(u))
            continue;
        // The run before this character is written in one piece, and the next begins after it. For
        // a"b that is a, then \", and the b follows with the last run after the loop.
        out += text.sliced(plain, i - plain).toUtf8();
        plain = i + 1;
        if (quoted) {
            out += '\\';
            out += char(u);
        } else {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1();
        }
    }
    out += text.sliced(plain).toUtf8();
    out += '"';
}

void appendJson(QByteArray &out, const JsonValue &value)
{
    // A JsonRaw goes out as it stands, so whoever makes one must have written valid JSON. The last
    // branch takes what is left for a QString; a further type in JsonValue needs a branch of its
    // own, or std::get throws.
    if (std::holds_alternative<std::nullptr_t>(value))
        out += "null";
    else if (const bool *b = std::get_if<bool>(&value))
        out += *b ? "true" : "false";
    else if (const qint64 *n = std::get_if<qint64>(&value))
        out += QByteArray::number(*n);
    else if (const JsonRaw *raw = std::get_if<JsonRaw>(&value))
        out += raw->text;
    else
        appendJsonString(out, std::get<QString>(value));
}

// A separator of 0 means none. The count must not exceed the size of the block, since it is not
// checked here.
void appendHex(QByteArray &out, const setup::SetupBlock &block, std::size_t count, char separator)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        if (separator && i > 0)
            out += separator;
        out += Digits[block[i] >> 4];
        out += Digits[block[i] & 0x0F];
    }
}

// Bytes from..end of a block in hex: for reading, a run of one value as "ff*119" and
// others spaced; for JSON, plain.
QString runHex(const setup::SetupBlock &block, std::size_t from, std::size_t end, bool forReading)
{
    // `end` is one past the last byte and must be greater than `from`, because the first byte is
    // read without a test.
    const auto first = block.begin() + std::ptrdiff_t(from);
    const auto last = block.begin() + std::ptrdiff_t(end);
    const QByteArray bytes(reinterpret_cast<const char *>(&*first), qsizetype(end - from));
    if (!forReading)
        return QString::fromLatin1(bytes.toHex());
    // A single byte is written plainly, as ff and not ff*1. Bytes 9 to 127 all holding ff have
    // from 9 and end 128, which gives ff*119.
    if (end - from > 1 && std::all_of(first, last, [&](std::uint8_t v) { return v == *first; }))
        return hexByte(*first) + QLatin1Char('*') + QString::number(end - from);
    return QString::fromLatin1(bytes.toHex(' '));
}

// On one line, or one member a line, indented.
void appendMembers(QByteArray &out, const QList<JsonMember> &members, bool lines)
{
    out += '{';
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        if (lines)
            out += "\n  ";
        appendJsonString(out, QString::fromLatin1(members[i].key));
        out += lines ? ": " : ":";
        appendJson(out, members[i].value);
    }
    if (lines)
        out += '\n';
    out += '}';
}

} // namespace

void appendJsonObject(QByteArray &out, const QList<JsonMember> &members)
{
    appendMembers(out, members, false);
}

// Ends the line itself, whereas appendJsonObject leaves that to its caller, so that an object can
// also be nested in a list.
void appendJsonLines(QByteArray &out, const QList<JsonMember> &members)
{
    appendMembers(out, members, true);
    out += '\n';
}

// Gives the same fields in the same order whatever the block holds; differences pairs two results
// by position and depends on it. A field with conditions must therefore append one entry in each
// branch, as the baud rates do.
QList<Field> fieldsOf(const setup::SetupBlock &block)
{
    const setup::WindowSetup w = setup::loadedIntoFreshWindow(block);
    const setup::SetupControls &c = w.controls;
    QList<Field> fields;
    fields.reserve(10);

    // The fields kept in byte 6 share this mask, so a difference in one of them accounts for that
    // byte.
    const quint16 flags = byteBit(6);
    fields.append({ "ID mode", "idMode", onOff(c.idMode), c.idMode, flags });
    // The text is escaped and quoted for showing, while the JSON value gets the plain characters
    // and is escaped when it is written.
    fields.append({ "ID", "id", QLatin1Char('"') + escaped(c.idText) + QLatin1Char('"'),
        QString::fromLatin1(c.idText), quint16(byteBit(1) | byteBit(2) | byteBit(3)) });

    // A negative position means that the list has no entry for the code. Otherwise the position
    // indexes both the captions and BaudRates, so the two must run in step.
    if (c.baudrate >= 0)
        fields.append({ "RS232 baud rate", "rs232BaudRate",
            entry(WindowLists.baudrate[std::size_t(c.baudrate)]),
            BaudRates[std::size_t(c.baudrate)], byteBit(4) });
    else
        fields.append({ "RS232 baud rate", "rs232BaudRate", noEntry(w.values.baudCode),
            noEntryJson(w.values.baudCode), byteBit(4) });

    // Byte 7 only follows the radio code.
    const quint16 radioBytes = byteBit(5) | byteBit(7);
    if (c.hfValg == 0)
        fields.append({ "radio baud rate", "radioBaudRate", entry(WindowLists.hfValg[0]),
            RadioBaudRate, radioBytes });
    else
        fields.append({ "radio baud rate", "radioBaudRate", noEntry(w.values.radioCode),
            noEntryJson(w.values.radioCode), radioBytes });

    const qint64 bits = c.antKar == 1 ? 7 : 8;
    fields.append({ "bits per character", "bitsPerCharacter", QString::number(bits), bits, flags });
    // Keeps the index within the three entries: a position of -1 would show the first one instead
    // of reading before the list.
    const auto parity = std::size_t(qBound(0, c.paritetsbits, 2));
    fields.append({ "parity", "parity", entry(WindowLists.paritetsbits[parity]),
        QString::fromLatin1(ParityNames[parity]), flags });
    fields.append({ "checksum", "checksum", onOff(c.checkSum), c.checkSum, flags });
    fields.append({ "complement", "complement", onOff(c.complement), c.complement, flags });
    // The window keeps no repeater mode of a block; what the block holds is shown.
    const bool repeater = w.values.flagsByte & RepeaterBit;
    fields.append({ "repeater mode", "repeaterMode", onOff(repeater), repeater, flags });
    fields.append({ "handshake", "handshake", onOff(c.hardHand), c.hardHand, flags });
    const qint64 delay = c.karDelay.toLongLong();
    fields.append({ "character delay", "characterDelay", c.karDelay + QStringLiteral(" ms"), delay,
        byteBit(8) });
    return fields;
}

void appendShowText(QByteArray &out, const QString &file, const setup::SetupBlock &block)
{
    // Null and empty differ: a null name leaves the line out, an empty one still prints it.
    if (!file.isNull()) {
        out += "file: ";
        out += printable(file).toUtf8();
        out += '\n';
    }
    for (const Field &field : fieldsOf(block)) {
        out += field.label;
        out += ": ";
        out += field.text.toUtf8();
        out += '\n';
    }
    out += "first bytes: ";
    appendHex(out, block, 16, ' ');
    out += '\n';
}

QList<JsonMember> setupJsonMembers(const setup::SetupBlock &block)
{
    QList<JsonMember> members;
    for (const Field &field : fieldsOf(block))
        members.append({ field.key, field.json });
    QByteArray hex;
    // Unseparated digits for the whole block, the form that bytesOf in setupjson.cpp asks for.
    appendHex(hex, block, block.size(), 0);
    members.append({ "bytes", QString::fromLatin1(hex) });
    return members;
}

// The result is JsonRaw so that the list can be a member's value without being quoted as a text;
// no texts give [].
JsonRaw jsonStrings(const QStringList &texts)
{
    JsonRaw array { "[" };
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            array.text += ',';
        appendJsonString(array.text, texts[i]);
    }
    array.text += ']';
    return array;
}

void appendShowJson(QByteArray &out, const QString &file, const setup::SetupBlock &block,
    const QStringList &warnings)
{
    QList<JsonMember> members { { "format", JsonFormat } };
    if (!file.isNull())
        members.append({ "file", file });
    members.append({ "warnings", jsonStrings(warnings) });
    members += setupJsonMembers(block);
    appendJsonObject(out, members);
    out += '\n';
}

// Byte 0 and the bytes after blockLength come from what was sent. With a length of 8, bytes 1 to 8
// are the received ones; a length of 0 returns `sent` unchanged, and a larger one stops at the end
// of the block.
SetupBlock heldByUnit(const SetupBlock &sent, const SetupBlock &received, qint32 blockLength)
{
    SetupBlock held = sent;
    for (qint32 i = 1; i <= blockLength && i < qint32(held.size()); ++i)
        held[std::size_t(i)] = received[std::size_t(i)];
    return held;
}

QList<Difference> differences(const setup::SetupBlock &a, const setup::SetupBlock &b)
{
    QList<Difference> list;
    if (a == b)
        return list;
    const QList<Field> fieldsA = fieldsOf(a);
    const QList<Field> fieldsB = fieldsOf(b);
    // Collects the bytes that differing fields account for. Its sixteen bits reach byte 15; later
    // bytes are judged by their values alone.
    quint16 shown = 0;
    for (qsizetype i = 0; i < fieldsA.size(); ++i) {
        const Field &fa = fieldsA[i];
        const Field &fb = fieldsB[i];
        if (fa.text == fb.text)
            continue;
        // Once the RS232 baud rate differs, bit 4 is set and byte 4 is not listed a second time
        // below.
        shown |= fa.bytes;
        list.append(
            { QLatin1String(fa.label), QLatin1String(fa.key), fa.text, fb.text, fa.json, fb.json });
    }
    // Bytes that differ where no differing field shows it, a run of neighbours at a time.
    const auto unexplained
        = [&](std::size_t i) { return a[i] != b[i] && !(i < 16 && (shown & byteBit(int(i)))); };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!unexplained(i))
            continue;
        // Finds the end of the run, one past its last byte. Differences at 9, 10 and 11 give i = 9
        // and end = 12, named "bytes 9-11"; i is then set to 11 and the loop goes on at 12.
        std::size_t end = i + 1;
        while (end < a.size() && unexplained(end))
            ++end;
        const QString name = end - i == 1 ? QStringLiteral("byte %1").arg(i)
                                          : QStringLiteral("bytes %1-%2").arg(i).arg(end - 1);
        const QString hexA = runHex(a, i, end, false);
        const QString hexB = runHex(b, i, end, false);
        list.append({ name, name, runHex(a, i, end, true), runHex(b, i, end, true), hexA, hexB });
        i = end - 1;
    }
    return list;
}

void appendDifferencesText(QByteArray &out, const QList<Difference> &list)
{
    for (const Difference &d : list) {
        out += d.name.toUtf8();
        out += ": ";
        out += d.a.toUtf8();
        out += " -> ";
        out += d.b.toUtf8();
        out += '\n';
    }
}

QString differenceLines(const QList<Difference> &list, const QString &other)
{
    QStringList lines;
    // The texts are filled in by one call of arg, so a percent sign and digit inside an ID are not
    // taken for a place to fill. Side a is the window's.
    for (const Difference &d : list)
        lines << QStringLiteral("%1: window %2, %3 %4").arg(d.name, d.a, other, d.b);
    return lines.join(QLatin1Char('\n'));
}

JsonRaw differencesJson(const QList<Difference> &list)
{
    JsonRaw array { "[" };
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            array.text += ',';
        appendJsonObject(array.text,
            { { "field", list[i].key }, { "a", list[i].jsonA }, { "b", list[i].jsonB } });
    }
    array.text += ']';
    return array;
}

void appendDifferencesJson(QByteArray &out, const QString &a, const QString &b,
    const QList<Difference> &list, const QStringList &warnings)
{
    // "same" may be read off the list: if two blocks differ in a byte, either a differing field
    // covers it or it is listed by offset, so the list is empty just when they are equal.
    appendJsonObject(out,
        { { "format", JsonFormat }, { "a", a }, { "b", b }, { "warnings", jsonStrings(warnings) },
            { "same", list.isEmpty() }, { "differences", differencesJson(list) } });
    out += '\n';
}

} // namespace setup
