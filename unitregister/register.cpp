/*
 * Moves waiting entries from the outbox into a register and looks entries up there, through one
 * connection that is opened on first need. deliver() asks the outbox whether there is a reason to
 * connect, learns the register's identity, then sends batches and crosses off what arrived.
 * Look-ups turn a Filter into SQL conditions with bound values; findPage() reads one page,
 * forEach() strings pages together by cursor, and find() and entry() build on that. A connection
 * that failed is closed, so the next call to open() starts afresh and forgets the identity it had
 * read.
 */
#include "unitregister/register.h"

#include "unitregister/columns.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace unitregister {

namespace {

// Entries sent in one statement. A refused one costs its batch a second pass, one
// statement an entry.
constexpr int DeliveredTogether = 50;

// A LIKE pattern that finds `text` where `anywhere`, else at the start; its own % and _
// are taken as they are.
QString likePattern(const QString &text, bool anywhere)
{
    // Lowered because the conditions compare it with LOWER(column). The backslash is escaped
    // first, or those added for % and _ would be doubled: 50%_A found anywhere gives %50\%\_a%.
    QString pattern = text.toLower();
    pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    pattern.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return (anywhere ? QStringLiteral("%") : QString()) + pattern + QLatin1Char('%');
}

// Values are bound by position, so each condition's values must be appended in the order in which
// its marks stand in the SQL.
struct Where {
    QStringList conditions;
    QVariantList values;

    // Without conditions there is no WHERE at all, and the query covers the whole register.
    QString sql() const
    {
        return conditions.isEmpty()
            ? QString()
            : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
};

// A field left empty adds no condition, and those set must all hold. The filter's limit is not
// applied here; forEach() sees to it.
Where whereOf(const Filter &filter)
{
    Where where;
    if (!filter.entryId.isEmpty()) {
        where.conditions << QStringLiteral("LOWER(entry_id) LIKE ? ESCAPE '\\'");
        where.values << likePattern(filter.entryId, false);
    }
    if (!filter.unitId.isEmpty()) {
        where.conditions << QStringLiteral("unit_id = ?");
        where.values << printable(filter.unitId);
    }
    const std::pair<const char *, QString> exact[] = {
        { "port", filter.port },
        { "kind", filter.kind },
        { "result", filter.result },
        { "batch", filter.batch },
    };
    for (const auto &[column, value] : exact) {
        if (!value.isEmpty()) {
            where.conditions << QStringLiteral("%1 = ?").arg(QLatin1String(column));
            where.values << value;
        }
    }
    // `since` is included and `until` is not, so two ranges that meet at one moment share no
    // entry.
    if (filter.since) {
        where.conditions << QStringLiteral("started_at >= ?");
        where.values << storedTime(*filter.since);
    }
    if (filter.until) {
        where.conditions << QStringLiteral("started_at < ?");
        where.values << storedTime(*filter.until);
    }
    // One match in any searched column is enough. The pattern is bound once for each such column,
    // in step with the marks.
    if (!filter.text.isEmpty()) {
        QStringList anyOf;
        for (const Column &column : columns()) {
            if (!column.searched)
                continue;
            anyOf << QStringLiteral("LOWER(%1) LIKE ? ESCAPE '\\'").arg(QLatin1String(column.name));
            where.values << likePattern(filter.text, true);
        }
        where.conditions << QLatin1Char('(') + anyOf.join(QStringLiteral(" OR "))
                + QLatin1Char(')');
    }
    return where;
}

} // namespace

Register::Register(const Location &target, std::shared_ptr<StatementWatch> watch)
    : m_target(target)
    , m_connection(target, Connection::Role::Register, std::move(watch))
{
}

// Only a file can be missing. Look-ups ask this first and answer as for an empty register, without
// opening anything.
bool Register::isMissing() const
{
    return !m_target.isShared() && !QFileInfo::exists(m_target.path);
}

bool Register::failed()
{
    m_error = m_connection.errorString();
    return false;
}

void Register::closeAfter(QSqlQuery &query)
{
    // The statement is let go while its connection is still there: Qt would otherwise
    // warn on standard error that it cannot free it.
    query.clear();
    m_connection.close();
}

bool Register::open()
{
    m_error.clear();
    if (m_connection.isOpen())
        return true;
    // What was known belongs to the old connection: the same address may now lead to another
    // register, so its identity is read and learnt again.
    m_identity.reset();
    m_learnt = false;
    return m_connection.open() || failed();
}

// Read once for each connection. An identity already held is returned only after open(), which
// drops it when the connection had been closed.
std::optional<QString> Register::identity()
{
    if (!open())
        return std::nullopt;
    if (m_identity)
        return m_identity;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, QStringLiteral("SELECT register_id FROM schema_version"))
        || !query.next()) {
        failed();
        closeAfter(query);
        return std::nullopt;
    }
    m_identity = query.value(0).toString();
    return m_identity;
}

