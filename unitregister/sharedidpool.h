#pragma once

#include "unitregister/connection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace unitregister {

// The IDs of one batch, shared by every station that sets up units of it through one
// register. Each ID is in one state, as in a fleet's own pool, but for all stations:
//   free     - the lowest free one in list order goes to the next station that asks
//   in hand  - a station (its holder name) is working on a unit with it
//   done     - a unit holds it
//   held     - a unit may hold it: no station gets it again until it is released
// Every change is one transaction, so no two stations ever take one ID.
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

    // `holder` names the station, unique while it runs (host, process and a random part).
    SharedIdPool(Connection &connection, const QString &batch, const QString &holder);

    // Adds the IDs that the batch does not have yet, after those it has; a station that
    // joins with the same list adds nothing.
    Result enrol(const QList<QByteArray> &ids);

    Taken take();
    Result giveBack(const QByteArray &id); // the unit got nothing of it
    Result finishDone(const QByteArray &id);
    Result finishHeld(const QByteArray &id);
    // The operator vouches that a held ID is on no unit: it becomes free.
    Result release(const QByteArray &id);
    // A station that was cut off cannot say what its units got: the IDs it had in hand
    // become held. How many; nullopt on a failure.
    std::optional<int> holdInHandOf(const QString &holder);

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

    QString errorString() const { return m_error; }
    static QString newHolderName();

private:
    std::optional<QList<QByteArray>> idsWhere(const QString &condition, const QVariantList &values);
    Result change(const QByteArray &id, const char *from, const char *to, const QString &holder);
    Result unreachable();

    Connection &m_connection;
    QString m_batch;
    QString m_holder;
    QString m_error;
};

} // namespace unitregister
