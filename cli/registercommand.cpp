#include "cli/registercommand.h"

#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "unitregister/entry.h"
#include "unitregister/register.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace cli {

using unitregister::Entry;
using unitregister::Filter;
using unitregister::Location;
using unitregister::Register;

const OptionSpec RegisterOption { nullptr, "register", "URL",
    "The register that keeps this exchange: postgresql://[USER@]HOST[:PORT]/DATABASE"
    "[?sslmode=verify-full&...] for one a team shares, or a SQLite file. The default is "
    "register.sqlite in your data folder. The password comes from ~/.pgpass, a service "
    "file or PGPASSWORD, never from the URL.",
    Completion::AnyFile };
const OptionSpec NoRegisterOption { nullptr, "no-register", nullptr,
    "Keeps no entry of this exchange in the register.", Completion::Nothing };

namespace {

constexpr int DefaultLimit = 50;
constexpr qsizetype ShortEntryId = 8;

// The words of the fleet's records, so that one look-up finds an outcome whatever
// made it: a verify that found the file's setup is "verified".
QString resultWord(const QString &result)
{
    if (result == QLatin1String("same"))
        return QStringLiteral("verified");
    return result;
}

std::optional<Location> locationFrom(const Invocation &run)
{
    if (run.isSet("register")) {
        QString problem;
        std::optional<Location> location
            = unitregister::parseLocation(run.value("register"), problem);
        if (location)
            problem = unitregister::driverProblem(*location);
        if (!problem.isEmpty()) {
            run.usageError(QStringLiteral("--register: ") + problem);
            return std::nullopt;
        }
        return location;
    }
    if (run.environment.registerFolder.isEmpty())
        return std::nullopt;
    return unitregister::defaultLocation(run.environment.registerFolder);
}

QString outboxFor(const Invocation &run)
{
    return unitregister::defaultOutboxPath(run.environment.registerFolder.isEmpty()
            ? unitregister::defaultFolder()
            : run.environment.registerFolder);
}

// ---- look-ups ------------------------------------------------------------------------

std::optional<QDateTime> timeFrom(const QString &text)
{
    // A date alone is that day's start, in UTC as every time the register keeps.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        time = QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toUTC();
}

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QList<setup::JsonMember> entryJson(const Entry &entry)
{
    using setup::JsonValue;
    const auto orNull = [](const QString &text) -> JsonValue {
        return text.isEmpty() ? JsonValue(nullptr) : JsonValue(text);
    };
    return {
        { "format", setup::JsonFormat },
        { "entry", entry.entryId },
        { "start", timeText(entry.start) },
        { "milliseconds", entry.durationMs },
        { "user", entry.osUser },
        { "host", entry.host },
        { "version", entry.programVersion },
        { "port", entry.port },
        { "kind", orNull(entry.kind) },
        { "firmware", unitregister::printable(entry.firmware) },
        { "banner", unitregister::printable(entry.banner) },
        { "result", entry.result },
        { "id", unitregister::printable(entry.unitId) },
        { "setup",
            entry.setup.isEmpty() ? JsonValue(nullptr)
                                  : JsonValue(QString::fromLatin1(entry.setup.toHex())) },
        { "file", orNull(entry.file) },
        { "batch", orNull(entry.batch) },
    };
}

// Columns padded to their widest cell, device text escaped.
QByteArray table(const QList<Entry> &entries)
{
    QList<QStringList> rows { { QStringLiteral("ENTRY"), QStringLiteral("START (UTC)"),
        QStringLiteral("PORT"), QStringLiteral("KIND"), QStringLiteral("FIRMWARE"),
        QStringLiteral("ID"), QStringLiteral("RESULT"), QStringLiteral("BY") } };
    for (const Entry &entry : entries)
        rows.append({ entry.entryId.left(ShortEntryId),
            entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            unitregister::printable(entry.port.toUtf8()),
            entry.kind.isEmpty() ? QStringLiteral("-") : entry.kind,
            unitregister::printable(entry.firmware), unitregister::printable(entry.unitId),
            entry.result, entry.osUser + QLatin1Char('@') + entry.host });
    QList<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QByteArray out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line.trimmed().toUtf8() + '\n';
    }
    return out;
}

void appendEntryText(QByteArray &out, const Entry &entry)
{
    const auto line = [&out](const char *label, const QString &text) {
        out += QByteArray(label) + ": " + text.toUtf8() + '\n';
    };
    line("entry", entry.entryId);
    line("start", timeText(entry.start));
    line("milliseconds", QString::number(entry.durationMs));
    line("by", entry.osUser + QLatin1Char('@') + entry.host);
    line("version", entry.programVersion);
    line("port", unitregister::printable(entry.port.toUtf8()));
    line("kind", entry.kind.isEmpty() ? QStringLiteral("none") : entry.kind);
    line("firmware", unitregister::printable(entry.firmware));
    line("banner", unitregister::printable(entry.banner));
    line("result", entry.result);
    line("id", unitregister::printable(entry.unitId));
    if (!entry.file.isEmpty())
        line("file", entry.file);
    if (!entry.batch.isEmpty())
        line("batch", entry.batch);
    if (entry.setup.size() == qsizetype(setup::SetupBlock {}.size())) {
        setup::SetupBlock block {};
        std::memcpy(block.data(), entry.setup.constData(), block.size());
        out += '\n';
        setup::appendShowText(out, QString(), block);
    }
}

