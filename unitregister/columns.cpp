/*
 * Maps an Entry to and from its database columns and to its exported values, driven by the Columns
 * table. Writing pairs entryInsert() with writtenValues(): both walk the table in the same order
 * and skip the byRegister columns, so marks and values line up. Reading pairs readColumnList()
 * with readEntry() in the same way, and both need the same byRegisterToo. A column's kind picks
 * the conversion, and a skip rule changed in one half of a pair has to change in the other.
 */
#include "unitregister/columns.h"

#include <QStringList>

namespace unitregister {

namespace {

using K = ColumnKind;

// A row must set the member pointer that its kind reads: text for Text, bytes for DeviceText and
// Setup, time for Time, number for Number. The others stay null and must not be followed. The row
// setup_fields has no csv or json name and is derived from the same bytes as the row setup. Moving
// a row moves its name and its value together.
const Column Columns[] {
    { .name = "entry_id",
        .csv = "entry",
        .json = "entry",
        .kind = K::Text,
        .searched = true,
        .sheetWidth = 37,
        .text = &Entry::entryId },
    { .name = "started_at",
        .csv = "start",
        .json = "start",
        .kind = K::Time,
        .sheetWidth = 25,
        .time = &Entry::start },
    { .name = "duration_ms",
        .csv = "duration_ms",
        .json = "milliseconds",
        .kind = K::Number,
        .number = &Entry::durationMs },
    { .name = "os_user",
        .csv = "user",
        .json = "user",
        .kind = K::Text,
        .searched = true,
        .text = &Entry::osUser },
    { .name = "host",
        .csv = "host",
        .json = "host",
        .kind = K::Text,
        .searched = true,
        .sheetWidth = 14,
        .text = &Entry::host },
    { .name = "program_version",
        .csv = "version",
        .json = "version",
        .kind = K::Text,
        .searched = true,
        .sheetWidth = 9,
        .text = &Entry::programVersion },
    { .name = "port",
        .csv = "port",
        .json = "port",
        .kind = K::Text,
        .searched = true,
        .sheetWidth = 14,
        .text = &Entry::port },
    { .name = "kind",
        .csv = "kind",
        .json = "kind",
        .kind = K::Text,
        .searched = true,
        .nullWhenEmpty = true,
        .sheetWidth = 7,
        .text = &Entry::kind },
    { .name = "firmware",
        .csv = "firmware",
        .json = "firmware",
        .kind = K::DeviceText,
        .searched = true,
        .sheetWidth = 9,
        .bytes = &Entry::firmware },
    { .name = "banner",
        .csv = "banner",
        .json = "banner",
        .kind = K::DeviceText,
        .searched = true,
        .sheetWidth = 28,
        .bytes = &Entry::banner },
    { .name = "result",
        .csv = "result",
        .json = "result",
        .kind = K::Text,
        .searched = true,
        .sheetWidth = 11,
        .text = &Entry::result },
    { .name = "unit_id",
        .csv = "id",
        .json = "id",
        .kind = K::DeviceText,
        .searched = true,
        .sheetWidth = 6,
        .bytes = &Entry::unitId },
    { .name = "setup",
        .csv = "setup",
        .json = "setup",
        .kind = K::Setup,
        .nullWhenEmpty = true,
        .sheetWidth = 30,
        .bytes = &Entry::setup },
    { .name = "file",
        .csv = "file",
        .json = "file",
        .kind = K::Text,
        .searched = true,
        .nullWhenEmpty = true,
        .sheetWidth = 30,
        .text = &Entry::file },
    { .name = "batch",
        .csv = "batch",
        .json = "batch",
        .kind = K::Text,
        .searched = true,
        .nullWhenEmpty = true,
        .text = &Entry::batch },
    { .name = "command",
        .csv = "command",
        .json = "command",
        .kind = K::Text,
        .searched = true,
        .nullWhenEmpty = true,
        .sheetWidth = 16,
        .text = &Entry::command },
    { .name = "setup_fields", .kind = K::SetupFields, .bytes = &Entry::setup },
    { .name = "recorded_at",
        .csv = "recorded_at",
        .json = "recordedAt",
        .kind = K::Time,
        .nullWhenEmpty = true,
        .byRegister = true,
        .sheetWidth = 25,
        .time = &Entry::recordedAt },
    { .name = "recorded_by",
        .csv = "recorded_by",
        .json = "recordedBy",
        .kind = K::Text,
        .searched = true,
        .nullWhenEmpty = true,
        .byRegister = true,
        .sheetWidth = 14,
        .text = &Entry::recordedBy },
};

constexpr SetupViewField ViewFields[] {
    { "id_mode", "idMode" },
    { "setup_id", "id" },
    { "rs232_baud_rate", "rs232BaudRate" },
    { "radio_baud_rate", "radioBaudRate" },
    { "bits_per_character", "bitsPerCharacter" },
    { "parity", "parity" },
    { "checksum", "checksum" },
    { "complement", "complement" },
    { "repeater_mode", "repeaterMode" },
    { "handshake", "handshake" },
    { "character_delay_ms", "characterDelay" },
};

// setupOf() takes an Entry, so the bytes travel in a temporary one. Without a block the result is
// a null QVariant of string type, which Connection::exec() binds as NULL; a null QString would be
// bound there as empty text.
QVariant setupFields(const QByteArray &bytes)
{
    Entry holder;
    holder.setup = bytes;
    const std::optional<setup::SetupBlock> block = setupOf(holder);
    if (!block)
        return QVariant(QMetaType::fromType<QString>());
    QByteArray json;
    setup::appendJsonObject(json, setup::setupJsonMembers(*block));
    return QString::fromUtf8(json);
}

} // namespace

std::span<const Column> columns()
{
    // The span points at the static table, so it stays valid while the program runs.
    return Columns;
}

std::span<const SetupViewField> setupViewFields()
{
    return ViewFields;
}

QString writtenColumnList()
{
    QStringList names;
    for (const Column &column : Columns)
        if (!column.byRegister)
            names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

QVariantList writtenValues(const Entry &entry)
{
    QVariantList values;
    // One value for each "?" in a row of entryInsert(): of the 19 columns the two with byRegister
    // are skipped, which leaves 17 values for an entry.
    for (const Column &column : Columns) {
        if (column.byRegister)
            continue;
        switch (column.kind) {
        case K::Text:
            // A null QString still makes a QVariant that is not null, so Connection::exec() stores
            // empty text, not NULL.
            values << entry.*column.text;
            break;
        case K::DeviceText:
            values << printable(entry.*column.bytes);
            break;
        case K::Time:
            values << storedTime(entry.*column.time);
            break;
        case K::Number:
            values << entry.*column.number;
            break;
        case K::Setup:
            // A missing setup is written as a NULL of byte-array type, not as an empty block.
            values << (entry.setup.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                             : QVariant(entry.setup));
            break;
        case K::SetupFields:
            values << setupFields(entry.setup);
            break;
        }
    }
    return values;
}

QString entryInsert(bool postgresql, int rows)
{
    QString columns = writtenColumnList();
    QStringList marks;
    for (const Column &column : Columns)
        if (!column.byRegister)
            marks << QStringLiteral("?");
    // On SQLite the statement computes recorded_at itself, without a mark, so both engines take
    // the same bound values. %f is seconds with three decimals, which gives the form that
    // readColumnList() asks PostgreSQL for.
    if (!postgresql) {
        columns += QStringLiteral(", recorded_at");
        marks << QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    }
    const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList all;
    // Two entries give two bracketed groups of 17 marks, so 34 values are bound. rows must be at
    // least 1, as VALUES needs a group after it.
    for (int i = 0; i < rows; ++i)
        all << row;
    // A row whose entry_id is already there is skipped without an error and the others still go
    // in, so a batch can be sent again. The clause needs a unique index on entry_id.
    return QStringLiteral("INSERT INTO entries (%1) VALUES %2 ON CONFLICT (entry_id) DO NOTHING")
        .arg(columns, all.join(QStringLiteral(", ")));
}

QString readColumnList(bool postgresql, bool byRegisterToo)
{
    QStringList names;
    for (const Column &column : Columns) {
        // The derived setup_fields is not read back. With byRegisterToo 18 columns are named,
        // without it 16.
        if (column.kind == K::SetupFields || (column.byRegister && !byRegisterToo))
            continue;
        // PostgreSQL's own text for a time follows the session's zone and style: the
        // register's form is asked for instead.
        if (column.kind == K::Time && postgresql)
            names << QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', "
                                    "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                         .arg(QLatin1String(column.name));
        else
            names << QLatin1String(column.name);
    }
    return names.join(QStringLiteral(", "));
}

Entry readEntry(const QSqlQuery &query, int first, bool byRegisterToo)
{
    Entry entry;
    int at = first;
    for (const Column &column : Columns) {
        if (column.kind == K::SetupFields || (column.byRegister && !byRegisterToo))
            continue;
        // The position moves on for a column that was named, not for a skipped one; a different
        // test above would shift later values into the wrong fields. With first = 1, entry_id
        // comes from position 1 and started_at from 2.
        const QVariant value = query.value(at++);
        switch (column.kind) {
        case K::Text:
            entry.*column.text = value.toString();
            break;
        case K::DeviceText:
            entry.*column.bytes = unprintable(value.toString());
            break;
        case K::Time:
            // Text that timeFromStored() does not accept becomes an invalid QDateTime rather than
            // an error, and exportedValue() turns that into null.
            entry.*column.time = timeFromStored(value.toString()).value_or(QDateTime());
            break;
        case K::Number:
            entry.*column.number = value.toLongLong();
            break;
        case K::Setup:
            entry.*column.bytes = value.toByteArray();
            break;
        case K::SetupFields:
            break;
        }
    }
    return entry;
}

setup::JsonValue exportedValue(const Column &column, const Entry &entry)
{
    switch (column.kind) {
    case K::Text: {
        const QString &text = entry.*column.text;
        // The flag nullWhenEmpty is consulted for Text alone: Time and Setup give null for a
        // missing value whatever it says, and DeviceText gives its printable form even when empty.
        if (text.isEmpty() && column.nullWhenEmpty)
            return nullptr;
        return text;
    }
    case K::DeviceText:
        return printable(entry.*column.bytes);
    case K::Time: {
        const QDateTime &time = entry.*column.time;
        if (!time.isValid())
            return nullptr;
        // Exported in UTC whatever zone the value carries: 14:30 at two hours east of UTC ends in
        // 12:30:00.000Z.
        return time.toUTC().toString(Qt::ISODateWithMs);
    }
    case K::Number:
        return entry.*column.number;
    case K::Setup:
        if (entry.setup.isEmpty())
            return nullptr;
        // Two lower-case digits a byte: 0x01 0xAB gives 01ab, and a block of 128 bytes gives 256
        // digits.
        return QString::fromLatin1(entry.setup.toHex());
    case K::SetupFields:
        // The fields have no exported form of their own and end in the null below.
        break;
    }
    return nullptr;
}

} // namespace unitregister
