#pragma once

#include "setup/setupview.h"
#include "unitregister/entry.h"

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <span>

namespace unitregister {

// The entry's columns, one row each, in the order of the register's table, the outbox's,
// every statement, the CSV header and the JSON members. A new column is one more row
// here (and a schema step that adds it).
enum class ColumnKind {
    Text, // as it is
    DeviceText, // by the record cell's rule (printable())
    Time, // storedTime(); timestamptz on PostgreSQL
    Number,
    Setup, // the 128-byte block, or NULL
    SetupFields, // the block's fields by name (JSON text), for people who read the tables
};

struct Column {
    const char *name = nullptr; // in the tables
    const char *csv = nullptr; // the CSV header's word; nullptr: not exported
    const char *json = nullptr; // the JSON member
    ColumnKind kind = ColumnKind::Text;
    bool searched = false; // --text looks in it
    bool nullWhenEmpty = false; // JSON null (CSV empty) for none
    // The register notes it itself as the entry arrives; the outbox has no such column.
    bool byRegister = false;
    // How wide its column of an exported workbook is, in characters: what it usually
    // holds, so that a sheet opens readable.
    double sheetWidth = 12;
    QString Entry::*text = nullptr;
    QByteArray Entry::*bytes = nullptr;
    QDateTime Entry::*time = nullptr;
    qint64 Entry::*number = nullptr;
};

std::span<const Column> columns();

// What a statement names: the columns that a station writes, in the table's order.
QString writtenColumnList();
QVariantList writtenValues(const Entry &entry);
// The one statement that adds `rows` entries to a register, their writtenValues() one
// after the other: SQLite's clock notes their arrival, PostgreSQL's trigger does it
// there; an entry that arrived before is left as it is.
QString entryInsert(bool postgresql, int rows);
// The columns a look-up reads, as the engine gives them back in storedTime()'s form.
QString readColumnList(bool postgresql, bool byRegisterToo);
// The entry whose columns readColumnList() named, from `first` on in the query's row.
Entry readEntry(const QSqlQuery &query, int first, bool byRegisterToo);

// An exported value: text, a number, or null.
setup::JsonValue exportedValue(const Column &column, const Entry &entry);

// The setup's fields by name, as SetupFields keeps them and the readable view shows them.
struct SetupViewField {
    const char *column; // in the view
    const char *key; // in the JSON of setup::setupJsonMembers()
};
std::span<const SetupViewField> setupViewFields();

} // namespace unitregister
