#pragma once

#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QThread;

namespace unitregister {

// The register as the window, the command line and a fleet use it: a thread of its own
// with its one connection, which delivers what waits in the outbox and answers
// look-ups; the answers come back through the caller's event loop. Whoever uses it
// never waits for the register: an entry is kept in the outbox on the caller's thread
// (synced, a local file), and the rest happens on the service's thread, every
// statement bounded. A statement that its server never answers is cut once it is
// overdue.
//
// Made, used and destroyed on one thread, which runs an event loop.
class RegisterService final : public QObject {
    Q_OBJECT
public:
    RegisterService(const Location &target, const QString &outboxPath, QObject *parent = nullptr);
    ~RegisterService() override;

    const Location &location() const { return m_target; }
    QString outboxPath() const { return m_outbox.path(); }
    // This thread's own connection to the outbox, for what it reads at once.
    Outbox &outbox() { return m_outbox; }

    // Keeps the entry in the outbox, synced to the disk, before it returns: only then may
    // the exchange's result be reported. The service then takes it to the register.
    // False with `problem` set when the outbox cannot be written: the entry is lost.
    bool keep(const Entry &entry, QString &problem);

    // What the service found at its last try to deliver.
    struct Report {
        bool tried = false; // false until the first try ends
        bool reached = false; // the register was reached, and took what was sent
        int delivered = 0;
        int waiting = 0; // still in the outbox for this register, set-aside not counted
        QStringList setAsideNow; // refused at this try
        int setAside = 0; // refused by it, kept in the outbox, in all
        QList<Outbox::Elsewhere> elsewhere; // waiting for other registers
        QString problem; // why entries still wait
    };
    const Report &lastReport() const { return m_report; }

    // Asks the service to take what waits to the register now, even within the pause
    // after a failure.
    void deliverNow();
    // The same, unless the register failed within the pause.
    void deliverSoon();
    // Runs this thread's event loop until the service has tried to take what waits now to
    // the register, or `limit` has passed, or stopWaiting(). False when it has not tried.
    bool settle(std::chrono::milliseconds limit);
    // Ends the settle() under way at once, as a signal that ends the program does.
    void stopWaiting();

    // Look-ups, on the service's thread. Each answer comes back on this thread, to
    // `context` unless it has gone meanwhile.
    struct PageAnswer {
        std::optional<Register::Page> page; // none: problem says why
        std::optional<qint64> count; // asked for: how many match in all
        QString problem;
    };
    void findPage(const Filter &filter, const std::optional<Register::Cursor> &after, int size,
        bool withCount, QObject *context, std::function<void(const PageAnswer &)> answer);
    struct EntryAnswer {
        std::optional<Entry> entry;
        QString problem;
    };
    void findEntry(
        const QString &entryId, QObject *context, std::function<void(const EntryAnswer &)> answer);
    // The same, waiting for the answer on this thread's event loop: for the command line.
    PageAnswer findPageAndWait(const Filter &filter, const std::optional<Register::Cursor> &after,
        int size, bool withCount);
    EntryAnswer findEntryAndWait(const QString &entryId);

    // After a failed try the register is tried again after this long; entries kept
    // meanwhile wait in the outbox.
    void setRetryInterval(std::chrono::milliseconds interval);
    // How long a statement may go unanswered before the service cuts it: longer than the
    // server's own StatementTimeout, which ends the statements of a server that answers.
    void setStatementDeadline(std::chrono::milliseconds deadline);

    // Services whose thread did not end when they were destroyed, since a statement
    // could not be cut (a connection still being made to a server that does not
    // answer). Their threads are left to end by themselves: a program that has any
    // ends without waiting for them.
    static int abandonedThreads();

    static constexpr std::chrono::milliseconds DefaultStatementDeadline
        = StatementTimeout + std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds DefaultRetryInterval { 30000 };

signals:
    // After every try to deliver.
    void reported(const unitregister::RegisterService::Report &report);

private:
    class Worker;
    struct Shared;

    void post(std::function<void(Worker &)> work);
    void requestDelivery(bool force);
    void received(quint64 token, const Report &report);

    Location m_target;
    Outbox m_outbox;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    QObject *m_onThread = nullptr;
    QTimer m_watchdog;
    std::chrono::milliseconds m_deadline = DefaultStatementDeadline;
    quint64 m_nextToken = 0;
    quint64 m_answeredToken = 0;
    QEventLoop *m_settling = nullptr;
    Report m_report;
};

} // namespace unitregister
