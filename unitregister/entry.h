#pragma once

#include "setup/setupblock.h"
#include "unitlink/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace unitregister {

// One exchange with a unit that got as far as its banner, as the register keeps it.
// Written once when the exchange ends, never changed or deleted.
struct Entry {
    // Unique across every register and station, made when the exchange ends: a retry of
    // a delivery that may have arrived never makes a second entry.
    QString entryId;
    QDateTime start; // UTC, as the station's clock says
    qint64 durationMs = 0;
    QString osUser; // as the station says
    QString host;
    QString programVersion;
    QString command; // which command made it: read, program, verify, fleet, window read, ...
    QString port; // as shown to the operator
    QString kind; // the --kind keyword of the kind the banner names; empty for none
    QByteArray firmware;
    QByteArray banner; // as received, without its line end
    QString result; // an outcome's word
    QByteArray unitId; // as the setup holds it, the blanks that pad it left out
    QByteArray setup; // the 128-byte block read, sent or found; empty when there is none
    QString file; // the setup file involved, if any
    QString batch; // a fleet's batch, if any
    // What the register noted itself when the entry arrived: its own clock and the role
    // that wrote it, beside what the station claims. Unknown before the entry arrived,
    // for entries kept before the register noted them, and (the role) on SQLite.
    QDateTime recordedAt;
    QString recordedBy;
};

// What a caller knows of an exchange when it ends; entryFor() makes the entry of it.
struct ExchangeFacts {
    QString command; // "read", "program", "verify", "fleet", "window read", ...
    QDateTime start; // invalid: durationMs before now
    qint64 durationMs = 0;
    QString port;
    qint32 moduleType = 0; // the kind the banner names; 0 for none
    QByteArray firmware;
    QByteArray banner; // as received
    unitlink::Outcome outcome = unitlink::Outcome::Interrupted;
    std::optional<setup::SetupBlock> setup; // read, sent or found
    QString file; // as given; "-" for standard input
    QString batch;
};

// The one way an exchange becomes an entry, whoever ran it: a new entry ID, the user,
// host and version, the kind's keyword, the banner without its line end, the outcome's
// word, the unit ID from the setup, the file's whole path. A unit of the wrong kind got
// nothing and is filed under no ID.
Entry entryFor(const ExchangeFacts &facts);

// Device text as the register stores it, by the rule of a record cell: printable ASCII as
// it is, every other byte as \xNN and a backslash doubled, so banners are searchable text
// in every engine and come back byte for byte.
QString printable(const QByteArray &bytes);
QByteArray unprintable(const QString &text);

// Entries as CSV (RFC 4180, lines ended by CR LF), every field; a cell that a
// spreadsheet would run as a formula begins with an apostrophe (spreadsheet::guarded).
QByteArray csvHeader();
QByteArray csvLine(const Entry &entry);
// The setup an entry holds, when it holds a whole one.
std::optional<setup::SetupBlock> setupOf(const Entry &entry);

// What a look-up asks for; each field left empty matches every entry.
struct Filter {
    QString entryId; // the ID, or how it begins
    QByteArray unitId;
    QString port;
    QString kind;
    QString result;
    QString batch;
    std::optional<QDateTime> since; // inclusive
    std::optional<QDateTime> until; // exclusive
    QString text; // found in any of the entry's words, case-insensitive
    int limit = 100; // newest first; 0 for every one
};

// The time as the register stores it: UTC, milliseconds, fixed width, so text order is
// time order in every engine.
QString storedTime(const QDateTime &time);
std::optional<QDateTime> timeFromStored(const QString &text);

// A time as a look-up's --since and --until (and the dialog's fields) take it:
// 2026-05-01 (that day's start, UTC), 2026-05-01T08:00, ...T08:00:00 or ...T08:00:00.250,
// each with Z or an offset such as +02:00, or none for UTC. nullopt for anything else:
// a time that cannot be read is never taken for another one.
std::optional<QDateTime> timeFromFilter(const QString &text);
// What timeFromFilter() reads, for messages.
inline constexpr char FilterTimeForms[] = "2026-05-01, 2026-05-01T08:00:00Z or "
                                          "2026-05-01T10:00:00+02:00";

} // namespace unitregister
