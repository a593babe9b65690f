#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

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

QByteArray csvHeader();
QByteArray recordLine(const Record &record, RecordFormat format);

// What the records of earlier runs say.
struct RecordsRead {
    QList<Record> records;
    // Whole lines only: a last line without its line feed, torn off by a crash, is left
    // out and reported here. Never counted as done.
    bool tornLastLine = false;
    // Where the torn line starts: the file is cut back to this before anything is added.
    qint64 wholeLength = 0;
    bool hasHeader = false;
    QString problem; // set when the file cannot be trusted: it holds no records of ours
};

RecordsRead parseRecords(const QByteArray &content, RecordFormat format);

// Appends records to one file. Each line is written whole and synced to the disk before
// append() returns, so a crash at any moment leaves only whole lines behind.
class RecordsFile {
public:
    RecordsFile(const QString &path, RecordFormat format);
    ~RecordsFile();
    RecordsFile(const RecordsFile &) = delete;
    RecordsFile &operator=(const RecordsFile &) = delete;

    // Opens for appending, creating the file with its header when it is new or empty,
    // and cutting a torn last line off at `wholeLength`. False with errorString() set.
    bool open(qint64 wholeLength);
    bool append(const Record &record);
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

private:
    bool writeWhole(const QByteArray &bytes);

    QString m_path;
    RecordFormat m_format;
    QFile m_file;
    QString m_error;
};

// Writes what the file holds to the disk itself, past every cache; false when the
// system refuses.
bool syncToDisk(QFile &file);
// Makes a file just created survive a power cut by its name, too.
bool syncFolderOf(const QString &path);

} // namespace fleet
