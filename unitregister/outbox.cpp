/*
 * Keeps entries in the table `waiting` of a SQLite file until a register has them, beside a table
 * `registers` that maps each target spelling to the identity learnt for it. A row with an empty
 * register_id waits for a register whose identity is not known yet; a row with an empty `refused`
 * is still to be delivered. Delivery calls learn() first, then takes rows with oldest() and ends
 * each with remove() or setAside(). Every access goes through open(), and what fails there or in a
 * statement is put into words by failed().
 */
#include "unitregister/outbox.h"

#include "unitregister/columns.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace unitregister {

namespace {

// The entries that wait for the register in use as the spelling bound twice: those of
// its identity, and those of that spelling whose register was never reached.
constexpr char ForTarget[] = "(register_id = COALESCE((SELECT register_id FROM registers "
                             "WHERE target = ?), '-') OR (register_id = '' AND target = ?))";

} // namespace

Outbox::Outbox(const QString &path)
    : m_path(path)
{
}

Outbox::~Outbox() = default;

// Always false, so that a bool method can return it directly. It reads the connection's error, so
// m_connection must have been made.
bool Outbox::failed()
{
    m_error = QStringLiteral("the outbox %1: %2")
                  .arg(QDir::toNativeSeparators(m_path), m_connection->errorString());
    return false;
}

// False has two meanings, told apart by m_error: empty when there is no file and `create` is not
// set, filled when opening failed. The readers turn the first into an empty answer and the second
// into nullopt.
bool Outbox::open(bool create)
{
    m_error.clear();
    if (!m_connection) {
        if (!create && !QFileInfo::exists(m_path))
            return false;
        Location location;
        location.path = m_path;
        m_connection = std::make_unique<Connection>(location, Connection::Role::Outbox);
    }
    return m_connection->open() || failed();
}

bool Outbox::keep(const Entry &entry, const QString &target)
{
    if (!open(true))
        return false;
    // The target is bound twice, once for its column and once to look up its identity. The entry's
    // values follow, one mark for each, hence the 2 taken off the count.
    QVariantList values { target, target };
    values += writtenValues(entry);
    const qsizetype count = values.size() - 2;
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    // An entry's own ID makes keeping it twice, for the same register, a no-op.
    const QString sql = QStringLiteral(
        "INSERT INTO waiting (target, register_id, %1) VALUES (?, COALESCE((SELECT register_id "
        "FROM registers WHERE target = ?), ''), %2) ON CONFLICT (target, entry_id) DO NOTHING")
                            .arg(writtenColumnList(), marks.join(QStringLiteral(", ")));
    Transaction transaction(*m_connection);
    if (!transaction.begun() || !m_connection->exec(sql, values) || !transaction.commit())
        return failed();
    return true;
}

// Ties the spelling to the identity and hands over the entries kept before it was known, in one
// transaction. Rows that already have an identity keep it: if the same URL later leads to another
// register, they still wait for the first.
bool Outbox::learn(const QString &target, const QString &registerId)
{
    if (!open(true))
        return false;
    Transaction transaction(*m_connection);
    if (!transaction.begun()
        || !m_connection->exec(QStringLiteral("INSERT INTO registers (target, register_id) "
                                              "VALUES (?, ?) ON CONFLICT (target) DO UPDATE "
                                              "SET register_id = excluded.register_id"),
            { target, registerId })
        || !m_connection->exec(QStringLiteral("UPDATE waiting SET register_id = ? "
                                              "WHERE register_id = '' AND target = ?"),
            { registerId, target })
        || !transaction.commit())
        return failed();
    return true;
}

// Without an outbox file nothing was learnt, which is a plain false and not a failure.
std::optional<bool> Outbox::knows(const QString &target)
{
    if (!open(false))
        return m_error.isEmpty() ? std::optional(false) : std::nullopt;
    QSqlQuery query(m_connection->database());
    if (!m_connection->exec(
            query, QStringLiteral("SELECT COUNT(*) FROM registers WHERE target = ?"), { target })
        || !query.next()) {
        failed();
        return std::nullopt;
    }
    return query.value(0).toInt() > 0;
}

