#include "fleet/records.h"

#include "setup/devicetext.h"
#include "setup/disksync.h"
#include "spreadsheet/csvcell.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>

namespace fleet {

namespace {

// A fleet's results are outcomes of the one table, in its words.
struct ResultName {
    Result result;
    unitlink::Outcome outcome;
};

constexpr std::array<ResultName, 7> ResultNames { {
    { Result::Verified, unitlink::Outcome::Verified },
    { Result::Programmed, unitlink::Outcome::Programmed },
    { Result::Differs, unitlink::Outcome::Differs },
    { Result::WrongKind, unitlink::Outcome::WrongKind },
    { Result::TimedOut, unitlink::Outcome::TimedOut },
    { Result::PortError, unitlink::Outcome::PortError },
    { Result::Interrupted, unitlink::Outcome::Interrupted },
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
    // The form timeText() writes, read at once: a factory's records hold hundreds of
    // thousands of these.
    const auto digits = [&text](qsizetype at, qsizetype count) {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + int(c - u'0');
        }
        return value;
    };
    if (text.size() == 24 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T'
        && text[13] == u':' && text[16] == u':' && text[19] == u'.' && text[23] == u'Z') {
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const QTime clock(digits(11, 2), digits(14, 2), digits(17, 2), digits(20, 3));
        if (date.isValid() && clock.isValid())
            return QDateTime(date, clock, Qt::UTC);
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// How the cells of outside text (device text, port names) are kept in a CSV line. Lines
// with a check guard them as every CSV of the program does; files made before lines had
// one go on as they were written, an apostrophe before every leading "=+-@", tab or CR, so
// that each of their lines is still the one this program writes for its record.
enum class Cells { Guarded, Older, Json };

Cells cellsOf(LineCheck check)
{
    return check == LineCheck::Checked ? Cells::Guarded : Cells::Older;
}

bool olderGuards(const QString &text)
{
    return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

QString keptCell(const QString &text, Cells cells)
{
    if (cells == Cells::Guarded)
        return spreadsheet::guarded(text);
    if (cells == Cells::Older && olderGuards(text))
        return QLatin1Char('\'') + text;
    return text;
}

// JSON is read by programs, never guarded.
QString cellText(const QString &cell, Cells cells)
{
    if (cells == Cells::Guarded)
        return spreadsheet::unguarded(cell);
    if (cells == Cells::Older && cell.size() > 1 && cell.front() == QLatin1Char('\'')
        && olderGuards(cell.mid(1)))
        return cell.mid(1);
    return cell;
}

// One CSV line's fields; false when its quoting is broken.
bool splitCsv(const QByteArray &line, QList<QByteArray> &fields)
{
    // Most lines quote nothing.
    if (!line.contains('"')) {
        fields = line.split(',');
        return true;
    }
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

std::optional<Record> recordFrom(const QList<QString> &values, Cells cells)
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
    record.port = cellText(values[2], cells);
    record.kind = values[3];
    record.firmware = setup::fromRecordCell(cellText(values[4], cells).toLatin1());
    record.banner = setup::fromRecordCell(cellText(values[5], cells).toLatin1());
    record.id = cellText(values[6], cells).toLatin1();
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

// The check at the end of a line: the first 32 bits of the SHA-256 of the line's bytes
// before it, in hex.
QByteArray lineCheck(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(4).toHex();
}

} // namespace

unitlink::Outcome outcomeOf(Result result)
{
    for (const ResultName &name : ResultNames)
        if (name.result == result)
            return name.outcome;
    return unitlink::Outcome::Interrupted;
}

QString resultKey(Result result)
{
    return unitlink::outcomeWord(outcomeOf(result));
}

std::optional<Result> resultNamed(QStringView key)
{
    const std::optional<unitlink::Outcome> outcome = unitlink::outcomeNamed(key);
    for (const ResultName &name : ResultNames)
        if (outcome == name.outcome)
            return name.result;
    return std::nullopt;
}

// Any other ending means CSV, also ".json"; "run.JSONL" is JSON lines.
RecordFormat formatFor(const QString &path)
{
    return path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive) ? RecordFormat::JsonLines
                                                                       : RecordFormat::Csv;
}

QByteArray csvHeader(LineCheck check)
{
    QByteArray header;
    for (const char *column : Columns) {
        if (!header.isEmpty())
            header += ',';
        header += column;
    }
    if (check == LineCheck::Checked)
        header += ",check";
    return header + "\r\n";
}

QList<setup::JsonMember> recordJsonMembers(const Record &record)
{
    using setup::JsonValue;
    return {
        { "start", timeText(record.start) },
        { "end", record.end ? JsonValue(timeText(*record.end)) : JsonValue(nullptr) },
        { "port", setup::recordLine(record.port) },
        { "kind", record.kind },
        { "firmware", setup::recordCell(record.firmware) },
        { "banner", setup::recordCell(record.banner) },
        { "id", QString::fromLatin1(record.id) },
        { "sent", QString::fromLatin1(record.sent.toHex()) },
        { "result", resultKey(record.result) },
        { "duration_ms",
            record.durationMs ? JsonValue(qint64(*record.durationMs)) : JsonValue(nullptr) },
    };
}

QByteArray recordLine(const Record &record, RecordFormat format, LineCheck check)
{
    if (format == RecordFormat::JsonLines) {
        QByteArray line;
        setup::appendJsonObject(line, recordJsonMembers(record));
        line.chop(1);
        return line + ",\"check\":\"" + lineCheck(line) + "\"}\n";
    }
    const QList<QString> values {
        timeText(record.start),
        record.end ? timeText(*record.end) : QString(),
        keptCell(setup::recordLine(record.port), cellsOf(check)),
        record.kind,
        keptCell(setup::recordCell(record.firmware), cellsOf(check)),
        keptCell(setup::recordCell(record.banner), cellsOf(check)),
        // Files of older versions have their IDs as they are.
        check == LineCheck::Checked ? spreadsheet::guarded(QString::fromLatin1(record.id))
                                    : QString::fromLatin1(record.id),
        QString::fromLatin1(record.sent.toHex()),
        resultKey(record.result),
        record.durationMs ? QString::number(*record.durationMs) : QString(),
    };
    QByteArray line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += ',';
        line += spreadsheet::csvField(values[i]);
    }
    if (check == LineCheck::Checked)
        line += ',' + lineCheck(line);
    // RFC 4180 ends every record with CR LF.
    return line + "\r\n";
}

RecordsScan::RecordsScan(RecordFormat format, Kind kind)
    : m_format(format)
    , m_kind(kind)
{
}

bool RecordsScan::feed(QByteArrayView bytes, const std::function<void(const Record &)> &each)
{
    if (!m_problem.isEmpty())
        return false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) {
            m_partial += bytes.sliced(at);
            return true;
        }
        bool ok = true;
        if (m_partial.isEmpty()) {
            ok = line(bytes.sliced(at, end + 1 - at), each);
        } else {
            m_partial += bytes.sliced(at, end + 1 - at);
            ok = line(m_partial, each);
            m_partial.clear();
        }
        if (!ok)
            return false;
        at = end + 1;
    }
    return true;
}

bool RecordsScan::line(QByteArrayView whole, const std::function<void(const Record &)> &each)
{
    ++m_lineNumber;
    m_wholeLength += whole.size();
    QByteArrayView text = whole.chopped(1);
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return true;
    const bool first = !m_sawOurs;
    if (m_format == RecordFormat::Csv && m_kind == Kind::Records && first) {
        for (const LineCheck check : { LineCheck::Checked, LineCheck::Unchecked }) {
            if (whole == csvHeader(check)) {
                m_hasHeader = true;
                m_sawOurs = true;
                m_check = check;
                return true;
            }
        }
        m_problem = QStringLiteral("its first line is not the records' header (another program "
                                   "changed it, or it is not a fleet's)");
        return false;
    }
    std::optional<Record> record;
    if (m_format == RecordFormat::Csv) {
        QList<QByteArray> fields;
        const bool split = splitCsv(text.toByteArray(), fields);
        // Claims have no header to say: the line does, and its check must hold.
        const LineCheck check = m_kind == Kind::Claims && fields.size() == qsizetype(Columns.size())
            ? LineCheck::Unchecked
            : m_check;
        const qsizetype columns = qsizetype(Columns.size()) + (check == LineCheck::Checked ? 1 : 0);
        // Ours only as this program writes it, to the byte: a line with its check is
        // when the check holds for the bytes before it; one without, when writing its
        // record again gives the same line.
        const bool checkHolds = check == LineCheck::Unchecked
            || (whole.endsWith("\r\n") && text.size() > 9 && text[text.size() - 9] == ','
                && lineCheck(text.first(text.size() - 9)) == text.last(8));
        if (split && checkHolds && fields.size() == columns) {
            QList<QString> values;
            for (qsizetype i = 0; i < qsizetype(Columns.size()); ++i)
                values.append(QString::fromUtf8(fields[i]));
            record = recordFrom(values, cellsOf(check));
        }
        if (record && check == LineCheck::Unchecked
            && recordLine(*record, m_format, check) != whole)
            record.reset();
    } else {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject object = document.object();
            QList<QString> values;
            bool typed = true;
            for (const char *column : Columns) {
                const QJsonValue value = object.value(QLatin1String(column));
                if (value.isDouble())
                    values.append(QString::number(value.toInteger()));
                else if (value.isString())
                    values.append(value.toString());
                else if (value.isNull() || value.isUndefined())
                    values.append(QString());
                else
                    typed = false;
            }
            if (typed)
                record = recordFrom(values, Cells::Json);
            // A line of an older version has no check and its keys in Qt's order.
            const bool same = object.contains(QLatin1String("check"))
                ? record && recordLine(*record, m_format) == whole
                : document.toJson(QJsonDocument::Compact) + '\n' == whole;
            if (!same)
                record.reset();
        }
    }
    if (!record) {
        m_problem = QStringLiteral("line %1 is no record that a fleet wrote (another program "
                                   "changed it, or it is not a fleet's)")
                        .arg(m_lineNumber);
        return false;
    }
    m_sawOurs = true;
    if (each)
        each(*record);
    return true;
}

