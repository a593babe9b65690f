#pragma once

#include "unitregister/connection.h"
#include "unitregister/entry.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace unitregister {

// The entries on this PC that wait for a register: a SQLite file of the user's, written
// on the thread that made this. Every entry goes here first, synced to the disk, before
// its exchange's result is reported anywhere; a register service then takes it on.
//
// An entry waits for a register, not for a URL's spelling: the outbox learns each
// register's own identity when it first reaches it, and an entry kept for a spelling it
// has learnt waits for that identity, whatever spelling reaches it later. An entry that
// the register refused is set aside with the reason: kept, shown, and in nobody's way.
class Outbox {
public:
    explicit Outbox(const QString &path);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    QString path() const { return m_path; }

    // Keeps the entry for the register named `target` (its Location::display()).
    // False with errorString() set when it is not on the disk.
    bool keep(const Entry &entry, const QString &target);

    // The register reached as `target` is the one whose identity is `registerId`.
    bool learn(const QString &target, const QString &registerId);
    // Whether learn() was told of `target`; nullopt when the outbox cannot be read.
    std::optional<bool> knows(const QString &target);

    struct Waiting {
        qint64 seq = 0;
        Entry entry;
    };
    // The oldest that wait for the register, at most `count`, oldest first.
    std::optional<QList<Waiting>> oldest(const QString &registerId, int count);
    // Delivered: they wait no more.
    bool remove(const QList<qint64> &seqs);
    bool setAside(qint64 seq, const QString &reason);

    // How many wait for the register in use as `target`, those set aside not counted; 0
    // when there is no outbox.
    std::optional<int> waitingFor(const QString &target);
    // Those that wait for another register than the one in use as `target`, by the
    // spelling they were kept for.
    struct Elsewhere {
        QString target;
        int count = 0;
    };
    std::optional<QList<Elsewhere>> waitingElsewhere(const QString &target);
    // What the register in use as `target` refused, oldest first.
    struct SetAside {
        Entry entry;
        QString reason;
    };
    std::optional<QList<SetAside>> setAsideFor(const QString &target);

    QString errorString() const { return m_error; }

private:
    // `create`: makes the file when there is none; else false, with no error, for none.
    bool open(bool create);
    bool failed();

    QString m_path;
    std::unique_ptr<Connection> m_connection;
    QString m_error;
};

} // namespace unitregister
