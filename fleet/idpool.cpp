/*
 * Checks unit IDs, builds lists of them from a range or a text, and hands them out one at a time
 * to several threads. Both parsers stop at the first fault, tell it through `problem` and return
 * an empty list. The pool knows an ID by its position in the list it was given; index, states and
 * free set all go by that position. After construction the states change only in set(), which the
 * public methods call with the mutex held.
 */
#include "fleet/idpool.h"

#include "setup/devicetext.h"
#include "setup/setupblock.h"

#include <QList>
#include <QStringDecoder>

namespace fleet {

namespace {

constexpr qsizetype LongestId = setup::UnitIdLength;

bool isIdCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

// Counts back from the end: "A01" gives 2, "120" gives 3. The size test must come first, as it
// keeps the index from going below zero.
qsizetype digitsAtEnd(const QByteArray &text)
{
    qsizetype count = 0;
    while (count < text.size() && text[text.size() - 1 - count] >= '0'
        && text[text.size() - 1 - count] <= '9')
        ++count;
    return count;
}

} // namespace

QString unitIdProblem(const QByteArray &id)
{
    if (id.isEmpty())
        return QStringLiteral("an ID cannot be empty");
    if (id.size() > LongestId)
        return QStringLiteral("\"%1\" is longer than the %2 characters of the unit ID")
            .arg(setup::messageBytes(id))
            .arg(LongestId);
    for (const char c : id) {
        // isIdCharacter() would refuse a small letter too; testing it first gives the operator the
        // more useful reason.
        if (c >= 'a' && c <= 'z')
            return QStringLiteral("\"%1\" has a small letter; the unit ID field holds capitals")
                .arg(setup::messageBytes(id));
        if (!isIdCharacter(c))
            return QStringLiteral("\"%1\" has a character the unit ID field does not take here "
                                  "(digits, capital letters, \"-\", \"_\" and \".\")")
                .arg(setup::messageBytes(id));
    }
    return {};
}

QList<QByteArray> idsInRange(const QString &range, QString &problem)
{
    problem.clear();
    const QStringList ends = range.split(QLatin1Char('-'));
    if (ends.size() != 2) {
        problem = QStringLiteral("\"%1\" is no range FIRST-LAST such as 001-120").arg(range);
        return {};
    }
    const QByteArray first = ends[0].toUtf8();
    const QByteArray last = ends[1].toUtf8();
    for (const QByteArray &end : { first, last }) {
        if (const QString why = unitIdProblem(end); !why.isEmpty() || end.contains('-')) {
            problem = why.isEmpty() ? QStringLiteral("\"%1\" is no range").arg(range) : why;
            return {};
        }
    }
    const qsizetype digits = digitsAtEnd(first);
    // The first end sets how many digits count. "001-0A1" has equal lengths and equal (empty)
    // prefixes, and is refused only because its last end has one digit at the end, not three;
    // toInt() below thus sees digits only.
    if (first.size() != last.size() || digits == 0 || digitsAtEnd(last) < digits
        || first.left(first.size() - digits) != last.left(last.size() - digits)) {
        problem = QStringLiteral("in \"%1\" both ends must have the same length and differ only "
                                 "in their last digits, as in 001-120 or A01-A99")
                      .arg(range);
        return {};
    }
    const QByteArray prefix = first.left(first.size() - digits);
    const int from = first.right(digits).toInt();
    const int to = last.right(digits).toInt();
    if (from > to) {
        problem = QStringLiteral("\"%1\" counts down; give the lower end first").arg(range);
        return {};
    }
    QList<QByteArray> ids;
    ids.reserve(to - from + 1);
    // The padding restores leading zeros that the number lost: "A08-A10" has prefix "A" and two
    // digits, and gives A08, A09, A10.
    for (int n = from; n <= to; ++n)
        ids.append(prefix + QByteArray::number(n).rightJustified(digits, '0'));
    return ids;
}

QList<QByteArray> idsInList(const QByteArray &text, QString &problem)
{
    problem.clear();
    QList<QByteArray> ids;
    std::set<QByteArray> seen;
    // Windows editors start UTF-8 text with a byte order mark.
    const QByteArray bom("\xEF\xBB\xBF");
    const QList<QByteArray> lines
        = (text.startsWith(bom) ? text.mid(bom.size()) : text).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return that a Windows line ending leaves before the
        // split.
        const QByteArray id = lines[i].trimmed();
        if (id.isEmpty() || id.startsWith('#'))
            continue;
        if (const QString why = unitIdProblem(id); !why.isEmpty()) {
            // Skipped lines count as well, so the number matches what an editor shows.
            problem = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return {};
        }
        if (!seen.insert(id).second) {
            problem = QStringLiteral("line %1: \"%2\" is listed twice; two units would get it")
                          .arg(i + 1)
                          .arg(setup::messageBytes(id));
            return {};
        }
        ids.append(id);
    }
    if (ids.isEmpty())
        problem = QStringLiteral("the list holds no ID");
    return ids;
}

