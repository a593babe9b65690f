#include "fleet/sharedledger.h"

#include "fleet/localsystem.h"
#include "setup/setupview.h"
#include "unitregister/connection.h"
#include "unitregister/sharedidpool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWaitCondition>

#include <deque>
#include <map>
#include <set>

namespace fleet {

using unitregister::Connection;
using unitregister::SharedIdPool;
using PoolResult = unitregister::SharedIdPool::Result;
using namespace std::chrono_literals;

namespace {

// A change the register could not take is tried again this often.
constexpr int RetryMs = 1000;

QString processName()
{
    return QString::fromLatin1(QSysInfo::bootUniqueId()) + QLatin1Char('/')
        + QString::number(QCoreApplication::applicationPid());
}

// What the records of earlier runs show last of an ID.
enum class Mark { Done, Held };

QString silence(qint64 seconds)
{
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 2 * 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

QString stationText(const SharedIdPool::Station &station)
{
    return QStringLiteral("process %1 on %2, records %3, heard from %4 ago")
        .arg(station.process.section(QLatin1Char('/'), -1), station.host, station.records,
            silence(station.secondsSinceSeen));
}

} // namespace

class SharedLedger::Worker {
public:
    enum class Change { GiveBack, Done, Held };
    struct Waiting {
        Change change;
        QByteArray id;
        QString why;
    };

    Worker(const unitregister::Location &location, const QString &batch, const QString &station,
        const QString &records)
        : m_location(location)
        , m_batch(batch)
        , m_station(station)
        , m_records(records)
        , m_run(QUuid::createUuid().toString(QUuid::Id128))
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        post([this] {
            m_connection
                = std::make_unique<Connection>(m_location, Connection::Role::Register, m_watch);
            m_pool = std::make_unique<SharedIdPool>(*m_connection, m_batch, m_station);
            m_pool->setRecords(m_records);
            m_heartbeat = new QTimer(&m_context);
            m_heartbeat->setInterval(std::chrono::milliseconds(StationSilence) / 3);
            QObject::connect(m_heartbeat, &QTimer::timeout, &m_context, [this] { beat(); });
        });
    }

    ~Worker()
    {
        // The thread's last statement may wait on a server that has stopped.
        cut();
        post([this] {
            delete m_heartbeat;
            m_pool.reset();
            m_connection.reset();
            QThread::currentThread()->quit();
        });
        m_thread.wait();
    }