// The values of all entries are laid end to end, and the batch's size tells entryInsert() how many
// rows to make marks for.
bool Register::insertBatch(const QList<Outbox::Waiting> &batch)
{
    QVariantList values;
    for (const Outbox::Waiting &waiting : batch)
        values += writtenValues(waiting.entry);
    // One statement is one transaction on both engines; the entries' own IDs make a
    // batch that arrived before a failure to cross it off a no-op.
    return m_connection.exec(entryInsert(m_connection.isPostgresql(), int(batch.size())), values);
}

// Runs until nothing waits, a stop is asked for or something fails. `problem` is set only on
// failure, and `delivered` then still counts what was crossed off before.
Register::Delivery Register::deliver(Outbox &outbox, bool reachAnyway)
{
    Delivery delivery;
    // Nothing to send is no reason to reach the register, or to make one; entries kept
    // for another spelling may be this register's, which only its identity tells.
    const QString target = m_target.display();
    const std::optional<int> waiting = outbox.waitingFor(target);
    const std::optional<bool> known = outbox.knows(target);
    const std::optional<QList<Outbox::Elsewhere>> elsewhere = outbox.waitingElsewhere(target);
    if (!waiting || !known || !elsewhere) {
        delivery.problem = outbox.errorString();
        return delivery;
    }
    // With nothing waiting under this spelling, a known one ends here. An unknown one goes on if
    // entries wait elsewhere: kept for one URL, they may belong to this same register under
    // another.
    if (*waiting == 0 && !reachAnyway && (*known || elsewhere->isEmpty()))
        return delivery;
    const std::optional<QString> id = identity();
    if (!id) {
        delivery.problem = m_error;
        return delivery;
    }
    delivery.reached = true;
    // Must come before the first oldest(), which finds rows by identity and would miss those kept
    // before it was known. Once for each connection is enough.
    if (!m_learnt && !outbox.learn(target, *id)) {
        delivery.problem = outbox.errorString();
        return delivery;
    }
    m_learnt = true;
    // The stop is looked at between batches only, so a batch once begun is also crossed off.
    while (!(m_stop && m_stop->load())) {
        // Each round asks for the oldest again. The loop moves on only because every row of a
        // batch has by then been removed or set aside.
        const std::optional<QList<Outbox::Waiting>> batch = outbox.oldest(*id, DeliveredTogether);
        if (!batch) {
            delivery.problem = outbox.errorString();
            return delivery;
        }
        if (batch->isEmpty())
            return delivery;
        QList<qint64> sent;
        if (insertBatch(*batch)) {
            for (const Outbox::Waiting &waiting : *batch)
                sent << waiting.seq;
        } else if (!m_connection.refusedWhatItCarried()) {
            // The trouble was not in the entries, so none is crossed off or set aside; they wait
            // for the next delivery.
            delivery.problem = m_connection.errorString();
            m_connection.close();
            return delivery;
        } else {
            // One of them is refused for what it holds: each goes on its own, and the one
            // refused is set aside.
            for (const Outbox::Waiting &waiting : *batch) {
                if (insertBatch({ waiting })) {
                    sent << waiting.seq;
                } else if (m_connection.refusedWhatItCarried()) {
                    if (!outbox.setAside(waiting.seq, m_connection.errorString())) {
                        delivery.problem = outbox.errorString();
                        return delivery;
                    }
                    delivery.setAside << waiting.entry.entryId;
                } else {
                    delivery.problem = m_connection.errorString();
                    m_connection.close();
                    // Entries of this batch that did arrive are crossed off before giving up. One
                    // left behind would only be sent again, and its ID makes that a no-op.
                    outbox.remove(sent);
                    delivery.delivered += int(sent.size());
                    return delivery;
                }
            }
        }
        // Those set aside are not in `sent`; their reason already keeps them out of oldest().
        if (!outbox.remove(sent)) {
            delivery.problem = outbox.errorString();
            return delivery;
        }
        delivery.delivered += int(sent.size());
    }
    return delivery;
}

