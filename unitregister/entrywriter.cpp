#include "unitregister/entrywriter.h"

#include "spreadsheet/csvcell.h"
#include "unitregister/columns.h"

#include <QStringList>

namespace unitregister {

namespace {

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
        // Device text and port names are outside input: the one guard keeps a
        // spreadsheet from running them as formulas.
        QByteArrayList cells;
        for (const Column &column : columns())
            if (column.csv)
                cells << spreadsheet::csvField(
                    spreadsheet::guarded(csvText(exportedValue(column, entry))));
        return put(cells.join(',') + "\r\n");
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
