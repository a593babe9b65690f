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

} // namespace unitregister
