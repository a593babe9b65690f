#pragma once

// Setup blocks and files as bytes, for the tests that compare what was saved or sent.

#include <QByteArray>
#include <QFile>
#include <QString>

// A 128-byte block: the bytes given in hex, then the rest of the block filled.
inline QByteArray blockBytes(const QByteArray &hexHead, char rest = char(0xFF))
{
    QByteArray bytes = QByteArray::fromHex(hexHead);
    bytes.append(128 - bytes.size(), rest);
    return bytes;
}

// The whole file, or a marker no block can equal when it cannot be read.
inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
