#include "unitregister/registerservice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace unitregister {

namespace {

// How long the destructor waits for the service's thread once its statement is cut: a
// thread still making a connection (which cannot be cut) is left to end by itself.
constexpr unsigned long ShutdownWaitMs = 300;

std::atomic<int> abandoned { 0 };

} // namespace

// What the service's thread and the caller's share: the way back to the caller, which
// may be gone, and the watch over the register's statements.
struct RegisterService::Shared {
    std::mutex mutex;
    RegisterService *front = nullptr;
    std::atomic<bool> stop { false };
    std::shared_ptr<StatementWatch> watch = std::make_shared<StatementWatch>();
    Worker *worker = nullptr; // the service's thread's alone

    // Runs `work` on the caller's thread, unless the caller has gone.
    void answer(std::function<void(RegisterService &)> work)
    {
        const std::lock_guard lock(mutex);
        if (!front)
            return;
        RegisterService *target = front;
        QMetaObject::invokeMethod(
            target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    }
};

// The register and the outbox on the service's thread.
class RegisterService::Worker {
public:
    Worker(const Location &target, const QString &outboxPath, Shared &shared)
        : m_shared(shared)
        , m_register(target, shared.watch)
        , m_outbox(outboxPath)
    {
        m_register.setStop(&shared.stop);
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, [this] { deliverAndReport(0, true); });
    }

    void deliverAndReport(quint64 token, bool force, bool reachAnyway = false)
    {
        Report report = deliver(force, reachAnyway);
        m_shared.answer([token, report](RegisterService &front) { front.received(token, report); });
    }

    Report deliver(bool force, bool reachAnyway)
    {
        Report report;
        report.tried = true;
        const bool resting = m_sinceFailure.isValid() && !m_sinceFailure.hasExpired(m_retryMs);
        if (resting && !force) {
            report.problem = m_lastProblem;
        } else {
            const Register::Delivery delivery = m_register.deliver(m_outbox, reachAnyway);
            report.reached = delivery.reached && delivery.problem.isEmpty();
            report.delivered = delivery.delivered;
            report.setAsideNow = delivery.setAside;
            report.problem = delivery.problem;
            if (delivery.problem.isEmpty()) {
                m_sinceFailure.invalidate();
                m_retry.stop();
            } else if (!m_shared.stop) {
                m_lastProblem = delivery.problem;
                m_sinceFailure.start();
                m_retry.start(int(std::min<qint64>(m_retryMs, std::numeric_limits<int>::max())));
            }
        }
        const QString target = m_register.location().display();
        const std::optional<int> waiting = m_outbox.waitingFor(target);
        const std::optional<QList<Outbox::Elsewhere>> elsewhere = m_outbox.waitingElsewhere(target);
        const std::optional<QList<Outbox::SetAside>> setAside = m_outbox.setAsideFor(target);
        if (!waiting || !elsewhere || !setAside)
            report.problem = m_outbox.errorString();
        report.waiting = waiting.value_or(0);
        report.elsewhere = elsewhere.value_or(QList<Outbox::Elsewhere>());
        report.setAside = setAside ? int(setAside->size()) : 0;
        return report;
    }

    Shared &m_shared;
    Register m_register;
    Outbox m_outbox;
    QTimer m_retry;
    QElapsedTimer m_sinceFailure;
    qint64 m_retryMs = DefaultRetryInterval.count();
    QString m_lastProblem;
};