    template <typename F> void post(F &&work)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<F>(work), Qt::QueuedConnection);
    }

    struct CallState {
        bool givenUp = false; // under m_mutex
    };

    // Runs `work` on the thread and waits for its answer, at most `limit`, or until the
    // fleet is interrupted; nullopt without one. `work` holds copies of what it uses, as
    // it may still run after the caller gave up (it sees `givenUp` set then).
    template <typename R, typename F>
    std::optional<R> ask(F &&work, std::chrono::milliseconds limit)
    {
        struct Answer {
            CallState state;
            std::optional<R> value;
        };
        auto answer = std::make_shared<Answer>();
        post([this, answer, work = std::forward<F>(work)]() mutable {
            R value = work(answer->state);
            QMutexLocker lock(&m_mutex);
            answer->value = std::move(value);
            m_answered.wakeAll();
        });
        QMutexLocker lock(&m_mutex);
        const QDeadlineTimer deadline(limit);
        while (!answer->value && !m_interrupted && !deadline.hasExpired())
            m_answered.wait(&m_mutex, deadline);
        if (!answer->value)
            answer->state.givenUp = true;
        return answer->value;
    }

    // From any thread: the statement in progress fails at once.
    void cut() { m_watch->cut(); }

    // ---- on the worker's thread --------------------------------------------------

    bool ensureOpen()
    {
        // A retry that comes after the ledger closed.
        if (!m_connection)
            return false;
        return m_connection->open() || failed();
    }

    // A failure may have left the connection broken: the next call opens it anew.
    bool failed()
    {
        if (!m_connection)
            return false;
        QString problem = m_pool->errorString();
        if (problem.isEmpty())
            problem = m_connection->errorString();
        m_connection->close();
        QMutexLocker lock(&m_mutex);
        m_problem = problem;
        return false;
    }

    void clearProblem()
    {
        QMutexLocker lock(&m_mutex);
        m_problem.clear();
    }

    // Changes that waited for the register go first, in the order they were made.
    bool flush()
    {
        // Every job opens the connection here, never inside the pool: a connection opened
        // anew gets its time-outs, and its socket is known, so a statement can be cut.
        if (!ensureOpen()) {
            QMutexLocker lock(&m_mutex);
            if (m_waiting.empty())
                return false;
            lock.unlock();
            return retryLater();
        }
        bool flushed = false;
        for (;;) {
            Waiting next;
            {
                QMutexLocker lock(&m_mutex);
                m_flushPosted = false;
                if (m_waiting.empty())
                    break;
                next = m_waiting.front();
            }
            if (!ensureOpen())
                return retryLater();
            PoolResult result = PoolResult::Unreachable;
            switch (next.change) {
            case Change::GiveBack:
                result = m_pool->giveBack(next.id);
                break;
            case Change::Done:
                result = m_pool->finishDone(next.id);
                break;
            case Change::Held:
                result = m_pool->finishHeld(next.id, next.why);
                break;
            }
            // Refused (not in this station's hand) is a state the register already left;
            // only a failure to reach it waits.
            if (result == PoolResult::Unreachable) {
                failed();
                return retryLater();
            }
            QMutexLocker lock(&m_mutex);
            m_waiting.pop_front();
            flushed = true;
        }
        clearProblem();
        if (flushed)
            refresh();
        return true;
    }

    bool retryLater()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_flushPosted) {
            m_flushPosted = true;
            QTimer::singleShot(RetryMs, &m_context, [this] { flush(); });
        }
        return false;
    }

    void queue(Change change, const QByteArray &id, const QString &why = {})
    {
        QMutexLocker lock(&m_mutex);
        m_inHand.erase(id);
        m_waiting.push_back({ change, id, why });
        if (!m_flushPosted) {
            m_flushPosted = true;
            post([this] { flush(); });
        }
    }

    // What the fleet shows while the register is not asked: the counts, the held IDs and
    // the stations that stopped with IDs in hand.
    void refresh()
    {
        const std::optional<SharedIdPool::Counts> counts = m_pool->counts();
        const std::optional<QList<QByteArray>> held = counts ? m_pool->held() : std::nullopt;
        const std::optional<QList<SharedIdPool::Holding>> others
            = held ? m_pool->inHandOfOthers() : std::nullopt;
        if (!others) {
            failed();
            return;
        }
        QList<StoppedStation> stopped;
        for (const SharedIdPool::Holding &holding : *others) {
            const std::optional<SharedIdPool::Station> &known = holding.station;
            if (known && !known->run.isEmpty() && mayStillRun(*known))
                continue;
            StoppedStation station;
            station.station = holding.holder;
            station.ids = holding.ids;
            if (known) {
                station.host = known->host;
                station.records = known->records;
                station.silentFor = std::chrono::seconds(known->secondsSinceSeen);
            }
            stopped.append(station);
        }
        QMutexLocker lock(&m_mutex);
        m_counts = *counts;
        m_held = *held;
        m_stopped = stopped;
        m_refreshed = true;
    }

    static bool silent(const SharedIdPool::Station &station)
    {
        return station.secondsSinceSeen >= StationSilence.count();
    }

    // Whether the process that had the station may still run it.
    static bool mayStillRun(const SharedIdPool::Station &station)
    {
        if (silent(station))
            return false;
        const QString boot = station.process.section(QLatin1Char('/'), 0, -2);
        const qint64 pid = station.process.section(QLatin1Char('/'), -1).toLongLong();
        // A process of this PC's present boot can be asked; one of another PC, or of
        // before a restart, only stops being heard from.
        if (!boot.isEmpty() && boot == QString::fromLatin1(QSysInfo::bootUniqueId()))
            return pid == QCoreApplication::applicationPid() || processRunning(pid);
        return true;
    }

    void beat()
    {
        if (!ensureOpen())
            return;
        stillOurs();
    }

    // Tells the register this run still has the station. False once another process took
    // it over: what this one hands out could no longer be told apart from its.
    bool stillOurs()
    {
        switch (m_pool->touchStation(m_run)) {
        case PoolResult::Done:
            return true;
        case PoolResult::Refused: {
            m_heartbeat->stop();
            QMutexLocker lock(&m_mutex);
            m_closed = true;
            m_problem = QStringLiteral("another process took this station over, as the "
                                       "register heard nothing of this one for %1 s")
                            .arg(StationSilence.count());
            return false;
        }
        case PoolResult::Unreachable:
            break;
        }
        return failed();
    }

    unitregister::Location m_location;
    QString m_batch;
    QString m_station;
    QString m_records;
    QString m_run;
    QThread m_thread;
    QObject m_context;
    // Cuts the statement in progress from whichever thread gives up waiting for it.
    std::shared_ptr<unitregister::StatementWatch> m_watch
        = std::make_shared<unitregister::StatementWatch>();
    // On the worker's thread.
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<SharedIdPool> m_pool;
    QTimer *m_heartbeat = nullptr;
    // The station as it was before this run took it: its records' news.
    std::optional<SharedIdPool::Station> m_before;

    // Under m_mutex, from any thread.
    mutable QMutex m_mutex;
    QWaitCondition m_answered;
    std::deque<Waiting> m_waiting;
    bool m_flushPosted = false;
    std::set<QByteArray> m_inHand;
    QString m_problem;
    bool m_interrupted = false;
    bool m_closed = false;
    bool m_refreshed = false;
    SharedIdPool::Counts m_counts;
    QList<QByteArray> m_held;
    QList<StoppedStation> m_stopped;
    QList<QByteArray> m_ids;
    // What the records of earlier runs show last of each ID: filled before the fleet runs.
    std::map<QByteArray, Mark> m_marks;
};

