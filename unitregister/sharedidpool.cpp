#include "unitregister/sharedidpool.h"

#include "unitregister/columns.h"
#include "unitregister/entry.h"
#include "unitregister/results.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>

namespace unitregister {

namespace {

constexpr char Free[] = "free";
constexpr char InHand[] = "in-hand";
constexpr char Done[] = "done";
constexpr char Held[] = "held";

// The pool's events, as its entries' results name them.
const char *const TakenEvent = poolEventWord(PoolEvent::Taken).data();
const char *const HeldEvent = poolEventWord(PoolEvent::Held).data();
const char *const ReleasedEvent = poolEventWord(PoolEvent::Released).data();

QString now()
{
    return storedTime(QDateTime::currentDateTimeUtc());
}

} // namespace

SharedIdPool::SharedIdPool(Connection &connection, const QString &batch, const QString &holder)
    : m_connection(connection)
    , m_batch(batch)
    , m_holder(holder)
{
}

QString SharedIdPool::newHolderName()
{
    return QStringLiteral("%1/%2/%3")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
}

QString SharedIdPool::serverSeconds() const
{
    // The register's clock, not the stations': theirs need not agree.
    return m_connection.isPostgresql()
        ? QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS BIGINT)")
        : QStringLiteral("CAST(strftime('%s', 'now') AS INTEGER)");
}

bool SharedIdPool::opened()
{
    m_error.clear();
    if (m_connection.open())
        return true;
    unreachable();
    return false;
}

SharedIdPool::Result SharedIdPool::unreachable()
{
    m_error = m_connection.errorString();
    return Result::Unreachable;
}

SharedIdPool::Result SharedIdPool::enrol(const QList<QByteArray> &ids)
{
    if (!opened())
        return Result::Unreachable;
    Transaction transaction(m_connection);
    if (!transaction.begun())
        return unreachable();
    QSqlQuery last(m_connection.database());
    if (!m_connection.exec(last,
            QStringLiteral("SELECT COALESCE(MAX(position), -1) FROM pool_ids WHERE batch = ?"),
            { m_batch })
        || !last.next())
        return unreachable();
    qint64 position = last.value(0).toLongLong();
    last.finish();
    const QString stamp = now();
    QSqlQuery insert(m_connection.database());
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO pool_ids (batch, position, unit_id, state, holder, changed_at) "
            "VALUES (?, ?, ?, ?, '', ?) ON CONFLICT (batch, unit_id) DO NOTHING")))
        return unreachable();
    for (const QByteArray &id : ids) {
        insert.addBindValue(m_batch);
        insert.addBindValue(++position);
        insert.addBindValue(QString::fromLatin1(id));
        insert.addBindValue(QLatin1String(Free));
        insert.addBindValue(stamp);
        if (!insert.exec()) {
            m_error = QStringLiteral("the ID pool refused %1").arg(QString::fromLatin1(id));
            return Result::Unreachable;
        }
    }
    insert.finish();
    if (!transaction.commit())
        return unreachable();
    return Result::Done;
}

SharedIdPool::Taken SharedIdPool::take()
{
    if (!opened())
        return { Result::Unreachable, {} };
    Transaction transaction(m_connection);
    if (!transaction.begun())
        return { unreachable(), {} };
    // SQLite's transaction holds the whole file's write lock from its start. On
    // PostgreSQL the row is locked, and a station that meets another's locked row goes
    // on to the next free one rather than waiting for it.
    const QString select = QStringLiteral("SELECT unit_id FROM pool_ids WHERE batch = ? AND "
                                          "state = ? ORDER BY position LIMIT 1")
        + (m_connection.isPostgresql() ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString());
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, select, { m_batch, QLatin1String(Free) }))
        return { unreachable(), {} };
    if (!query.next()) {
        query.finish();
        if (!transaction.commit())
            return { unreachable(), {} };
        return { Result::Refused, {} };
    }
    const QString id = query.value(0).toString();
    query.finish();
    QSqlQuery update(m_connection.database());
    if (!m_connection.exec(update,
            QStringLiteral("UPDATE pool_ids SET state = ?, holder = ?, changed_at = ? "
                           "WHERE batch = ? AND unit_id = ? AND state = ?"),
            { QLatin1String(InHand), m_holder, now(), m_batch, id, QLatin1String(Free) })
        || update.numRowsAffected() != 1)
        return { unreachable(), {} };
    update.finish();
    if (!note(TakenEvent, id.toLatin1(), QString()))
        return { unreachable(), {} };
    if (!transaction.commit())
        return { unreachable(), {} };
    return { Result::Done, id.toLatin1() };
}

