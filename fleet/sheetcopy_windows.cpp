#include "fleet/sheetcopy.h"

#include <QDir>

#include <windows.h>

namespace fleet {

// An opening for DELETE, sharing everything, is refused exactly when another handle
// denies delete sharing, as spreadsheet programs hold the file they show: a new file
// can then not take the name either. The opening reads and changes nothing.
bool isHeldAgainstReplacing(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle
        = CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

} // namespace fleet
