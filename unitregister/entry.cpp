#include "unitregister/entry.h"

#include "setup/devicetext.h"
#include "spreadsheet/csvcell.h"
#include "unitregister/system.h"

#include <QSysInfo>
#include <QUuid>

namespace unitregister {

Entry newEntry(const QString &programVersion)
{
    Entry entry;
    entry.entryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.osUser = operatingSystemUser();
    entry.host = QSysInfo::machineHostName();
    entry.programVersion = programVersion;
    return entry;
}

void setSetup(Entry &entry, const setup::SetupBlock &block)
{
    entry.setup = QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
    QByteArray id = entry.setup.mid(1, 3);
    while (id.endsWith(' '))
        id.chop(1);
    entry.unitId = id;
}

QString printable(const QByteArray &bytes)
{
    return setup::recordCell(bytes);
}

QByteArray unprintable(const QString &text)
{
    return setup::fromRecordCell(text.toLatin1());
}

QString storedTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<QDateTime> timeFromStored(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

QByteArray csvHeader()
{
    return "entry,start,duration_ms,user,host,version,port,kind,firmware,banner,result,id,"
           "setup,file,batch\r\n";
}

QByteArray csvLine(const Entry &entry)
{
    const QStringList values {
        entry.entryId,
        entry.start.toUTC().toString(Qt::ISODateWithMs),
        QString::number(entry.durationMs),
        entry.osUser,
        entry.host,
        entry.programVersion,
        entry.port,
        entry.kind,
        printable(entry.firmware),
        printable(entry.banner),
        entry.result,
        printable(entry.unitId),
        QString::fromLatin1(entry.setup.toHex()),
        entry.file,
        entry.batch,
    };
    QByteArrayList cells;
    // Device text and port names are outside input.
    for (const QString &value : values)
        cells.append(spreadsheet::csvField(spreadsheet::guarded(value)));
    return cells.join(',') + "\r\n";
}

} // namespace unitregister