SharedLedger::SharedLedger(const unitregister::Location &location, const QString &batch,
    const QString &station, const QString &records)
    : m_worker(std::make_shared<Worker>(location, batch, station, records))
{
}

SharedLedger::~SharedLedger()
{
    // A fleet that ends before it ran (a usage error, records that cannot be read) leaves
    // its station in order too.
    if (m_joined && !m_settled)
        settle(AnswerLimit);
}

namespace {

struct JoinAnswer {
    bool ok = false;
    bool usage = false;
    QString error;
    bool inUse = false;
};

} // namespace

bool SharedLedger::join(const QList<QByteArray> &ids, const setup::SetupBlock &setup)
{
    Worker &w = *m_worker;
    const auto answer = w.ask<JoinAnswer>(
        [&w, ids, setup](Worker::CallState &) {
            const auto unreachable = [&w] {
                w.failed();
                QMutexLocker lock(&w.m_mutex);
                return JoinAnswer { false, false, w.m_problem };
            };
            const auto usage = [](const QString &error) {
                return JoinAnswer { false, true, error };
            };
            if (!w.ensureOpen())
                return unreachable();
            const std::optional<QList<QByteArray>> known = w.m_pool->ids();
            if (!known)
                return unreachable();
            if (known->isEmpty()) {
                if (w.m_pool->enrol(ids) != PoolResult::Done)
                    return unreachable();
            } else if (*known != ids) {
                // Another range for a batch that has one would hand one ID to two
                // batches' units, or leave some of the batch's IDs out of its own count.
                return usage(QStringLiteral("batch %1 already has the IDs %2 to %3 (%4 IDs); "
                                            "give the same IDs, or another batch")
                                 .arg(w.m_batch, QString::fromLatin1(known->constFirst()),
                                     QString::fromLatin1(known->constLast()))
                                 .arg(known->size()));
            }
            // Another station that enrolled at the same moment may have written the list.
            const std::optional<QList<QByteArray>> now = w.m_pool->ids();
            if (!now)
                return unreachable();
            if (*now != ids)
                return usage(QStringLiteral("batch %1 was given other IDs by another station")
                                 .arg(w.m_batch));

            // Units of one batch get one setup: their IDs are all that differs.
            const QByteArray proposed(
                reinterpret_cast<const char *>(setup.data()), qsizetype(setup.size()));
            const std::optional<QByteArray> pinned = w.m_pool->pinSetup(proposed);
            if (!pinned)
                return unreachable();
            setup::SetupBlock theirs {};
            if (pinned->size() == qsizetype(theirs.size()))
                std::copy(pinned->cbegin(), pinned->cend(), theirs.begin());
            setup::SetupBlock mine = setup;
            std::copy(theirs.begin() + 1, theirs.begin() + 4, mine.begin() + 1);
            if (pinned->size() != qsizetype(theirs.size()) || theirs != mine) {
                QStringList fields;
                for (const setup::Difference &difference : setup::differences(theirs, mine))
                    fields << QStringLiteral("%1 %2, not %3")
                                  .arg(difference.name, difference.a, difference.b);
                return usage(QStringLiteral("batch %1 is set up with another setup (%2); give "
                                            "its setup, or another batch")
                                 .arg(w.m_batch, fields.join(QStringLiteral("; "))));
            }

            SharedIdPool::Station me;
            me.host = QSysInfo::machineHostName();
            me.records = w.m_records;
            me.process = processName();
            me.run = w.m_run;
            const SharedIdPool::StationClaim claim
                = w.m_pool->claimStation(me, &Worker::mayStillRun);
            if (claim.result == PoolResult::Unreachable)
                return unreachable();
            if (claim.result == PoolResult::Refused)
                return JoinAnswer { false, false,
                    QStringLiteral("station %1 of these records is in use by another fleet "
                                   "(%2). A PC cloned from another one keeps that one's "
                                   "station: on the copy, remove %3.station, and its records "
                                   "get a station of their own")
                        .arg(w.m_station, stationText(*claim.before), w.m_records),
                    true };
            w.m_before = claim.before;
            {
                QMutexLocker lock(&w.m_mutex);
                w.m_ids = *now;
            }
            w.m_heartbeat->start();
            return JoinAnswer { true, false, {} };
        },
        3 * AnswerLimit);
    if (!answer) {
        w.cut();
        m_error = QStringLiteral("it did not answer within %1 s").arg((3 * AnswerLimit).count());
        return false;
    }
    m_joined = answer->ok;
    m_usageError = answer->usage;
    m_stationInUse = answer->inUse;
    m_error = answer->error;
    return answer->ok;
}

