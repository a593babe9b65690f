#include "unitregister/register.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

namespace unitregister {

namespace {

constexpr int DeliveredTogether = 200;
constexpr qsizetype ShortestEntryIdPrefix = 4;

// The entry's columns, in one order for the register's table, the outbox's and every
// statement.
constexpr const char *EntryColumns = "entry_id, started_at, duration_ms, os_user, host, "
                                     "program_version, port, kind, firmware, banner, result, "
                                     "unit_id, setup, file, batch";

QVariantList entryValues(const Entry &entry)
{
    return {
        entry.entryId,
        storedTime(entry.start),
        entry.durationMs,
        entry.osUser,
        entry.host,
        entry.programVersion,
        entry.port,
        entry.kind,
        printable(entry.firmware),
        printable(entry.banner),
        entry.result,
        QString::fromLatin1(entry.unitId),
        entry.setup.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(entry.setup),
        entry.file,
        entry.batch,
    };
}

// The entry whose columns start at `first` in the query's row.
Entry entryFrom(const QSqlQuery &query, int first = 0)
{
    Entry entry;
    entry.entryId = query.value(first + 0).toString();
    entry.start = timeFromStored(query.value(first + 1).toString()).value_or(QDateTime());
    entry.durationMs = query.value(first + 2).toLongLong();
    entry.osUser = query.value(first + 3).toString();
    entry.host = query.value(first + 4).toString();
    entry.programVersion = query.value(first + 5).toString();
    entry.port = query.value(first + 6).toString();
    entry.kind = query.value(first + 7).toString();
    entry.firmware = unprintable(query.value(first + 8).toString());
    entry.banner = unprintable(query.value(first + 9).toString());
    entry.result = query.value(first + 10).toString();
    entry.unitId = query.value(first + 11).toString().toLatin1();
    entry.setup = query.value(first + 12).toByteArray();
    entry.file = query.value(first + 13).toString();
    entry.batch = query.value(first + 14).toString();
    return entry;
}

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// A LIKE pattern that finds `text` anywhere, its own % and _ taken as they are.
QString containing(const QString &text)
{
    QString pattern = text.toLower();
    pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    pattern.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + pattern + QLatin1Char('%');
}

QString startingWith(const QString &text)
{
    QString pattern = text.toLower();
    pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    pattern.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return pattern + QLatin1Char('%');
}

} // namespace

Register::Register(const Location &target, const QString &outboxPath)
    : m_target(target)
    , m_outboxPath(outboxPath)
    , m_connection(std::make_unique<Connection>(target, Connection::Role::Register))
{
}

Register::~Register() = default;

bool Register::resting() const
{
    return m_sinceFailure.isValid() && !m_sinceFailure.hasExpired(m_retryIntervalMs);
}

void Register::failedNow()
{
    m_connection->close();
    m_sinceFailure.start();
}

bool Register::insert(
    Connection &connection, const QString &table, const Entry &entry, const QString &target)
{
    QVariantList values = entryValues(entry);
    QString columns = QLatin1String(EntryColumns);
    QString conflict = QStringLiteral("entry_id");
    if (!target.isEmpty()) {
        values.prepend(target);
        columns.prepend(QStringLiteral("target, "));
        conflict.prepend(QStringLiteral("target, "));
    }
    // The entry's own ID makes a repeated delivery of an entry that did arrive a no-op.
    const QString sql
        = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO NOTHING")
              .arg(table, columns, placeholders(int(values.size())), conflict);
    return connection.exec(sql, values);
}

bool Register::writeDirectly(const Entry &entry)
{
    if (!m_connection->open()) {
        m_error = m_connection->errorString();
        return false;
    }
    Transaction transaction(*m_connection);
    if (!transaction.begun() || !insert(*m_connection, QStringLiteral("entries"), entry)
        || !transaction.commit()) {
        m_error = m_connection->errorString();
        return false;
    }
    return true;
}

bool Register::openOutbox(bool create)
{
    if (!m_outbox) {
        if (!create && !QFileInfo::exists(m_outboxPath))
            return false;
        Location outbox;
        outbox.path = m_outboxPath;
        m_outbox = std::make_unique<Connection>(outbox, Connection::Role::Outbox);
    }
    if (!m_outbox->open()) {
        m_error = QStringLiteral("the outbox %1: %2").arg(m_outboxPath, m_outbox->errorString());
        return false;
    }
    return true;
}

std::optional<int> Register::waitingCount()
{
    if (!openOutbox(false))
        return QFileInfo::exists(m_outboxPath) ? std::nullopt : std::optional<int>(0);
    QSqlQuery query(m_outbox->database());
    if (!m_outbox->exec(query, QStringLiteral("SELECT COUNT(*) FROM waiting WHERE target = ?"),
            { m_target.display() })
        || !query.next()) {
        m_error = m_outbox->errorString();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

Register::WriteOutcome Register::write(const Entry &entry)
{
    WriteOutcome outcome;
    const std::optional<int> waitingBefore = waitingCount();
    if (waitingBefore.value_or(0) == 0 && !resting()) {
        if (writeDirectly(entry)) {
            outcome.written = Written::InRegister;
            return outcome;
        }
        outcome.problem = m_error;
        failedNow();
    } else if (resting()) {
        outcome.problem = QStringLiteral("it could not be reached a moment ago");
    }
    if (!openOutbox(true)) {
        outcome.problem += (outcome.problem.isEmpty() ? QString() : QStringLiteral("; ")) + m_error;
        return outcome;
    }
    {
        Transaction transaction(*m_outbox);
        if (!transaction.begun()
            || !insert(*m_outbox, QStringLiteral("waiting"), entry, m_target.display())
            || !transaction.commit()) {
            outcome.problem += (outcome.problem.isEmpty() ? QString() : QStringLiteral("; "))
                + QStringLiteral("the outbox %1: %2").arg(m_outboxPath, m_outbox->errorString());
            return outcome;
        }
    }
    outcome.written = Written::Waiting;
    // Those that waited before go first; this entry goes with them, in its turn.
    const std::optional<int> left = resting() ? waitingCount() : deliver();
    outcome.waiting = left.value_or(1);
    if (outcome.waiting == 0) {
        outcome.written = Written::InRegister;
        outcome.problem.clear();
    } else if (outcome.problem.isEmpty()) {
        outcome.problem = m_error;
    }
    return outcome;
}

std::optional<int> Register::deliver()
{
    if (!openOutbox(false))
        return QFileInfo::exists(m_outboxPath) ? std::nullopt : std::optional<int>(0);
    const QString target = m_target.display();
    const QString select = QStringLiteral("SELECT seq, %1 FROM waiting WHERE target = ? "
                                          "ORDER BY seq LIMIT %2")
                               .arg(QLatin1String(EntryColumns))
                               .arg(DeliveredTogether);
    for (;;) {
        if (!m_connection->open()) {
            m_error = m_connection->errorString();
            failedNow();
            break;
        }
        // The outbox stays locked from reading the entries to crossing them off, so two
        // programs delivering at once cannot send one entry out of its turn.
        Transaction outboxTransaction(*m_outbox);
        if (!outboxTransaction.begun()) {
            m_error = m_outbox->errorString();
            return std::nullopt;
        }
        QList<Entry> entries;
        qint64 lastSeq = 0;
        {
            QSqlQuery query(m_outbox->database());
            if (!m_outbox->exec(query, select, { target })) {
                m_error = m_outbox->errorString();
                return std::nullopt;
            }
            while (query.next()) {
                lastSeq = query.value(0).toLongLong();
                entries.append(entryFrom(query, 1));
            }
        }
        if (entries.isEmpty()) {
            outboxTransaction.commit();
            break;
        }
        bool sent = false;
        {
            Transaction transaction(*m_connection);
            sent = transaction.begun();
            for (const Entry &entry : entries)
                sent = sent && insert(*m_connection, QStringLiteral("entries"), entry);
            sent = sent && transaction.commit();
        }
        if (!sent) {
            m_error = m_connection->errorString();
            failedNow();
            break;
        }
        // Arrived: a crash before this commit sends them again, and the entries' IDs
        // make that a no-op.
        if (!m_outbox->exec(QStringLiteral("DELETE FROM waiting WHERE target = ? AND seq <= ?"),
                { target, lastSeq })
            || !outboxTransaction.commit()) {
            m_error = m_outbox->errorString();
            return std::nullopt;
        }
        m_sinceFailure.invalidate();
    }
    return waitingCount();
}

std::optional<QList<Entry>> Register::find(const Filter &filter)
{
    if (!m_connection->open()) {
        m_error = m_connection->errorString();
        return std::nullopt;
    }
    QStringList conditions;
    QVariantList values;
    if (!filter.entryId.isEmpty()) {
        conditions.append(QStringLiteral("LOWER(entry_id) LIKE ? ESCAPE '\\'"));
        values.append(startingWith(filter.entryId));
    }
    if (!filter.unitId.isEmpty()) {
        conditions.append(QStringLiteral("unit_id = ?"));
        values.append(QString::fromLatin1(filter.unitId));
    }
    const std::pair<const char *, QString> exact[] = {
        { "port", filter.port },
        { "kind", filter.kind },
        { "result", filter.result },
    };
    for (const auto &[column, value] : exact) {
        if (!value.isEmpty()) {
            conditions.append(QStringLiteral("%1 = ?").arg(QLatin1String(column)));
            values.append(value);
        }
    }
    if (filter.since) {
        conditions.append(QStringLiteral("started_at >= ?"));
        values.append(storedTime(*filter.since));
    }
    if (filter.until) {
        conditions.append(QStringLiteral("started_at < ?"));
        values.append(storedTime(*filter.until));
    }
    if (!filter.text.isEmpty()) {
        QStringList anyOf;
        for (const char *column : { "entry_id", "os_user", "host", "program_version", "port",
                 "kind", "firmware", "banner", "result", "unit_id", "file", "batch" }) {
            anyOf.append(QStringLiteral("LOWER(%1) LIKE ? ESCAPE '\\'").arg(QLatin1String(column)));
            values.append(containing(filter.text));
        }
        conditions.append(QLatin1Char('(') + anyOf.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    }
    QString sql = QStringLiteral("SELECT %1 FROM entries").arg(QLatin1String(EntryColumns));
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started_at DESC, seq DESC");
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlQuery query(m_connection->database());
    query.setForwardOnly(true);
    if (!m_connection->exec(query, sql, values)) {
        m_error = m_connection->errorString();
        m_connection->close();
        return std::nullopt;
    }
    QList<Entry> entries;
    while (query.next())
        entries.append(entryFrom(query));
    return entries;
}

std::optional<Entry> Register::entry(const QString &entryId)
{
    if (entryId.size() < ShortestEntryIdPrefix) {
        m_error = QStringLiteral("an entry is named by its ID, or at least its first %1 "
                                 "characters")
                      .arg(ShortestEntryIdPrefix);
        return std::nullopt;
    }
    Filter filter;
    filter.entryId = entryId;
    filter.limit = 2;
    const std::optional<QList<Entry>> found = find(filter);
    if (!found)
        return std::nullopt;
    if (found->isEmpty()) {
        m_error = QStringLiteral("no entry has the ID %1").arg(entryId);
        return std::nullopt;
    }
    if (found->size() > 1) {
        m_error = QStringLiteral("more than one entry's ID begins with %1").arg(entryId);
        return std::nullopt;
    }
    return found->front();
}

} // namespace unitregister
