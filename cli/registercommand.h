#pragma once

#include "cli/commandspec.h"
#include "setup/setupblock.h"
#include "unitregister/location.h"

#include <QByteArray>
#include <QString>

#include <optional>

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

CommandSpec registerCommandSpec();

} // namespace cli
