#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace unitlink {

// How one exchange with a unit ended, in one set of words for everyone who names it:
// the trace's last line, the command line's report and exit, a fleet's records, the
// register's entries and its look-ups, the window's filter and the completion. It lives
// here, with the exchange, because the trace is the lowest room that says it.
enum class Outcome {
    Read, // a read took the unit's setup
    Programmed, // the setup went to the unit; nothing read it back
    Verified, // what the unit holds is what it should hold
    Differs, // the unit holds something else
    WrongKind, // the banner named another kind of unit; nothing was sent after it
    TimedOut, // the unit (or the operator) kept a wait longer than its limit
    PortError, // the port or the line failed
    Interrupted, // given up: Esc in the window, Ctrl+C or a signal, the program's end
    FileError, // read, but the setup could not be saved
    Refused, // the window did not start it: the character delay is out of range
};

struct OutcomeRow {
    Outcome outcome;
    const char *word;
    // An exchange that ends so has reached a unit's banner, or may have: the register
    // keeps an entry of it. Refused never reaches the line.
    bool kept;
};

// Every outcome, in the order that help and the filters list them.
std::span<const OutcomeRow> outcomes();

QLatin1String outcomeWord(Outcome outcome);
// The outcome a word names, exactly as outcomeWord() writes it; nullopt for another.
std::optional<Outcome> outcomeNamed(QStringView word);

} // namespace unitlink
