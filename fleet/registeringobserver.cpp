#include "fleet/registeringobserver.h"

#include "setup/unitkinds.h"
#include "unitregister/entry.h"
#include "unitregister/registerservice.h"

#include <QDir>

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
            if (!report.problem.isEmpty() && report.waiting > 0)
                warnOnce(QStringLiteral("the register %1 could not be written (%2); the fleet's "
                                        "entries wait in %3 and go when it can be reached")
                             .arg(m_service->location().display(), report.problem,
                                 QDir::toNativeSeparators(m_service->outboxPath())));
        });
}

RegisteringFleetObserver::~RegisteringFleetObserver() = default;

void RegisteringFleetObserver::warnOnce(const QString &text)
{
    if (m_warned)
        return;
    m_warned = true;
    m_display.warning(text);
}

void RegisteringFleetObserver::recorded(const Record &record, const FleetSummary &soFar)
{
    if (m_service && !record.banner.isEmpty()) {
        unitregister::ExchangeFacts facts;
        facts.command = QStringLiteral("fleet");
        facts.start = record.start;
        facts.durationMs = record.durationMs.value_or(0);
        facts.port = record.port;
        if (const setup::UnitKind *kind = setup::unitKindNamed(record.kind))
            facts.moduleType = kind->moduleType;
        facts.firmware = record.firmware;
        facts.banner = record.banner;
        facts.outcome = outcomeOf(record.result);
        // What went to the unit: the fleet's setup with the unit's ID.
        if (!record.sent.isEmpty())
            facts.setup = blockWithId(m_setup, record.id);
        facts.file = m_file;
        facts.batch = m_batch;
        QString problem;
        if (!m_service->keep(unitregister::entryFor(facts), problem))
            warnOnce(QStringLiteral("the register %1 keeps none of the fleet's entries: %2")
                         .arg(m_service->location().display(), problem));
    }
    // The entry is kept before the attempt is reported anywhere.
    m_display.recorded(record, soFar);
}

void RegisteringFleetObserver::settle(std::chrono::milliseconds limit)
{
    if (!m_service)
        return;
    m_service->settle(limit);
    const RegisterService::Report &report = m_service->lastReport();
    if (report.waiting > 0)
        warnOnce(QStringLiteral("the register %1 could not be written (%2); the fleet's entries "
                                "wait in %3 and go when it can be reached")
                     .arg(m_service->location().display(),
                         report.problem.isEmpty() ? QStringLiteral("it did not answer in time")
                                                  : report.problem,
                         QDir::toNativeSeparators(m_service->outboxPath())));
}

} // namespace fleet
