#include "cli/exchangeregister.h"

#include "cli/environment.h"
#include "setup/devicetext.h"
#include "unitregister/registerservice.h"
#include "unitregister/system.h"

#include <QDir>

namespace cli {

using unitregister::RegisterService;

namespace {

const char *registerHelp()
{
    static const QByteArray help
        = QStringLiteral("The register that keeps this exchange: "
                         "postgresql://[USER@]HOST[:PORT]/DATABASE for one a team shares "
                         "(settings such as ?sslmode=verify-full after it), or a SQLite file. "
                         "The default is KESTROVA_REGISTER, else the register the window was "
                         "set to, else register.sqlite in your data folder. The password "
                         "comes from %1, a service file or PGPASSWORD, never from the URL.")
              .arg(unitregister::passwordFileWords())
              .toUtf8();
    return help.constData();
}

} // namespace

const OptionSpec RegisterOption { nullptr, "register", "URL", registerHelp(), Completion::AnyFile };
const OptionSpec NoRegisterOption { nullptr, "no-register", nullptr,
    "Keeps no entry of this exchange in the register.", Completion::Nothing };

std::optional<RegisterChoice> registerChoice(const Invocation &run)
{
    if (run.isSet("register") && run.isSet("no-register")) {
        run.usageError(QStringLiteral("--register and --no-register cannot be given together"));
        return std::nullopt;
    }
    RegisterChoice choice;
    if (run.isSet("no-register"))
        return choice;
    const Environment &env = run.environment;
    const std::optional<QString> option
        = run.isSet("register") ? std::optional(run.value("register")) : std::nullopt;
    const QString setting = env.registerSetting ? env.registerSetting() : QString();
    // An environment without a folder (a test's) keeps entries only where it is told to.
    if (!option && env.registerVariable.isEmpty() && setting.isEmpty()
        && env.registerFolder.isEmpty())
        return choice;
    const unitregister::RegisterChoice chosen
        = unitregister::chooseRegister(option, env.registerVariable, setting, env.registerFolder);
    if (!chosen.location) {
        run.usageError(
            unitregister::sourceText(chosen.source) + QStringLiteral(": ") + shown(chosen.problem));
        return std::nullopt;
    }
    choice.location = chosen.location;
    choice.source = chosen.source;
    choice.outboxPath = unitregister::defaultOutboxPath(
        env.registerFolder.isEmpty() ? unitregister::defaultFolder() : env.registerFolder);
    return choice;
}

ExchangeRegister::ExchangeRegister(const Invocation &run, const RegisterChoice &choice)
    : m_run(run)
    , m_location(choice.location)
{
    if (!m_location)
        return;
    m_service = std::make_unique<RegisterService>(*m_location, choice.outboxPath);
    // Said as the command starts: entries kept for a register that is not this one wait
    // on, unseen, until that one is in use again.
    const std::optional<QList<unitregister::Outbox::Elsewhere>> elsewhere
        = m_service->outbox().waitingElsewhere(m_location->display());
    for (const unitregister::Outbox::Elsewhere &other :
        elsewhere.value_or(QList<unitregister::Outbox::Elsewhere>()))
        m_run.console.warning(m_location->display(),
            QStringLiteral("%1 entries in %2 wait for %3, which is not the register in use")
                .arg(other.count)
                .arg(QDir::toNativeSeparators(choice.outboxPath), shown(other.target)));
}

ExchangeRegister::~ExchangeRegister() = default;

void ExchangeRegister::keep(const unitregister::ExchangeFacts &facts)
{
    if (!m_service)
        return;
    QString problem;
    m_kept = m_service->keep(unitregister::entryFor(facts), problem);
    if (!m_kept)
        m_run.console.warning(m_location->display(),
            QStringLiteral("this exchange's entry could not be kept: %1")
                .arg(setup::printable(problem)));
}

void ExchangeRegister::stopWaiting()
{
    if (m_service)
        m_service->stopWaiting();
}

void ExchangeRegister::settle(bool interrupted)
{
    if (!m_service || !m_kept)
        return;
    // Ctrl+C ends the command at once, whatever the register does: the entry is in the
    // outbox already.
    const bool tried = !interrupted && m_service->settle(DeliveryWait);
    const RegisterService::Report &report = m_service->lastReport();
    const QString outbox = QDir::toNativeSeparators(m_service->outboxPath());
    for (const QString &id : report.setAsideNow)
        m_run.console.warning(m_location->display(),
            QStringLiteral("the register refused entry %1; it is kept in %2 and holds up none "
                           "after it (kestrova-setup-cli register --where lists it)")
                .arg(id, outbox));
    const std::optional<int> waiting = m_service->outbox().waitingFor(m_location->display());
    if (waiting.value_or(0) == 0)
        return;
    const QString why = interrupted ? QStringLiteral("the command was interrupted")
        : !tried || report.problem.isEmpty()
        ? QStringLiteral("it did not answer within %1 s").arg(DeliveryWait.count() / 1000)
        : setup::printable(report.problem);
    m_run.console.warning(m_location->display(),
        QStringLiteral("the register could not be written (%1); this exchange's entry waits in "
                       "%2 with %3 in all, and goes when it can be reached")
            .arg(why, outbox)
            .arg(*waiting));
}

} // namespace cli
