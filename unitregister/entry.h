#pragma once

#include "setup/setupblock.h"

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
    QDateTime start; // UTC
    qint64 durationMs = 0;
    QString osUser;
    QString host;
    QString programVersion;
    QString port; // as shown to the operator
    QString kind; // the --kind keyword of the kind the banner names; empty for none
    QByteArray firmware;
    QByteArray banner; // as received, line ending included
    // The words of the fleet's records ("verified", "differs", ...), and "read" for a
    // read that brought the setup.
    QString result;
    QByteArray unitId; // as the setup holds it, the blanks that pad it left out
    QByteArray setup; // the 128-byte block read, sent or found; empty when there is none
    QString file; // the setup file involved, if any
    QString batch; // a fleet's batch, if any
};

// A new entry's ID, user, host and version: the rest is the caller's.
Entry newEntry(const QString &programVersion);
// The setup the exchange read, sent or found, and the unit ID as the window's box shows it
// (the blanks that pad it are the block's).
void setSetup(Entry &entry, const setup::SetupBlock &block);

// Device text as the register stores it, by the rule of a record cell: printable ASCII as
// it is, every other byte as \xNN and a backslash doubled, so banners are searchable text
// in every engine and come back byte for byte.
QString printable(const QByteArray &bytes);
QByteArray unprintable(const QString &text);

// Entries as CSV (RFC 4180, lines ended by CR LF), every field; a cell that a
// spreadsheet would run as a formula begins with an apostrophe (spreadsheet::guarded).
QByteArray csvHeader();
QByteArray csvLine(const Entry &entry);

// What a look-up asks for; each field left empty matches every entry.
struct Filter {
    QString entryId;
    QByteArray unitId;
    QString port;
    QString kind;
    QString result;
    std::optional<QDateTime> since; // inclusive
    std::optional<QDateTime> until; // exclusive
    QString text; // found in any of the entry's words, case-insensitive
    int limit = 100; // newest first; 0 for every one
};

// The time as the register stores it: UTC, milliseconds, fixed width, so text order is
// time order in every engine.
QString storedTime(const QDateTime &time);
std::optional<QDateTime> timeFromStored(const QString &text);

} // namespace unitregister