// Matches by identity alone, so entries kept before the register was first reached are found only
// after learn() has given them one. The rows stay in place until remove() or setAside().
std::optional<QList<Outbox::Waiting>> Outbox::oldest(const QString &registerId, int count)
{
    if (!open(false))
        return m_error.isEmpty() ? std::optional(QList<Waiting>()) : std::nullopt;
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    // A read, not a write: nothing holds the outbox while its entries cross the network.
    if (!m_connection->exec(query,
            QStringLiteral("SELECT seq, %1 FROM waiting WHERE register_id = ? AND refused = '' "
                           "ORDER BY seq LIMIT %2")
                .arg(readColumnList(false, false))
                .arg(count),
            { registerId })) {
        failed();
        return std::nullopt;
    }
    QList<Waiting> found;
    while (query.next())
        found.append({ query.value(0).toLongLong(), readEntry(query, 1, false) });
    return found;
}

bool Outbox::remove(const QList<qint64> &seqs)
{
    // An empty list is a success and leaves the file unopened; delivery passes one when a whole
    // batch was refused.
    if (seqs.isEmpty())
        return true;
    if (!open(false))
        return m_error.isEmpty();
    QStringList marks;
    QVariantList values;
    for (qint64 seq : seqs) {
        marks << QStringLiteral("?");
        values << seq;
    }
    Transaction transaction(*m_connection);
    if (!transaction.begun()
        || !m_connection->exec(QStringLiteral("DELETE FROM waiting WHERE seq IN (%1)")
                                   .arg(marks.join(QStringLiteral(", "))),
            values)
        || !transaction.commit())
        return failed();
    return true;
}

// An empty reason is stored as "refused", because an empty text in that column marks an entry that
// still waits.
bool Outbox::setAside(qint64 seq, const QString &reason)
{
    if (!open(false))
        return m_error.isEmpty();
    Transaction transaction(*m_connection);
    if (!transaction.begun()
        || !m_connection->exec(QStringLiteral("UPDATE waiting SET refused = ? WHERE seq = ?"),
            { reason.isEmpty() ? QStringLiteral("refused") : reason, seq })
        || !transaction.commit())
        return failed();
    return true;
}

// For a spelling never learnt, the sub-select in ForTarget falls back to '-', and only rows of
// that same spelling without an identity count.
std::optional<int> Outbox::waitingFor(const QString &target)
{
    if (!open(false))
        return m_error.isEmpty() ? std::optional(0) : std::nullopt;
    QSqlQuery query(m_connection->database());
    if (!m_connection->exec(query,
            QStringLiteral("SELECT COUNT(*) FROM waiting WHERE refused = '' AND %1")
                .arg(QLatin1String(ForTarget)),
            { target, target })
        || !query.next()) {
        failed();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

// The '-' in ForTarget matters here: with NULL in its place the comparison would be NULL, NOT
// would leave it NULL, and the rows would drop out of the answer. The spelling with the oldest
// waiting entry comes first.
std::optional<QList<Outbox::Elsewhere>> Outbox::waitingElsewhere(const QString &target)
{
    if (!open(false))
        return m_error.isEmpty() ? std::optional(QList<Elsewhere>()) : std::nullopt;
    QSqlQuery query(m_connection->database());
    if (!m_connection->exec(query,
            QStringLiteral("SELECT target, COUNT(*) FROM waiting WHERE refused = '' AND NOT %1 "
                           "GROUP BY target ORDER BY MIN(seq)")
                .arg(QLatin1String(ForTarget)),
            { target, target })) {
        failed();
        return std::nullopt;
    }
    QList<Elsewhere> found;
    while (query.next())
        found.append({ query.value(0).toString(), query.value(1).toInt() });
    return found;
}

std::optional<QList<Outbox::SetAside>> Outbox::setAsideFor(const QString &target)
{
    if (!open(false))
        return m_error.isEmpty() ? std::optional(QList<SetAside>()) : std::nullopt;
    QSqlQuery query(m_connection->database());
    if (!m_connection->exec(query,
            QStringLiteral("SELECT refused, %1 FROM waiting WHERE refused <> '' AND %2 "
                           "ORDER BY seq")
                .arg(readColumnList(false, false), QLatin1String(ForTarget)),
            { target, target })) {
        failed();
        return std::nullopt;
    }
    QList<SetAside> found;
    // The reason is column 0, so the entry is read from column 1 on.
    while (query.next())
        found.append({ readEntry(query, 1, false), query.value(0).toString() });
    return found;
}

} // namespace unitregister
