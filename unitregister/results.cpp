/*
 * Builds the words a result may hold from two tables, unitlink's kept outcomes and the pool events
 * below; the check, the completion text and the help list all draw on resultWords().
 */
#include "unitregister/results.h"

#include "setup/wordlist.h"
#include "unitlink/outcome.h"

#include <QByteArray>

namespace unitregister {

namespace {

constexpr struct {
    PoolEvent event;
    const char *word;
} PoolEvents[] {
    { PoolEvent::Taken, "taken" },
    { PoolEvent::Held, "held" },
    { PoolEvent::Released, "released" },
};

} // namespace

QLatin1String poolEventWord(PoolEvent event)
{
    for (const auto &row : PoolEvents)
        if (row.event == event)
            return QLatin1String(row.word);
    // An event without a row in PoolEvents ends here with an empty word, so a new one needs its
    // row.
    return QLatin1String();
}

QStringList resultWords()
{
    QStringList words;
    for (const unitlink::OutcomeRow &row : unitlink::outcomes())
        if (row.kept)
            words << QLatin1String(row.word);
    for (const auto &row : PoolEvents)
        words << QLatin1String(row.word);
    return words;
}

bool isResultWord(QStringView word)
{
    // Case counts: "taken" matches, "Taken" does not.
    return resultWords().contains(word);
}

const char *resultWordsText()
{
    // Static, so that the returned pointer outlives the call; built once, at the first call.
    static const QByteArray text = resultWords().join(QLatin1Char(' ')).toLatin1();
    return text.constData();
}

QString resultWordList()
{
    return setup::listed(resultWords(), QLatin1String(" or "));
}

} // namespace unitregister
