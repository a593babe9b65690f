#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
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
// What a fleet asks of its IDs, so that the IDs can also be kept where several fleets
// share them. Called from every port's thread at once. Nothing but take() waits on
// anything beyond the ledger itself: a change is taken at once, and a ledger that keeps
// its IDs elsewhere sends it on in order.
class IdLedger {
public:
    virtual ~IdLedger() = default;

    // What the records of earlier runs say. IDs that are not in the pool are ignored.
    virtual void markDone(const QByteArray &id) = 0;
    virtual void markHeld(const QByteArray &id) = 0;
    // The operator vouches that a held ID is on no unit (or on one that will be set up
    // again): it becomes free. Done IDs stay done.
    virtual bool release(const QByteArray &id) = 0;
    // Why release() refused an ID of the pool, in the operator's words.
    virtual QString notHeldBecause(const QByteArray &id) const
    {
        return isDone(id) ? QStringLiteral("the records show it on a unit that is done")
                          : QStringLiteral("it is free to be given out");
    }

    virtual std::optional<QByteArray> take() = 0;
    // The unit got nothing of the ID: another unit may have it.
    virtual void giveBack(const QByteArray &id) = 0;
    virtual void finishDone(const QByteArray &id) = 0;
    // `why`: the attempt's end, in words, for a pool that keeps a trail.
    virtual void finishHeld(const QByteArray &id, const QString &why) = 0;

    virtual int freeCount() const = 0;
    virtual int inHandCount() const = 0;
    virtual int doneCount() const = 0;
    virtual QList<QByteArray> held() const = 0;
    virtual bool contains(const QByteArray &id) const = 0;
    virtual bool isDone(const QByteArray &id) const = 0;

    // Every record of earlier runs has been marked: what they do not show may be settled.
    virtual void recordsRead() { }
    // IDs that other fleets take from the same pool: the IDs free at the start are not all
    // this fleet's to do.
    virtual bool shared() const { return false; }
    // Why the last take() gave nothing although IDs may be free (a pool that cannot be
    // reached); empty when it simply had none.
    virtual QString problem() const { return {}; }
    // The ledger gives no ID any more, whatever is free: problem() says why.
    virtual bool closed() const { return false; }
    // IDs that stations which stopped had in hand: they may be on units.
    virtual int inHandOfStopped() const { return 0; }
    // The fleet stops: a take() that waits gives up at once, and later ones give nothing.
    virtual void interrupt() { }
};

// The IDs of one fleet, in memory: as many as the fleet was given, whatever the size of
// its records.
class IdPool final : public IdLedger {
public:
    explicit IdPool(const QList<QByteArray> &ids);

    void markDone(const QByteArray &id) override;
    void markHeld(const QByteArray &id) override;
    bool release(const QByteArray &id) override;

    std::optional<QByteArray> take() override;
    void giveBack(const QByteArray &id) override;
    void finishDone(const QByteArray &id) override;
    void finishHeld(const QByteArray &id, const QString &why) override;

    int size() const;
    int freeCount() const override;
    int inHandCount() const override;
    int doneCount() const override;
    QList<QByteArray> held() const override;
    bool contains(const QByteArray &id) const override;
    bool isDone(const QByteArray &id) const override;

private:
    enum class State { Free, InHand, Done, Held };
    // With m_mutex held.
    void set(const QByteArray &id, State state);

    mutable QMutex m_mutex;

    std::vector<QByteArray> m_ids;
    std::vector<State> m_states;
    std::unordered_map<QByteArray, std::size_t> m_index;
    std::set<std::size_t> m_free;
    int m_inHand = 0;
    int m_done = 0;
};

} // namespace fleet