int showEntry(const Invocation &run, Register &target)
{
    const std::optional<Entry> entry = target.entry(run.arguments[1]);
    if (!entry) {
        run.console.error(run.subject(), target.errorString());
        return FileError;
    }
    if (run.isSet("output")) {
        const QString path = run.value("output");
        if (entry->setup.size() != qsizetype(setup::SetupBlock {}.size())) {
            run.console.error(path, QStringLiteral("entry %1 holds no setup").arg(entry->entryId));
            return FileError;
        }
        setup::SetupBlock block {};
        std::memcpy(block.data(), entry->setup.constData(), block.size());
        try {
            setup::writeSetupFile(path, block);
        } catch (const setup::InOutError &e) {
            run.console.error(path, QString::fromUtf8(e.what()));
            return FileError;
        }
    }
    QByteArray out;
    if (run.isSet("json")) {
        setup::appendJsonObject(out, entryJson(*entry));
        out += '\n';
    } else if (run.isSet("csv")) {
        out += unitregister::csvHeader() + unitregister::csvLine(*entry);
    } else {
        appendEntryText(out, *entry);
    }
    run.console.out(out);
    return Success;
}

int registerCommand(const Invocation &run)
{
    const bool show = !run.arguments.isEmpty();
    if (show && (run.arguments[0] != QLatin1String("show") || run.arguments.size() != 2))
        return run.usageError(QStringLiteral("the only subcommand is \"show ENTRY\""));
    if (run.isSet("json") && run.isSet("csv"))
        return run.usageError(QStringLiteral("--json and --csv cannot be given together"));
    if (run.isSet("output") && !show)
        return run.usageError(QStringLiteral("--output goes with \"show ENTRY\""));
    std::optional<Location> location = locationFrom(run);
    if (!location) {
        if (run.isSet("register"))
            return UsageError;
        location = unitregister::defaultLocation();
    }
    // A look-up makes no register: where there is none yet, it finds nothing.
    if (!location->isShared() && !QFileInfo::exists(location->path)) {
        if (!show)
            return Success;
        run.console.error(location->display(), QStringLiteral("there is no register here yet"));
        return FileError;
    }
    Register target(*location, outboxFor(run));
    // What waits for a shared register goes first, so the look-up sees it.
    if (location->isShared())
        target.deliver();
    if (show)
        return showEntry(run, target);

    Filter filter;
    filter.limit = DefaultLimit;
    if (run.isSet("limit")) {
        bool ok = false;
        filter.limit = run.value("limit").toInt(&ok);
        if (!ok || filter.limit < 0)
            return run.usageError(QStringLiteral("--limit needs a number, 0 for every entry"));
    }
    filter.unitId = run.value("id").toLatin1();
    filter.port = run.value("port");
    filter.kind = run.value("kind");
    filter.result = resultWord(run.value("result"));
    filter.text = run.value("text");
    for (const char *name : { "since", "until" }) {
        if (!run.isSet(name))
            continue;
        const std::optional<QDateTime> time = timeFrom(run.value(name));
        if (!time)
            return run.usageError(QStringLiteral("--%1 needs a time such as 2026-05-01 or "
                                                 "2026-05-01T08:00:00Z")
                                      .arg(QLatin1String(name)));
        (std::strcmp(name, "since") == 0 ? filter.since : filter.until) = time;
    }
    const std::optional<QList<Entry>> entries = target.find(filter);
    if (!entries) {
        run.console.error(location->display(), target.errorString());
        return FileError;
    }
    QByteArray out;
    if (run.isSet("json")) {
        for (const Entry &entry : *entries) {
            setup::appendJsonObject(out, entryJson(entry));
            out += '\n';
        }
    } else if (run.isSet("csv")) {
        out += unitregister::csvHeader();
        for (const Entry &entry : *entries)
            out += unitregister::csvLine(entry);
    } else if (!entries->isEmpty()) {
        out = table(*entries);
    }
    run.console.out(out);
    return Success;
}

} // namespace

