#include "fleet/fleet.h"

#include "devices/keepawake.h"
#include "fleet/sheet.h"
#include "fleet/sheetcopy.h"
#include "fleet/station.h"
#include "fleet/watchedline.h"
#include "setup/unitkinds.h"
#include "unitlink/ecommerror.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <set>
#include <tuple>

namespace fleet {

using namespace std::chrono_literals;

namespace {

// How often a port that waits for an ID asks again: an ID comes back only when another
// port's unit fails, which takes seconds.
constexpr double IdWaitSeconds = 0.1;
constexpr double SharedIdWaitSeconds = 1;

QDateTime systemUtcNow()
{
    return QDateTime::currentDateTimeUtc();
}

// The kind the banner names: the chosen one when it passed, else the one identification
// switched to, if any.
QString kindKeyword(const std::optional<unitlink::Identification> &identified, qint32 chosen)
{
    // Without an identification there is nothing to name, so the record's kind stays empty.
    if (!identified)
        return {};
    const unitlink::Identification &id = *identified;
    // A mismatch that still carries the chosen type offers no other kind to name, and the chosen
    // one did not pass.
    if (id.typeMismatch && id.moduleType == chosen)
        return {};
    const setup::UnitKind *kind = setup::unitKindOf(id.moduleType);
    return kind ? QLatin1String(kind->keyword) : QString();
}

// Removes at most one line feed and then one carriage return, so "X\r\n" and "X\r" both give "X".
// The order matters: "X\n\r" keeps its line feed.
QByteArray withoutLineEnd(QByteArray banner)
{
    if (banner.endsWith('\n'))
        banner.chop(1);
    if (banner.endsWith('\r'))
        banner.chop(1);
    return banner;
}

// Thrown by beforeWrite() to unwind the whole exchange up to attempt(), which then stops the port
// with RecordsFailed.
struct ClaimRefused { };

constexpr char PortWentAway[]
    = "The port went away: the adapter was pulled out or the connection closed";

} // namespace

setup::SetupBlock blockWithId(const setup::SetupBlock &setup, const QByteArray &id)
{
    setup::SetupBlock block = setup;
    setup::setUnitId(block, id);
    return block;
}

double FleetSummary::unitsPerHour() const
{
    // Before the start, or within the first millisecond, elapsed is zero and the division below
    // would have no meaning.
    if (elapsed <= 0ms)
        return 0;
    // With 3 units done in 90 000 ms this gives 3 * 3 600 000 / 90 000 = 120 units an hour.
    return done * 3600'000.0 / double(elapsed.count());
}

// Assumes the remaining units take as long on average as those done, with all ports counted
// together. With 3 done in 100 s and 2 left, 33 333 ms a unit gives 66.7 s; adding 0.5 before the
// cut to whole seconds makes it 67. With none done there is no average, so no estimate.
std::optional<std::chrono::seconds> FleetSummary::timeLeft() const
{
    if (done == 0)
        return std::nullopt;
    const double perUnitMs = double(elapsed.count()) / done;
    return std::chrono::seconds(qint64(perUnitMs * left / 1000.0 + 0.5));
}

// One port's loop, on the port's own thread: the next unit's power cycle, its banner,
// the program exchange, then the second power cycle and the read-back.
class PortRun final : public unitlink::ExchangeSteps {
public:
    PortRun(Fleet &fleet, const QString &port)
        : m_fleet(fleet)
        , m_settings(fleet.m_settings)
        , m_port(port)
    {
    }

    void run();
    // On the port's thread: the port closes at once and the exchange gives up at its
    // next turn.
    void abandon()
    {
        if (m_comm)
            m_comm->close();
        if (m_link)
            m_link->abandon();
    }
    // The target for calls posted from other threads. It belongs to the thread that constructs
    // this object, so such calls run there.
    QObject *context() { return &m_context; }