SharedIdPool::Result SharedIdPool::change(const QByteArray &id, const char *from, const char *to,
    const QString &holder, const char *event, const QString &why)
{
    if (!opened())
        return Result::Unreachable;
    Transaction transaction(m_connection);
    QSqlQuery update(m_connection.database());
    QString sql = QStringLiteral("UPDATE pool_ids SET state = ?, holder = ?, changed_at = ? "
                                 "WHERE batch = ? AND unit_id = ? AND state = ?");
    QVariantList values { QLatin1String(to), holder, now(), m_batch, QString::fromLatin1(id),
        QLatin1String(from) };
    // Only the station that has an ID in hand finishes it.
    if (QLatin1String(from) == QLatin1String(InHand)) {
        sql += QStringLiteral(" AND holder = ?");
        values.append(m_holder);
    }
    if (!transaction.begun() || !m_connection.exec(update, sql, values))
        return unreachable();
    const bool changed = update.numRowsAffected() == 1;
    update.finish();
    // What the station finished last shows, when it starts again, that its records are
    // the ones it finished with.
    const bool finished
        = QLatin1String(from) == QLatin1String(InHand) && QLatin1String(to) != QLatin1String(Free);
    if (changed && finished
        && !m_connection.exec(QStringLiteral("UPDATE pool_stations SET last_finished = ?, "
                                             "seen_at = %1 WHERE station = ?")
                                  .arg(serverSeconds()),
            { QString::fromLatin1(id), m_holder }))
        return unreachable();
    if (changed && event && !note(event, id, why))
        return unreachable();
    if (!transaction.commit())
        return unreachable();
    if (changed)
        return Result::Done;
    m_error = QStringLiteral("%1 is not %2 in batch %3")
                  .arg(QString::fromLatin1(id),
                      QLatin1String(from) == QLatin1String(InHand)
                          ? QStringLiteral("in this station's hand")
                          : QLatin1String(from),
                      m_batch);
    return Result::Refused;
}

SharedIdPool::Result SharedIdPool::giveBack(const QByteArray &id)
{
    return change(id, InHand, Free, QString());
}

SharedIdPool::Result SharedIdPool::finishDone(const QByteArray &id)
{
    return change(id, InHand, Done, m_holder);
}

SharedIdPool::Result SharedIdPool::finishHeld(const QByteArray &id, const QString &why)
{
    return change(id, InHand, Held, m_holder, HeldEvent, why);
}

SharedIdPool::Result SharedIdPool::release(const QByteArray &id, const QString &why)
{
    return change(id, Held, Free, QString(), ReleasedEvent, why);
}

bool SharedIdPool::note(const char *event, const QByteArray &id, const QString &why)
{
    // An entry of the trail like every other, by the one builder and the one column
    // list, in the change's own transaction: no change without its entry, and none the
    // other way round.
    ExchangeFacts facts;
    facts.command = QStringLiteral("pool");
    facts.batch = m_batch;
    Entry entry = entryFor(facts);
    entry.result = QLatin1String(event);
    entry.unitId = id;
    entry.port = QStringLiteral("station %1").arg(m_holder);
    entry.file = m_records;
    entry.banner = why.toUtf8();
    return m_connection.exec(entryInsert(m_connection.isPostgresql(), 1), writtenValues(entry));
}

std::optional<int> SharedIdPool::holdInHandOf(const QString &holder, const QString &why)
{
    if (!opened())
        return std::nullopt;
    Transaction transaction(m_connection);
    QSqlQuery select(m_connection.database());
    if (!transaction.begun()
        || !m_connection.exec(select,
            QStringLiteral("SELECT unit_id FROM pool_ids WHERE batch = ? AND state = ? AND "
                           "holder = ? ORDER BY position")
                + (m_connection.isPostgresql() ? QStringLiteral(" FOR UPDATE") : QString()),
            { m_batch, QLatin1String(InHand), holder })) {
        unreachable();
        return std::nullopt;
    }
    QList<QByteArray> ids;
    while (select.next())
        ids.append(select.value(0).toString().toLatin1());
    select.finish();
    for (const QByteArray &id : std::as_const(ids)) {
        if (!m_connection.exec(QStringLiteral("UPDATE pool_ids SET state = ?, changed_at = ? "
                                              "WHERE batch = ? AND unit_id = ?"),
                { QLatin1String(Held), now(), m_batch, QString::fromLatin1(id) })
            || !note(HeldEvent, id, why)) {
            unreachable();
            return std::nullopt;
        }
    }
    if (!transaction.commit()) {
        unreachable();
        return std::nullopt;
    }
    return int(ids.size());
}