void SharedLedger::markDone(const QByteArray &id)
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_marks[id] = Mark::Done;
}

void SharedLedger::markHeld(const QByteArray &id)
{
    // A unit verified with this ID later (after a release) settles it.
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_marks.try_emplace(id, Mark::Held);
}

// What this station had in hand when it last stopped is settled from its own records
// and claims, as a fleet's own pool is: news of a finished unit that a crash kept from
// the register is told now. Every claim of the last run is marked, and a claim is made
// before the first setup byte: an ID still in hand that neither shows reached no unit.
void SharedLedger::recordsRead()
{
    Worker &w = *m_worker;
    const auto answer = w.ask<bool>(
        [&w](Worker::CallState &) {
            if (!w.ensureOpen())
                return false;
            const std::optional<QList<QByteArray>> left = w.m_pool->inHand();
            if (!left)
                return w.failed();
            std::map<QByteArray, Mark> marks;
            {
                QMutexLocker lock(&w.m_mutex);
                marks = w.m_marks;
            }
            // Records that do not show what the station finished last are not the ones it
            // ran with (a copy from another PC): they cannot say what its units got.
            const bool ours = !w.m_before || w.m_before->lastFinished.isEmpty()
                || marks.contains(w.m_before->lastFinished);
            for (const QByteArray &id : *left) {
                const auto mark = marks.find(id);
                PoolResult result = PoolResult::Done;
                if (!ours)
                    result = w.m_pool->finishHeld(id,
                        QStringLiteral("in hand when the station stopped, whose records here do "
                                       "not show the last unit it finished"));
                else if (mark != marks.end() && mark->second == Mark::Held)
                    result = w.m_pool->finishHeld(id,
                        QStringLiteral("cut off after setup bytes went out, found at the "
                                       "station's start"));
                else if (mark != marks.end())
                    result = w.m_pool->recordDone(id);
                else
                    result = w.m_pool->giveBack(id);
                if (result == PoolResult::Unreachable)
                    return w.failed();
            }
            w.refresh();
            return true;
        },
        3 * AnswerLimit);
    if (!answer)
        w.cut();
}

