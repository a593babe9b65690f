#pragma once

#include <QString>
#include <QStringList>

namespace fleet {

// What a fleet keeps beside its records (the claims of attempts in progress, the
// station's identity) is kept under this name and a suffix: the records' own path, their
// symbolic links resolved, whether or not the file exists yet.
QString recordsBase(const QString &recordsPath);
// The other names (hard links) of the records file that its folder holds, as their
// bases: what was kept beside the file under one of them is the file's, whichever name a
// fleet is given.
QStringList otherNamesOf(const QString &recordsPath);

// The station that these records belong to, as the shared ID pool knows it: random, made
// the first time and kept beside the records (NAME.station), so a PC cloned with the same
// host name and records path before its first fleet is a station of its own. Empty with
// `error` set when it can be neither read nor made.
QString stationOf(const QString &recordsPath, QString &error);
QString stationPath(const QString &recordsPath);

} // namespace fleet