bool RecordsScan::finish(const std::function<void(const Record &)> &each)
{
    if (!m_problem.isEmpty())
        return false;
    if (!m_partial.isEmpty()) {
        if (wholeWithoutLineEnd(each))
            return true;
        // A crash tears a line only after the header, or a record, was written whole.
        if (!m_sawOurs && m_kind == Kind::Records) {
            m_problem = m_lineNumber == 0
                ? QStringLiteral("it holds text with no line end, not records of a fleet")
                : QStringLiteral("its last line has no line end and no line before it is a "
                                 "fleet's");
            return false;
        }
        m_torn = true;
    }
    return true;
}

bool RecordsScan::wholeWithoutLineEnd(const std::function<void(const Record &)> &each)
{
    // Only a line that shows it is whole: a torn line of the older CSV form, which has no
    // check, may still read as a record with its last figure cut short.
    const bool csv = m_format == RecordFormat::Csv;
    if (csv && m_check == LineCheck::Unchecked && m_sawOurs)
        return false;
    // A CSV line may have kept its CR; a JSON line has none to keep.
    const QByteArray lineEnd = !csv ? QByteArray("\n")
        : m_partial.endsWith('\r')  ? QByteArray("\n")
                                    : QByteArray("\r\n");
    if (!csv && m_partial.endsWith('\r'))
        return false;
    // Tried as a whole line would be; a trial that fails leaves no trace.
    const RecordsScan before = *this;
    std::optional<Record> found;
    if (!line(m_partial + lineEnd, [&found](const Record &record) { found = record; })) {
        *this = before;
        return false;
    }
    m_missingLineEnd = lineEnd;
    // The line end is not in the file: it is added before the next line.
    m_wholeLength -= lineEnd.size();
    m_partial.clear();
    if (found && each)
        each(*found);
    return true;
}