    // ExchangeSteps
    void powerPromptShown() override
    {
        status(m_verifying ? Activity::SwitchOffOnToVerify : Activity::SwitchOffOn);
    }
    void unitSwitchedOn() override
    {
        // Lets attempt() tell a unit that appeared and then went silent from a port where no one
        // switched anything on.
        m_unitCame = true;
        status(m_verifying ? Activity::Verifying : Activity::Programming);
    }
    void bannerReceived(const QByteArray &banner) override
    {
        // The record describes the programming pass and is built after the read-back, so the
        // second power cycle must not replace its banner; unitIdentified() keeps its result for
        // the same reason.
        if (!m_verifying)
            m_banner = banner;
    }
    qint32 moduleType() const override { return m_settings.moduleType; }
    void unitIdentified(const unitlink::Identification &identification) override
    {
        if (!m_verifying)
            m_identification = identification;
    }
    void setupReceived(const setup::SetupBlock &block, qint32 blockLength) override
    {
        m_readBack = block;
        m_readLength = blockLength;
    }

private:
    // How an attempt ended: the result recorded, and why the port stops after it, if it
    // does.
    struct Ending {
        Result result = Result::Interrupted;
        std::optional<StopReason> stop;
    };

    std::optional<StopReason> attempt(const QByteArray &id);
    void begin(const QByteArray &id);
    Ending programAndVerify();
    void verify(unitlink::UnitExchange &exchange, Ending &ending);
    // False when the exchange did not complete; `ending` then says why.
    bool completed(unitlink::ExchangeEnd end, Ending &ending) const;
    void portFailed(Ending &ending, const QString &message);
    bool readBackMatches() const;
    // What the records say of the attempt in hand before it ends.
    Record recordSoFar() const;
    // The second power cycle cuts the unit's power: it begins only once the setup bytes
    // have left this machine (the program exchange drained the port before it reported
    // success) and the unit had the protocol's pause to store them. False when the
    // fleet stopped meanwhile.
    bool settleBeforeVerify()
    {
        m_link->Wait(unitlink::UnitExchange::CommandPause);
        return !m_link->abandoned();
    }
    void beforeWrite(char byte);
    // Only a change is reported: a port that waits asks again ten times a second.
    void status(Activity activity, StopReason reason = StopReason::None, const QString &detail = {})
    {
        PortStatus now { m_port, activity, activity == Activity::Stopped ? 0 : m_unit,
            activity == Activity::Stopped ? QByteArray() : m_id, reason, detail };
        if (m_reported && m_reported->activity == now.activity && m_reported->unit == now.unit
            && m_reported->id == now.id && m_reported->stopReason == now.stopReason
            && m_reported->detail == now.detail)
            return;
        m_reported = now;
        m_fleet.report(now);
    }
    StopReason stoppedBy() const
    {
        return m_fleet.m_recordsFailed ? StopReason::RecordsFailed : StopReason::Interrupted;
    }

    Fleet &m_fleet;
    const FleetSettings &m_settings;
    QString m_port;
    QObject m_context;
    unitlink::TComm *m_comm = nullptr;
    unitlink::SerialLink *m_link = nullptr;
    QString m_portError;
    bool m_vanished = false;
    std::optional<PortStatus> m_reported;
    bool m_sameUnitEveryTime = false;

