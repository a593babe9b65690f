/*
 * Turns the facts of one finished exchange into an entry, and converts an entry's bytes and times
 * to and from the text they are stored as. entryFor() leaves recordedAt and recordedBy unset,
 * since the register notes those itself. printable() with unprintable(), and storedTime() with
 * timeFromStored(), are pairs: a change to one side needs its match in the other, or stored text
 * no longer reads back. timeFromFilter() stands apart and reads what a person typed.
 */
#include "unitregister/entry.h"

#include "setup/devicetext.h"
#include "setup/setupblock.h"
#include "setup/unitkinds.h"
#include "unitregister/system.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cstring>

namespace unitregister {

namespace {

// What the setup block says the unit ID is: bytes 1 to 3, the blanks that pad it left
// out, as the window's box shows it.
QByteArray unitIdOf(const setup::SetupBlock &block)
{
    QByteArray id(reinterpret_cast<const char *>(block.data()) + 1, setup::UnitIdLength);
    // Only blanks at the end go: one inside the ID stays, and three blanks give an empty ID.
    while (id.endsWith(' '))
        id.chop(1);
    return id;
}

} // namespace

Entry entryFor(const ExchangeFacts &facts)
{
    Entry entry;
    entry.entryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.osUser = operatingSystemUser();
    entry.host = QSysInfo::machineHostName();
    entry.programVersion = QLatin1String(KESTROVA_VERSION);
    entry.command = facts.command;
    // Without a valid start it is counted back from now: at 12:00:01.500 with durationMs 1500 it
    // is 12:00:00.000.
    entry.start = facts.start.isValid()
        ? facts.start.toUTC()
        : QDateTime::currentDateTimeUtc().addMSecs(-facts.durationMs);
    entry.durationMs = facts.durationMs;
    entry.port = facts.port;
    if (const setup::UnitKind *kind = setup::unitKindOf(facts.moduleType))
        entry.kind = QLatin1String(kind->keyword);
    entry.firmware = facts.firmware;
    // A banner is one firmware's whatever line end its reader left on it.
    entry.banner = facts.banner;
    while (entry.banner.endsWith('\n') || entry.banner.endsWith('\r'))
        entry.banner.chop(1);
    entry.result = unitlink::outcomeWord(facts.outcome);
    // For a wrong kind the setup stays empty as well as the ID, so setupOf() gives nothing for
    // that entry.
    if (facts.setup && facts.outcome != unitlink::Outcome::WrongKind) {
        entry.setup = QByteArray(
            reinterpret_cast<const char *>(facts.setup->data()), qsizetype(facts.setup->size()));
        entry.unitId = unitIdOf(*facts.setup);
    }
    // Made absolute, "-" would become a file of that name in the working folder.
    if (facts.file == QLatin1String("-") || facts.file.isEmpty())
        entry.file = facts.file;
    else
        entry.file = QFileInfo(facts.file).absoluteFilePath();
    entry.batch = facts.batch;
    return entry;
}

QString printable(const QByteArray &bytes)
{
    return setup::recordCell(bytes);
}

QByteArray unprintable(const QString &text)
{
    return setup::fromRecordCell(text.toLatin1());
}

std::optional<setup::SetupBlock> setupOf(const Entry &entry)
{
    setup::SetupBlock block {};
    // memcpy() below copies a whole block, so a shorter or empty setup has to stop here.
    if (entry.setup.size() != qsizetype(block.size()))
        return std::nullopt;
    std::memcpy(block.data(), entry.setup.constData(), block.size());
    return block;
}

QString storedTime(const QDateTime &time)
{
    // The closing Z is fixed text in the pattern, so the conversion to UTC must come first.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<QDateTime> timeFromStored(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

std::optional<QDateTime> timeFromFilter(const QString &text)
{
    // Qt's own ISO reading takes a date from the front of any text and leaves the rest:
    // "2026-05-01T22:00:00 CEST" would be midnight. Only the whole of one of these forms
    // is a time.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?(Z|[+-]\\d{2}:\\d{2})?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid())
        return std::nullopt;
    QTime clock(0, 0);
    if (match.hasCaptured(4)) {
        // The digits are a decimal fraction, padded on the right: ".5" becomes "500" and means 500
        // ms, not 5.
        const QString fraction = match.captured(7).leftJustified(3, QLatin1Char('0'));
        clock = QTime(number(4), number(5), match.hasCaptured(6) ? number(6) : 0,
            match.hasCaptured(7) ? fraction.toInt() : 0);
        if (!clock.isValid())
            return std::nullopt;
    }
    // The pattern allows a zone only after a clock time, so a bare date always ends up as midnight
    // UTC.
    const QString zone = match.captured(8);
    if (zone.isEmpty() || zone == QLatin1String("Z"))
        return QDateTime(date, clock, Qt::UTC);
    const int hours = zone.mid(1, 2).toInt();
    const int minutes = zone.mid(4, 2).toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    // "+02:00" gives 7200 seconds, so 10:00 there becomes 08:00 UTC; "-05:30" gives -19800.
    const int offset = (zone.front() == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, clock, Qt::OffsetFromUTC, offset).toUTC();
}

} // namespace unitregister
