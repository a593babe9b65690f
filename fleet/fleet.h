#pragma once

#include "devices/linkclock.h"
#include "devices/serialdevice.h"
#include "fleet/appendfile.h"
#include "fleet/idpool.h"
#include "fleet/records.h"
#include "setup/setupblock.h"
#include "setup/unitkinds.h"
#include "unitlink/exchange.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fleet {

// What one port runs on. Made on the port's own thread, which then owns it.
struct PortLine {
    std::unique_ptr<devices::SerialDevice> device;
    // The name the serial component opens.
    QString deviceName;
    // The clock of the port's waits; the system's when null. Each port needs its own
    // when it is not the system's: the port's thread pumps it.
    std::unique_ptr<devices::LinkClock> clock;
    // A simulated unit: every unit that comes is the same one, of the same kind, so a
    // port whose unit is of the wrong kind stops after it.
    bool sameUnitEveryTime = false;
};

struct FleetSettings {
    QStringList ports;
    // What every unit gets; bytes 1 to 3 are replaced by the unit's ID, padded with blanks.
    setup::SetupBlock setup {};
    QList<QByteArray> ids;
    // Held IDs that the operator lets out again.
    QList<QByteArray> release;
    QString recordsPath;
    // When a fleet ends its records are also written there as a spreadsheet with text
    // cells; none when empty.
    QString sheetPath;
    // Units to be done in this run, over all ports; every free ID when not set.
    std::optional<int> count;
    bool verify = true;
    qint32 moduleType = setup::DefaultModuleType;
    unitlink::UnitExchange::UnitLimit limit = unitlink::UnitExchange::DefaultLimit;
    std::function<PortLine(const QString &port)> line;
    // Where the IDs are kept; the fleet's own pool of `ids` when not set. The caller may
    // keep a share, to hear from the pool after the fleet (a shared one's stations).
    std::shared_ptr<IdLedger> ledger;
    // The time in records; the system's UTC time when not set.
    std::function<QDateTime()> wallClock;
};

// What a port is doing, for the display.
enum class Activity {
    Starting,
    WaitingForId, // another port's unit may still give its ID back
    SwitchOffOn, // the operator switches the next unit off and on
    Programming,
    SwitchOffOnToVerify, // the second power cycle, for the read-back
    Verifying,
    Stopped,
};

// Why a port stopped.
enum class StopReason {
    None,
    Finished, // nothing left to do
    NobodyCame, // no unit came within the limit
    PortFailed,
    Interrupted,
    RecordsFailed,
    WrongKind, // its unit, always the same, is of another kind
};

struct PortStatus {
    QString port;
    Activity activity = Activity::Starting;
    // The attempt on this port, counted from 1, and its ID; 0 and empty between units.
    int unit = 0;
    QByteArray id;
    StopReason stopReason = StopReason::None;
    // With PortFailed: the serial component's message.
    QString detail;
};

struct FleetSummary {
    int done = 0; // units done in this run
    int doneBefore = 0; // IDs the records showed done at start
    int failed = 0; // attempts of this run that did not end done
    int cutShort = 0; // attempts stopped before any setup byte went out: no failure
    int wanted = 0; // units asked for at start
    int unitsLeft = 0; // of those, not done
    int left = 0; // of those, still to be done with IDs that are free or in hand
    QList<QByteArray> held;
    // IDs of a shared pool that stations which stopped had in hand: they may be on units.
    int inHandOfStopped = 0;
    std::chrono::milliseconds elapsed { 0 };
    bool differed = false;
    bool wrongKind = false;
    bool timedOut = false; // any attempt
    bool portFailed = false;
    bool allPortsTimedOut = false; // every port stopped because no unit came
    bool interrupted = false;
    bool recordsFailed = false;
    // A shared pool gave no more IDs for good: another process took the station over.
    bool poolLost = false;
    QString recordsError;
    // Where the spreadsheet of the records was written as the fleet ended; empty when it
    // was not. Beside: under a new name, as another program held the usual one open.
    QString sheetPath;
    bool sheetBeside = false;

    bool complete() const { return done >= wanted; }
    double unitsPerHour() const;
    // At the rate so far; none before the first unit is done.
    std::optional<std::chrono::seconds> timeLeft() const;
};

// What a fleet reports as it goes, on the thread that runs it.
class FleetObserver {
public:
    virtual ~FleetObserver() = default;
    virtual void portChanged(const PortStatus &status) { Q_UNUSED(status) }
    // An attempt ended. Its line is in the records unless soFar.recordsFailed.
    virtual void recorded(const Record &record, const FleetSummary &soFar)
    {
        Q_UNUSED(record)
        Q_UNUSED(soFar)
    }
    virtual void warning(const QString &text) { Q_UNUSED(text) }
    // An attempt of an earlier run that a crash cut off after setup bytes went out,
    // found in the claims at the start, before its record (interrupted) is written; on
    // the thread that prepares the fleet. A crash meanwhile finds it again: whatever this
    // keeps of it must take a second time as the same.
    virtual void recovered(const Record &record) { Q_UNUSED(record) }
};

class PortRun;

