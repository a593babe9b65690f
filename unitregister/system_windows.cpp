#include "unitregister/system.h"

#include <QDir>

#include <iterator>
#include <windows.h>

namespace unitregister {

bool placeWithoutReplacing(const QString &from, const QString &to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
               reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
               MOVEFILE_WRITE_THROUGH)
        != 0;
}

QString operatingSystemUser()
{
    wchar_t name[256 + 1];
    DWORD size = DWORD(std::size(name));
    if (::GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, int(size) - 1);
    return qEnvironmentVariable("USERNAME");
}

QString passwordFileWords()
{
    return QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf");
}

} // namespace unitregister
