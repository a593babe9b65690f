#pragma once

#include "cli/commandspec.h"
#include "fleet/fleet.h"
#include "setup/setupblock.h"
#include "unitregister/location.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace unitregister {
class Register;
}

// The register on the command line: the register command, which looks entries up and
// shows one, and the entry that read, program and verify add when they end.

namespace cli {

extern const OptionSpec RegisterOption; // --register URL
extern const OptionSpec NoRegisterOption; // --no-register

// Where an exchange's entry goes: --register, else the environment's register folder.
struct RegisterChoice {
    std::optional<unitregister::Location> location; // none: no entry is written
    QString outboxPath;
};
// nullopt after a usage error, which has been printed.
std::optional<RegisterChoice> registerChoice(const Invocation &invocation);

// What the register keeps of an exchange that got as far as a banner.
struct RegisteredExchange {
    qint64 milliseconds = 0;
    QString port;
    QString kind; // the --kind keyword of the kind the banner names; empty for none
    QByteArray firmware;
    QByteArray banner;
    QString result; // as the command reports it
    std::optional<setup::SetupBlock> setup; // read, sent or found
    QString file;
};

// Writes the exchange's entry. A register that cannot be reached or written changes
// nothing of the exchange: the entry waits in the outbox, and standard error says so
// once.
void registerExchange(
    const Invocation &invocation, const RegisterChoice &choice, const RegisteredExchange &exchange);

// Passes a fleet's reports on, and writes an entry for each of its attempts that got as
// far as a banner, on the thread that runs the fleet: the ports go on meanwhile. A
// register that cannot be written is one warning for the whole fleet.
class RegisteringFleetObserver final : public fleet::FleetObserver {
public:
    RegisteringFleetObserver(fleet::FleetObserver &display, const RegisterChoice &choice,
        const setup::SetupBlock &setup, const QString &file);
    ~RegisteringFleetObserver() override;

    void portChanged(const fleet::PortStatus &status) override { m_display.portChanged(status); }
    void recorded(const fleet::Record &record, const fleet::FleetSummary &soFar) override;
    void warning(const QString &text) override { m_display.warning(text); }
    void setBatch(const QString &batch) { m_batch = batch; }

private:
    fleet::FleetObserver &m_display;
    std::optional<unitregister::Location> m_location;
    std::unique_ptr<unitregister::Register> m_register;
    setup::SetupBlock m_setup;
    QString m_file;
    QString m_batch;
    bool m_warned = false;
};

CommandSpec registerCommandSpec();

} // namespace cli