std::optional<SharedIdPool::Counts> SharedIdPool::counts()
{
    if (!opened())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query,
            QStringLiteral("SELECT state, COUNT(*) FROM pool_ids WHERE batch = ? GROUP BY state"),
            { m_batch })) {
        m_error = m_connection.errorString();
        return std::nullopt;
    }
    Counts counts;
    while (query.next()) {
        const QString state = query.value(0).toString();
        const int count = query.value(1).toInt();
        if (state == QLatin1String(Free))
            counts.free = count;
        else if (state == QLatin1String(InHand))
            counts.inHand = count;
        else if (state == QLatin1String(Done))
            counts.done = count;
        else if (state == QLatin1String(Held))
            counts.held = count;
    }
    return counts;
}

std::optional<QList<QByteArray>> SharedIdPool::held()
{
    if (!opened())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query,
            QStringLiteral("SELECT unit_id FROM pool_ids WHERE batch = ? AND state = ? "
                           "ORDER BY position"),
            { m_batch, QLatin1String(Held) })) {
        m_error = m_connection.errorString();
        return std::nullopt;
    }
    QList<QByteArray> ids;
    while (query.next())
        ids.append(query.value(0).toString().toLatin1());
    return ids;
}

std::optional<QList<QByteArray>> SharedIdPool::ids()
{
    return idsWhere(QString(), {});
}

std::optional<QList<QByteArray>> SharedIdPool::done()
{
    return idsWhere(QStringLiteral(" AND state = ?"), { QLatin1String(Done) });
}

std::optional<QList<QByteArray>> SharedIdPool::inHand()
{
    return idsWhere(
        QStringLiteral(" AND state = ? AND holder = ?"), { QLatin1String(InHand), m_holder });
}

std::optional<QList<QByteArray>> SharedIdPool::idsWhere(
    const QString &condition, const QVariantList &values)
{
    if (!opened())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    QVariantList bound { m_batch };
    bound += values;
    if (!m_connection.exec(query,
            QStringLiteral("SELECT unit_id FROM pool_ids WHERE batch = ?") + condition
                + QStringLiteral(" ORDER BY position"),
            bound)) {
        m_error = m_connection.errorString();
        return std::nullopt;
    }
    QList<QByteArray> ids;
    while (query.next())
        ids.append(query.value(0).toString().toLatin1());
    return ids;
}

SharedIdPool::Result SharedIdPool::recordDone(const QByteArray &id)
{
    if (!opened())
        return Result::Unreachable;
    Transaction transaction(m_connection);
    if (!transaction.begun()
        || !m_connection.exec(
            QStringLiteral("UPDATE pool_ids SET state = ?, changed_at = ? WHERE batch = ? AND "
                           "unit_id = ? AND holder = ? AND state IN (?, ?)"),
            { QLatin1String(Done), now(), m_batch, QString::fromLatin1(id), m_holder,
                QLatin1String(InHand), QLatin1String(Held) })
        || !transaction.commit())
        return unreachable();
    return Result::Done;
}

std::optional<QByteArray> SharedIdPool::pinSetup(const QByteArray &proposed)
{
    if (!opened())
        return std::nullopt;
    Transaction transaction(m_connection);
    QSqlQuery pinned(m_connection.database());
    if (!transaction.begun()
        || !m_connection.exec(
            QStringLiteral("INSERT INTO pool_batches (batch, setup, station, pinned_at) VALUES "
                           "(?, ?, ?, ?) ON CONFLICT (batch) DO NOTHING"),
            { m_batch, proposed, m_holder, now() })
        || !m_connection.exec(
            pinned, QStringLiteral("SELECT setup FROM pool_batches WHERE batch = ?"), { m_batch })
        || !pinned.next()) {
        unreachable();
        return std::nullopt;
    }
    const QByteArray setup = pinned.value(0).toByteArray();
    pinned.finish();
    if (!transaction.commit()) {
        unreachable();
        return std::nullopt;
    }
    return setup;
}

std::optional<SharedIdPool::Row> SharedIdPool::row(const QByteArray &id)
{
    if (!opened())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query,
            QStringLiteral("SELECT state, holder FROM pool_ids WHERE batch = ? AND unit_id = ?"),
            { m_batch, QString::fromLatin1(id) })) {
        unreachable();
        return std::nullopt;
    }
    Row row;
    if (query.next())
        row = { query.value(0).toString(), query.value(1).toString() };
    return row;
}

