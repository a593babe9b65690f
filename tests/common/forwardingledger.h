/*
 * Each ledger call goes straight to one pool that the object owns, with no lock, check or count
 * added on the way, so a derived class replaces single calls and inherits the rest.
 */
#pragma once

#include "fleet/idpool.h"

// The fleet's own pool behind the ledger's interface, for a test or a benchmark to hold
// up or watch what it overrides.
class ForwardingLedger : public fleet::IdLedger {
public:
    explicit ForwardingLedger(const QList<QByteArray> &ids)
        : m_pool(ids)
    {
    }

    void markDone(const QByteArray &id) override { m_pool.markDone(id); }
    void markHeld(const QByteArray &id) override { m_pool.markHeld(id); }
    bool release(const QByteArray &id) override { return m_pool.release(id); }
    // The pool's result, an empty optional included, reaches the caller unchanged.
    std::optional<QByteArray> take() override { return m_pool.take(); }
    void giveBack(const QByteArray &id) override { m_pool.giveBack(id); }
    void finishDone(const QByteArray &id) override { m_pool.finishDone(id); }
    void finishHeld(const QByteArray &id, const QString &why) override
    {
        m_pool.finishHeld(id, why);
    }
    int freeCount() const override { return m_pool.freeCount(); }
    int inHandCount() const override { return m_pool.inHandCount(); }
    int doneCount() const override { return m_pool.doneCount(); }
    QList<QByteArray> held() const override { return m_pool.held(); }
    bool contains(const QByteArray &id) const override { return m_pool.contains(id); }
    bool isDone(const QByteArray &id) const override { return m_pool.isDone(id); }

private:
    // Private, so an override goes on to the pool through the base, as with
    // ForwardingLedger::take(). Calls the pool makes on itself bypass a derived class's overrides.
    fleet::IdPool m_pool;
};
