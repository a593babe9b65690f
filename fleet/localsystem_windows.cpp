#include "fleet/localsystem.h"

#include <QDir>

#include <windows.h>

namespace fleet {

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    // No access but to the attributes, sharing everything: a fleet that holds the records
    // open, or a reader, does not stand in the way. FILE_FLAG_BACKUP_SEMANTICS lets a
    // folder open too, so that a folder is told apart from no file at all.
    const HANDLE handle
        = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
            FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info {};
    const BOOL got = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!got)
        return std::nullopt;
    return FileIdentity { std::uint64_t(info.dwVolumeSerialNumber),
        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        std::uint32_t(info.nNumberOfLinks) };
}

bool processRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    const HANDLE process
        = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        // Refused: it runs, under another user.
        return GetLastError() == ERROR_ACCESS_DENIED;
    // The handle is signalled once the process has ended; an exit code can be any number,
    // STILL_ACTIVE's too.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace fleet
