// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>

// A SQLite register at `path` of `count` entries made without a unit, as a station keeps
// a read: a minute apart from 2026-05-01T08:00Z, newest last, entry n with unit ID n in
// three digits (000 again after 999). `change` makes entry n what a test needs.
inline void makeRegister(const QString &path, int count,
    const std::function<void(int, unitregister::Entry &)> &change = {})
{
    unitregister::Location location;
    location.path = path;
    unitregister::Outbox outbox(path + QStringLiteral("-outbox.sqlite"));
    for (int n = 0; n < count; ++n) {
        unitregister::Entry entry;
        entry.entryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        entry.start = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).addSecs(60 * n);
        entry.osUser = QStringLiteral("tech");
        entry.host = QStringLiteral("bench");
        entry.programVersion = QStringLiteral("2.0");
        entry.command = QStringLiteral("read");
        entry.port = QStringLiteral("simulated");
        entry.kind = QStringLiteral("hf");
        entry.result = QStringLiteral("read");
        entry.unitId = QByteArray::number(n % 1000).rightJustified(3, '0');
        if (change)
            change(n, entry);
        if (!outbox.keep(entry, location.display()))
            qWarning("%s", qPrintable(outbox.errorString()));
    }
    unitregister::Register target(location);
    if (const QString problem = target.deliver(outbox).problem; !problem.isEmpty())
        qWarning("%s", qPrintable(problem));
}
