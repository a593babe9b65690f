#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace fleet {

// What the unit ID field can hold: one to three characters, each a digit, a capital
// letter (the field turns letters into capitals), "-", "_" or ".". Blanks are left out
// because the block pads a short ID with them: "01" and "01 " would be one unit ID.
// Returns the reason an ID is refused; empty when it is fine.
QString unitIdProblem(const QByteArray &id);

// The IDs of a range such as 001-120 or A01-A99: both ends of one length, alike up to
// their last digits, which count up with their leading zeros. Empty with `problem` set
// when the range is no such range.
QList<QByteArray> idsInRange(const QString &range, QString &problem);

// The IDs of a list, one a line; blank lines and lines starting with "#" are skipped,
// blanks around an ID ignored. Empty with `problem` set at the first bad line or an ID
// listed twice.
QList<QByteArray> idsInList(const QByteArray &text, QString &problem);

// Which ID goes to which unit. Every ID is in one state:
//   free     - may be handed out; the lowest free one, in list order, goes next
//   in hand  - a port is working on a unit with it
//   done     - a unit holds it and was verified (or programmed, without verifying)
//   held     - a unit may hold it but was not verified: it differed, or the attempt was
//              cut off after setup bytes went out. Never handed out again unless the
//              operator releases it, so two units cannot end up with it unnoticed.
// Not thread-safe: the fleet serialises every call.
class IdPool {
public:
    explicit IdPool(const QList<QByteArray> &ids);

    // What the records of earlier runs say. IDs that are not in the pool are ignored.
    void markDone(const QByteArray &id);
    void markHeld(const QByteArray &id);
    // The operator vouches that a held ID is on no unit (or on one that will be set up
    // again): it becomes free. Done IDs stay done.
    bool release(const QByteArray &id);

    std::optional<QByteArray> take();
    // The unit got nothing of the ID: another unit may have it.
    void giveBack(const QByteArray &id);
    void finishDone(const QByteArray &id);
    void finishHeld(const QByteArray &id);

    int size() const { return int(m_ids.size()); }
    int freeCount() const { return int(m_free.size()); }
    int inHandCount() const { return m_inHand; }
    int doneCount() const { return m_done; }
    QList<QByteArray> held() const;
    bool contains(const QByteArray &id) const { return m_index.contains(id); }
    bool isDone(const QByteArray &id) const;

private:
    enum class State { Free, InHand, Done, Held };
    void set(const QByteArray &id, State state);

    std::vector<QByteArray> m_ids;
    std::vector<State> m_states;
    std::unordered_map<QByteArray, std::size_t> m_index;
    std::set<std::size_t> m_free;
    int m_inHand = 0;
    int m_done = 0;
};

} // namespace fleet
