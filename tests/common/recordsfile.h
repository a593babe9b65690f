#pragma once

#include "fleet/records.h"

#include <QDateTime>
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

// A verified unit's record, as a fleet writes one.
inline fleet::Record sampleRecord()
{
    fleet::Record record;
    record.start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    record.end = record.start.addMSecs(4321);
    record.port = QStringLiteral("COM3");
    record.kind = QStringLiteral("hf");
    record.firmware = "2.1";
    record.banner = "Kestrova HF RS232 ver 2.1";
    record.id = "007";
    record.sent = QByteArray::fromHex("303037040204400f");
    record.result = fleet::Result::Verified;
    record.durationMs = 4321;
    return record;
}
