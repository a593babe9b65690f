#pragma once

#include "unitregister/connection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace unitregister {

// The IDs of one batch, shared by every station that sets up units of it through one
// register. Each ID is in one state, as in a fleet's own pool, but for all stations:
//   free     - the lowest free one in list order goes to the next station that asks
//   in hand  - a station (its holder name) is working on a unit with it
//   done     - a unit holds it
//   held     - a unit may hold it: no station gets it again until it is released
// Every change is one transaction, so no two stations ever take one ID. The pool's rows
// are only ever inserted and updated, never deleted: what a station role may do. An ID
// taken, held or released is an entry of the register too, in the same transaction
// (command "pool", result "taken", "held" or "released", the station as its port, the
// station's records as its file, why in its banner's place).
class SharedIdPool {
public:
    // How the register answered a change.
    enum class Result {
        Done,
        // The register took the request and said no: the ID is not in the state the
        // change starts from (for take(): no ID is free). Asking again changes nothing.
        Refused,
        // The register could not be asked, or did not answer: errorString() says why.
        Unreachable,
    };
    struct Taken {
        Result result = Result::Unreachable;
        QByteArray id; // with Done
    };

    // `holder` names the station: it is carried in every row the station holds.
    SharedIdPool(Connection &connection, const QString &batch, const QString &holder);
    // The station's records, named in the entries of its events.
    void setRecords(const QString &records) { m_records = records; }

    // Adds the IDs that the batch does not have yet, after those it has; a station that
    // joins with the same list adds nothing.
    Result enrol(const QList<QByteArray> &ids);
    // The setup the batch's units get: `proposed`, when the batch has none yet. nullopt
    // on a failure.
    std::optional<QByteArray> pinSetup(const QByteArray &proposed);

    Taken take();
    Result giveBack(const QByteArray &id); // the unit got nothing of it
    Result finishDone(const QByteArray &id);
    // `why` goes into the event's entry.
    Result finishHeld(const QByteArray &id, const QString &why = {});
    // The operator vouches that a held ID is on no unit: it becomes free.
    Result release(const QByteArray &id, const QString &why = {});
    // A station that was cut off cannot say what its units got: the IDs it had in hand
    // become held. How many; nullopt on a failure.
    std::optional<int> holdInHandOf(const QString &holder, const QString &why = {});

    struct Counts {
        int free = 0;
        int inHand = 0;
        int done = 0;
        int held = 0;
    };
    std::optional<Counts> counts();
    std::optional<QList<QByteArray>> held();
    // Every ID of the batch in list order; empty for a batch that has none yet.
    std::optional<QList<QByteArray>> ids();
    std::optional<QList<QByteArray>> done();
    // What this pool's holder has in hand.
    std::optional<QList<QByteArray>> inHand();
    // Done or held IDs finished by this pool's holder become done: what its records show
    // of a unit it verified before a crash cut off the news.
    Result recordDone(const QByteArray &id);

    // One ID's state ("free", "in-hand", "done", "held") and its holder; nullopt on a
    // failure, an empty state when the batch has no such ID.
    struct Row {
        QString state;
        QString holder;
    };
    std::optional<Row> row(const QByteArray &id);

    // A process that runs a station, as the register last heard of it.
    struct Station {
        QString station;
        QString host;
        QString records; // the records' path, as that station named it
        QString process; // the system's boot and the process in it, "BOOT/PID"
        QString run; // one process's run of the station; empty once it stopped in order
        qint64 secondsSinceSeen = -1; // by the register's clock; -1: never
        QByteArray lastFinished; // the last ID it finished, done or held
    };
    // This pool's station, run by `me` (its host, records, process and run): taken when
    // no process has it, or when `mayStillRun` says the one that had it has stopped.
    // Refused with `other` set when it may still run.
    struct StationClaim {
        Result result = Result::Unreachable;
        std::optional<Station> before; // who had it before, unless nobody did
    };
    StationClaim claimStation(
        const Station &me, const std::function<bool(const Station &)> &mayStillRun);
    // Tells the register that this run still has the station; Refused once another
    // process took it over.
    Result touchStation(const QString &run);
    // This run is over: another process may take the station at once.
    Result leaveStation(const QString &run);
    // IDs in the hand of other stations, with what the register knows of each station
    // (none for a station that never said, as an older version's), by station.
    struct Holding {
        QString holder;
        std::optional<Station> station;
        QList<QByteArray> ids;
    };
    std::optional<QList<Holding>> inHandOfOthers();
    std::optional<Station> station(const QString &holder);

    QString errorString() const { return m_error; }
    static QString newHolderName();

private:
    std::optional<QList<QByteArray>> idsWhere(const QString &condition, const QVariantList &values);
    Result change(const QByteArray &id, const char *from, const char *to, const QString &holder,
        const char *event = nullptr, const QString &why = {});
    // The entry of an event, within the transaction of its change.
    bool note(const char *event, const QByteArray &id, const QString &why);
    Result unreachable();
    // Clears the last error and opens the connection; false with errorString() set.
    bool opened();
    // The register's own time in seconds, in SQL.
    QString serverSeconds() const;
    std::optional<Station> stationWhere(const QString &station);

    Connection &m_connection;
    QString m_batch;
    QString m_holder;
    QString m_records;
    QString m_error;
};

} // namespace unitregister