bool SharedLedger::release(const QByteArray &id)
{
    Worker &w = *m_worker;
    const auto answer = w.ask<bool>(
        [&w, id](Worker::CallState &) {
            if (!w.flush()
                || w.m_pool->release(id, QStringLiteral("--release: its unit was found"))
                    != PoolResult::Done)
                return false;
            w.refresh();
            return true;
        },
        AnswerLimit);
    return answer.value_or(false);
}

QString SharedLedger::notHeldBecause(const QByteArray &id) const
{
    Worker &w = *m_worker;
    const auto answer = w.ask<QString>(
        [&w, id](Worker::CallState &) {
            const QString unknown = QStringLiteral("the ID pool cannot be reached to tell");
            if (!w.ensureOpen())
                return unknown;
            const std::optional<SharedIdPool::Row> row = w.m_pool->row(id);
            if (!row)
                return unknown;
            if (row->state == QLatin1String("done"))
                return QStringLiteral("the pool shows it on a unit that is done");
            if (row->state != QLatin1String("in-hand"))
                return QStringLiteral("it is free to be given out");
            const std::optional<SharedIdPool::Station> station = w.m_pool->station(row->holder);
            return QStringLiteral("it is in the hand of station %1%2, which may be setting up a "
                                  "unit with it; if that station has stopped for good, "
                                  "--hold-station %1 holds it back")
                .arg(row->holder,
                    station && station->secondsSinceSeen >= 0
                        ? QStringLiteral(" (%1)").arg(stationText(*station))
                        : QString());
        },
        AnswerLimit);
    return answer.value_or(QStringLiteral("the ID pool did not answer to tell"));
}

SharedLedger::Hold SharedLedger::holdInHandOf(const QString &station)
{
    Worker &w = *m_worker;
    const auto answer = w.ask<Hold>(
        [&w, station](Worker::CallState &) -> Hold {
            if (station == w.m_station)
                return { 0, QStringLiteral("%1 is this fleet's own station").arg(station), false };
            const auto unreachable = [&w]() -> Hold {
                w.failed();
                QMutexLocker lock(&w.m_mutex);
                return { 0, w.m_problem, true };
            };
            if (!w.ensureOpen())
                return unreachable();
            const std::optional<SharedIdPool::Station> known = w.m_pool->station(station);
            if (!known)
                return unreachable();
            if (known->secondsSinceSeen >= 0 && !known->run.isEmpty()
                && Worker::mayStillRun(*known))
                return { 0,
                    QStringLiteral("station %1 may still run (%2): it may be setting up units "
                                   "with its IDs")
                        .arg(station, stationText(*known)),
                    false };
            const std::optional<int> held = w.m_pool->holdInHandOf(station,
                QStringLiteral("--hold-station: station %1 stopped for good").arg(station));
            if (!held)
                return unreachable();
            if (*held == 0)
                return { 0,
                    QStringLiteral("station %1 has no ID of batch %2 in hand")
                        .arg(station, w.m_batch),
                    false };
            w.refresh();
            return { *held, {}, false };
        },
        AnswerLimit);
    if (answer)
        return *answer;
    w.cut();
    return { 0, QStringLiteral("it did not answer within %1 s").arg(AnswerLimit.count()), true };
}

QList<SharedLedger::StoppedStation> SharedLedger::stoppedStations() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_stopped;
}

int SharedLedger::inHandOfStopped() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    int count = 0;
    for (const StoppedStation &station : std::as_const(m_worker->m_stopped))
        count += int(station.ids.size());
    return count;
}

