#pragma once

#include "fleet/records.h"

#include <QFile>
#include <QList>
#include <QString>

// The records a fleet left in the file at `path`; none when it cannot be read.
inline QList<fleet::Record> recordsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fleet::parseRecords(file.readAll(), fleet::formatFor(path)).records;
}
