/*
 * Wraps another fleet observer: reports pass through to the display, and attempts whose record has
 * a banner are also turned into register entries and handed to the register service. Both
 * recorded() and recovered() build their entry through factsOf() and hand it over through keep();
 * settle() comes last, when no more attempts will follow. Without a location there is no service,
 * and just the forwarding remains. Register trouble from the three places that detect it shares
 * one flag, so the first warning silences the rest.
 */
#include "fleet/registeringobserver.h"

#include "setup/unitkinds.h"
#include "unitregister/entry.h"
#include "unitregister/registerservice.h"

#include <QDir>
#include <QUuid>

namespace fleet {

using unitregister::RegisterService;

RegisteringFleetObserver::RegisteringFleetObserver(FleetObserver &display,
    const std::optional<unitregister::Location> &location, const QString &outboxPath,
    const setup::SetupBlock &setup, const QString &file)
    : m_display(display)
    , m_setup(setup)
    , m_file(file)
{
    if (!location)
        return;
    m_service = std::make_unique<RegisterService>(*location, outboxPath);
    QObject::connect(
        m_service.get(), &RegisterService::reported, [this](const RegisterService::Report &report) {
            // A problem with nothing left waiting stays silent, as no entry is held back by it.
            if (!report.problem.isEmpty() && report.waiting > 0)
                warnOnce(QStringLiteral("the register %1 could not be written (%2); the fleet's "
                                        "entries wait in %3 and go when it can be reached")
                             .arg(m_service->location().display(), report.problem,
                                 QDir::toNativeSeparators(m_service->outboxPath())));
        });
}

// Defined here because the header just forward-declares RegisterService, and unique_ptr needs the
// complete type to delete it.
RegisteringFleetObserver::~RegisteringFleetObserver() = default;

void RegisteringFleetObserver::warnOnce(const QString &text)
{
    if (m_warned)
        return;
    m_warned = true;
    m_display.warning(text);
}

unitregister::ExchangeFacts RegisteringFleetObserver::factsOf(const Record &record) const
{
    unitregister::ExchangeFacts facts;
    facts.command = QStringLiteral("fleet");
    facts.start = record.start;
    // An attempt without a duration is entered as 0 ms, so the entry cannot tell the two apart.
    facts.durationMs = record.durationMs.value_or(0);
    facts.port = record.port;
    // An empty or unknown kind leaves moduleType at its default.
    if (const setup::UnitKind *kind = setup::unitKindNamed(record.kind))
        facts.moduleType = kind->moduleType;
    facts.firmware = record.firmware;
    facts.banner = record.banner;
    facts.outcome = outcomeOf(record.result);
    // What went to the unit: the fleet's setup with the unit's ID.
    if (!record.sent.isEmpty())
        facts.setup = blockWithId(m_setup, record.id);
    facts.file = m_file;
    // Read anew for each entry: setBatch() has to come before the attempts it is to label.
    facts.batch = m_batch;
    return facts;
}

void RegisteringFleetObserver::keep(const unitregister::Entry &entry)
{
    QString problem;
    // Callers check m_service first; it is null when no location was given.
    if (!m_service->keep(entry, problem))
        warnOnce(QStringLiteral("the register %1 keeps none of the fleet's entries: %2")
                     .arg(m_service->location().display(), problem));
}

void RegisteringFleetObserver::recorded(const Record &record, const FleetSummary &soFar)
{
    if (m_service && !record.banner.isEmpty())
        keep(unitregister::entryFor(factsOf(record)));
    // The entry is kept before the attempt is reported anywhere.
    m_display.recorded(record, soFar);
}

void RegisteringFleetObserver::recovered(const Record &record)
{
    m_display.recovered(record);
    if (!m_service || record.banner.isEmpty())
        return;
    unitregister::Entry entry = unitregister::entryFor(factsOf(record));
    // Named by the attempt itself: a crash before its record is written finds the claim
    // again, and the entry kept a second time is the same one.
    static const QUuid Recovered = QUuid::fromString(u"6f1d3c52-8a4e-4b7f-9c0e-2d5a7b1e9f34");
    // A version 5 UUID depends on nothing but its namespace and name: host "bench", start 1000 ms,
    // port "COM3" and ID "001" give "bench/1000/COM3/001", and the same entryId on every run.
    // Changing the namespace or the format would make a repeated recovery a second entry.
    entry.entryId = QUuid::createUuidV5(Recovered,
        QStringLiteral("%1/%2/%3/%4")
            .arg(entry.host)
            .arg(record.start.toMSecsSinceEpoch())
            .arg(record.port, QString::fromLatin1(record.id)))
                        .toString(QUuid::WithoutBraces);
    keep(entry);
}

void RegisteringFleetObserver::settle(std::chrono::milliseconds limit)
{
    if (!m_service)
        return;
    m_service->settle(limit);
    const RegisterService::Report &report = m_service->lastReport();
    // An empty problem with entries still waiting means the limit ran out before any failure was
    // reported, hence the substitute text.
    if (report.waiting > 0)
        warnOnce(QStringLiteral("the register %1 could not be written (%2); the fleet's entries "
                                "wait in %3 and go when it can be reached")
                     .arg(m_service->location().display(),
                         report.problem.isEmpty() ? QStringLiteral("it did not answer in time")
                                                  : report.problem,
                         QDir::toNativeSeparators(m_service->outboxPath())));
}

} // namespace fleet
