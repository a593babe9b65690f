#include "fleet/appendfile.h"

#include <QDir>

#include <algorithm>
#include <windows.h>

namespace fleet {

namespace {

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED at(quint64 offset)
{
    OVERLAPPED overlapped {};
    overlapped.Offset = DWORD(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    return overlapped;
}

// The byte that is locked lies far past any records, so that the lock keeps other
// fleets off without keeping a spreadsheet or a copy from reading the file.
constexpr quint64 LockedByte = 0x7FFFFFFFFFFFFFFEull;

} // namespace

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::fail()
{
    m_error = qt_error_string(int(GetLastError()));
    return false;
}

bool AppendFile::open(const QString &path)
{
    close();
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE opened = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return fail();
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        m_error = QStringLiteral("not a plain file");
        CloseHandle(opened);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(opened);
    return true;
}

bool AppendFile::isOpen() const
{
    return m_handle != -1;
}

void AppendFile::close()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

AppendFile::Lock AppendFile::tryLock()
{
    // LockFileEx belongs to this handle: another opening of the file, by any name, in
    // this process or another, is refused; it ends when the handle is closed.
    OVERLAPPED overlapped = at(LockedByte);
    if (LockFileEx(handleOf(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
            &overlapped))
        return Lock::Taken;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return Lock::HeldElsewhere;
    fail();
    return Lock::Failed;
}

qint64 AppendFile::size()
{
    LARGE_INTEGER length {};
    if (!GetFileSizeEx(handleOf(m_handle), &length)) {
        fail();
        return -1;
    }
    return qint64(length.QuadPart);
}

qint64 AppendFile::read(qint64 offset, char *data, qint64 maxSize)
{
    OVERLAPPED overlapped = at(quint64(offset));
    DWORD got = 0;
    const DWORD most = DWORD(std::min<qint64>(maxSize, 1 << 30));
    if (ReadFile(handleOf(m_handle), data, most, &got, &overlapped))
        return qint64(got);
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    fail();
    return -1;
}

bool AppendFile::append(QByteArrayView bytes)
{
    const qint64 before = size();
    if (before < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // An offset of all ones writes at the end of the file as it then is, as a handle
        // opened for FILE_APPEND_DATA alone would.
        OVERLAPPED overlapped {};
        overlapped.Offset = 0xFFFFFFFFu;
        overlapped.OffsetHigh = 0xFFFFFFFFu;
        DWORD put = 0;
        const DWORD most = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!WriteFile(handleOf(m_handle), bytes.data() + done, most, &put, &overlapped)
            || put == 0) {
            if (put == 0 && GetLastError() == ERROR_SUCCESS)
                SetLastError(ERROR_WRITE_FAULT);
            fail();
            const QString words = m_error;
            if (!resize(before))
                m_error = words
                    + QStringLiteral("; the part of a line written cannot be removed: %1")
                          .arg(m_error);
            else
                m_error = words;
            return false;
        }
        done += qsizetype(put);
    }
    return true;
}

bool AppendFile::resize(qint64 length)
{
    FILE_END_OF_FILE_INFO end {};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end)
        || fail();
}

bool AppendFile::sync()
{
    return FlushFileBuffers(handleOf(m_handle)) || fail();
}

} // namespace fleet
