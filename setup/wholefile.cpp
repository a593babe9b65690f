// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/wholefile.h"

#include <QSaveFile>

namespace setup {

bool saveWhole(const QString &path, QByteArrayView content, QString &error)
{
    QSaveFile file(path);
    // Unbuffered, so that every write reaches the system here: a buffer written out as
    // the file commits was seen to commit a file cut short, or an empty one, over a
    // full disk. And a write the system took only in part is tried again for the rest,
    // since only a write that takes nothing says why.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    qsizetype written = 0;
    while (written < content.size()) {
        const qint64 n = file.write(content.data() + written, content.size() - written);
        if (n <= 0) {
            error = file.errorString();
            return false;
        }
        written += qsizetype(n);
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace setup
