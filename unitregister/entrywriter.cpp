/*
 * Writes entries to a sink as CSV, JSON lines or a workbook, with one writer class for each form.
 * makeEntryWriter() picks the class; its user then calls begin() once, write() for each entry and
 * end() last. The columns() table decides what goes out: a csv name puts a column into both the
 * CSV and the workbook, a json name into the JSON. CSV and JSON lines reach the sink entry by
 * entry, the workbook only at end().
 */
#include "unitregister/entrywriter.h"

#include "setup/wordlist.h"
#include "spreadsheet/csvcell.h"
#include "spreadsheet/xlsxwriter.h"
#include "unitregister/columns.h"

#include <QIODevice>
#include <QStringList>

#include <array>

namespace unitregister {

namespace {

// A value that is neither text nor a number becomes an empty field, which keeps the later cells
// under their own titles.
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
        // The same test as in begin(), so cells and titles line up. The guard goes on before the
        // CSV quoting, so its apostrophe is part of the cell's text.
        for (const Column &column : columns())
            if (column.csv)
                cells << spreadsheet::csvField(
                    spreadsheet::guarded(csvText(exportedValue(column, entry))));
        return put(cells.join(',') + "\r\n");
    }
    bool end() override { return sinkTookAll(); }
};

class JsonLinesWriter final : public EntryWriter {
public:
    using EntryWriter::EntryWriter;

    // There is no header, so an export without entries is empty here, while a CSV still has its
    // title line.
    bool begin() override { return true; }
    bool write(const Entry &entry) override
    {
        QByteArray line;
        setup::appendJsonObject(line, entryJson(entry));
        line += '\n';
        return put(line);
    }
    bool end() override { return sinkTookAll(); }
};

// Unlike csvText(), this keeps a number as a number, so the sheet does not hold it as text.
spreadsheet::Cell cellOf(const setup::JsonValue &value)
{
    if (const QString *text = std::get_if<QString>(&value))
        return *text;
    if (const qint64 *number = std::get_if<qint64>(&value))
        return *number;
    return std::monostate {};
}

// The workbook writer hands its finished file to a QIODevice: this one passes it on to
// the sink.
class SinkDevice final : public QIODevice {
public:
    explicit SinkDevice(std::function<bool(QByteArrayView)> put)
        : m_put(std::move(put))
    {
        // QIODevice refuses to write while it is closed, so the device is open from the start.
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_put(QByteArrayView(data, size)))
            return size;
        setErrorString(QStringLiteral("the workbook could not be written"));
        return -1;
    }

private:
    std::function<bool(QByteArrayView)> m_put;
};

class WorkbookWriter final : public EntryWriter {
public:
    using EntryWriter::EntryWriter;

    bool begin() override
    {
        QList<spreadsheet::Column> titles;
        for (const Column &column : columns())
            if (column.csv)
                titles.append({ QLatin1String(column.csv), column.sheetWidth });
        m_sheet = std::make_unique<spreadsheet::XlsxWriter>(QStringLiteral("register"), titles);
        // Nothing has gone to the sink yet: a sink that fails shows itself only in end().
        return m_sheet->errorString().isEmpty();
    }
    bool write(const Entry &entry) override
    {
        QList<spreadsheet::Cell> cells;
        for (const Column &column : columns())
            if (column.csv)
                cells.append(cellOf(exportedValue(column, entry)));
        if (!m_sheet->addRow(cells))
            return false;
        // Counted only once the sheet has taken the row, because problem() works out from it
        // whether the sheet is full.
        ++m_rows;
        return true;
    }
    bool end() override
    {
        SinkDevice out([this](QByteArrayView bytes) { return put(bytes); });
        // finish() has to run first, as it is what sends the bytes that sinkTookAll() then answers
        // for.
        return m_sheet->finish(out) && sinkTookAll();
    }
    // Empty when the sink failed: EntryFile::fail() then reports the file's own error, which says
    // more than the sheet could.
    QString problem() const override
    {
        if (!sinkTookAll() || !m_sheet)
            return QString();
        const QString why = m_sheet->errorString();
        // A register may hold more entries than a sheet has rows; a CSV holds every one.
        // The title row is one of the sheet's.
        return why.isEmpty() || m_rows + 1 < spreadsheet::XlsxWriter::MaxRows
            ? why
            : why + QStringLiteral(": a filter that matches fewer, or a .csv file, holds them");
    }

private:
    // Null until begin(); write() and end() use it unchecked, so begin() must come first.
    std::unique_ptr<spreadsheet::XlsxWriter> m_sheet;
    // Entries without the title row. Were MaxRows 10, the hint in problem() would come from 9
    // entries on, as 9 + 1 is not below 10.
    qint64 m_rows = 0;
};

struct FileForm {
    const char *ending;
    EntryFormat format;
};

// entryFileEndings() lists the endings in this order. No ending is the tail of another, so the
// order does not change what entryFormatForName() finds.
constexpr std::array<FileForm, 3> FileForms { {
    { ".xlsx", EntryFormat::Workbook },
    { ".csv", EntryFormat::Csv },
    { ".jsonl", EntryFormat::JsonLines },
} };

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
    case EntryFormat::Workbook:
        return std::make_unique<WorkbookWriter>(std::move(sink));
    }
    // Reached only by a value outside the enum's cases above.
    return nullptr;
}

// Only the end of the name counts, in either case: "a.CSV" is CSV, "a.csv.bak" is nothing.
std::optional<EntryFormat> entryFormatForName(const QString &path)
{
    for (const FileForm &form : FileForms)
        if (path.endsWith(QLatin1String(form.ending), Qt::CaseInsensitive))
            return form.format;
    return std::nullopt;
}

QString entryFileEndings()
{
    QStringList endings;
    for (const FileForm &form : FileForms)
        endings << QLatin1String(form.ending);
    return setup::listed(endings, QLatin1String(" or "));
}

} // namespace unitregister
