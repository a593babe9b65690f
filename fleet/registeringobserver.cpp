#include "fleet/registeringobserver.h"

#include "unitregister/entry.h"
#include "unitregister/register.h"

#include <QDir>
#include <QFileInfo>

namespace fleet {

using unitregister::Entry;
using unitregister::Register;

RegisteringFleetObserver::RegisteringFleetObserver(FleetObserver &display,
    const std::optional<unitregister::Location> &location, const QString &outboxPath,
    const setup::SetupBlock &setup, const QString &file)
    : m_display(display)
    , m_location(location)
    , m_setup(setup)
    , m_file(
          file.isEmpty() || file == QLatin1String("-") ? file : QFileInfo(file).absoluteFilePath())
{
    if (m_location)
        m_register = std::make_unique<Register>(*m_location, outboxPath);
}

RegisteringFleetObserver::~RegisteringFleetObserver() = default;

void RegisteringFleetObserver::recorded(const Record &record, const FleetSummary &soFar)
{
    m_display.recorded(record, soFar);
    if (!m_register || record.banner.isEmpty())
        return;
    Entry entry = unitregister::newEntry(QLatin1String(KESTROVA_VERSION));
    entry.start = record.start;
    entry.durationMs = record.durationMs.value_or(0);
    entry.port = record.port;
    entry.kind = record.kind;
    entry.firmware = record.firmware;
    entry.banner = record.banner;
    entry.result = resultKey(record.result);
    entry.unitId = record.id;
    // What went to the unit: the fleet's setup with the unit's ID.
    if (!record.sent.isEmpty()) {
        const setup::SetupBlock block = blockWithId(m_setup, record.id);
        entry.setup
            = QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
    }
    entry.file = m_file;
    entry.batch = m_batch;
    const Register::WriteOutcome outcome = m_register->write(entry);
    if (outcome.written == Register::Written::InRegister || m_warned)
        return;
    m_warned = true;
    m_display.warning(outcome.written == Register::Written::Waiting
            ? QStringLiteral("the register %1 could not be written (%2); the fleet's entries wait "
                             "in %3 and go when it can be reached")
                  .arg(m_location->display(), outcome.problem,
                      QDir::toNativeSeparators(m_register->outboxPath()))
            : QStringLiteral("the register %1 keeps none of the fleet's entries: %2")
                  .arg(m_location->display(), outcome.problem));
}

} // namespace fleet
