#include "unitregister/entrywriter.h"

#include "unitregister/columns.h"

#include <QStringList>

namespace unitregister {

namespace {

QString csvField(const QString &text)
{
    // Device text and port names are outside input: a cell that a spreadsheet would run
    // as a formula begins with an apostrophe.
    QString cell = text;
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"'))
        && !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r')))
        return cell;
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QString csvText(const setup::JsonValue &value)
{
    if (const QString *text = std::get_if<QString>(&value))
        return *text;
    if (const qint64 *number = std::get_if<qint64>(&value))
        return QString::number(*number);
    return QString();
}

class CsvWriter final : public EntryWriter {
public:
    using EntryWriter::EntryWriter;

    bool begin() override
    {
        QByteArrayList names;
        for (const Column &column : columns())
            if (column.csv)
                names << column.csv;
        return put(names.join(',') + "\r\n");
    }
    bool write(const Entry &entry) override
    {
        QStringList cells;
        for (const Column &column : columns())
            if (column.csv)
                cells << csvField(csvText(exportedValue(column, entry)));
        return put(cells.join(QLatin1Char(',')).toUtf8() + "\r\n");
    }
    bool end() override { return true; }
};

class JsonLinesWriter final : public EntryWriter {
public:
    using EntryWriter::EntryWriter;

    bool begin() override { return true; }
    bool write(const Entry &entry) override
    {
        QByteArray line;
        setup::appendJsonObject(line, entryJson(entry));
        line += '\n';
        return put(line);
    }
    bool end() override { return true; }
};

} // namespace

QList<setup::JsonMember> entryJson(const Entry &entry)
{
    QList<setup::JsonMember> members { { "format", setup::JsonFormat } };
    for (const Column &column : columns())
        if (column.json)
            members.append({ column.json, exportedValue(column, entry) });
    return members;
}

std::unique_ptr<EntryWriter> makeEntryWriter(EntryFormat format, EntryWriter::Sink sink)
{
    switch (format) {
    case EntryFormat::Csv:
        return std::make_unique<CsvWriter>(std::move(sink));
    case EntryFormat::JsonLines:
        return std::make_unique<JsonLinesWriter>(std::move(sink));
    }
    return nullptr;
}

} // namespace unitregister