std::optional<Register::Page> Register::findPage(
    const Filter &filter, const std::optional<Cursor> &after, int size)
{
    Page page;
    if (isMissing())
        return page;
    if (!open())
        return std::nullopt;
    Where where = whereOf(filter);
    const bool postgresql = m_connection.isPostgresql();
    // The time as the engine compares it, and as readColumnList() gives it back.
    const QString time = postgresql
        ? QStringLiteral(
            "to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        : QStringLiteral("started_at");
    if (after) {
        // A row value, which both engines take straight from the index on (started_at,
        // seq): each page starts where the last one ended, however deep in the register.
        where.conditions << QStringLiteral("(started_at, seq) < (?, ?)");
        where.values << after->time << after->seq;
    }
    // seq decides between entries of the same time, so the order is total and the cursor neither
    // skips nor repeats one. Columns 0 and 1 make the cursor; the entry starts at column 2.
    const QString sql = QStringLiteral("SELECT seq, %1, %2 FROM entries%3 "
                                       "ORDER BY started_at DESC, seq DESC LIMIT %4")
                            .arg(time, readColumnList(postgresql, true), where.sql())
                            .arg(size);
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!m_connection.exec(query, sql, where.values)) {
        failed();
        closeAfter(query);
        return std::nullopt;
    }
    Cursor last;
    while (query.next()) {
        last = { query.value(1).toString(), query.value(0).toLongLong() };
        page.entries.append(readEntry(query, 2, true));
    }
    // A full page may have more behind it. If it was exactly the last, the next call finds an
    // empty page without a cursor, which ends the walk.
    if (page.entries.size() == size)
        page.next = last;
    return page;
}

// Counts every match, whatever the filter's limit.
std::optional<qint64> Register::count(const Filter &filter)
{
    if (isMissing())
        return 0;
    if (!open())
        return std::nullopt;
    const Where where = whereOf(filter);
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(
            query, QStringLiteral("SELECT COUNT(*) FROM entries") + where.sql(), where.values)
        || !query.next()) {
        failed();
        closeAfter(query);
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// False only when a page could not be read. When `each` returns false the walk stops early, and
// that is a success.
bool Register::forEach(const Filter &filter, const std::function<bool(const Entry &)> &each)
{
    std::optional<Cursor> after;
    // -1 stands for no limit. With a limit of 2, the first page asks for 2 rows, `left` falls to 0
    // and the loop ends without another query.
    qint64 left = filter.limit > 0 ? filter.limit : -1;
    for (;;) {
        const int size = left < 0 ? PageSize : int(std::min<qint64>(left, PageSize));
        const std::optional<Page> page = findPage(filter, after, size);
        if (!page)
            return false;
        for (const Entry &entry : page->entries)
            if (!each(entry))
                return true;
        // Only a real limit counts down; -1 has to stay as it is.
        if (left > 0)
            left -= page->entries.size();
        if (!page->next || left == 0)
            return true;
        after = page->next;
    }
}

// Holds all matches in memory at once; forEach() with a callback of its own avoids that for large
// results.
std::optional<QList<Entry>> Register::find(const Filter &filter)
{
    QList<Entry> entries;
    if (!forEach(filter, [&entries](const Entry &entry) {
            entries.append(entry);
            return true;
        }))
        return std::nullopt;
    return entries;
}

std::optional<Entry> Register::entry(const QString &entryId)
{
    // Too short a prefix is turned down before the register is touched.
    if (entryId.size() < ShortestEntryIdPrefix) {
        m_error = QStringLiteral("an entry is named by its ID, or at least its first %1 "
                                 "characters")
                      .arg(ShortestEntryIdPrefix);
        return std::nullopt;
    }
    Filter filter;
    filter.entryId = entryId;
    // Two are enough to tell a single match from an ambiguous prefix, however many entries share
    // it.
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
