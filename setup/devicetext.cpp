/*
 * Rewrites bytes and text from outside into forms that a terminal, a record or a message can show.
 * The functions share no state, only the helpers for hex escapes and character classes, so a
 * change to a helper reaches several rules at once. Only record cells have a way back: recordCell
 * and fromRecordCell must change together.
 */
#include "setup/devicetext.h"

#include <QList>
#include <QStringDecoder>

namespace setup {

namespace {

QString hexEscape(uint value)
{
    // Two digits with a leading zero give every escape four characters, as fromRecordCell expects:
    // 7 becomes \x07.
    return QStringLiteral("\\x%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

// C0 and C1 controls and DEL can move a terminal's cursor or start an escape sequence.
bool controlCharacter(uint code)
{
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
}

bool printableAscii(uchar byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

QString escaped(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = quint8(byte);
        switch (b) {
        case '"':
            text += QStringLiteral("\\\"");
            continue;
        case '\\':
            text += QStringLiteral("\\\\");
            continue;
        case '\r':
            text += QStringLiteral("\\r");
            continue;
        case '\n':
            text += QStringLiteral("\\n");
            continue;
        case '\t':
            text += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        // The Latin-1 letters are what the window shows for the other bytes.
        if (controlCharacter(b))
            text += hexEscape(b);
        else
            text += QChar(b);
    }
    return text;
}

QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (controlCharacter(c.unicode()))
            result += hexEscape(c.unicode());
        else
            result += c;
    }
    return result;
}

QString recordCell(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (c == '\\')
            text += QStringLiteral("\\\\");
        else if (printableAscii(u))
            text += QLatin1Char(c);
        else
            text += hexEscape(u);
    }
    return text;
}

QByteArray fromRecordCell(const QByteArray &cell)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        // The doubled backslash is tested first and both characters are consumed, so the cell
        // \\x41 gives back the four characters \x41 and not the letter A.
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (cell[i] == '\\' && i + 3 < cell.size() && cell[i + 1] == 'x') {
            bool ok = false;
            const int value = cell.mid(i + 2, 2).toInt(&ok, 16);
            // If the two characters do not parse as hex, only the backslash is kept and the x is
            // read next as a plain character. Otherwise i moves 3 here and 1 in the loop, past the
            // whole escape.
            bytes += ok ? char(value) : cell[i];
            if (ok)
                i += 3;
        } else {
            bytes += cell[i];
        }
    }
    return bytes;
}

QString recordLine(const QString &name)
{
    QString text;
    for (const QChar c : name) {
        // C1 controls pass here, unlike in controlCharacter, and a backslash is not doubled, so
        // fromRecordCell is no inverse of this.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += hexEscape(c.unicode());
        else
            text += c;
    }
    return text;
}

QString messageBytes(const QByteArray &bytes)
{
    // A byte order mark is kept, to be shown: dropped, a line would look as it is not.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Converting to a QString is what runs the decoder, so hasError can be asked only after this
    // line.
    const QString decoded = utf8(bytes);
    QString text;
    if (!utf8.hasError()) {
        for (const uint u : decoded.toUcs4()) {
            const QChar::Category category = QChar::category(u);
            if (controlCharacter(u))
                text += hexEscape(u);
            else if (category == QChar::Other_Format || category == QChar::Separator_Line
                || category == QChar::Separator_Paragraph)
                text += QStringLiteral("\\u%1").arg(u, u > 0xFFFF ? 6 : 4, 16, QLatin1Char('0'));
            else
                text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&u), 1);
        }
        return text;
    }
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (printableAscii(u))
            text += QLatin1Char(c);
        else
            text += hexEscape(u);
    }
    return text;
}

QString undecodedBytes(const QByteArray &bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto b = quint8(byte);
        // With the backslash escaped too, each one in the result starts an escape: a quote becomes
        // \x22, a backslash \x5c.
        if (!printableAscii(b) || b == '"' || b == '\\')
            text += hexEscape(b);
        else
            text += QLatin1Char(char(b));
    }
    return text;
}

QString quotedForMessage(const QString &text, qsizetype longest)
{
    // By default 80 characters stay whole; of 81, the first 80 remain before the ellipsis.
    const QString shown = text.size() > longest ? text.left(longest) + QChar(0x2026) : text;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

} // namespace setup
