// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

namespace spreadsheet {

// What a cell holds: nothing, text, or a whole number. Text is always a text cell, shown
// as it is: never read as a number ("001", "1E3", "1.0") and never run as a formula ("=",
// "-A1"), so it needs no guard.
using Cell = std::variant<std::monostate, QString, qint64>;

struct Column {
    QString title;
    double width = 10; // in characters of the sheet's default font
};

// One table as an Office Open XML workbook (.xlsx), as Excel, LibreOffice and pandas read
// it: a first row of titles, kept in view and filterable, then the rows as they come.
// What the writer holds does not grow with the rows; the workbook is made in a temporary
// folder of its own and copied out whole at the end, so the caller decides how the file
// replaces an older one.
class XlsxWriter {
public:
    // A sheet's limits: more rows, or longer text in a cell, make the workbook fail rather
    // than lose part of what it was given.
    static constexpr qsizetype MaxRows = 1'048'576;
    static constexpr qsizetype MaxTextLength = 32'767;

    XlsxWriter(const QString &sheetName, const QList<Column> &columns);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    // False, and no more rows are taken, once the workbook cannot be made.
    bool addRow(const QList<Cell> &cells);
    // Completes the workbook and writes all of it to `out`. Open a file `out` unbuffered:
    // a buffer written out later is out of the writer's sight, and so is why it failed.
    bool finish(QIODevice &out);
    QString errorString() const;

private:
    struct Workbook;
    std::unique_ptr<Workbook> m_workbook;
};

} // namespace spreadsheet
