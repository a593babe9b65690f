#pragma once

#include "setup/setupview.h"
#include "unitregister/entry.h"

#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

namespace unitregister {

// Entries written out one at a time as a look-up streams them, so an export of every
// entry holds one page in memory, not the register. Each format is one writer; all take
// their columns from the register's one table.
class EntryWriter {
public:
    // Where the bytes go; false once they cannot be written, and the writer stops.
    using Sink = std::function<bool(QByteArrayView)>;
    explicit EntryWriter(Sink sink)
        : m_sink(std::move(sink))
    {
    }
    virtual ~EntryWriter() = default;

    virtual bool begin() = 0;
    virtual bool write(const Entry &entry) = 0;
    virtual bool end() = 0;
    // Why the writer stopped while the sink still took its bytes (a sheet that holds no
    // more rows); empty when it was the sink that failed, which knows why itself.
    virtual QString problem() const { return QString(); }

protected:
    bool put(QByteArrayView bytes) { return m_ok && (m_ok = m_sink(bytes)); }
    // False once the sink failed: what followed was never written.
    bool sinkTookAll() const { return m_ok; }

private:
    Sink m_sink;
    bool m_ok = true;
};

enum class EntryFormat {
    Csv, // RFC 4180 with a header line, lines ended by CR LF
    JsonLines, // one object a line, as --json gives them
    // An Office Open XML workbook (.xlsx) with the CSV's header: every cell text but the
    // duration, so that a spreadsheet shows IDs, firmware and hex as they are. Its bytes
    // come all at once in end(); until then the rows wait in a temporary folder.
    Workbook,
};
std::unique_ptr<EntryWriter> makeEntryWriter(EntryFormat format, EntryWriter::Sink sink);

// The format a file's name asks for by its ending, in any case: .xlsx, .csv, .jsonl.
std::optional<EntryFormat> entryFormatForName(const QString &path);
// Those endings in words, as help and messages give them: ".xlsx, .csv or .jsonl".
QString entryFileEndings();

// One entry as the command line's JSON and JSON Lines give it.
QList<setup::JsonMember> entryJson(const Entry &entry);

} // namespace unitregister
