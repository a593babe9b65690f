// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Help laid out for a terminal of 80 columns: prose filled to the line, lists with their
// texts in one column. A word is never cut; one too long for its line stands alone on it.

namespace cli {

// The last column a help line may use; the 80th stays free for the cursor.
inline constexpr int HelpWidth = 79;

// Text filled to HelpWidth, each line after `indent` blanks. Within a paragraph a line
// break is a blank; a blank line ends the paragraph; a line that begins with a blank (an
// example to type) is kept as it is.
QByteArray filledText(const QString &text, int indent = 0);

// The words of text filled after `lead` ("Usage: "), the later lines under the first word.
QByteArray hangingText(const QString &lead, const QString &text);

struct HelpRow {
    QString name; // "-o, --output <FILE>", "show FILE...", "0"
    QString text;
};

// "  NAME  text" rows, the texts in one column after the widest name; a name wider than
// nameWidth has its text on the lines below it, in that column.
QByteArray helpRows(const QList<HelpRow> &rows, int nameWidth);

} // namespace cli