std::optional<QByteArray> SharedLedger::take()
{
    Worker &w = *m_worker;
    {
        QMutexLocker lock(&w.m_mutex);
        if (w.m_interrupted || w.m_closed)
            return std::nullopt;
    }
    const auto answer = w.ask<std::optional<QByteArray>>(
        [&w](Worker::CallState &state) -> std::optional<QByteArray> {
            if (!w.flush() || !w.stillOurs())
                return std::nullopt;
            const SharedIdPool::Taken got = w.m_pool->take();
            switch (got.result) {
            case PoolResult::Done: {
                QMutexLocker lock(&w.m_mutex);
                if (!state.givenUp) {
                    w.m_inHand.insert(got.id);
                    return got.id;
                }
                break;
            }
            case PoolResult::Refused: {
                w.clearProblem();
                QMutexLocker lock(&w.m_mutex);
                w.m_counts.free = 0;
                return std::nullopt;
            }
            case PoolResult::Unreachable:
                w.failed();
                return std::nullopt;
            }
            // Nobody waits for it any more: it reached no unit.
            w.queue(Worker::Change::GiveBack, got.id);
            return std::nullopt;
        },
        AnswerLimit);
    if (answer)
        return *answer;
    QMutexLocker lock(&w.m_mutex);
    if (w.m_interrupted)
        return std::nullopt;
    w.m_problem = QStringLiteral("it did not answer within %1 s").arg(AnswerLimit.count());
    lock.unlock();
    w.cut();
    return std::nullopt;
}

void SharedLedger::giveBack(const QByteArray &id)
{
    m_worker->queue(Worker::Change::GiveBack, id);
}

void SharedLedger::finishDone(const QByteArray &id)
{
    m_worker->queue(Worker::Change::Done, id);
}

void SharedLedger::finishHeld(const QByteArray &id, const QString &why)
{
    m_worker->queue(Worker::Change::Held, id, why);
}

int SharedLedger::freeCount() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_counts.free;
}

int SharedLedger::inHandCount() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return int(m_worker->m_inHand.size());
}

int SharedLedger::doneCount() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_counts.done;
}

QList<QByteArray> SharedLedger::held() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_held;
}

bool SharedLedger::contains(const QByteArray &id) const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_ids.contains(id);
}

bool SharedLedger::isDone(const QByteArray &id) const
{
    Worker &w = *m_worker;
    const auto answer = w.ask<bool>(
        [&w, id](Worker::CallState &) {
            if (!w.ensureOpen())
                return false;
            const std::optional<SharedIdPool::Row> row = w.m_pool->row(id);
            return row && row->state == QLatin1String("done");
        },
        AnswerLimit);
    return answer.value_or(false);
}

QString SharedLedger::problem() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_problem;
}

bool SharedLedger::closed() const
{
    QMutexLocker lock(&m_worker->m_mutex);
    return m_worker->m_closed;
}

void SharedLedger::interrupt()
{
    QMutexLocker lock(&m_worker->m_mutex);
    m_worker->m_interrupted = true;
    m_worker->m_answered.wakeAll();
}

int SharedLedger::settle(std::chrono::milliseconds limit)
{
    m_settled = true;
    Worker &w = *m_worker;
    {
        // The fleet is over: what is left is the settling, interrupted or not.
        QMutexLocker lock(&w.m_mutex);
        w.m_interrupted = false;
    }
    const auto answer = w.ask<bool>(
        [&w](Worker::CallState &) {
            w.m_heartbeat->stop();
            if (!w.flush())
                return false;
            // An ID in this station's hand that no port has came from a take that nobody
            // waited for any more: it reached no unit.
            const std::optional<QList<QByteArray>> left = w.m_pool->inHand();
            if (!left)
                return w.failed();
            for (const QByteArray &id : *left) {
                {
                    QMutexLocker lock(&w.m_mutex);
                    if (w.m_inHand.contains(id))
                        continue;
                }
                if (w.m_pool->giveBack(id) == PoolResult::Unreachable)
                    return w.failed();
            }
            if (w.m_pool->leaveStation(w.m_run) == PoolResult::Unreachable)
                return w.failed();
            return true;
        },
        limit);
    if (!answer)
        w.cut();
    QMutexLocker lock(&w.m_mutex);
    return int(w.m_waiting.size());
}

} // namespace fleet
