// SPDX-License-Identifier: GPL-3.0-or-later
#include "spreadsheet/csvcell.h"

namespace spreadsheet {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Digits with at most one decimal point among or after them: what a spreadsheet reads as
// a number after a sign, and never as a formula.
bool isPlainNumber(QStringView text)
{
    bool digits = false;
    bool point = false;
    for (const QChar c : text) {
        if (isDigit(c))
            digits = true;
        else if (c == u'.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

// The characters after which unguarded() takes a leading apostrophe away: every one that
// guarded() puts it before, the sign before a number too, since earlier versions guarded
// that.
bool takenAfterApostrophe(QChar c)
{
    return c == u'=' || c == u'@' || c == u'+' || c == u'-' || c == u'\t' || c == u'\r'
        || c == u'\'';
}

bool apostropheTaken(QStringView text)
{
    return text.size() > 1 && text.front() == u'\'' && takenAfterApostrophe(text[1]);
}

} // namespace

bool runsAsFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r')
        return true;
    if (first == u'+' || first == u'-')
        return !isPlainNumber(text.sliced(1));
    return false;
}

QString guarded(const QString &text)
{
    if (runsAsFormula(text) || apostropheTaken(text))
        return QLatin1Char('\'') + text;
    return text;
}

QString unguarded(const QString &cell)
{
    return apostropheTaken(cell) ? cell.mid(1) : cell;
}

QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n')
        && !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace spreadsheet
