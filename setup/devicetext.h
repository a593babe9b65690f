#pragma once

#include <QByteArray>
#include <QString>

// How text that came from outside the program is shown: bytes a unit sent (its banner,
// its firmware version), names and arguments an operator typed. None of it may steer a
// terminal, break a record's line or pass for something else in a message, and each place
// has its own rule, named here. The rules differ on purpose: a terminal shows Latin-1
// letters as the window does, a record cell stays ASCII and reads back byte for byte, a
// message says which bytes it got.
namespace setup {

// ---- terminal text

// Bytes from a device or a file, as printable text: Latin-1 letters as they are, control
// characters, quotes and backslashes escaped, so nothing a unit sends can steer the
// terminal.
QString escaped(const QByteArray &bytes);
// Text from the command line (a file name, an argument) with its control characters
// escaped, so that it cannot steer the terminal either.
QString printable(const QString &text);

// ---- record cells

// Bytes as a record cell keeps them: printable ASCII as it is, a backslash doubled, every
// other byte as \xhh, so the cell is plain ASCII and fromRecordCell gives the bytes back.
QString recordCell(const QByteArray &bytes);
// The bytes that recordCell wrote; a backslash that starts neither escape stays as it is.
QByteArray fromRecordCell(const QByteArray &cell);
// A name (a port's) as a record keeps it: on one line, C0 controls and DEL as \xhh, every
// other character as it is.
QString recordLine(const QString &name);

// ---- message text

// Bytes named in a message (a unit ID) as they were typed: UTF-8 text as it is, control
// characters \xhh and characters that show nothing (a byte order mark, a direction
// mark, a line separator) \uhhhh; bytes that are no UTF-8 at all, printable ASCII as it
// is and every other byte \xhh.
QString messageBytes(const QByteArray &bytes);
// Bytes that are not text at all (an argument that is no valid UTF-8): printable ASCII
// but the quote and the backslash as it is, every other byte \xhh, so the message can
// quote them.
QString undecodedBytes(const QByteArray &bytes);
// Text quoted in a message, cut after `longest` characters with an ellipsis, so a long
// entry cannot push the reason out of sight.
QString quotedForMessage(const QString &text, qsizetype longest = 80);

} // namespace setup
