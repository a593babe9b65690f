#include "fleet/sharedledger.h"

#include "unitregister/connection.h"
#include "unitregister/sharedidpool.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QObject>
#include <QSysInfo>
#include <QThread>

#include <deque>
#include <set>

namespace fleet {

using unitregister::Connection;
using unitregister::SharedIdPool;

class SharedLedger::Worker {
public:
    enum class Change { GiveBack, Done, Held };

    Worker(const unitregister::Location &location, const QString &batch, const QString &station)
        : m_location(location)
        , m_batch(batch)
        , m_station(station)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_connection = std::make_unique<Connection>(m_location, Connection::Role::Register);
            m_pool = std::make_unique<SharedIdPool>(*m_connection, m_batch, m_station);
        });
    }

    ~Worker()
    {
        run([this] {
            m_pool.reset();
            m_connection.reset();
        });
        m_thread.quit();
        m_thread.wait();
    }

    template <typename F> void run(F &&work)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }

    // On the worker's thread. A failure may have left the connection broken: the next
    // call opens it anew.
    bool failed()
    {
        m_problem = m_pool->errorString();
        if (m_problem.isEmpty())
            m_problem = m_connection->errorString();
        m_connection->close();
        return false;
    }

    // Changes that waited for the register go first, in the order they were made.
    bool flush()
    {
        while (!m_waiting.empty()) {
            const auto &[change, id] = m_waiting.front();
            SharedIdPool::Result result = SharedIdPool::Result::Unreachable;
            switch (change) {
            case Change::GiveBack:
                result = m_pool->giveBack(id);
                break;
            case Change::Done:
                result = m_pool->finishDone(id);
                break;
            case Change::Held:
                result = m_pool->finishHeld(id);
                break;
            }
            // Refused (not in this station's hand) is a state the register already left;
            // only a failure to reach it waits.
            if (result == SharedIdPool::Result::Unreachable)
                return failed();
            m_waiting.pop_front();
        }
        m_problem.clear();
        return true;
    }

    unitregister::Location m_location;
    QString m_batch;
    QString m_station;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<SharedIdPool> m_pool;
    std::deque<std::pair<Change, QByteArray>> m_waiting;
    QString m_problem;
    bool m_marksFailed = false;
    // What is known when the register cannot be asked.
    QList<QByteArray> m_ids;
    std::set<QByteArray> m_inHand;
    SharedIdPool::Counts m_counts;
    QList<QByteArray> m_held;
};

SharedLedger::SharedLedger(
    const unitregister::Location &location, const QString &batch, const QString &station)
    : m_worker(std::make_unique<Worker>(location, batch, station))
{
}

SharedLedger::~SharedLedger() = default;

QString SharedLedger::stationFor(const QString &recordsPath)
{
    // The same name before the fleet makes the file and after: a restarted station must
    // find what it had in hand.
    const QFileInfo info(recordsPath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        path = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/')
            + info.fileName();
    }
    return QStringLiteral("%1:%2").arg(QSysInfo::machineHostName(),
        QString::fromLatin1(
            QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(12)));
}

bool SharedLedger::join(const QList<QByteArray> &ids)
{
    Worker &w = *m_worker;
    bool ok = false;
    w.run([&] {
        const std::optional<QList<QByteArray>> known = w.m_pool->ids();
        if (!known) {
            m_error = w.m_pool->errorString();
            return;
        }
        if (known->isEmpty()) {
            if (w.m_pool->enrol(ids) != SharedIdPool::Result::Done) {
                m_error = w.m_pool->errorString();
                return;
            }
        } else if (*known != ids) {
            // Another range for a batch that has one would hand one ID to two batches'
            // units, or leave some of the batch's IDs out of its own count.
            m_usageError = true;
            m_error = QStringLiteral("batch %1 already has the IDs %2 to %3 (%4 IDs); give the "
                                     "same IDs, or another batch")
                          .arg(w.m_batch, QString::fromLatin1(known->constFirst()),
                              QString::fromLatin1(known->constLast()))
                          .arg(known->size());
            return;
        }
        // Another station that enrolled at the same moment may have written the list.
        const std::optional<QList<QByteArray>> now = w.m_pool->ids();
        if (!now) {
            m_error = w.m_pool->errorString();
            return;
        }
        if (*now != ids) {
            m_usageError = true;
            m_error
                = QStringLiteral("batch %1 was given other IDs by another station").arg(w.m_batch);
            return;
        }
        w.m_ids = *now;
        ok = true;
    });
    return ok;
}

// What this station had in hand when it last stopped is settled from its own records
// and claims, as a fleet's own pool is: news of a finished unit that a crash kept from
// the register is told now.
int SharedLedger::settle()
{
    Worker &w = *m_worker;
    int left = 0;
    w.run([&] {
        w.flush();
        left = int(w.m_waiting.size());
    });
    return left;
}