std::optional<SharedIdPool::Station> SharedIdPool::stationWhere(const QString &station)
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query,
            QStringLiteral("SELECT host, records, process, run, %1 - seen_at, last_finished "
                           "FROM pool_stations WHERE station = ?")
                .arg(serverSeconds()),
            { station })) {
        unreachable();
        return std::nullopt;
    }
    Station found;
    found.station = station;
    if (query.next()) {
        found.host = query.value(0).toString();
        found.records = query.value(1).toString();
        found.process = query.value(2).toString();
        found.run = query.value(3).toString();
        found.secondsSinceSeen = query.value(4).toLongLong();
        found.lastFinished = query.value(5).toString().toLatin1();
    }
    return found;
}

std::optional<SharedIdPool::Station> SharedIdPool::station(const QString &holder)
{
    if (!opened())
        return std::nullopt;
    return stationWhere(holder);
}

SharedIdPool::StationClaim SharedIdPool::claimStation(
    const Station &me, const std::function<bool(const Station &)> &mayStillRun)
{
    if (!opened())
        return { Result::Unreachable, {} };
    Transaction transaction(m_connection);
    if (!transaction.begun())
        return { unreachable(), {} };
    // SQLite's transaction has the file's write lock; PostgreSQL's locks the row, so of
    // two processes claiming one station at once the second sees the first's claim.
    if (m_connection.isPostgresql()
        && !m_connection.exec(QStringLiteral("SELECT station FROM pool_stations WHERE station "
                                             "= ? FOR UPDATE"),
            { m_holder }))
        return { unreachable(), {} };
    std::optional<Station> before = stationWhere(m_holder);
    if (!before)
        return { Result::Unreachable, {} };
    const bool known = before->secondsSinceSeen >= 0;
    if (known && !before->run.isEmpty() && before->run != me.run && mayStillRun(*before)) {
        transaction.commit();
        return { Result::Refused, before };
    }
    const QVariantList values { me.host, me.records, me.process, me.run, m_holder };
    QSqlQuery write(m_connection.database());
    if (!m_connection.exec(write,
            known ? QStringLiteral("UPDATE pool_stations SET host = ?, records = ?, process = ?, "
                                   "run = ?, seen_at = %1 WHERE station = ?")
                        .arg(serverSeconds())
                  : QStringLiteral("INSERT INTO pool_stations (host, records, process, run, "
                                   "seen_at, last_finished, station) VALUES (?, ?, ?, ?, %1, '', "
                                   "?) ON CONFLICT (station) DO NOTHING")
                        .arg(serverSeconds()),
            values))
        return { unreachable(), {} };
    const bool claimed = write.numRowsAffected() == 1;
    write.finish();
    if (!claimed) {
        // Another process made the station's row a moment ago: it runs.
        before = stationWhere(m_holder);
        if (!before)
            return { Result::Unreachable, {} };
        transaction.commit();
        return { Result::Refused, before };
    }
    if (!transaction.commit())
        return { unreachable(), {} };
    if (!known)
        before.reset();
    return { Result::Done, before };
}

SharedIdPool::Result SharedIdPool::touchStation(const QString &run)
{
    if (!opened())
        return Result::Unreachable;
    QSqlQuery update(m_connection.database());
    if (!m_connection.exec(update,
            QStringLiteral("UPDATE pool_stations SET seen_at = %1 WHERE station = ? AND run = ?")
                .arg(serverSeconds()),
            { m_holder, run }))
        return unreachable();
    if (update.numRowsAffected() == 1)
        return Result::Done;
    m_error = QStringLiteral("another process took this station over");
    return Result::Refused;
}

SharedIdPool::Result SharedIdPool::leaveStation(const QString &run)
{
    if (!opened())
        return Result::Unreachable;
    if (!m_connection.exec(
            QStringLiteral("UPDATE pool_stations SET run = '' WHERE station = ? AND run = ?"),
            { m_holder, run }))
        return unreachable();
    return Result::Done;
}

std::optional<QList<SharedIdPool::Holding>> SharedIdPool::inHandOfOthers()
{
    if (!opened())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query,
            QStringLiteral("SELECT holder, unit_id FROM pool_ids WHERE batch = ? AND state = ? "
                           "AND holder <> ? ORDER BY holder, position"),
            { m_batch, QLatin1String(InHand), m_holder })) {
        unreachable();
        return std::nullopt;
    }
    QList<Holding> holdings;
    while (query.next()) {
        const QString holder = query.value(0).toString();
        if (holdings.isEmpty() || holdings.constLast().holder != holder)
            holdings.append({ holder, std::nullopt, {} });
        holdings.last().ids.append(query.value(1).toString().toLatin1());
    }
    query.finish();
    for (Holding &holding : holdings) {
        std::optional<Station> known = stationWhere(holding.holder);
        if (!known)
            return std::nullopt;
        if (known->secondsSinceSeen >= 0)
            holding.station = known;
    }
    return holdings;
}

} // namespace unitregister
