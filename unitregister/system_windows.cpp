#include "unitregister/system.h"

#include <QDir>
#include <QFile>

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

// The user's profile, where the program's data folder is, is the user's alone already;
// a folder elsewhere keeps the rights its place gives it.
bool makePrivateFolder(const QString &folder)
{
    return QDir().mkpath(folder);
}

void keepPrivate(const QString &)
{
}

bool createPrivateFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace unitregister
