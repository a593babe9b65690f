#include "fleet/records.h"

#include "setup/devicetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>

namespace fleet {

namespace {

struct ResultName {
    Result result;
    const char *key;
};

constexpr std::array<ResultName, 7> ResultNames { {
    { Result::Verified, "verified" },
    { Result::Programmed, "programmed" },
    { Result::Differs, "differs" },
    { Result::WrongKind, "wrong-kind" },
    { Result::TimedOut, "timed-out" },
    { Result::PortError, "port-error" },
    { Result::Interrupted, "interrupted" },
} };

// The columns, in the order of the CSV header; the JSON keys are the same words.
constexpr std::array<const char *, 10> Columns { "start", "end", "port", "kind", "firmware",
    "banner", "id", "sent", "result", "duration_ms" };

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> timeFrom(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// A spreadsheet runs a cell that starts with one of these as a formula. Device text and
// port names are outside input, so such a cell gets a leading apostrophe, which the
// spreadsheet hides and which no reader here depends on.
QString spreadsheetSafe(const QString &text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n')
        && !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

// One CSV line's fields; false when its quoting is broken.
bool splitCsv(const QByteArray &line, QList<QByteArray> &fields)
{
    fields.clear();
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            if (!field.isEmpty() || wasQuoted)
                return false;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.append(field);
            field.clear();
            wasQuoted = false;
        } else {
            if (wasQuoted)
                return false;
            field += c;
        }
    }
    if (quoted)
        return false;
    fields.append(field);
    return true;
}

QString withoutApostrophe(const QString &text)
{
    if (text.size() > 1 && text.front() == QLatin1Char('\'')
        && QStringLiteral("=+-@\t\r").contains(text[1]))
        return text.mid(1);
    return text;
}

std::optional<Record> recordFrom(const QList<QString> &values)
{
    Record record;
    const std::optional<QDateTime> start = timeFrom(values[0]);
    const std::optional<Result> result = resultNamed(values[8]);
    if (!start || !result)
        return std::nullopt;
    record.start = *start;
    if (!values[1].isEmpty()) {
        record.end = timeFrom(values[1]);
        if (!record.end)
            return std::nullopt;
    }
    record.port = withoutApostrophe(values[2]);
    record.kind = values[3];
    record.firmware = setup::fromRecordCell(withoutApostrophe(values[4]).toLatin1());
    record.banner = setup::fromRecordCell(withoutApostrophe(values[5]).toLatin1());
    record.id = values[6].toLatin1();
    record.sent = QByteArray::fromHex(values[7].toLatin1());
    record.result = *result;
    if (!values[9].isEmpty()) {
        bool ok = false;
        record.durationMs = values[9].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return record;
}

std::optional<Record> csvRecord(const QByteArray &line)
{
    QList<QByteArray> fields;
    if (!splitCsv(line, fields) || fields.size() != qsizetype(Columns.size()))
        return std::nullopt;
    QList<QString> values;
    for (const QByteArray &field : fields)
        values.append(QString::fromUtf8(field));
    return recordFrom(values);
}

std::optional<Record> jsonRecord(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QList<QString> values;
    for (const char *column : Columns) {
        const QJsonValue value = object.value(QLatin1String(column));
        if (value.isDouble())
            values.append(QString::number(value.toInteger()));
        else if (value.isString())
            values.append(value.toString());
        else if (value.isNull() || value.isUndefined())
            values.append(QString());
        else
            return std::nullopt;
    }
    return recordFrom(values);
}

} // namespace

QString resultKey(Result result)
{
    for (const ResultName &name : ResultNames)
        if (name.result == result)
            return QLatin1String(name.key);
    return {};
}

std::optional<Result> resultNamed(QStringView key)
{
    for (const ResultName &name : ResultNames)
        if (key == QLatin1String(name.key))
            return name.result;
    return std::nullopt;
}

RecordFormat formatFor(const QString &path)
{
    return path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive) ? RecordFormat::JsonLines
                                                                       : RecordFormat::Csv;
}

QByteArray csvHeader()
{
    QByteArray header;
    for (const char *column : Columns) {
        if (!header.isEmpty())
            header += ',';
        header += column;
    }
    return header + "\r\n";
}

QByteArray recordLine(const Record &record, RecordFormat format)
{
    const QString end = record.end ? timeText(*record.end) : QString();
    const QString sent = QString::fromLatin1(record.sent.toHex());
    if (format == RecordFormat::JsonLines) {
        QJsonObject object {
            { QStringLiteral("start"), timeText(record.start) },
            { QStringLiteral("end"), record.end ? QJsonValue(end) : QJsonValue() },
            { QStringLiteral("port"), setup::recordLine(record.port) },
            { QStringLiteral("kind"), record.kind },
            { QStringLiteral("firmware"), setup::recordCell(record.firmware) },
            { QStringLiteral("banner"), setup::recordCell(record.banner) },
            { QStringLiteral("id"), QString::fromLatin1(record.id) },
            { QStringLiteral("sent"), sent },
            { QStringLiteral("result"), resultKey(record.result) },
            { QStringLiteral("duration_ms"),
                record.durationMs ? QJsonValue(*record.durationMs) : QJsonValue() },
        };
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    const QList<QString> values {
        timeText(record.start),
        end,
        spreadsheetSafe(setup::recordLine(record.port)),
        record.kind,
        spreadsheetSafe(setup::recordCell(record.firmware)),
        spreadsheetSafe(setup::recordCell(record.banner)),
        QString::fromLatin1(record.id),
        sent,
        resultKey(record.result),
        record.durationMs ? QString::number(*record.durationMs) : QString(),
    };
    QByteArray line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csvField(values[i]);
    }
    // RFC 4180 ends every record with CR LF.
    return line + "\r\n";
}

RecordsRead parseRecords(const QByteArray &content, RecordFormat format)
{
    RecordsRead read;
    qsizetype at = 0;
    int lineNumber = 0;
    while (at < content.size()) {
        const qsizetype lineEnd = content.indexOf('\n', at);
        if (lineEnd < 0) {
            read.tornLastLine = true;
            break;
        }
        ++lineNumber;
        QByteArray line = content.mid(at, lineEnd - at);
        at = lineEnd + 1;
        read.wholeLength = at;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (format == RecordFormat::Csv && lineNumber == 1) {
            if (line + "\r\n" == csvHeader()) {
                read.hasHeader = true;
                continue;
            }
        }
        const std::optional<Record> record
            = format == RecordFormat::Csv ? csvRecord(line) : jsonRecord(line);
        if (!record) {
            read.problem = QStringLiteral("line %1 is no record of a fleet").arg(lineNumber);
            return read;
        }
        read.records.append(*record);
    }
    if (format == RecordFormat::Csv && !read.hasHeader && !read.records.isEmpty())
        read.problem = QStringLiteral("its first line is not the records' header");
    return read;
}

RecordsFile::RecordsFile(const QString &path, RecordFormat format)
    : m_path(path)
    , m_format(format)
    , m_file(path)
{
}

RecordsFile::~RecordsFile() = default;

bool RecordsFile::open(qint64 wholeLength)
{
    const bool created = !m_file.exists();
    if (!m_file.open(QIODevice::ReadWrite)) {
        m_error = m_file.errorString();
        return false;
    }
    if (m_file.size() > wholeLength && !m_file.resize(wholeLength)) {
        m_error = m_file.errorString();
        return false;
    }
    if (!m_file.seek(wholeLength)) {
        m_error = m_file.errorString();
        return false;
    }
    if (wholeLength == 0 && m_format == RecordFormat::Csv && !writeWhole(csvHeader()))
        return false;
    if (created && !syncFolderOf(m_path)) {
        m_error = QStringLiteral("its folder cannot be synced to the disk");
        return false;
    }
    return true;
}

bool RecordsFile::append(const Record &record)
{
    return writeWhole(recordLine(record, m_format));
}

bool RecordsFile::writeWhole(const QByteArray &bytes)
{
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("not open");
        return false;
    }
    if (m_file.write(bytes) != bytes.size() || !syncToDisk(m_file)) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

} // namespace fleet