    // The attempt in hand.
    int m_unit = 0;
    QByteArray m_id;
    QDateTime m_start;
    setup::SetupBlock m_block {};
    bool m_verifying = false;
    bool m_unitCame = false;
    // Bytes written during the programming pass, the command byte included; m_sent holds the setup
    // bytes alone and is therefore one shorter.
    int m_programWrites = 0;
    QByteArray m_sent;
    // Set once this attempt's pending line is on disk, so that later setup bytes do not write
    // another.
    bool m_claimed = false;
    QByteArray m_banner;
    std::optional<unitlink::Identification> m_identification;
    setup::SetupBlock m_readBack {};
    qint32 m_readLength = -1;
};

void PortRun::run()
{
    PortLine line = m_settings.line(m_port);
    m_sameUnitEveryTime = line.sameUnitEveryTime;
    devices::LinkClock &clock = line.clock ? *line.clock : devices::systemClock();
    unitlink::TComm comm(std::make_unique<WatchedLine>(
        std::move(line.device), [this](char byte) { beforeWrite(byte); },
        [this] {
            // The waits would only see a closed port as a unit that stays silent.
            m_vanished = true;
            if (m_link)
                m_link->abandon();
        }));
    unitlink::SerialLink link(&comm, clock);
    m_comm = &comm;
    m_link = &link;
    m_fleet.attach(this);
    status(Activity::Starting);
    comm.setDeviceName(line.deviceName);

    std::optional<StopReason> stop;
    while (!stop) {
        QByteArray id;
        const Fleet::Next next = m_fleet.next(id);
        switch (next) {
        case Fleet::Next::Stop:
            stop = m_fleet.stopping() ? stoppedBy() : StopReason::Finished;
            break;
        case Fleet::Next::Wait:
        case Fleet::Next::WaitForPool:
            m_unit = 0;
            m_id.clear();
            status(Activity::WaitingForId);
            // A shared pool is asked over the network, by every station's ports.
            link.Wait(next == Fleet::Next::WaitForPool && m_fleet.m_pool->shared()
                    ? SharedIdWaitSeconds
                    : IdWaitSeconds);
            break;
        case Fleet::Next::Go:
            stop = attempt(id);
            break;
        }
        // A port's thread runs no event loop of its own, so objects let go with
        // deleteLater (a remote port's socket, at every closing) would wait for the
        // thread's end: they go here, between units, where none is in use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    comm.close();
    m_fleet.detach(this);
    m_comm = nullptr;
    m_link = nullptr;
    status(Activity::Stopped, *stop, m_portError);
}

void PortRun::beforeWrite(char byte)
{
    Q_UNUSED(byte)
    if (m_verifying)
        return;
    // The first byte of a program exchange is its command; every one after it is a
    // setup byte, which may leave the unit holding the ID.
    if (++m_programWrites < 2)
        return;
    if (!m_claimed) {
        Record claim = recordSoFar();
        claim.sent = QByteArray(reinterpret_cast<const char *>(&m_block[1]),
            m_identification ? std::max<qint32>(m_identification->blockLength, 0) : 0);
        claim.result = Result::Interrupted;
        if (!m_fleet.claim(claim))
            throw ClaimRefused {};
        m_claimed = true;
    }
    m_sent += byte;
}

Record PortRun::recordSoFar() const
{
    Record record;
    record.start = m_start;
    record.port = m_port;
    record.kind = kindKeyword(m_identification, m_settings.moduleType);
    record.firmware = m_identification ? m_identification->firmwareVersion : QByteArray();
    record.banner = withoutLineEnd(m_banner);
    record.id = m_id;
    return record;
}

std::optional<StopReason> PortRun::attempt(const QByteArray &id)
{
    begin(id);
    devices::LinkClock &clock = m_link->clock();
    const auto began = clock.now();
    Ending ending = programAndVerify();
    if (m_vanished && ending.stop != StopReason::RecordsFailed)
        portFailed(ending, QLatin1String(PortWentAway));
    // A port given up on, or one whose device went, is opened afresh for the next unit.
    if (ending.stop)
        m_comm->close();

    Record record = recordSoFar();
    record.end = m_settings.wallClock ? m_settings.wallClock() : systemUtcNow();
    record.sent = m_sent;
    record.result = ending.result;
    record.durationMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count();
    m_fleet.finish(record, ending.stop);
    m_id.clear();
    return ending.stop;
}

void PortRun::begin(const QByteArray &id)
{
    ++m_unit;
    m_id = id;
    m_start = m_settings.wallClock ? m_settings.wallClock() : systemUtcNow();
    m_block = blockWithId(m_settings.setup, id);
    m_verifying = false;
    m_unitCame = false;
    m_programWrites = 0;
    m_sent.clear();
    m_claimed = false;
    m_banner.clear();
    m_identification.reset();
    m_readLength = -1;
}

PortRun::Ending PortRun::programAndVerify()
{
    Ending ending;
    unitlink::UnitExchange exchange(*m_link, *this, m_settings.limit);
    try {
        if (completed(exchange.program(m_block), ending)) {
            if (!m_settings.verify)
                ending.result = Result::Programmed;
            else if (settleBeforeVerify())
                verify(exchange, ending);
            else
                completed(unitlink::ExchangeEnd::Abandoned, ending);
        }
    } catch (const unitlink::ECommError &e) {
        portFailed(ending, e.message());
    } catch (const ClaimRefused &) {
        ending = { Result::Interrupted, StopReason::RecordsFailed };
    }
    return ending;
}

void PortRun::verify(unitlink::UnitExchange &exchange, Ending &ending)
{
    m_verifying = true;
    m_unitCame = false;
    if (completed(exchange.read(setup::SetupBlock {}), ending))
        ending.result = readBackMatches() ? Result::Verified : Result::Differs;
}

bool PortRun::readBackMatches() const
{
    const qint32 length = qint32(m_sent.size());
    bool same = m_readLength == length;
    for (qint32 i = 1; same && i <= length; ++i)
        same = m_readBack[std::size_t(i)] == m_block[std::size_t(i)];
    return same;
}

bool PortRun::completed(unitlink::ExchangeEnd end, Ending &ending) const
{
    switch (end) {
    case unitlink::ExchangeEnd::Completed:
        return true;
    case unitlink::ExchangeEnd::WrongKind:
        ending.result = m_verifying ? Result::Differs : Result::WrongKind;
        // The same unit would come again and again, of the same kind.
        if (!m_verifying && m_sameUnitEveryTime)
            ending.stop = StopReason::WrongKind;
        break;
    case unitlink::ExchangeEnd::TimedOut:
        ending.result = Result::TimedOut;
        // A unit that never came means nobody is at this port any more.
        if (!m_unitCame)
            ending.stop = StopReason::NobodyCame;
        break;
    case unitlink::ExchangeEnd::Abandoned:
    case unitlink::ExchangeEnd::Terminated:
        ending = { Result::Interrupted, stoppedBy() };
        break;
    }
    return false;
}

void PortRun::portFailed(Ending &ending, const QString &message)
{
    if (m_fleet.stopping()) {
        ending = { Result::Interrupted, stoppedBy() };
        return;
    }
    ending = { Result::PortError, StopReason::PortFailed };
    m_portError = message;
}

Fleet::Fleet(FleetSettings settings, FleetObserver &observer, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_observer(observer)
{
}

Fleet::~Fleet()
{
    // A fleet that goes while its ports run stops them as Ctrl+C does, records and all;
    // the claims stay open until no port can write one.
    if (!m_threads.empty()) {
        interrupt();
        for (const std::unique_ptr<QThread> &thread : m_threads)
            thread->wait();
        m_threads.clear();
    }
    closeClaims();
}

QString Fleet::claimsPath(const QString &recordsPath)
{
    // Beside the file itself, whatever name it was given by: a symbolic link to the
    // records finds the claims that a crash left under the file's own name.
    return recordsBase(recordsPath) + QStringLiteral(".pending");
}

void Fleet::closeClaims()
{
    if (!m_claims || !m_claims->isOpen())
        return;
    const QString path = claimsPath(m_settings.recordsPath);
    // Claims that this fleet did not take over are a crash's, for the next fleet; only an
    // empty file made here goes.
    if (!m_claimsTaken) {
        const bool empty = m_claims->size() == 0;
        m_claims->close();
        if (empty)
            QFile::remove(path);
        return;
    }
    // Every attempt has its record now (or none was made): the claims are only needed
    // after a crash, or when a record could not be written.
    const bool needed = m_recordsFailed && m_claims->size() != 0;
    m_claims->close();
    if (!needed)
        QFile::remove(path);
}

bool Fleet::prepare()
{
    const QString path = m_settings.recordsPath;
    const RecordFormat format = formatFor(path);
    // A device or a pipe would never end a read, or take records nowhere.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(path, QStringLiteral("not a plain file"));
    const bool created = !info.exists();
    m_file = std::make_unique<AppendFile>();
    if (!m_file->open(path))
        return fail(path, m_file->errorString());
    // A file made here for a fleet that does not start goes again.
    auto removeMade = qScopeGuard([this, created, path] {
        if (created && m_file && m_file->size() == 0) {
            m_file->close();
            QFile::remove(path);
        }
    });
    if (!lockRecords(path))
        return false;
    QList<Record> claimed;
    QStringList otherClaims;
    if (!readClaims(path, format, claimed, otherClaims))
        return false;
    // The records, line by line: only the pool's states are kept, not the records.
    m_pool = m_settings.ledger ? m_settings.ledger : std::make_shared<IdPool>(m_settings.ids);
    RecordsScan scan(format, RecordsScan::Kind::Records);
    QList<Record> cutOff;
    if (!scanRecords(path, scan, claimed, cutOff) || !releaseGiven())
        return false;
    m_records = std::make_unique<RecordsFile>(*m_file, path, format, scan.check());
    if (!m_records->open(scan.wholeLength(), scan.missingLineEnd(), scan.hasHeader(), created))
        return fail(path, m_records->errorString());
    removeMade.dismiss();
    if (!recordCutOff(path, cutOff) || !takeOverClaims(otherClaims))
        return false;
    countWanted();
    return true;
}

bool Fleet::fail(const QString &subject, const QString &why)
{
    m_error = QStringLiteral("%1: %2").arg(subject, why);
    return false;
}

// The lock on the open file is the one that counts: it follows the file through every
// name. The lock file beside it tells people which process holds it.
bool Fleet::lockRecords(const QString &path)
{
    const AppendFile::Lock locked = m_file->tryLock();
    const QString lockPath = QFileInfo(path).canonicalFilePath() + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(lockPath);
    if (locked == AppendFile::Lock::Failed)
        return fail(path, QStringLiteral("it cannot be locked: %1").arg(m_file->errorString()));
    if (locked == AppendFile::Lock::Taken && m_lock->tryLock(0))
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    const QString process = m_lock->getLockInfo(&pid, &host, &application)
        ? QStringLiteral(" (process %1)").arg(pid)
        : QString();
    if (locked == AppendFile::Lock::HeldElsewhere || m_lock->error() == QLockFile::LockFailedError)
        return fail(path,
            QStringLiteral("another fleet%1 is using these records, by this name or another")
                .arg(process));
    return fail(path, QStringLiteral("its lock file %1 cannot be made").arg(lockPath));
}

// Claims of attempts that a crash cut off before their records were written. They are
// few: one a unit of the last run.
bool Fleet::readClaims(
    const QString &path, RecordFormat format, QList<Record> &claimed, QStringList &otherClaims)
{
    const QString claims = claimsPath(path);
    const QFileInfo claimsInfo(claims);
    m_claims = std::make_unique<AppendFile>();
    if (claimsInfo.exists() && !claimsInfo.isFile())
        return fail(claims, QStringLiteral("not a plain file"));
    if (!m_claims->open(claims))
        return fail(claims, m_claims->errorString());
    QByteArray content;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = m_claims->read(content.size(), chunk.data(), chunk.size());
        if (got < 0)
            return fail(claims, m_claims->errorString());
        if (got == 0)
            break;
        content.append(chunk.constData(), got);
    }
    if (!takeClaims(claims, content, format, claimed))
        return false;
    // A crash's claims under another name of the same file (a hard link) are this file's
    // too: they go once their attempts are recorded.
    for (const QString &other : otherNamesOf(path)) {
        const QString name = claimsPath(other);
        QFile file(name);
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            return fail(name, file.errorString());
        const QByteArray otherContent = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return fail(name, file.errorString());
        if (!takeClaims(name, otherContent, format, claimed))
            return false;
        otherClaims.append(name);
    }
    return true;
}

bool Fleet::takeClaims(
    const QString &name, const QByteArray &content, RecordFormat format, QList<Record> &claimed)
{
    const RecordsRead read = parseRecords(content, format, RecordsScan::Kind::Claims);
    if (!read.problem.isEmpty())
        return fail(name,
            QStringLiteral("%1; the fleet does not start, as the IDs it may name would be "
                           "given out again")
                .arg(read.problem));
    claimed += read.records;
    return true;
}

// The pool learns from the records which IDs are done and which a unit may hold; a
// claim without its record is an attempt that a crash cut off.
bool Fleet::scanRecords(
    const QString &path, RecordsScan &scan, const QList<Record> &claimed, QList<Record> &cutOff)
{
    std::set<std::tuple<qint64, QString, QByteArray>> unrecorded;
    for (const Record &claim : claimed)
        unrecorded.emplace(claim.start.toMSecsSinceEpoch(), claim.port, claim.id);
    const auto each = [this, &unrecorded](const Record &record) {
        if (isDone(record.result))
            m_pool->markDone(record.id);
        else if (record.mayHoldId())
            m_pool->markHeld(record.id);
        if (!unrecorded.empty())
            unrecorded.erase({ record.start.toMSecsSinceEpoch(), record.port, record.id });
    };
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        const qint64 got = m_file->read(offset, chunk.data(), chunk.size());
        if (got < 0)
            return fail(path, m_file->errorString());
        if (got == 0)
            break;
        offset += got;
        if (!scan.feed(QByteArrayView(chunk.constData(), got), each))
            break;
    }
    if (!scan.finish(each))
        return fail(
            path, QStringLiteral("%1; the records are left as they are").arg(scan.problem()));
    if (scan.tornLastLine())
        m_observer.warning(
            QStringLiteral("%1: its last line is incomplete (cut off by a crash); it is "
                           "ignored and removed")
                .arg(path));
    for (const Record &claim : claimed)
        if (unrecorded.erase({ claim.start.toMSecsSinceEpoch(), claim.port, claim.id }) > 0)
            cutOff.append(claim);

    for (const Record &record : std::as_const(cutOff))
        m_pool->markHeld(record.id);
    m_pool->recordsRead();
    m_summary.doneBefore = m_pool->doneCount();
    return true;
}

// Before anything is written: a release that cannot be is the command's mistake.
bool Fleet::releaseGiven()
{
    for (const QByteArray &id : std::as_const(m_settings.release)) {
        if (!m_pool->contains(id)) {
            m_usageError = true;
            m_error = QStringLiteral("--release: ID %1 is not among the IDs given")
                          .arg(QString::fromUtf8(id));
            return false;
        }
        if (!m_pool->release(id)) {
            m_usageError = true;
            m_error = QStringLiteral("--release: ID %1 is not held back (%2)")
                          .arg(QString::fromUtf8(id), m_pool->notHeldBecause(id));
            return false;
        }
    }
    return true;
}

bool Fleet::recordCutOff(const QString &path, const QList<Record> &cutOff)
{
    for (const Record &record : cutOff) {
        m_observer.recovered(record);
        if (!m_records->append(record))
            return fail(path, m_records->errorString());
        m_observer.warning(
            QStringLiteral("%1: the attempt at ID %2 on %3 was cut off after setup bytes went "
                           "out; it is recorded as interrupted")
                .arg(path, QString::fromLatin1(record.id), record.port));
    }
    return true;
}

// Every claim that a crash left has its record now: this run's claims start afresh.
bool Fleet::takeOverClaims(const QStringList &otherClaims)
{
    if (!m_claims->resize(0) || !m_claims->sync())
        return fail(claimsPath(m_settings.recordsPath), m_claims->errorString());
    m_claimsTaken = true;
    for (const QString &name : otherClaims)
        QFile::remove(name);
    return true;
}

void Fleet::countWanted()
{
    m_heldAtStart = m_pool->held();
    const int free = m_pool->freeCount();
    m_wanted = m_settings.count ? std::min(*m_settings.count, free) : free;
    if (m_settings.count && *m_settings.count > free)
        m_observer.warning(QStringLiteral("only %1 IDs are left for the %2 units asked for")
                               .arg(free)
                               .arg(*m_settings.count));
    m_summary.wanted = m_wanted;
    m_summary.left = m_wanted;
    m_summary.unitsLeft = m_wanted;
}

Fleet::Next Fleet::next(QByteArray &id)
{
    {
        QMutexLocker lock(&m_mutex);
        if (stopping() || m_summary.done >= m_wanted)
            return Next::Stop;
        // A unit in hand may still fail and give its ID back, or leave the count short.
        if (m_summary.done + m_inHand >= m_wanted)
            return m_inHand > 0 ? Next::Wait : noneLeft();
        // Counted before the pool is asked, so another port does not take one too many.
        ++m_inHand;
    }
    // The pool may take its time: the other ports go on meanwhile.
    const std::optional<QByteArray> taken = m_pool->take();
    QMutexLocker lock(&m_mutex);
    --m_inHand;
    if (taken && stopping()) {
        // No unit starts after the fleet was told to stop, whenever the ID came.
        lock.unlock();
        m_pool->giveBack(*taken);
        return Next::Stop;
    }
    if (stopping())
        return Next::Stop;
    if (!taken) {
        if (m_pool->closed()) {
            m_summary.poolLost = true;
            if (!m_warnedPool) {
                m_warnedPool = true;
                warnLater(QStringLiteral("the ID pool gives this fleet no more IDs: %1")
                              .arg(m_pool->problem()));
            }
            return m_inHand > 0 ? Next::WaitForPool : noneLeft();
        }
        const QString problem = m_pool->problem();
        if (problem.isEmpty())
            return m_inHand > 0 ? Next::WaitForPool : noneLeft();
        // An ID that was not claimed is never given: the port waits for the pool.
        if (!m_warnedPool) {
            m_warnedPool = true;
            warnLater(QStringLiteral("the ID pool cannot be reached (%1); the ports wait for it")
                          .arg(problem));
        }
        return Next::WaitForPool;
    }
    m_warnedPool = false;
    ++m_inHand;
    id = *taken;
    return Next::Go;
}

void Fleet::warnLater(const QString &text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { m_observer.warning(text); }, Qt::QueuedConnection);
}

