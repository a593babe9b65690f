// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/wordlist.h"

namespace setup {

QString listed(QStringList words, QLatin1String lastJoin)
{
    // takeLast() below must not run on an empty list.
    if (words.isEmpty())
        return {};
    const QString last = words.takeLast();
    // Empty here means the only word was just taken.
    return words.isEmpty() ? last : words.join(QLatin1String(", ")) + lastJoin + last;
}

} // namespace setup
