#pragma once

#include "setupblock.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace setup {

// The input/output failure of a setup file operation. Its what() is the text the
// error box shows; errorCode() is the classic run-time code (2 file not found,
// 3 invalid filename, 4 too many open files, 5 access denied, 100 short read,
// 101 disk full) or, for any other failure, the system's own error number.
class InOutError : public std::runtime_error {
public:
    static constexpr int FileNotFound = 2;
    static constexpr int InvalidFilename = 3;
    static constexpr int TooManyOpenFiles = 4;
    static constexpr int AccessDenied = 5;
    static constexpr int ReadBeyondEnd = 100;
    static constexpr int DiskFull = 101;

    // One of the codes above, with its message.
    explicit InOutError(int errorCode);
    // Any other failure: "I/O error" with the system's number, which may equal one of
    // the codes above without meaning it.
    static InOutError systemError(int systemErrorNumber);

    int errorCode() const noexcept { return m_errorCode; }

private:
    InOutError(int errorCode, const std::string &message);

    int m_errorCode = 0;
};

// Reads the first 128 bytes of the file; anything after them is ignored. The file is
// opened for reading only, so a write-protected setup file loads.
SetupBlock readSetupFile(const QString &path);

// Writes the block as the whole content of the file. The old content stays in place
// until the new one is complete on disk: the block goes to a temporary file in the
// same folder, which then replaces the file, taking over its permissions. A
// write-protected file is refused and left as it is; a failure leaves no temporary
// file behind.
void writeSetupFile(const QString &path, const SetupBlock &block);

} // namespace setup