Fleet::Next Fleet::noneLeft()
{
    // Other fleets took the rest of a shared pool: what this one finished was all it
    // could do, and no failure.
    if (m_pool->shared() && !m_settings.count && m_inHand == 0 && !m_summary.poolLost)
        m_wanted = std::min(m_wanted, m_finished);
    m_summary.wanted = m_wanted;
    m_summary.unitsLeft = std::max(m_wanted - m_summary.done, 0);
    m_summary.left = std::min(m_summary.unitsLeft, m_pool->freeCount() + m_inHand);
    return Next::Stop;
}

bool Fleet::claim(const Record &record)
{
    QMutexLocker lock(&m_mutex);
    if (m_recordsFailed)
        return false;
    const QByteArray line = recordLine(record, formatFor(m_settings.recordsPath));
    if (!m_claims->append(line) || !m_claims->sync()) {
        failRecords(QStringLiteral("%1: %2").arg(
            claimsPath(m_settings.recordsPath), m_claims->errorString()));
        return false;
    }
    return true;
}

void Fleet::finish(const Record &record, std::optional<StopReason> portStops)
{
    enum class Change { Done, Held, GiveBack };
    const Change change = isDone(record.result) ? Change::Done
        : record.sent.isEmpty()                 ? Change::GiveBack
                                                : Change::Held;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_recordsFailed && !m_records->append(record))
            failRecords(
                QStringLiteral("%1: %2").arg(m_settings.recordsPath, m_records->errorString()));
    }
    // The pool is told with the fleet's mutex free: a pool that takes its time holds up
    // no other port.
    switch (change) {
    case Change::Done:
        m_pool->finishDone(record.id);
        break;
    case Change::Held:
        m_pool->finishHeld(record.id,
            QStringLiteral("%1 after setup bytes went out").arg(resultKey(record.result)));
        break;
    case Change::GiveBack:
        m_pool->giveBack(record.id);
        break;
    }

    QMutexLocker lock(&m_mutex);
    --m_inHand;
    if (change == Change::Done) {
        ++m_summary.done;
        ++m_finished;
    } else {
        if (change == Change::Held)
            ++m_finished;
        // A unit stopped before any setup byte reached it did not fail; nor did a port
        // where nobody came try a unit.
        if (record.result == Result::Interrupted && record.sent.isEmpty())
            ++m_summary.cutShort;
        else if (portStops != StopReason::NobodyCame || !record.sent.isEmpty())
            ++m_summary.failed;
    }
    m_summary.unitsLeft = std::max(m_wanted - m_summary.done, 0);
    // IDs held back are not left to do: only free ones, or ones in hand, can still be.
    m_summary.left = std::min(m_summary.unitsLeft, m_pool->freeCount() + m_inHand);
    switch (record.result) {
    case Result::Differs:
        m_summary.differed = true;
        break;
    case Result::WrongKind:
        m_summary.wrongKind = true;
        break;
    case Result::TimedOut:
        m_summary.timedOut = true;
        break;
    case Result::PortError:
        m_summary.portFailed = true;
        break;
    case Result::Verified:
    case Result::Programmed:
    case Result::Interrupted:
        break;
    }
    if (portStops == StopReason::NobodyCame)
        ++m_portsNobodyCame;
    const FleetSummary soFar = summaryLocked();
    QMetaObject::invokeMethod(
        this, [this, record, soFar] { m_observer.recorded(record, soFar); }, Qt::QueuedConnection);
}

