#pragma once

#include "setup/setupblock.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace setup {

// The input/output failure of a setup file operation. Its what() is the text the
// error box shows; errorCode() is the classic run-time code (2 file not found,
// 3 invalid filename, 4 too many open files, 5 access denied, 100 short read,
// 101 disk full, 106 invalid format) or, for any other failure, the system's own error
// number.
class InOutError : public std::runtime_error {
public:
    static constexpr int FileNotFound = 2;
    static constexpr int InvalidFilename = 3;
    static constexpr int TooManyOpenFiles = 4;
    static constexpr int AccessDenied = 5;
    static constexpr int ReadBeyondEnd = 100;
    static constexpr int DiskFull = 101;
    static constexpr int InvalidFormat = 106;

    // One of the codes above, with its message.
    explicit InOutError(int errorCode);
    // Any other failure: "I/O error" with the system's number, which may equal one of
    // the codes above without meaning it.
    static InOutError systemError(int systemErrorNumber);
    // A program's standard input, read as a setup file, was closed: not a short file.
    static InOutError standardInputClosed();
    // A save that lost the old file from its name and could not give the new one that
    // name: the message says which file holds the new content, and that it is the one
    // copy there is.
    static InOutError keptUnder(
        int systemErrorNumber, const QString &keptPath, const QString &targetPath);
    // A file read whole that holds no setup in the form its name calls for (a setup in
    // JSON with a key missing, unknown or out of its list): the message says what.
    static InOutError invalidFormat(const std::string &message);

    int errorCode() const noexcept { return m_errorCode; }

private:
    InOutError(int errorCode, const std::string &message);

    int m_errorCode = 0;
};

// Up to `size` bytes from where an open descriptor stands, fewer where its input ends.
// Without `waitForInput` a read that would wait ends the reading; with it, it is called
// before each read and returns once there is something to read or the writer is gone.
// `error` is the errno of a read that failed, 0 when none did.
struct DescriptorRead {
    std::size_t got = 0;
    int error = 0;
};
DescriptorRead readUpTo(
    int fd, std::uint8_t *data, std::size_t size, const std::function<void()> &waitForInput = {});

// Reads the first 128 bytes of the file; anything after them is ignored. The file is
// opened for reading only, so a write-protected setup file loads.
SetupBlock readSetupFile(const QString &path);
#ifndef Q_OS_WIN
// The same for a name as the system spells it, bytes that need not be UTF-8 (a command
// line's): Qt's text cannot hold every such name.
SetupBlock readSetupFile(const QByteArray &systemName);
#endif

// The suffix, without its dot, of a setup file in the 128-byte form: what the window's
// file dialogs offer and add, and what the command line completes.
inline constexpr char SetupFileSuffix[] = "eep";

// Setup files by their names: a name that ends in .json (in any case) holds the setup in
// JSON (setup/setupjson.h), any other the 128-byte record. The window keeps to the
// record, as designed; the command line reads and writes both.
bool isJsonSetupName(const QString &path);
// Reads the file in the form its name calls for; the JSON form is read whole, and refused
// as too long past 64 KiB.
SetupBlock readSetupFileByName(const QString &path);
// Writes the file in the form its name calls for, as writeSetupFile writes the record.
void writeSetupFileByName(const QString &path, const SetupBlock &block);

// Writes the block as the whole content of the file, following links to the file
// they name (creating it when it does not exist yet). A file of its own, one name and
// the user's own, keeps its old content until the new one is complete on disk: the
// block goes to a temporary file in the same folder, which then replaces the file,
// taking over its permissions, and a failure leaves no temporary file behind unless
// that file is the only copy left (the error then names it). Anything else is written
// in place and never replaced: a device or a pipe (a pipe with no reader fails at
// once), a file with more than one name or another owner, a file in a folder the user
// may not write, a file that Windows lets be written but not replaced. A file without
// write permission bits is refused and left as it is, whoever runs the program.
void writeSetupFile(const QString &path, const SetupBlock &block);

} // namespace setup
