// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

namespace setup {

// Writes `content` as the whole of the file at `path`, or leaves the file as it was: the
// content goes to a temporary file beside it, which takes the file's place only once all
// of it was written. False, with the system's words for why in `error` (a full disk, no
// rights to the folder), when the file was left as it was.
bool saveWhole(const QString &path, QByteArrayView content, QString &error);

} // namespace setup