void SharedLedger::markDone(const QByteArray &id)
{
    Worker &w = *m_worker;
    w.run([&] {
        if (w.m_pool->recordDone(id) != SharedIdPool::Result::Done) {
            w.m_marksFailed = true;
            w.failed();
        }
    });
}

void SharedLedger::markHeld(const QByteArray &id)
{
    Worker &w = *m_worker;
    w.run([&] {
        if (w.m_pool->finishHeld(id) == SharedIdPool::Result::Unreachable) {
            w.m_marksFailed = true;
            w.failed();
        }
    });
}

void SharedLedger::recordsRead()
{
    Worker &w = *m_worker;
    w.run([&] {
        // Every claim of the last run is marked, and a claim is made before the first
        // setup byte: an ID still in hand reached no unit. Unless some mark failed, when
        // they may have, and are held back.
        if (w.m_marksFailed) {
            if (!w.m_pool->holdInHandOf(w.m_station))
                w.failed();
            return;
        }
        const std::optional<QList<QByteArray>> left = w.m_pool->inHand();
        if (!left) {
            w.failed();
            return;
        }
        for (const QByteArray &id : *left)
            if (w.m_pool->giveBack(id) == SharedIdPool::Result::Unreachable) {
                w.failed();
                return;
            }
    });
}

bool SharedLedger::release(const QByteArray &id)
{
    Worker &w = *m_worker;
    bool ok = false;
    w.run([&] { ok = w.flush() && w.m_pool->release(id) == SharedIdPool::Result::Done; });
    return ok;
}

std::optional<QByteArray> SharedLedger::take()
{
    Worker &w = *m_worker;
    std::optional<QByteArray> id;
    w.run([&] {
        if (!w.flush())
            return;
        const SharedIdPool::Taken taken = w.m_pool->take();
        switch (taken.result) {
        case SharedIdPool::Result::Done:
            id = taken.id;
            w.m_inHand.insert(taken.id);
            break;
        case SharedIdPool::Result::Refused:
            w.m_problem.clear();
            break;
        case SharedIdPool::Result::Unreachable:
            w.failed();
            break;
        }
    });
    m_problem = w.m_problem;
    return id;
}

void SharedLedger::giveBack(const QByteArray &id)
{
    Worker &w = *m_worker;
    w.run([&] {
        w.m_inHand.erase(id);
        w.m_waiting.emplace_back(Worker::Change::GiveBack, id);
        w.flush();
    });
}

void SharedLedger::finishDone(const QByteArray &id)
{
    Worker &w = *m_worker;
    w.run([&] {
        w.m_inHand.erase(id);
        w.m_waiting.emplace_back(Worker::Change::Done, id);
        w.flush();
    });
}

void SharedLedger::finishHeld(const QByteArray &id)
{
    Worker &w = *m_worker;
    w.run([&] {
        w.m_inHand.erase(id);
        w.m_waiting.emplace_back(Worker::Change::Held, id);
        w.flush();
    });
}

int SharedLedger::freeCount() const
{
    Worker &w = *m_worker;
    int count = 0;
    w.run([&] {
        if (w.m_waiting.empty()) {
            if (const std::optional<SharedIdPool::Counts> counts = w.m_pool->counts())
                w.m_counts = *counts;
            else
                w.failed();
        }
        count = w.m_counts.free;
    });
    return count;
}

int SharedLedger::inHandCount() const
{
    Worker &w = *m_worker;
    int count = 0;
    w.run([&] { count = int(w.m_inHand.size()); });
    return count;
}

int SharedLedger::doneCount() const
{
    Worker &w = *m_worker;
    int count = 0;
    w.run([&] {
        if (const std::optional<SharedIdPool::Counts> counts = w.m_pool->counts())
            w.m_counts = *counts;
        count = w.m_counts.done;
    });
    return count;
}

QList<QByteArray> SharedLedger::held() const
{
    Worker &w = *m_worker;
    QList<QByteArray> ids;
    w.run([&] {
        if (const std::optional<QList<QByteArray>> now = w.m_pool->held())
            w.m_held = *now;
        else
            w.failed();
        ids = w.m_held;
    });
    return ids;
}

bool SharedLedger::contains(const QByteArray &id) const
{
    Worker &w = *m_worker;
    bool found = false;
    w.run([&] { found = w.m_ids.contains(id); });
    return found;
}

bool SharedLedger::isDone(const QByteArray &id) const
{
    Worker &w = *m_worker;
    bool done = false;
    w.run([&] {
        const std::optional<QList<QByteArray>> ids = w.m_pool->done();
        done = ids && ids->contains(id);
    });
    return done;
}

} // namespace fleet
