#pragma once

#include <QString>

namespace unitregister {

// Gives the file `from` the name `to` only if no file has it, in one step: of two
// programs placing a file at once, exactly one succeeds and the other's file is left.
// QFile::rename cannot serve: when its check and its rename race, it falls back to
// copying over the file that won.
bool placeWithoutReplacing(const QString &from, const QString &to);

// Who is logged in, as the system names the user.
QString operatingSystemUser();

// The file that libpq takes passwords from, as a user finds it: ~/.pgpass, and on Windows
// %APPDATA%\postgresql\pgpass.conf.
QString passwordFileWords();
// The register's files hold who set up which unit: its user's alone. Makes `folder`
// and each folder above it that does not exist yet, readable by this user only.
bool makePrivateFolder(const QString &folder);
// Narrows an existing file or folder to its owner.
void keepPrivate(const QString &path);
// Makes an empty file that only this user may read or write; false if `path` exists.
bool createPrivateFile(const QString &path);

} // namespace unitregister