// May be called from a port's thread; the status is copied into the queued call, and the observer
// is reached on the Fleet's thread.
void Fleet::report(const PortStatus &status)
{
    QMetaObject::invokeMethod(
        this, [this, status] { m_observer.portChanged(status); }, Qt::QueuedConnection);
}

void Fleet::attach(PortRun *run)
{
    // One lock covers both adding the run and checking for a stop, so an interrupt either finds
    // the run in the list or is noticed here.
    QMutexLocker lock(&m_mutex);
    m_running.push_back(run);
    // An interrupt that came before this port was under way reaches it here.
    if (stopping())
        QMetaObject::invokeMethod(
            run->context(), [run] { run->abandon(); }, Qt::QueuedConnection);
}

void Fleet::detach(PortRun *run)
{
    // Waits out an abandonAll() in progress, so the list does not change under its loop.
    QMutexLocker lock(&m_mutex);
    std::erase(m_running, run);
}

// The caller holds m_mutex. The first error is kept, because later ones may merely follow from it,
// and the whole fleet then stops.
void Fleet::failRecords(const QString &error)
{
    if (!m_recordsFailed)
        m_summary.recordsError = error;
    m_recordsFailed = true;
    m_summary.recordsFailed = true;
    abandonAll();
}

// The caller holds m_mutex, which keeps the listed runs from detaching while calls are posted to
// them.
void Fleet::abandonAll()
{
    // Each port gives up on its own thread, inside whatever wait it is in.
    for (PortRun *run : m_running)
        QMetaObject::invokeMethod(
            run->context(), [run] { run->abandon(); }, Qt::QueuedConnection);
}

