// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Text cells that a spreadsheet opens: the CSV that scripts read, and the guard that keeps
// a spreadsheet from running outside text (a banner, a port's name) as a formula. Every
// CSV the program writes goes through these.
namespace spreadsheet {

// Whether a spreadsheet that opens the text in a CSV would take it for a formula: a
// leading "=" or "@", a "+" or "-" not followed by a plain number ("-1" and "+2.5" are
// numbers, "-1+2" and "-A1" are not), a leading tab or carriage return.
bool runsAsFormula(QStringView text);

// The text as a CSV cell keeps it: with a leading apostrophe where a spreadsheet would run
// it, and where it begins with an apostrophe that unguarded() would take away, so that
// unguarded(guarded(text)) is the text for every text.
QString guarded(const QString &text);
// The text that guarded() made the cell from; also reads the cells of earlier versions,
// which put the apostrophe before every leading "+" and "-".
QString unguarded(const QString &cell);

// The cell in RFC 4180 quoting: in double quotes, its quotes doubled, when it holds a
// comma, a quote or a line break; as it is otherwise.
QByteArray csvField(const QString &text);

} // namespace spreadsheet
