// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

namespace setup {

// Words as a sentence lists them: "a, b or c" with `lastJoin` " or ", "a and b" with
// " and ", one word as it is, and nothing for none.
QString listed(QStringList words, QLatin1String lastJoin);

} // namespace setup
