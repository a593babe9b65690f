#include "unitlink/outcome.h"

#include <QByteArray>
#include <QStringList>

namespace unitlink {

namespace {

constexpr OutcomeRow Outcomes[] {
    { Outcome::Read, "read", true },
    { Outcome::Programmed, "programmed", true },
    { Outcome::Verified, "verified", true },
    { Outcome::Differs, "differs", true },
    { Outcome::WrongKind, "wrong-kind", true },
    { Outcome::TimedOut, "timed-out", true },
    { Outcome::PortError, "port-error", true },
    { Outcome::Interrupted, "interrupted", true },
    { Outcome::FileError, "file-error", true },
    { Outcome::Refused, "refused", false },
};

} // namespace

std::span<const OutcomeRow> outcomes()
{
    return Outcomes;
}

QLatin1String outcomeWord(Outcome outcome)
{
    for (const OutcomeRow &row : Outcomes)
        if (row.outcome == outcome)
            return QLatin1String(row.word);
    return QLatin1String();
}

std::optional<Outcome> outcomeNamed(QStringView word)
{
    for (const OutcomeRow &row : Outcomes)
        if (word == QLatin1String(row.word))
            return row.outcome;
    return std::nullopt;
}

const char *keptOutcomeWords()
{
    static const QByteArray words = [] {
        QByteArrayList list;
        for (const OutcomeRow &row : Outcomes)
            if (row.kept)
                list << row.word;
        return list.join(' ');
    }();
    return words.constData();
}

QString keptOutcomeList()
{
    QStringList words;
    for (const OutcomeRow &row : Outcomes)
        if (row.kept)
            words << QLatin1String(row.word);
    const QString last = words.takeLast();
    return words.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

} // namespace unitlink
