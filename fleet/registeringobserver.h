#pragma once

#include "fleet/fleet.h"
#include "setup/setupblock.h"
#include "unitregister/location.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace unitregister {
class RegisterService;
struct Entry;
struct ExchangeFacts;
} // namespace unitregister

namespace fleet {

// Passes a fleet's reports on, and keeps an entry for each of its attempts that got as
// far as a banner, in the outbox before the report goes on; the register service takes
// them to the register on its own thread, and the ports go on meanwhile. A register that
// cannot be written is one warning for the whole fleet.
class RegisteringFleetObserver final : public FleetObserver {
public:
    // No entry is written when `location` is none.
    RegisteringFleetObserver(FleetObserver &display,
        const std::optional<unitregister::Location> &location, const QString &outboxPath,
        const setup::SetupBlock &setup, const QString &file);
    ~RegisteringFleetObserver() override;

    void portChanged(const PortStatus &status) override { m_display.portChanged(status); }
    void recorded(const Record &record, const FleetSummary &soFar) override;
    void warning(const QString &text) override { m_display.warning(text); }
    void recovered(const Record &record) override;
    void setBatch(const QString &batch) { m_batch = batch; }
    // Once the fleet is over: gives the register up to `limit` to take what waits, and
    // says so when some still waits.
    void settle(std::chrono::milliseconds limit);

private:
    void warnOnce(const QString &text);
    unitregister::ExchangeFacts factsOf(const Record &record) const;
    void keep(const unitregister::Entry &entry);

    FleetObserver &m_display;
    std::unique_ptr<unitregister::RegisterService> m_service;
    setup::SetupBlock m_setup;
    QString m_file;
    QString m_batch;
    bool m_warned = false;
};

} // namespace fleet
