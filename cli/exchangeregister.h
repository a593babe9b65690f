#pragma once

#include "cli/commandspec.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/stationregister.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace unitregister {
class RegisterService;
}

// The register as the exchanges and the fleet on the command line use it: which one the
// station's entries go to, and the entry each exchange keeps.

namespace cli {

extern const OptionSpec RegisterOption; // --register URL
extern const OptionSpec NoRegisterOption; // --no-register

// What a command gives the register, once its result is out, to take the entry before
// the program ends; it then waits in the outbox for the next command.
inline constexpr std::chrono::milliseconds DeliveryWait { 3000 };

// Where a command's entries go: --register, else KESTROVA_REGISTER, else the station's
// setting, else register.sqlite in the environment's register folder.
struct RegisterChoice {
    std::optional<unitregister::Location> location; // none: no entry is written
    QString outboxPath;
    unitregister::RegisterChoice::Source source = unitregister::RegisterChoice::Source::Default;
};
// nullopt after a usage error, which has been printed. `lookUp`: the register command,
// which looks in a register whatever --no-register would say.
std::optional<RegisterChoice> registerChoice(const Invocation &invocation);

// An exchange's register: made when the command starts, so that what waited from
// before goes to the register while the unit is worked. A register that cannot be
// reached or written changes nothing of the exchange: the entry waits in the outbox, and
// standard error says so once.
class ExchangeRegister {
public:
    ExchangeRegister(const Invocation &invocation, const RegisterChoice &choice);
    ~ExchangeRegister();

    // Keeps the exchange's entry in the outbox; before the result is reported.
    void keep(const unitregister::ExchangeFacts &facts);
    // After the result: gives the register DeliveryWait to take the entry, unless the
    // command was interrupted, and says what still waits.
    void settle(bool interrupted);
    // Ends a settle() under way at once: the command was interrupted.
    void stopWaiting();

private:
    const Invocation &m_run;
    std::optional<unitregister::Location> m_location;
    std::unique_ptr<unitregister::RegisterService> m_service;
    bool m_kept = false;
};

} // namespace cli
