#pragma once

#include "setup/devicetext.h"
#include "setup/setupblock.h"
#include "setup/windowsetup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <variant>

namespace setup {

// JSON text made elsewhere, such as an array.
struct JsonRaw {
    QByteArray text;
};
// A value as JSON carries it.
using JsonValue = std::variant<std::nullptr_t, bool, qint64, QString, JsonRaw>;

// One JSON object, on one line with no line end, its members in the order given.
struct JsonMember {
    const char *key;
    JsonValue value;
};
void appendJsonObject(QByteArray &out, const QList<JsonMember> &members);
// The same object with one member a line, as a file that people read and compare keeps
// it, and a line end after it.
void appendJsonLines(QByteArray &out, const QList<JsonMember> &members);

// The version of the JSON that the command line writes, carried by every object as
// "format"; it grows only by keys that older readers can ignore.
inline constexpr qint64 JsonFormat = 1;

// The number that an entry of the window's baud lists shows, its aligning blanks left out.
constexpr qint64 baudRateOf(const char *caption)
{
    qint64 rate = 0;
    for (; *caption; ++caption) {
        if (*caption != ' ')
            rate = rate * 10 + (*caption - '0');
    }
    return rate;
}

// What JSON gives for the window's lists, by position: the RS232 baud rates and the
// parities, and the radio list's one entry.
inline constexpr std::array<qint64, WindowLists.baudrate.size()> BaudRates = [] {
    std::array<qint64, WindowLists.baudrate.size()> rates {};
    for (std::size_t i = 0; i < rates.size(); ++i)
        rates[i] = baudRateOf(WindowLists.baudrate[i]);
    return rates;
}();
inline constexpr qint64 RadioBaudRate = baudRateOf(WindowLists.hfValg[0]);
inline constexpr std::array<const char *, 3> ParityNames { "none", "even", "odd" };

// One setup field as a freshly started window shows it after Read from file.
struct Field {
    const char *label; // "RS232 baud rate"
    const char *key; // "rs232BaudRate", its name in JSON
    QString text; // "9600"; device text is escaped, never raw
    // As JSON: a number, true or false, or a string; a list that has no entry for the
    // block's code gives {"code": N}, the code the text shows.
    JsonValue json;
    // Block bytes the field is read from, one bit per byte 0 to 8.
    quint16 bytes = 0;
};

// The ten fields in the window's order: ID mode and ID, RS232 baud rate, radio baud
// rate, bits per character, parity, checksum, complement, repeater mode, handshake,
// character delay.
QList<Field> fieldsOf(const setup::SetupBlock &block);

// One line per field, "label: text", then the first 16 bytes in hex. With a file name,
// a first line names it.
void appendShowText(QByteArray &out, const QString &file, const setup::SetupBlock &block);
// The fields and the 128 bytes in hex as JSON members, keyed as Field::key and "bytes".
QList<JsonMember> setupJsonMembers(const setup::SetupBlock &block);
// One JSON object and a line end: the format, the file (when named), the warnings about
// it, the fields and the 128 bytes.
void appendShowJson(QByteArray &out, const QString &file, const setup::SetupBlock &block,
    const QStringList &warnings = {});
// A JSON array of strings.
JsonRaw jsonStrings(const QStringList &texts);

// A difference between two blocks: a field that shows otherwise, or a byte whose change
// no differing field shows (a byte no field reads, an ID byte after a zero byte, the
// parity bits 1, a character delay of 0).
struct Difference {
    QString name; // a field's label, or "byte N"
    QString key; // a field's JSON key, or "byte N"
    QString a;
    QString b;
    JsonValue jsonA;
    JsonValue jsonB;
};
QList<Difference> differences(const setup::SetupBlock &a, const setup::SetupBlock &b);

// What a unit holds of `sent` as a read-back shows it: a program exchange hands over only
// bytes 1 to the unit's block length, so only those are taken from `received`.
SetupBlock heldByUnit(const SetupBlock &sent, const SetupBlock &received, qint32 blockLength);

// "name: a -> b", one line each.
void appendDifferencesText(QByteArray &out, const QList<Difference> &list);
// As the window's boxes give them, the window's setup as a: "name: window a, OTHER b", one
// line each, with no line end after the last.
QString differenceLines(const QList<Difference> &list, const QString &other);
// [{"field", "a", "b"}, ...], the values as the fields give them in JSON.
JsonRaw differencesJson(const QList<Difference> &list);
// {"format": 1, "a": ..., "b": ..., "warnings": [...], "same": ..., "differences": [...]}
// and a line end.
void appendDifferencesJson(QByteArray &out, const QString &a, const QString &b,
    const QList<Difference> &list, const QStringList &warnings = {});

} // namespace setup