RecordsRead parseRecords(const QByteArray &content, RecordFormat format, RecordsScan::Kind kind)
{
    RecordsRead read;
    RecordsScan scan(format, kind);
    const auto each = [&read](const Record &record) { read.records.append(record); };
    if (scan.feed(content, each))
        scan.finish(each);
    read.problem = scan.problem();
    read.tornLastLine = scan.tornLastLine();
    read.missingLineEnd = scan.missingLineEnd();
    read.wholeLength = scan.wholeLength();
    read.hasHeader = scan.hasHeader();
    return read;
}

RecordsFile::RecordsFile(
    AppendFile &file, const QString &path, RecordFormat format, LineCheck check)
    : m_file(file)
    , m_path(path)
    , m_format(format)
    , m_check(check)
{
}

bool RecordsFile::open(
    qint64 wholeLength, const QByteArray &missingLineEnd, bool hasHeader, bool created)
{
    const qint64 size = m_file.size();
    if (size < 0 || (size > wholeLength && !m_file.resize(wholeLength))) {
        m_error = m_file.errorString();
        return false;
    }
    if (!missingLineEnd.isEmpty() && !writeWhole(missingLineEnd))
        return false;
    if (!hasHeader && m_format == RecordFormat::Csv && !writeWhole(csvHeader(m_check)))
        return false;
    if (created && !setup::syncFolderOf(m_path)) {
        m_error = QStringLiteral("its folder cannot be synced to the disk");
        return false;
    }
    return true;
}

bool RecordsFile::append(const Record &record)
{
    return writeWhole(recordLine(record, m_format, m_check));
}

bool RecordsFile::writeWhole(const QByteArray &bytes)
{
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("not open");
        return false;
    }
    if (!m_file.append(bytes) || !m_file.sync()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

} // namespace fleet
