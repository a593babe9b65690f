#pragma once

#include "setup/setupblock.h"
#include "setup/setupview.h"
#include "unitlink/identification.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What scripts get from an exchange with a unit: one block of text, or one JSON object.

namespace cli {

struct ExchangeReport {
    QString command;
    QString port;
    QString result; // an outcome's word: read, programmed, verified, differs, ...
    QString error;
    std::optional<unitlink::Identification> identification;
    QByteArray banner;
    bool bannerSeen = false;
    qint64 milliseconds = 0;
    QString file; // null: none
    std::optional<setup::SetupBlock> setup; // as show shows it
    // The unit's setup was compared with a file: the JSON says whether they were the
    // same, null when the exchange ended before.
    bool compares = false;
    std::optional<QList<setup::Difference>> differences;
};

void appendReportText(QByteArray &out, const ExchangeReport &report);
void appendReportJson(QByteArray &out, const ExchangeReport &report);

// A kind of unit as the text report names it ("HF RS232"), and as --kind and the JSON
// do ("hf"); empty for a number that is no kind.
QString kindName(qint32 moduleType);
QString kindKeyword(qint32 moduleType);

} // namespace cli
