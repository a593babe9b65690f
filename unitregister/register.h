#pragma once

#include "unitregister/connection.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace unitregister {

// One register as a program writes and reads it, on the thread that made it.
//
// Never in the way: a register that cannot be reached or written costs an exchange at
// most a bounded connect time-out. Its entry waits in the local outbox (SQLite, synced
// before write() returns) and goes to the register, once and in the order written, at a
// later write() or deliver(). An entry that waits overtakes none that waited before it.
class Register {
public:
    explicit Register(const Location &target, const QString &outboxPath = defaultOutboxPath());
    ~Register();
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;

    enum class Written {
        InRegister, // committed to the register
        Waiting, // synced to the outbox; goes to the register when it can be reached
        Lost, // neither could be written: problem says why
    };
    struct WriteOutcome {
        Written written = Written::Lost;
        int waiting = 0; // entries for this register in the outbox, this one included
        QString problem; // why the register (and, if Lost, the outbox) was not written
    };
    WriteOutcome write(const Entry &entry);

    // Sends what waits in the outbox for this register, oldest first, whatever the last
    // failure was. How many still wait; nullopt when the outbox cannot be read.
    std::optional<int> deliver();
    // The same, unless a write failed within the retry interval: then only the count.
    std::optional<int> deliverWhenDue() { return resting() ? waitingCount() : deliver(); }
    std::optional<int> waitingCount();

    // Newest first. nullopt with errorString() set when the register cannot be read.
    std::optional<QList<Entry>> find(const Filter &filter);
    // The one entry whose ID is `entryId`, or begins with it (at least 4 characters).
    // nullopt when there is none or more than one (errorString() tells which).
    std::optional<Entry> entry(const QString &entryId);

    // After a failed write the register is not tried again for this long; the entries
    // meanwhile go straight to the outbox. deliver() tries at once.
    void setRetryInterval(qint64 ms) { m_retryIntervalMs = ms; }

    const Location &location() const { return m_target; }
    QString outboxPath() const { return m_outboxPath; }
    Connection &connection() { return *m_connection; }
    QString errorString() const { return m_error; }

private:
    bool insert(Connection &connection, const QString &table, const Entry &entry,
        const QString &target = QString());
    bool writeDirectly(const Entry &entry);
    bool openOutbox(bool create);
    bool resting() const;
    void failedNow();

    Location m_target;
    QString m_outboxPath;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<Connection> m_outbox;
    QString m_error;
    QElapsedTimer m_sinceFailure;
    qint64 m_retryIntervalMs = 30000;
};

} // namespace unitregister
