#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace fleet {

// A file that grows only by whole lines that the system appends at its end, so no
// writer can ever write over another's line, and that is locked as an open file: the
// lock follows the file itself, whichever name (a symbolic or a hard link) opened it.
class AppendFile {
public:
    enum class Lock { Taken, HeldElsewhere, Failed };

    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens the file for reading and appending, making it when it is not there. False
    // with errorString() set.
    bool open(const QString &path);
    bool isOpen() const;
    void close();
    // Locks the open file for this object alone, without waiting; other programs may
    // still read it.
    Lock tryLock();

    // -1 with errorString() set when the system cannot tell.
    qint64 size();
    // Reads at most maxSize bytes from `offset`; 0 at the end, -1 on failure.
    qint64 read(qint64 offset, char *data, qint64 maxSize);
    // Appends all of `bytes` or, when the system refuses part of them, cuts the file
    // back to its length before and gives the system's words.
    bool append(QByteArrayView bytes);
    bool resize(qint64 length);
    // Writes what the file holds to the disk itself, past every cache.
    bool sync();
    QString errorString() const { return m_error; }

private:
    bool fail();

    std::intptr_t m_handle = -1;
    QString m_error;
};

} // namespace fleet
