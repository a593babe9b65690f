// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/helptext.h"

#include <QStringList>

#include <algorithm>

namespace cli {

namespace {

constexpr int RowIndent = 2;
constexpr int RowGap = 2;

// The words filled into lines of at most `width` columns, the first after `first` (which
// may already hold a row's name), every other after `indent` blanks.
QString filled(const QStringList &words, const QString &first, int indent, int width)
{
    // The result is built from finished lines, while line holds the one still open. The words
    // empty and line.isEmpty() differ: first may already carry a name or a margin when no word has
    // been placed yet.
    QString out;
    QString line = first;
    bool empty = true;
    for (const QString &word : words) {
        // The width is tested only once the line has a word, so a word too long for the room is
        // placed anyway and the next one starts a new line. Without that, such a word would yield
        // a line of blanks first.
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            empty = true;
        }
        if (!empty)
            line += QLatin1Char(' ');
        line += word;
        empty = false;
    }
    // With no words at all, first still comes out as a line, so a row without text keeps its name.
    return out + line + QLatin1Char('\n');
}

QStringList wordsOf(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

QByteArray filledText(const QString &text, int indent)
{
    const QString margin(indent, QLatin1Char(' '));
    QString out;
    QString paragraph;
    const auto endParagraph = [&] {
        // Several blank lines in a row end the paragraph more than once; the test keeps the later
        // ends from adding a line of bare margin.
        if (!paragraph.isEmpty())
            out += filled(wordsOf(paragraph), margin, indent, HelpWidth);
        paragraph.clear();
    };
    QStringList lines = text.split(QLatin1Char('\n'));
    // A text that ends its last line has no empty line after it.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (const QString &line : std::as_const(lines)) {
        if (line.trimmed().isEmpty()) {
            endParagraph();
            out += QLatin1Char('\n');
        } else if (line.front().isSpace()) {
            endParagraph();
            out += margin + line + QLatin1Char('\n');
        } else {
            paragraph += QLatin1Char(' ') + line;
        }
    }
    endParagraph();
    return out.toUtf8();
}

QByteArray hangingText(const QString &lead, const QString &text)
{
    return filled(wordsOf(text), lead, int(lead.size()), HelpWidth).toUtf8();
}

QByteArray helpRows(const QList<HelpRow> &rows, int nameWidth)
{
    int widest = 0;
    for (const HelpRow &row : rows) {
        // A name over nameWidth has no say in the column. With names of 6, 12 and 30 characters
        // and a nameWidth of 24, widest is 12 and the texts start after 2 + 12 + 2 = 16 columns.
        if (row.name.size() <= nameWidth)
            widest = std::max(widest, int(row.name.size()));
    }
    const int column = RowIndent + widest + RowGap;
    const QString indent(RowIndent, QLatin1Char(' '));
    QString out;
    for (const HelpRow &row : rows) {
        QString first = indent + row.name;
        // No name within nameWidth exceeds widest, so this picks out just the overlong ones.
        if (row.name.size() > widest) {
            out += first + QLatin1Char('\n');
            first = QString(column, QLatin1Char(' '));
        } else {
            first = first.leftJustified(column);
        }
        out += filled(wordsOf(QString(row.text).replace(QLatin1Char('\n'), QLatin1Char(' '))),
            first, column, HelpWidth);
    }
    return out.toUtf8();
}

} // namespace cli