RegisterService::RegisterService(const Location &target, const QString &outboxPath, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_outbox(outboxPath)
    , m_shared(std::make_shared<Shared>())
    , m_thread(new QThread)
    , m_onThread(new QObject)
{
    m_shared->front = this;
    m_thread->setObjectName(QStringLiteral("register"));
    m_onThread->moveToThread(m_thread);
    m_thread->start();
    // Made on its thread, where its connections must live and die.
    QMetaObject::invokeMethod(
        m_onThread,
        [shared = m_shared, target, outboxPath] {
            shared->worker = new Worker(target, outboxPath, *shared);
        },
        Qt::QueuedConnection);
    // What waited from before goes first. A shared register is reached at once even when
    // nothing waits: an exchange's entry then finds the connection made, or the register
    // known to be away, and waits for neither.
    const quint64 token = ++m_nextToken;
    post([token, shared = target.isShared()](
             Worker &worker) { worker.deliverAndReport(token, true, shared); });
    connect(
        &m_watchdog, &QTimer::timeout, this, [this] { m_shared->watch->cutIfOverdue(m_deadline); });
    m_watchdog.start(1000);
}

RegisterService::~RegisterService()
{
    m_watchdog.stop();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->front = nullptr;
    }
    m_shared->stop = true;
    // A statement under way ends now; an idle connection is closed in order by its
    // thread.
    m_shared->watch->cutIfOverdue(std::chrono::milliseconds(0));
    QMetaObject::invokeMethod(
        m_onThread,
        [shared = m_shared] {
            delete shared->worker;
            shared->worker = nullptr;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (m_thread->wait(ShutdownWaitMs)) {
        delete m_onThread;
        delete m_thread;
        return;
    }
    // Still making a connection: the thread and what it holds are left to it, and it
    // ends when the connection does.
    ++abandoned;
}

int RegisterService::abandonedThreads()
{
    return abandoned;
}

void RegisterService::post(std::function<void(Worker &)> work)
{
    QMetaObject::invokeMethod(
        m_onThread,
        [shared = m_shared, work = std::move(work)] {
            if (shared->worker)
                work(*shared->worker);
        },
        Qt::QueuedConnection);
}

void RegisterService::requestDelivery(bool force)
{
    const quint64 token = ++m_nextToken;
    post([token, force](Worker &worker) { worker.deliverAndReport(token, force); });
}

void RegisterService::received(quint64 token, const Report &report)
{
    m_answeredToken = std::max(m_answeredToken, token);
    m_report = report;
    emit reported(m_report);
}

bool RegisterService::keep(const Entry &entry, QString &problem)
{
    if (!m_outbox.keep(entry, m_target.display())) {
        problem = m_outbox.errorString();
        return false;
    }
    problem.clear();
    requestDelivery(false);
    return true;
}

void RegisterService::deliverNow()
{
    requestDelivery(true);
}

void RegisterService::deliverSoon()
{
    requestDelivery(false);
}

bool RegisterService::settle(std::chrono::milliseconds limit)
{
    // A try asked for and not answered yet is the one to wait for.
    if (m_answeredToken >= m_nextToken)
        requestDelivery(false);
    const quint64 token = m_nextToken;
    if (m_answeredToken >= token)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection done
        = connect(this, &RegisterService::reported, &loop, [this, token, &loop] {
              if (m_answeredToken >= token)
                  loop.quit();
          });
    timer.start(limit);
    m_settling = &loop;
    loop.exec();
    m_settling = nullptr;
    disconnect(done);
    return m_answeredToken >= token;
}

void RegisterService::stopWaiting()
{
    if (m_settling)
        m_settling->quit();
}

void RegisterService::findPage(const Filter &filter, const std::optional<Register::Cursor> &after,
    int size, bool withCount, QObject *context, std::function<void(const PageAnswer &)> answer)
{
    QPointer<QObject> guard(context);
    post([filter, after, size, withCount, guard, answer = std::move(answer)](Worker &worker) {
        PageAnswer found;
        found.page = worker.m_register.findPage(filter, after, size);
        if (found.page && withCount)
            found.count = worker.m_register.count(filter);
        if (!found.page || (withCount && !found.count))
            found.problem = worker.m_register.errorString();
        worker.m_shared.answer([guard, answer, found](RegisterService &) {
            if (guard)
                answer(found);
        });
    });
}

void RegisterService::findEntry(
    const QString &entryId, QObject *context, std::function<void(const EntryAnswer &)> answer)
{
    QPointer<QObject> guard(context);
    post([entryId, guard, answer = std::move(answer)](Worker &worker) {
        EntryAnswer found;
        found.entry = worker.m_register.entry(entryId);
        if (!found.entry)
            found.problem = worker.m_register.errorString();
        worker.m_shared.answer([guard, answer, found](RegisterService &) {
            if (guard)
                answer(found);
        });
    });
}

namespace {

// Runs the caller's event loop until `ask` has its answer: the service's cut of an
// overdue statement ends every look-up in bounded time.
template <typename Answer, typename Ask> Answer waitFor(QObject *context, Ask ask)
{
    std::optional<Answer> got;
    QEventLoop loop;
    ask(context, [&got, &loop](const Answer &answer) {
        got = answer;
        loop.quit();
    });
    if (!got)
        loop.exec();
    return *got;
}

} // namespace

RegisterService::PageAnswer RegisterService::findPageAndWait(
    const Filter &filter, const std::optional<Register::Cursor> &after, int size, bool withCount)
{
    return waitFor<PageAnswer>(this, [&](QObject *context, auto done) {
        findPage(filter, after, size, withCount, context, done);
    });
}

RegisterService::EntryAnswer RegisterService::findEntryAndWait(const QString &entryId)
{
    return waitFor<EntryAnswer>(
        this, [&](QObject *context, auto done) { findEntry(entryId, context, done); });
}

void RegisterService::setRetryInterval(std::chrono::milliseconds interval)
{
    post([interval](Worker &worker) { worker.m_retryMs = interval.count(); });
}

void RegisterService::setStatementDeadline(std::chrono::milliseconds deadline)
{
    m_deadline = deadline;
    m_watchdog.start(int(std::clamp<qint64>(deadline.count() / 4, 50, 1000)));
}

} // namespace unitregister