std::optional<RegisterChoice> registerChoice(const Invocation &run)
{
    if (run.isSet("register") && run.isSet("no-register")) {
        run.usageError(QStringLiteral("--register and --no-register cannot be given together"));
        return std::nullopt;
    }
    RegisterChoice choice;
    if (run.isSet("no-register"))
        return choice;
    choice.location = locationFrom(run);
    if (!choice.location && run.isSet("register"))
        return std::nullopt;
    choice.outboxPath = outboxFor(run);
    return choice;
}

void registerExchange(
    const Invocation &run, const RegisterChoice &choice, const RegisteredExchange &exchange)
{
    if (!choice.location)
        return;
    Entry entry = unitregister::newEntry(QLatin1String(KESTROVA_VERSION));
    entry.start = QDateTime::currentDateTimeUtc().addMSecs(-exchange.milliseconds);
    entry.durationMs = exchange.milliseconds;
    entry.port = exchange.port;
    entry.kind = exchange.kind;
    entry.firmware = exchange.firmware;
    entry.banner = exchange.banner;
    entry.result = resultWord(exchange.result);
    if (exchange.setup)
        unitregister::setSetup(entry, *exchange.setup);
    entry.file = exchange.file.isEmpty() ? QString() : QFileInfo(exchange.file).absoluteFilePath();
    if (exchange.file == QLatin1String("-"))
        entry.file = QStringLiteral("-");
    Register target(*choice.location, choice.outboxPath);
    const Register::WriteOutcome outcome = target.write(entry);
    switch (outcome.written) {
    case Register::Written::InRegister:
        return;
    case Register::Written::Waiting:
        run.console.warning(choice.location->display(),
            QStringLiteral("the register could not be written (%1); this exchange's entry "
                           "waits in %2 with %3 in all, and goes when it can be reached")
                .arg(outcome.problem, QDir::toNativeSeparators(choice.outboxPath))
                .arg(outcome.waiting));
        return;
    case Register::Written::Lost:
        run.console.warning(choice.location->display(),
            QStringLiteral("this exchange's entry could not be kept: %1").arg(outcome.problem));
        return;
    }
}

CommandSpec registerCommandSpec()
{
    static const OptionSpec IdOption { nullptr, "id", "ID", "Entries of the unit with this ID.",
        Completion::Nothing };
    static const OptionSpec PortOption { nullptr, "port", "PORT",
        "Entries of exchanges on this port, named as it was shown.", Completion::Port };
    static const OptionSpec KindOption { nullptr, "kind", "KIND",
        "Entries of units of this kind: comli, modbus or hf.", Completion::Words,
        "comli modbus hf" };
    static const OptionSpec ResultOption { nullptr, "result", "RESULT",
        "Entries with this result (see the man page).", Completion::Words,
        "read programmed verified differs wrong-kind timed-out port-error interrupted "
        "file-error" };
    static const OptionSpec SinceOption { nullptr, "since", "TIME",
        "Entries of exchanges that started at TIME or later: 2026-05-01, or "
        "2026-05-01T08:00:00Z; UTC unless the time says otherwise.",
        Completion::Nothing };
    static const OptionSpec UntilOption { nullptr, "until", "TIME",
        "Entries of exchanges that started before TIME.", Completion::Nothing };
    static const OptionSpec TextOption { nullptr, "text", "TEXT",
        "Entries in any of whose words TEXT is found, whatever its case: banner, file, "
        "user, host, batch, ...",
        Completion::Nothing };
    static const OptionSpec LimitOption { nullptr, "limit", "N",
        "At most N entries, the newest; default 50, 0 for every one.", Completion::Nothing };
    static const OptionSpec CsvOption { nullptr, "csv", nullptr,
        "Writes CSV with a header line, every field of each entry.", Completion::Nothing };
    static const OptionSpec LookInOption { nullptr, "register", "URL",
        "The register to look in: postgresql://... or a SQLite file; the default is "
        "register.sqlite in your data folder.",
        Completion::AnyFile };
    static const OptionSpec ShowOutputOption { "o", "output", "FILE",
        "show only: saves the entry's setup as a setup file (*.eep).", Completion::SetupFile };
    return { "register", "[show ENTRY [-o FILE]]",
        "Looks up what the register keeps of every exchange.",
        "Lists the register's entries, newest first: one for every exchange that got as far\n"
        "as a unit's banner (read, program, verify, fleet), with its time, port, kind,\n"
        "firmware, unit ID, result and who ran it. The options filter them. \"show ENTRY\"\n"
        "shows one entry, named by its ID or the first characters of it (at least 4), with\n"
        "the setup it holds; -o saves that setup as a setup file.",
        { IdOption, PortOption, KindOption, ResultOption, SinceOption, UntilOption, TextOption,
            LimitOption, options::Json, CsvOption, LookInOption, ShowOutputOption },
        { { "show", "show, to show one entry", Completion::Nothing, false, true },
            { "ENTRY", "An entry's ID, or its first characters.", Completion::Nothing, false,
                true } },
        &registerCommand };
}

} // namespace cli
