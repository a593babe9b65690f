#pragma once

#include "unitregister/connection.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/outbox.h"

#include <QList>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace unitregister {

// One register as a program writes and reads it, on the thread that made it: the
// register service's thread, or a test's. Entries reach it from the outbox only.
class Register {
public:
    // `watch`: the one a service's other thread cuts an overdue statement with.
    explicit Register(const Location &target, std::shared_ptr<StatementWatch> watch = {});
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;

    const Location &location() const { return m_target; }
    Connection &connection() { return m_connection; }
    QString errorString() const { return m_error; }
    // A SQLite register that no exchange has made yet: a look-up finds nothing in it and
    // makes no file.
    bool isMissing() const;
    // Between batches, a delivery ends early once this is set.
    void setStop(const std::atomic<bool> *stop) { m_stop = stop; }

    // The register's own ID, which its schema keeps; nullopt when it cannot be read.
    std::optional<QString> identity();

    struct Delivery {
        bool reached = false; // the register was opened and its identity read; false
                              // also when nothing waited for it
        int delivered = 0;
        QStringList setAside; // the IDs of entries it refused, kept in the outbox
        QString problem; // why some still wait
    };
    // Sends what waits in `outbox` for this register, oldest first and in batches: each
    // read from the outbox, sent in one statement, then crossed off. Nothing holds the
    // outbox while a batch crosses the network; an entry's own ID makes sending it again
    // (after a crash, or by a second program at once) a no-op. An entry the register
    // refuses for what it holds is set aside and holds up none after it.
    // `reachAnyway`: opens the connection even when nothing waits, so that a later entry
    // finds it made (or the register known to be away).
    Delivery deliver(Outbox &outbox, bool reachAnyway = false);

    // Where a look-up's page ended: the next page starts after it.
    struct Cursor {
        QString time;
        qint64 seq = 0;
    };
    struct Page {
        QList<Entry> entries;
        std::optional<Cursor> next; // none: this was the last page
    };
    // Newest first. nullopt with errorString() set when the register cannot be read.
    std::optional<Page> findPage(
        const Filter &filter, const std::optional<Cursor> &after, int size);
    std::optional<qint64> count(const Filter &filter);
    // Every entry that matches, newest first, up to filter.limit (0: every one), a page
    // at a time.
    bool forEach(const Filter &filter, const std::function<bool(const Entry &)> &each);
    std::optional<QList<Entry>> find(const Filter &filter);
    // The one entry whose ID is `entryId`, or begins with it (at least
    // ShortestEntryIdPrefix characters). nullopt when there is none or more than one
    // (errorString() tells which).
    std::optional<Entry> entry(const QString &entryId);

    static constexpr qsizetype ShortestEntryIdPrefix = 4;
    static constexpr int PageSize = 2000;

private:
    bool open();
    bool failed();
    void closeAfter(QSqlQuery &query);
    bool insertBatch(const QList<Outbox::Waiting> &batch);

    Location m_target;
    Connection m_connection;
    QString m_error;
    std::optional<QString> m_identity;
    // The outbox has learnt this register's identity since it was last opened.
    bool m_learnt = false;
    const std::atomic<bool> *m_stop = nullptr;
};

} // namespace unitregister
