#pragma once

#include "fleet/appendfile.h"
#include "setup/setupview.h"
#include "unitlink/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace fleet {

// How one attempt at one unit ended.
enum class Result {
    Verified, // programmed, and what it read back equals what was sent
    Programmed, // programmed, not read back (--no-verify)
    Differs, // read back, and it is not what was sent
    WrongKind, // the banner named another kind; nothing was sent
    TimedOut, // the unit (or the operator) kept a wait longer than the limit
    PortError, // the port failed; that port stops
    Interrupted, // Ctrl+C, or the program was cut off
};

unitlink::Outcome outcomeOf(Result result);
QString resultKey(Result result);
std::optional<Result> resultNamed(QStringView key);
// A unit with this result holds its ID, as far as the fleet is concerned.
inline bool isDone(Result result)
{
    return result == Result::Verified || result == Result::Programmed;
}

// One line of the records: one attempt at one unit.
struct Record {
    QDateTime start; // UTC
    std::optional<QDateTime> end; // none when the attempt was cut off
    QString port;
    QString kind; // the --kind keyword of the kind the banner names; empty for none
    QByteArray firmware;
    QByteArray banner; // as received, line ending included
    QByteArray id;
    // The setup bytes that went out to the unit, block byte 1 first; empty when none did.
    // A unit that got any of them may hold the ID.
    QByteArray sent;
    Result result = Result::Interrupted;
    std::optional<qint64> durationMs;

    // Done, or cut off after setup bytes went out: either way a unit may hold the ID.
    bool mayHoldId() const { return isDone(result) || !sent.isEmpty(); }
};

// The records' two formats: CSV with a header line (RFC 4180 quoting), or JSON Lines
// when the file name ends in .jsonl.
enum class RecordFormat { Csv, JsonLines };
RecordFormat formatFor(const QString &path);

// Each line of the records ends in a check of its own bytes, so that a line another
// program rewrote (a spreadsheet that saved 001 as 1, say) is known for what it is.
// Files made before lines had it keep their columns; their lines are ours only as this
// program writes them, byte for byte.
enum class LineCheck { Checked, Unchecked };

QByteArray csvHeader(LineCheck check = LineCheck::Checked);
QByteArray recordLine(
    const Record &record, RecordFormat format, LineCheck check = LineCheck::Checked);
// A record's members as JSON objects carry them, in the records' order.
QList<setup::JsonMember> recordJsonMembers(const Record &record);

// Reads the records as they come, line by line, keeping none of them: each record goes
// to the caller, so what a read holds does not grow with the records.
class RecordsScan {
public:
    // Claims have no header.
    enum class Kind { Records, Claims };
    RecordsScan(RecordFormat format, Kind kind);

    // The next bytes of the file; false once it cannot be trusted (problem() says why).
    bool feed(QByteArrayView bytes, const std::function<void(const Record &)> &each);
    // The end of the file; false when it cannot be trusted. A last line without its line
    // end goes to `each` when it is whole all the same: its check holds (an editor or a
    // copy tool dropped the line end), or it is a JSON object.
    bool finish(const std::function<void(const Record &)> &each = {});

    QString problem() const { return m_problem; }
    // A last line without its line feed, torn off by a crash; never counted. Trusted
    // only after a whole line of ours: a file whose only text has no line feed is
    // another program's.
    bool tornLastLine() const { return m_torn; }
    // The line end that a whole last line lacks, to be added before any other line;
    // empty when it has one.
    QByteArray missingLineEnd() const { return m_missingLineEnd; }
    // Where the torn line starts: the file is cut back to this before anything is added.
    qint64 wholeLength() const { return m_wholeLength; }
    bool hasHeader() const { return m_hasHeader; }
    // How lines added to this file are written: as its header says.
    LineCheck check() const { return m_check; }
    int lines() const { return m_lineNumber; }

private:
    bool line(QByteArrayView line, const std::function<void(const Record &)> &each);
    bool wholeWithoutLineEnd(const std::function<void(const Record &)> &each);

    RecordFormat m_format;
    Kind m_kind;
    QByteArray m_partial;
    qint64 m_wholeLength = 0;
    int m_lineNumber = 0;
    bool m_sawOurs = false;
    bool m_hasHeader = false;
    bool m_torn = false;
    QByteArray m_missingLineEnd;
    LineCheck m_check = LineCheck::Checked;
    QString m_problem;
};

// What the records of earlier runs say, all at once: for tests and small files.
struct RecordsRead {
    QList<Record> records;
    bool tornLastLine = false;
    QByteArray missingLineEnd;
    qint64 wholeLength = 0;
    bool hasHeader = false;
    QString problem; // set when the file cannot be trusted: it holds no records of ours
};

RecordsRead parseRecords(const QByteArray &content, RecordFormat format,
    RecordsScan::Kind kind = RecordsScan::Kind::Records);

// Appends records to one file that the fleet has opened and locked. Each line is
// appended whole and synced to the disk before append() returns, so a crash at any
// moment leaves only whole lines behind, and a line the disk refuses is taken out again.
class RecordsFile {
public:
    RecordsFile(AppendFile &file, const QString &path, RecordFormat format, LineCheck check);
    RecordsFile(const RecordsFile &) = delete;
    RecordsFile &operator=(const RecordsFile &) = delete;

    // Cuts a torn last line off at `wholeLength`, ends a whole last line that lacks its
    // line end with `missingLineEnd`, and writes the header of a CSV file that has none
    // (a new one, or one of blank lines). False with errorString() set.
    bool open(qint64 wholeLength, const QByteArray &missingLineEnd, bool hasHeader, bool created);
    bool append(const Record &record);
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

private:
    bool writeWhole(const QByteArray &bytes);

    AppendFile &m_file;
    QString m_path;
    RecordFormat m_format;
    LineCheck m_check;
    QString m_error;
};

} // namespace fleet
