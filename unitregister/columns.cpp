#include "unitregister/columns.h"

#include <QStringList>

namespace unitregister {

namespace {

using K = ColumnKind;

const Column Columns[] {
    { "entry_id", "entry", "entry", K::Text, true, false, false, &Entry::entryId },
    { "started_at", "start", "start", K::Time, false, false, false, nullptr, nullptr,
        &Entry::start },
    { "duration_ms", "duration_ms", "milliseconds", K::Number, false, false, false, nullptr,
        nullptr, nullptr, &Entry::durationMs },
    { "os_user", "user", "user", K::Text, true, false, false, &Entry::osUser },
    { "host", "host", "host", K::Text, true, false, false, &Entry::host },
    { "program_version", "version", "version", K::Text, true, false, false,
        &Entry::programVersion },
    { "port", "port", "port", K::Text, true, false, false, &Entry::port },
    { "kind", "kind", "kind", K::Text, true, true, false, &Entry::kind },
    { "firmware", "firmware", "firmware", K::DeviceText, true, false, false, nullptr,
        &Entry::firmware },
    { "banner", "banner", "banner", K::DeviceText, true, false, false, nullptr, &Entry::banner },
    { "result", "result", "result", K::Text, true, false, false, &Entry::result },
    { "unit_id", "id", "id", K::DeviceText, true, false, false, nullptr, &Entry::unitId },
    { "setup", "setup", "setup", K::Setup, false, true, false, nullptr, &Entry::setup },
    { "file", "file", "file", K::Text, true, true, false, &Entry::file },
    { "batch", "batch", "batch", K::Text, true, true, false, &Entry::batch },
    { "command", "command", "command", K::Text, true, true, false, &Entry::command },
    { "setup_fields", nullptr, nullptr, K::SetupFields, false, false, false, nullptr,
        &Entry::setup },
    { "recorded_at", "recorded_at", "recordedAt", K::Time, false, true, true, nullptr, nullptr,
        &Entry::recordedAt },
    { "recorded_by", "recorded_by", "recordedBy", K::Text, true, true, true, &Entry::recordedBy },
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
    for (const Column &column : Columns) {
        if (column.byRegister)
            continue;
        switch (column.kind) {
        case K::Text:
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

QString readColumnList(bool postgresql, bool byRegisterToo)
{
    QStringList names;
    for (const Column &column : Columns) {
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
        const QVariant value = query.value(at++);
        switch (column.kind) {
        case K::Text:
            entry.*column.text = value.toString();
            break;
        case K::DeviceText:
            entry.*column.bytes = unprintable(value.toString());
            break;
        case K::Time:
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
        return time.toUTC().toString(Qt::ISODateWithMs);
    }
    case K::Number:
        return entry.*column.number;
    case K::Setup:
        if (entry.setup.isEmpty())
            return nullptr;
        return QString::fromLatin1(entry.setup.toHex());
    case K::SetupFields:
        break;
    }
    return nullptr;
}

} // namespace unitregister