// One setup into many units over several ports, each unit with its own ID and one
// record per attempt.
//
// Every port runs on a thread of its own, with its own serial component, link and
// device, and runs the same UnitExchange that the window and the other commands run:
// a port's waits pump that thread's events only, so one port's power cycle never holds
// up another's bytes. The alternative, all ports on one thread as state machines, would
// need a second, event-driven copy of the exchange; a thread per port keeps the one
// engine, and a waiting port costs what a waiting window costs (a wake-up every
// PollTick, well under 1 % of a core, measured by bench_fleet). What the ports share,
// the records and the fleet's counts, sits behind one mutex, which is never held while the
// ID pool is asked (a shared one may take its time); reports reach the observer through
// the event loop of the thread that called run().
class Fleet final : public QObject {
    Q_OBJECT
public:
    Fleet(FleetSettings settings, FleetObserver &observer, QObject *parent = nullptr);
    ~Fleet() override;

    // Reads the records of earlier runs, writes the records of attempts that a crash cut
    // off, and opens the records for appending. False with error() set when the records
    // cannot be read or written; warnings go to the observer.
    bool prepare();
    QString error() const { return m_error; }
    // The error is the command's mistake (an ID released that is not held back).
    bool usageError() const { return m_usageError; }
    // After prepare(): units asked for, and the IDs held back from earlier runs.
    int wanted() const { return m_wanted; }
    QList<QByteArray> heldAtStart() const { return m_heldAtStart; }

    // Starts every port; finished() comes once all have stopped. A window starts the
    // fleet and goes on; a program with nothing else to do calls run().
    void start();
    // Runs every port until it stops, in an event loop of its own; returns when all have
    // stopped.
    FleetSummary run();
    // Where the fleet stands, from any thread.
    FleetSummary summary() const;
    // Ends the fleet in an orderly way: every port's exchange is given up, its port
    // closed, its attempt recorded as interrupted. Safe from the thread that runs run().
    void interrupt();

    // The path of the claims that cover attempts in progress.
    static QString claimsPath(const QString &recordsPath);

signals:
    void finished(const fleet::FleetSummary &summary);

private:
    friend class PortRun;
    // Wait: another port's unit may give its ID back; WaitForPool: the pool gave none
    // and is asked again, which a shared pool's stations do over the network.
    enum class Next { Go, Wait, WaitForPool, Stop };

    // Called by the ports, from their threads.
    Next next(QByteArray &id);
    Next noneLeft(); // with the mutex held
    void warnLater(const QString &text);
    bool claim(const Record &record);
    void finish(const Record &record, std::optional<StopReason> portStops);
    void report(const PortStatus &status);
    void attach(PortRun *run);
    void detach(PortRun *run);
    bool stopping() const { return m_interrupted || m_recordsFailed; }

    // The steps of prepare(): each false with error() set.
    bool fail(const QString &subject, const QString &why);
    bool lockRecords(const QString &path);
    bool readClaims(
        const QString &path, RecordFormat format, QList<Record> &claimed, QStringList &otherClaims);
    bool takeClaims(const QString &name, const QByteArray &content, RecordFormat format,
        QList<Record> &claimed);
    bool scanRecords(const QString &path, RecordsScan &scan, const QList<Record> &claimed,
        QList<Record> &cutOff);
    bool releaseGiven();
    bool recordCutOff(const QString &path, const QList<Record> &cutOff);
    bool takeOverClaims(const QStringList &otherClaims);
    void countWanted();

    void portsStopped();
    void closeClaims();
    // With the mutex held.
    void failRecords(const QString &error);
    void abandonAll();
    FleetSummary summaryLocked() const;

    FleetSettings m_settings;
    FleetObserver &m_observer;
    QString m_error;
    bool m_usageError = false;
    int m_wanted = 0;
    QList<QByteArray> m_heldAtStart;

    mutable QMutex m_mutex;
    // One fleet at a time on one records file: two would hand out the same IDs.
    std::unique_ptr<AppendFile> m_file; // the records, locked
    std::unique_ptr<QLockFile> m_lock; // for people to see
    std::shared_ptr<IdLedger> m_pool;
    std::unique_ptr<RecordsFile> m_records;
    std::unique_ptr<AppendFile> m_claims;
    bool m_claimsTaken = false; // emptied for this run, after its crash's claims were recorded
    FleetSummary m_summary;
    std::vector<PortRun *> m_running;
    int m_portsNobodyCame = 0;
    // IDs the ports have in hand, or are asking the pool for.
    int m_inHand = 0;
    // IDs this run finished, done or held back: from a shared pool, all it could do.
    int m_finished = 0;
    bool m_warnedPool = false;
    std::atomic<bool> m_interrupted = false;
    std::atomic<bool> m_recordsFailed = false;
    std::chrono::steady_clock::time_point m_started;
    // Owned on the thread that started the fleet.
    std::vector<std::unique_ptr<QThread>> m_threads;
    qsizetype m_portsRunning = 0;
};

// The block a unit with this ID gets: bytes 1 to 3 the ID, padded with blanks.
setup::SetupBlock blockWithId(const setup::SetupBlock &setup, const QByteArray &id);

} // namespace fleet