IdPool::IdPool(const QList<QByteArray> &ids)
{
    for (const QByteArray &id : ids) {
        // A second copy of an ID adds nothing: it is one ID either way.
        if (m_index.contains(id))
            continue;
        // The position is the size before the ID is appended, so the third different ID gets 2. It
        // must be taken before the push_back.
        m_index.emplace(id, m_ids.size());
        m_free.insert(m_ids.size());
        m_ids.push_back(id);
        m_states.push_back(State::Free);
    }
}

// Takes the ID out of its old state's bookkeeping before entering it in the new: from InHand to
// Done, m_inHand drops by one and m_done rises by one. An unknown ID or an unchanged state returns
// early, so a repeated call counts nothing twice. Whether a change is allowed is for the callers
// to check.
void IdPool::set(const QByteArray &id, State state)
{
    const auto found = m_index.find(id);
    if (found == m_index.end())
        return;
    const std::size_t i = found->second;
    const State was = m_states[i];
    if (was == state)
        return;
    if (was == State::Free)
        m_free.erase(i);
    if (was == State::InHand)
        --m_inHand;
    if (was == State::Done)
        --m_done;
    m_states[i] = state;
    if (state == State::Free)
        m_free.insert(i);
    if (state == State::InHand)
        ++m_inHand;
    if (state == State::Done)
        ++m_done;
}

// Overrides a held mark, while markHeld() yields to Done, so the two marks may come in either
// order.
void IdPool::markDone(const QByteArray &id)
{
    QMutexLocker lock(&m_mutex);
    set(id, State::Done);
}

void IdPool::markHeld(const QByteArray &id)
{
    QMutexLocker lock(&m_mutex);
    // A unit verified with this ID later (after a release) settles it.
    const auto found = m_index.find(id);
    if (found != m_index.end() && m_states[found->second] != State::Done)
        set(id, State::Held);
}

bool IdPool::release(const QByteArray &id)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.find(id);
    if (found == m_index.end() || m_states[found->second] != State::Held)
        return false;
    set(id, State::Free);
    return true;
}

// The set is sorted, so an ID given back at position 2 goes out before one at 7. Choosing and
// marking under one lock keeps two ports from getting the same ID.
std::optional<QByteArray> IdPool::take()
{
    QMutexLocker lock(&m_mutex);
    if (m_free.empty())
        return std::nullopt;
    const QByteArray id = m_ids[*m_free.begin()];
    set(id, State::InHand);
    return id;
}

// The state is not checked here: giving back an ID that is done would free it for a second unit.
void IdPool::giveBack(const QByteArray &id)
{
    QMutexLocker lock(&m_mutex);
    set(id, State::Free);
}

void IdPool::finishDone(const QByteArray &id)
{
    QMutexLocker lock(&m_mutex);
    set(id, State::Done);
}

// Unlike markHeld(), this replaces even Done.
void IdPool::finishHeld(const QByteArray &id, const QString &why)
{
    Q_UNUSED(why)
    QMutexLocker lock(&m_mutex);
    set(id, State::Held);
}

bool IdPool::isDone(const QByteArray &id) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.find(id);
    return found != m_index.end() && m_states[found->second] == State::Done;
}

int IdPool::size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_ids.size());
}

int IdPool::freeCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_free.size());
}

int IdPool::inHandCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_inHand;
}

int IdPool::doneCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_done;
}

bool IdPool::contains(const QByteArray &id) const
{
    QMutexLocker lock(&m_mutex);
    return m_index.contains(id);
}

// Held IDs have no counter or set of their own, hence the scan, which yields list order.
QList<QByteArray> IdPool::held() const
{
    QMutexLocker lock(&m_mutex);
    QList<QByteArray> ids;
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        if (m_states[i] == State::Held)
            ids.append(m_ids[i]);
    return ids;
}

} // namespace fleet
