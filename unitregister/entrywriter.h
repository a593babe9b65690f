#pragma once

#include "setup/setupview.h"
#include "unitregister/entry.h"

#include <QByteArrayView>

#include <functional>
#include <memory>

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

protected:
    bool put(QByteArrayView bytes) { return m_ok && (m_ok = m_sink(bytes)); }

private:
    Sink m_sink;
    bool m_ok = true;
};

enum class EntryFormat {
    Csv, // RFC 4180 with a header line, lines ended by CR LF
    JsonLines, // one object a line, as --json gives them
};
std::unique_ptr<EntryWriter> makeEntryWriter(EntryFormat format, EntryWriter::Sink sink);

// One entry as the command line's JSON and JSON Lines give it.
QList<setup::JsonMember> entryJson(const Entry &entry);

} // namespace unitregister
