/*
 * Keeps one constant table of outcomes and searches it in both directions, value to word and word
 * to value, so a row added here serves the list and both look-ups at once.
 */
#include "unitlink/outcome.h"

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
    // Reached only by a value without a row: the compiler does not notice an enumerator missing
    // from the table.
    return QLatin1String();
}

std::optional<Outcome> outcomeNamed(QStringView word)
{
    for (const OutcomeRow &row : Outcomes)
        if (word == QLatin1String(row.word))
            return row.outcome;
    return std::nullopt;
}

} // namespace unitlink
