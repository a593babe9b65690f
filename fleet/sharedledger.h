#pragma once

#include "fleet/idpool.h"
#include "setup/setupblock.h"
#include "unitregister/location.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace fleet {

// A fleet's IDs taken from a batch's pool in the register, which other fleets (on this PC
// or others) share. A Qt SQL connection belongs to the thread that made it, so every
// statement runs on one thread of the ledger's own, with the one connection.
//
// Nothing a port does waits on the register but take(), and that for at most
// AnswerLimit: a change (an ID done, held or given back) waits here, in order, and goes
// when the register can take it; an ID is only given once the register has it in this
// station's hand. A statement that a stopped server never answers is cut short.
class SharedLedger final : public IdLedger {
public:
    // How long a port waits for the register to give it an ID before the fleet says the
    // pool cannot be reached.
    static constexpr std::chrono::seconds AnswerLimit { 5 };
    // A station that the register has not heard from for this long has stopped.
    static constexpr std::chrono::seconds StationSilence { 30 };

    // `station` is the records' station (see stationOf()); `records` names them for
    // other stations' operators.
    SharedLedger(const unitregister::Location &location, const QString &batch,
        const QString &station, const QString &records);
    ~SharedLedger() override;

    // Seeds the batch with `ids` and pins it to `setup` the first time; later the batch
    // must hold just these IDs and that setup. Then takes the station, refused while
    // another process runs it. False with error() set; usageError() when the IDs or the
    // setup are the command's mistake.
    bool join(const QList<QByteArray> &ids, const setup::SetupBlock &setup);
    QString error() const { return m_error; }
    bool usageError() const { return m_usageError; }
    // The station runs in another process.
    bool stationInUse() const { return m_stationInUse; }

    // Stations that stopped with IDs of the batch in hand: such IDs may be on units.
    struct StoppedStation {
        QString station;
        QString host; // empty when the register knows nothing of it
        QString records;
        std::optional<std::chrono::seconds> silentFor;
        QList<QByteArray> ids;
    };
    QList<StoppedStation> stoppedStations() const;
    // The operator says that `station` stopped for good: the IDs it had in hand are held
    // back, as a unit may hold them.
    struct Hold {
        int held = 0;
        QString problem; // why none are: the station may still run, or has none
        bool unreachable = false;
    };
    Hold holdInHandOf(const QString &station);

    void markDone(const QByteArray &id) override;
    void markHeld(const QByteArray &id) override;
    bool release(const QByteArray &id) override;
    QString notHeldBecause(const QByteArray &id) const override;
    void recordsRead() override;

    std::optional<QByteArray> take() override;
    void giveBack(const QByteArray &id) override;
    void finishDone(const QByteArray &id) override;
    void finishHeld(const QByteArray &id, const QString &why) override;

    int freeCount() const override;
    int inHandCount() const override;
    int doneCount() const override;
    QList<QByteArray> held() const override;
    bool contains(const QByteArray &id) const override;
    bool isDone(const QByteArray &id) const override;
    bool shared() const override { return true; }
    QString problem() const override;
    bool closed() const override;
    int inHandOfStopped() const override;
    void interrupt() override;

    // Brings the register what waits for it, within `limit`, and leaves the station so
    // that another process may take it at once. How many changes still wait.
    int settle(std::chrono::milliseconds limit);

private:
    class Worker;
    std::shared_ptr<Worker> m_worker;
    QString m_error;
    bool m_usageError = false;
    bool m_stationInUse = false;
    bool m_joined = false;
    bool m_settled = false;
};

} // namespace fleet
