#pragma once

#include "fleet/idpool.h"
#include "unitregister/location.h"

#include <QString>

#include <memory>
#include <optional>

namespace fleet {

// A fleet's IDs taken from a batch's pool in the register, which other fleets (on this PC
// or others) share. The ports call from their own threads; a Qt SQL connection belongs to
// the thread that made it, so every call runs on one thread of the ledger's own, with the
// one connection, while the caller waits.
//
// A change the register cannot take now (its server is down) waits here, in order, and
// goes before the next call; an ID is only given once the register has it in this
// station's hand.
class SharedLedger final : public IdLedger {
public:
    // `station` stays the same across runs of one fleet, so a restarted one finds what it
    // had in hand.
    SharedLedger(
        const unitregister::Location &location, const QString &batch, const QString &station);
    ~SharedLedger() override;

    // Seeds the batch with `ids` the first time; later the batch must hold just these
    // IDs. False
    // with error() set; usageError() when the IDs are the command's mistake.
    bool join(const QList<QByteArray> &ids);
    QString error() const { return m_error; }
    bool usageError() const { return m_usageError; }

    void markDone(const QByteArray &id) override;
    void markHeld(const QByteArray &id) override;
    bool release(const QByteArray &id) override;
    void recordsRead() override;

    std::optional<QByteArray> take() override;
    void giveBack(const QByteArray &id) override;
    void finishDone(const QByteArray &id) override;
    void finishHeld(const QByteArray &id) override;

    int freeCount() const override;
    int inHandCount() const override;
    int doneCount() const override;
    QList<QByteArray> held() const override;
    bool contains(const QByteArray &id) const override;
    bool isDone(const QByteArray &id) const override;
    bool shared() const override { return true; }
    QString problem() const override { return m_problem; }

    // Tries once more to bring the register what waits for it; how many changes still wait.
    int settle();

    // One fleet's station: this host and its records file, which one fleet at a time holds.
    static QString stationFor(const QString &recordsPath);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
    QString m_error;
    bool m_usageError = false;
    QString m_problem;
};

} // namespace fleet