void Fleet::interrupt()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_interrupted)
            return;
        m_interrupted = true;
        m_summary.interrupted = true;
        abandonAll();
    }
    // A port that waits for the pool stops waiting.
    if (m_pool)
        m_pool->interrupt();
}

FleetSummary Fleet::summaryLocked() const
{
    FleetSummary summary = m_summary;
    summary.held = m_pool ? m_pool->held() : QList<QByteArray>();
    summary.inHandOfStopped = m_pool ? m_pool->inHandOfStopped() : 0;
    if (m_started != std::chrono::steady_clock::time_point {})
        summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_started);
    summary.allPortsTimedOut
        = !m_settings.ports.isEmpty() && m_portsNobodyCame == m_settings.ports.size();
    return summary;
}

FleetSummary Fleet::summary() const
{
    QMutexLocker lock(&m_mutex);
    return summaryLocked();
}

void Fleet::start()
{
    m_started = std::chrono::steady_clock::now();
    m_portsRunning = m_settings.ports.size();
    if (m_portsRunning == 0) {
        QMetaObject::invokeMethod(this, &Fleet::portsStopped, Qt::QueuedConnection);
        return;
    }
    for (const QString &port : std::as_const(m_settings.ports)) {
        std::unique_ptr<QThread> thread(QThread::create([this, port] {
            // Between its units too, a port waits for IDs and for the operator.
            const devices::KeepAwake awake;
            PortRun portRun(*this, port);
            portRun.run();
        }));
        connect(thread.get(), &QThread::finished, this, [this] {
            if (--m_portsRunning == 0)
                portsStopped();
        });
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

void Fleet::portsStopped()
{
    for (const std::unique_ptr<QThread> &thread : m_threads)
        thread->wait();
    m_threads.clear();
    // What the ports reported last is still on its way to the observer.
    QCoreApplication::sendPostedEvents(this);
    FleetSummary summary;
    {
        QMutexLocker lock(&m_mutex);
        closeClaims();
        summary = summaryLocked();
    }
    if (!m_settings.sheetPath.isEmpty()) {
        const QString problem
            = writeFleetSheet(m_settings.recordsPath, m_settings.sheetPath, summary);
        if (!problem.isEmpty())
            m_observer.warning(problem);
    }
    emit finished(summary);
}

// Runs the fleet to its end and returns the final summary, while a local event loop keeps
// delivering observer calls.
FleetSummary Fleet::run()
{
    QEventLoop loop;
    FleetSummary summary;
    // Connected before start() so the signal cannot be missed. The lambda refers to locals, so it
    // is disconnected before they go.
    const QMetaObject::Connection done
        = connect(this, &Fleet::finished, &loop, [&loop, &summary](const FleetSummary &last) {
              summary = last;
              loop.quit();
          });
    start();
    loop.exec();
    disconnect(done);
    return summary;
}

} // namespace fleet
