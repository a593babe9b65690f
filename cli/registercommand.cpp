/*
 * Answers look-ups in the register: where it is, one entry in full, a list of the matching ones,
 * or an export of them to a file. registerCommand makes the checks that need no register first,
 * then settles which register is meant, lets a RegisterService deliver what waits in the outbox,
 * and hands that service to showEntry, listEntries or exportEntries. The last two read through
 * walkEntries, page by page, and use sayWhatWasLeftOut when a limit cut them short.
 * registerCommandSpec ties the options and the help to registerCommand.
 */
#include "cli/registercommand.h"

#include "cli/environment.h"
#include "cli/exchangeregister.h"
#include "cli/interrupt.h"
#include "setup/devicetext.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "setup/unitkinds.h"
#include "unitregister/entryfile.h"
#include "unitregister/entrywriter.h"
#include "unitregister/registerservice.h"
#include "unitregister/results.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace cli {

using unitregister::Entry;
using unitregister::Filter;
using unitregister::Location;
using unitregister::RegisterService;

namespace {

// Holds for the table alone; filterFrom lifts it for --json, --csv and -o.
constexpr int DefaultLimit = 50;
// How much of an entry's ID the table shows. It has to stay at least as long as the shortest
// prefix that "show ENTRY" accepts, or an ID copied from the table would be refused.
constexpr qsizetype ShortEntryId = 8;

// Every field as the terminal shows it: device text by the record cell's rule, the rest
// with its control characters escaped, whoever wrote it.
QString fieldText(const QString &text)
{
    return setup::printable(text);
}

// Converted to UTC whatever zone the time carries: 10:00 at +02:00 on 2026-05-01 reads
// 2026-05-01T08:00:00.000Z.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Columns padded to their widest cell.
QByteArray table(const QList<Entry> &entries)
{
    // The headings are an ordinary first row, so they count towards the widths and a column is
    // never narrower than its name. It also means that rows.front() exists when there are no
    // entries.
    QList<QStringList> rows { { QStringLiteral("ENTRY"), QStringLiteral("START (UTC)"),
        QStringLiteral("PORT"), QStringLiteral("KIND"), QStringLiteral("FIRMWARE"),
        QStringLiteral("ID"), QStringLiteral("RESULT"), QStringLiteral("BY") } };
    for (const Entry &entry : entries)
        rows.append({ fieldText(entry.entryId.left(ShortEntryId)),
            entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            fieldText(entry.port),
            entry.kind.isEmpty() ? QStringLiteral("-") : fieldText(entry.kind),
            unitregister::printable(entry.firmware), unitregister::printable(entry.unitId),
            fieldText(entry.result), fieldText(entry.osUser + QLatin1Char('@') + entry.host) });
    QList<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QByteArray out;
    for (const QStringList &row : rows) {
        QString line;
        // Every cell but the last is padded to its column's width plus two blanks: a column whose
        // widest cell has 8 characters takes 10. The last cell is left as it is.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line.trimmed().toUtf8() + '\n';
    }
    return out;
}

// Optional fields (when and by whom it was recorded, command, file, batch) are left out when
// empty, while an empty kind is spelled out as "none".
void appendEntryText(QByteArray &out, const Entry &entry)
{
    // This helper writes the text as it gets it. Whatever came from a user, a device or another
    // station has to go through fieldText or unitregister::printable before it is passed in, or a
    // control character in it would reach the terminal.
    const auto line = [&out](const char *label, const QString &text) {
        out += QByteArray(label) + ": " + text.toUtf8() + '\n';
    };
    line("entry", fieldText(entry.entryId));
    line("start", timeText(entry.start));
    line("milliseconds", QString::number(entry.durationMs));
    line("by", fieldText(entry.osUser + QLatin1Char('@') + entry.host));
    if (entry.recordedAt.isValid())
        line("recorded",
            timeText(entry.recordedAt)
                + (entry.recordedBy.isEmpty()
                        ? QString()
                        : QStringLiteral(" by ") + fieldText(entry.recordedBy)));
    line("version", fieldText(entry.programVersion));
    if (!entry.command.isEmpty())
        line("command", fieldText(entry.command));
    line("port", fieldText(entry.port));
    line("kind", entry.kind.isEmpty() ? QStringLiteral("none") : fieldText(entry.kind));
    line("firmware", unitregister::printable(entry.firmware));
    line("banner", unitregister::printable(entry.banner));
    line("result", fieldText(entry.result));
    line("id", unitregister::printable(entry.unitId));
    if (!entry.file.isEmpty())
        line("file", fieldText(entry.file));
    if (!entry.batch.isEmpty())
        line("batch", fieldText(entry.batch));
    // An entry without a setup ends here, without the blank line that would introduce one.
    if (const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry)) {
        out += '\n';
        setup::appendShowText(out, QString(), *block);
    }
}

// The filter the options ask for; nullopt after a usage error, which has been printed.
std::optional<Filter> filterFrom(const Invocation &run)
{
    // The checks run in a fixed order and stop at the first bad option, so one usage error is
    // printed at most.
    Filter filter;
    filter.unitId = run.value("id").toLatin1();
    filter.port = run.value("port");
    filter.batch = run.value("batch");
    filter.text = run.value("text");
    if (run.isSet("kind")) {
        const setup::UnitKind *kind = setup::unitKindNamed(run.value("kind"));
        if (!kind) {
            run.usageError(QStringLiteral("--kind is %1, not \"%2\"")
                               .arg(setup::unitKindKeywords(), shown(run.value("kind"))));
            return std::nullopt;
        }
        // The filter takes the keyword from the table of kinds, not the text that was typed.
        filter.kind = QLatin1String(kind->keyword);
    }
    if (run.isSet("result")) {
        if (!unitregister::isResultWord(run.value("result"))) {
            run.usageError(QStringLiteral("--result is %1, not \"%2\"")
                               .arg(unitregister::resultWordList(), shown(run.value("result"))));
            return std::nullopt;
        }
        filter.result = run.value("result");
    }
    // Both bounds are read and refused in the same way; only the field they go to differs, chosen
    // by name at the end of the loop.
    for (const char *name : { "since", "until" }) {
        if (!run.isSet(name))
            continue;
        const std::optional<QDateTime> time = unitregister::timeFromFilter(run.value(name));
        if (!time) {
            run.usageError(
                QStringLiteral("--%1 needs a time such as %2, not \"%3\"")
                    .arg(QLatin1String(name), QLatin1String(unitregister::FilterTimeForms),
                        shown(run.value(name))));
            return std::nullopt;
        }
        (qstrcmp(name, "since") == 0 ? filter.since : filter.until) = time;
    }
    // Zero means no limit from here on. A table gets the 50 newest, anything meant for a file or
    // another program gets everything, and an explicit --limit overrides either.
    filter.limit = run.isSet("csv") || run.isSet("json") || run.isSet("output") ? 0 : DefaultLimit;
    if (run.isSet("limit")) {
        bool ok = false;
        filter.limit = run.value("limit").toInt(&ok);
        // Zero passes, as the request for every entry; "-3" is refused as negative, and "ten" or a
        // number too large for an int by the failed conversion.
        if (!ok || filter.limit < 0) {
            run.usageError(QStringLiteral("--limit needs a number, 0 for every entry"));
            return std::nullopt;
        }
    }
    return filter;
}

// --where: which register, why, and what waits for it or for others, without reaching
// it.
int whereCommand(const Invocation &run, const RegisterChoice &choice)
{
    // The choice must have its location by now; registerCommand fills in the default one before it
    // calls this.
    unitregister::Outbox outbox(choice.outboxPath);
    // The outbox is asked by the register's display text, so this string has to be the same one
    // wherever a register is looked up in it.
    const QString target = choice.location->display();
    const std::optional<int> waiting = outbox.waitingFor(target);
    const std::optional<QList<unitregister::Outbox::SetAside>> refused = outbox.setAsideFor(target);
    const std::optional<QList<unitregister::Outbox::Elsewhere>> elsewhere
        = outbox.waitingElsewhere(target);
    // All three answers are needed before the first byte is written: an outbox that cannot be read
    // gives an error, never a count of zero.
    if (!waiting || !refused || !elsewhere) {
        run.console.error(QDir::toNativeSeparators(choice.outboxPath), outbox.errorString());
        return FileError;
    }
    const QString source = unitregister::sourceText(choice.source);
    const QString outboxPath = QDir::toNativeSeparators(choice.outboxPath);
    QByteArray out;
    if (run.isSet("json")) {
        // The two lists are put together as raw JSON first and then set into the outer object as
        // they are, which is why commas and brackets are written by hand.
        setup::JsonRaw others { "[" };
        for (qsizetype i = 0; i < elsewhere->size(); ++i) {
            if (i > 0)
                others.text += ',';
            setup::appendJsonObject(others.text,
                { { "register", (*elsewhere)[i].target },
                    { "waiting", qint64((*elsewhere)[i].count) } });
        }
        others.text += ']';
        setup::JsonRaw set { "[" };
        for (qsizetype i = 0; i < refused->size(); ++i) {
            if (i > 0)
                set.text += ',';
            setup::appendJsonObject(set.text,
                { { "entry", (*refused)[i].entry.entryId }, { "reason", (*refused)[i].reason } });
        }
        set.text += ']';
        setup::appendJsonObject(out,
            { { "format", setup::JsonFormat }, { "register", target }, { "from", source },
                { "outbox", outboxPath }, { "waiting", qint64(*waiting) }, { "refused", set },
                { "elsewhere", others } });
        out += '\n';
    } else {
        // The same facts as the JSON, one to a line. Refused entries and other registers get a
        // line each, and none when there are none.
        out += "register: " + fieldText(target).toUtf8() + '\n';
        out += "from: " + source.toUtf8() + '\n';
        out += "outbox: " + fieldText(outboxPath).toUtf8() + '\n';
        out += "waiting: " + QByteArray::number(*waiting) + '\n';
        for (const unitregister::Outbox::SetAside &aside : *refused)
            out += "refused: " + fieldText(aside.entry.entryId).toUtf8() + " ("
                + fieldText(aside.reason).toUtf8() + ")\n";
        for (const unitregister::Outbox::Elsewhere &other : *elsewhere)
            out += "waiting for another register: " + QByteArray::number(other.count) + " for "
                + fieldText(other.target).toUtf8() + '\n';
    }
    run.console.out(out);
    return Success;
}

// -o with show: the entry in an export's form, or else its setup as a setup file, each as
// the name says. False once the error is printed.
bool saveEntry(const Invocation &run, const Entry &entry, const QString &path)
{
    // The name's ending decides: "unit.csv" gets the entry as an export would write it, while
    // "unit.json" is no export form and gets the setup alone.
    if (const std::optional<unitregister::EntryFormat> format
        = unitregister::entryFormatForName(path)) {
        unitregister::EntryFile file(path, *format);
        // The three steps run in this order and stop at the first that fails. Whichever it was,
        // the file's own error text is printed below.
        if (file.open() && file.write(entry) && file.commit())
            return true;
        run.console.error(path, file.errorString());
        return false;
    }
    const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry);
    // Some entries have no setup to save; that is an error here, since the file asked for would
    // not be written.
    if (!block) {
        run.console.error(path, QStringLiteral("entry %1 holds no setup").arg(entry.entryId));
        return false;
    }
    // Writing a setup file reports failure by an exception. It is turned into a message and false
    // here, so saveEntry has one way to fail for both kinds of file.
    try {
        setup::writeSetupFileByName(path, *block);
    } catch (const setup::InOutError &e) {
        run.console.error(path, QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Waits for the register's answer; without an entry, the answer's problem text says why.
int showEntry(const Invocation &run, RegisterService &service)
{
    const RegisterService::EntryAnswer found = service.findEntryAndWait(run.arguments[1]);
    if (!found.entry) {
        run.console.error(run.subject(), fieldText(found.problem));
        return FileError;
    }
    const Entry &entry = *found.entry;
    // Saving comes before printing, so a file that cannot be written ends the command with nothing
    // on standard output. When it succeeds, the entry is still printed.
    if (run.isSet("output") && !saveEntry(run, entry, run.value("output")))
        return FileError;
    QByteArray out;
    if (run.isSet("json") || run.isSet("csv")) {
        // The writer hands its bytes to the lambda, which gathers them in out, so this form and
        // the text form are printed by the same call at the end.
        const auto writer
            = unitregister::makeEntryWriter(run.isSet("json") ? unitregister::EntryFormat::JsonLines
                                                              : unitregister::EntryFormat::Csv,
                [&out](QByteArrayView bytes) {
                    out += bytes;
                    return true;
                });
        writer->begin();
        writer->write(entry);
        writer->end();
    } else {
        appendEntryText(out, entry);
    }
    run.console.out(out);
    return Success;
}

// Every entry that matches, a page at a time, each page handed to `take`: what a list or
// an export holds in memory is one page.
struct Walk {
    // RegisterFailed means that the error has been printed already. Stopped means that take
    // returned false, and the caller has to know why.
    enum class End { Done, RegisterFailed, Stopped } end = End::Done;
    // Entries of pages that take accepted in full; a page it stopped in is not counted.
    qint64 taken = 0;
    bool more = false; // the limit left entries out
};
Walk walkEntries(const Invocation &run, RegisterService &service, const Filter &filter,
    const std::function<bool(const QList<Entry> &)> &take)
{
    Walk walk;
    std::optional<unitregister::Register::Cursor> after;
    for (;;) {
        // What the limit still allows, or -1 for no limit. With a page size of 100, a limit of 250
        // would ask for 100, 100 and then 50. A round never asks for 0, because the limit is
        // checked before the loop goes on.
        const qint64 left = filter.limit > 0 ? filter.limit - walk.taken : -1;
        const int size = left < 0 ? unitregister::Register::PageSize
                                  : int(std::min<qint64>(left, unitregister::Register::PageSize));
        // The last argument leaves out the total count, which only sayWhatWasLeftOut asks for.
        const RegisterService::PageAnswer answer
            = service.findPageAndWait(filter, after, size, false);
        if (!answer.page) {
            run.console.error(service.location().display(), fieldText(answer.problem));
            walk.end = Walk::End::RegisterFailed;
            return walk;
        }
        if (!take(answer.page->entries)) {
            walk.end = Walk::End::Stopped;
            return walk;
        }
        walk.taken += answer.page->entries.size();
        // Tested before the limit: when the last matching entry is also the last one allowed,
        // nothing was left out and more stays false.
        if (!answer.page->next)
            return walk;
        if (filter.limit > 0 && walk.taken >= filter.limit) {
            walk.more = true;
            return walk;
        }
        // The next page starts from the cursor this one returned, under the same filter.
        after = answer.page->next;
    }
}

// The limit cut the list: how many it left out, so a short list is never taken for the
// whole.
void sayWhatWasLeftOut(const Invocation &run, RegisterService &service, const Filter &filter,
    qint64 taken, const char *done, const char *does)
{
    // Asks for a page of no entries together with the count of all that match the filter.
    const RegisterService::PageAnswer counted = service.findPageAndWait(filter, {}, 0, true);
    // Without a count, all equals taken and nothing is said; the entries are out already, so this
    // does not make the command fail.
    const qint64 all = counted.count.value_or(taken);
    // Goes to the error stream, so that CSV or JSON on standard output stays pure data. A default
    // list of 320 matches says "50 of 320 entries shown, the newest; --limit 0 shows every one".
    if (all > taken)
        run.console.err(QStringLiteral("%1 of %2 entries %3, the newest; --limit 0 %4 every one\n")
                            .arg(taken)
                            .arg(all)
                            .arg(QLatin1String(done), QLatin1String(does))
                            .toUtf8());
}

int listEntries(const Invocation &run, RegisterService &service, const Filter &filter)
{
    // The two forms use memory differently: CSV and JSON go out as each page arrives, while a
    // table must have every entry before it knows its widths.
    const bool asTable = !run.isSet("json") && !run.isSet("csv");
    std::unique_ptr<unitregister::EntryWriter> writer;
    if (!asTable) {
        writer
            = unitregister::makeEntryWriter(run.isSet("json") ? unitregister::EntryFormat::JsonLines
                                                              : unitregister::EntryFormat::Csv,
                [&run](QByteArrayView bytes) {
                    run.console.out(bytes);
                    return true;
                });
        // Begun before the first page is asked for, so what opens the form is written even when no
        // entry matches.
        writer->begin();
    }
    QList<Entry> shownEntries;
    const Walk walk = walkEntries(run, service, filter, [&](const QList<Entry> &entries) {
        for (const Entry &entry : entries) {
            if (writer)
                writer->write(entry);
            else
                shownEntries.append(entry);
        }
        return true;
    });
    // The lambda never stops the walk, so this is a register that failed, and walkEntries has said
    // so. Entries already streamed stay out; a table is not printed in part.
    if (walk.end != Walk::End::Done)
        return FileError;
    // A table without entries prints nothing, not even its headings.
    if (writer)
        writer->end();
    else if (!shownEntries.isEmpty())
        run.console.out(table(shownEntries));
    if (walk.more)
        sayWhatWasLeftOut(run, service, filter, walk.taken, "shown", "shows");
    return Success;
}

// -o FILE: every entry that matches to the file, whole or not at all. No service: there
// is no register yet, and the file holds none.
int exportEntries(const Invocation &run, RegisterService *service, const Filter &filter)
{
    const QString path = run.value("output");
    // The format is taken without a test because registerCommand has refused every name whose
    // ending gives none. A new caller has to check the same.
    unitregister::EntryFile file(path, *unitregister::entryFormatForName(path));
    // Opened before the register is read, so a file that cannot be written is reported without a
    // long walk first.
    if (!file.open()) {
        run.console.error(path, file.errorString());
        return FileError;
    }
    // Ctrl+C ends an export between pages, and the name keeps what it had.
    int signal = 0;
    // Held outside the block below, so the signals stay caught until the function returns, through
    // the commit as well. It is declared after signal and so destroyed before it, which keeps the
    // connected lambda from writing to a variable that is gone.
    std::unique_ptr<InterruptWatch> watch;
    if (run.environment.catchInterrupt) {
        watch = std::make_unique<InterruptWatch>();
        QObject::connect(watch.get(), &InterruptWatch::interrupted,
            [&signal, &watch] { signal = watch->signalNumber(); });
    }
    Walk walk;
    // Without a service the walk keeps its defaults, Done with nothing taken, and the commit below
    // makes a file with no entries.
    if (service)
        walk = walkEntries(run, *service, filter, [&](const QList<Entry> &entries) {
            // The signal is looked at before each entry, so the rest of a page that arrived after
            // Ctrl+C is not written. A false from here has two causes, the signal or a failed
            // write, which are told apart after the walk.
            for (const Entry &entry : entries)
                if (signal != 0 || !file.write(entry))
                    return false;
            return true;
        });
    // Leaves before the commit: a partial export must not take the place of the file.
    if (walk.end == Walk::End::RegisterFailed)
        return FileError;
    // A signal skips the commit even if it came during the last page and the walk ended as Done.
    // Without one, Stopped can only be a failed write, and the file's error text covers that and a
    // failed commit.
    if (signal == 0 && (walk.end == Walk::End::Stopped || !file.commit())) {
        run.console.error(path, file.errorString());
        return FileError;
    }
    // The exit code tells which signal ended the export, and no count is printed for a file that
    // was not replaced.
    if (signal != 0)
        return interruptExitCode(signal);
    run.console.err(QStringLiteral("%1 written to %2\n")
                        .arg(file.written() == 1 ? QStringLiteral("1 entry")
                                                 : QStringLiteral("%1 entries").arg(file.written()),
                            fieldText(QDir::toNativeSeparators(path)))
                        .toUtf8());
    // Only walkEntries sets more, and it runs only with a service, so the pointer is not null
    // here.
    if (walk.more)
        sayWhatWasLeftOut(run, *service, filter, walk.taken, "written", "writes");
    return Success;
}

int registerCommand(const Invocation &run)
{
    // Any argument at all has to be the whole form "show ENTRY"; a lone "show" or a third word is
    // refused by the next test, which also makes arguments[1] exist wherever show is true.
    const bool show = !run.arguments.isEmpty();
    if (show && (run.arguments[0] != QLatin1String("show") || run.arguments.size() != 2))
        return run.usageError(QStringLiteral("the only subcommand is \"show ENTRY\""));
    if (show && run.arguments[1].size() < unitregister::Register::ShortestEntryIdPrefix)
        return run.usageError(QStringLiteral("an entry is named by its ID, or at least its first "
                                             "%1 characters")
                                  .arg(unitregister::Register::ShortestEntryIdPrefix));
    if (run.isSet("json") && run.isSet("csv"))
        return run.usageError(QStringLiteral("--json and --csv cannot be given together"));
    if (run.isSet("where") && show)
        return run.usageError(QStringLiteral("--where goes without \"show ENTRY\""));
    // With show, -o saves that one entry and may name a setup file, so the rules for exports below
    // do not apply to it.
    const bool exporting = run.isSet("output") && !show;
    if (exporting && run.isSet("where"))
        return run.usageError(QStringLiteral("--where goes without -o"));
    if (exporting && (run.isSet("json") || run.isSet("csv")))
        return run.usageError(QStringLiteral("--json and --csv write to standard output; -o "
                                             "FILE takes its form from the name's ending"));
    // Asked here, before a register is touched, and relied on by exportEntries.
    if (exporting && !unitregister::entryFormatForName(run.value("output")))
        return run.usageError(
            QStringLiteral("-o FILE ends in %1, which says its form, not \"%2\"")
                .arg(unitregister::entryFileEndings(), shown(run.value("output"))));
    // Read even for show and --where, which make no use of it, so a malformed filter option is an
    // error there too.
    const std::optional<Filter> filter = filterFrom(run);
    if (!filter)
        return UsageError;
    std::optional<RegisterChoice> choice = registerChoice(run);
    if (!choice)
        return UsageError;
    if (!choice->location) {
        // An environment that names none (a test's) looks in this PC's.
        choice->location = unitregister::defaultLocation();
        // Replaced together with the location, so the default register is never paired with
        // another one's outbox.
        choice->outboxPath = unitregister::defaultOutboxPath();
    }
    // Has to come before the test for the register's file and before the service: it answers where
    // there is no register yet, and it must not deliver the entries it is about to count.
    if (run.isSet("where"))
        return whereCommand(run, *choice);
    const Location &location = *choice->location;
    // A look-up makes no register: where there is none yet, it finds nothing.
    if (!location.isShared() && !QFileInfo::exists(location.path)) {
        // The three uses differ when there is no register: an export writes a file without
        // entries, a list succeeds in silence, and show fails, since the entry it names cannot be
        // found. A shared register has no file to test and is left to the service.
        if (exporting)
            return exportEntries(run, nullptr, *filter);
        if (!show)
            return Success;
        run.console.error(location.display(), QStringLiteral("there is no register here yet"));
        return FileError;
    }
    RegisterService service(location, choice->outboxPath);
    // What waits goes first, so the look-up sees it.
    service.settle(DeliveryWait);
    // Read after settle, so it tells how the delivery went. Entries set aside or waiting elsewhere
    // give warnings only; the look-up goes on and its exit code is not affected.
    const RegisterService::Report &report = service.lastReport();
    if (report.setAside > 0)
        run.console.warning(location.display(),
            QStringLiteral("%1 entries the register refused are kept in %2 (--where lists them)")
                .arg(report.setAside)
                .arg(QDir::toNativeSeparators(choice->outboxPath)));
    for (const unitregister::Outbox::Elsewhere &other : report.elsewhere)
        run.console.warning(location.display(),
            QStringLiteral("%1 entries in the outbox wait for %2, which is not the register in use")
                .arg(other.count)
                .arg(fieldText(other.target)));
    if (show)
        return showEntry(run, service);
    if (exporting)
        return exportEntries(run, &service, *filter);
    return listEntries(run, service, *filter);
}

} // namespace

// The long names given here are the ones filterFrom and the commands ask for as strings, so
// renaming an option means changing both places.
CommandSpec registerCommandSpec()
{
    static const OptionSpec IdOption { nullptr, "id", "ID", "Entries of the unit with this ID.",
        Completion::Nothing };
    static const OptionSpec PortOption { nullptr, "port", "PORT",
        "Entries of exchanges on this port, named as it was shown.", Completion::Port };
    // Static because the option below takes a bare pointer to these bytes; as a temporary they
    // would be gone while the static option still pointed at them. The list comes from the table
    // of kinds, so the help names the same words as the usage error.
    static const QByteArray kindHelp = QStringLiteral("Entries of units of this kind: %1.")
                                           .arg(setup::unitKindKeywords())
                                           .toUtf8();
    static const OptionSpec KindOption { nullptr, "kind", "KIND", kindHelp.constData(),
        Completion::Words, kindWords() };
    // Kept static for the same reason as kindHelp, and built from the same list that the error for
    // a bad --result prints.
    static const QByteArray resultHelp = QStringLiteral("Entries with this result: %1.")
                                             .arg(unitregister::resultWordList())
                                             .toUtf8();
    static const OptionSpec ResultOption { nullptr, "result", "RESULT", resultHelp.constData(),
        Completion::Words, unitregister::resultWordsText() };
    static const OptionSpec BatchOption { nullptr, "batch", "NAME",
        "Entries of a fleet's batch NAME.", Completion::Nothing };
    static const OptionSpec SinceOption { nullptr, "since", "TIME",
        "Entries of exchanges that started at TIME or later: 2026-05-01, "
        "2026-05-01T08:00:00Z or 2026-05-01T10:00:00+02:00; UTC unless the time says "
        "otherwise.",
        Completion::Nothing };
    // The start is included and the end is not, so --since 2026-05-01 with --until 2026-05-02
    // covers one whole day in UTC, and neighbouring spans share no entry.
    static const OptionSpec UntilOption { nullptr, "until", "TIME",
        "Entries of exchanges that started before TIME.", Completion::Nothing };
    static const OptionSpec TextOption { nullptr, "text", "TEXT",
        "Entries in any of whose words TEXT is found, whatever its case: banner, file, "
        "user, host, batch, ...",
        Completion::Nothing };
    // The 50 is written out here and has to be changed together with DefaultLimit.
    static const OptionSpec LimitOption { nullptr, "limit", "N",
        "At most N entries, the newest; 0 for every one. The list has 50 by default, "
        "-o, --csv and --json every one.",
        Completion::Nothing };
    static const OptionSpec CsvOption { nullptr, "csv", nullptr,
        "Writes CSV with a header line, every field of each entry.", Completion::Nothing };
    static const OptionSpec LookInOption { nullptr, "register", "URL",
        "The register to look in: postgresql://... or a SQLite file; the default is the "
        "station's (see --where).",
        Completion::AnyFile };
    static const OptionSpec WhereOption { nullptr, "where", nullptr,
        "Says which register this station uses and why (--register, KESTROVA_REGISTER, the "
        "window's setting or the default), and what waits for it in the outbox.",
        Completion::Nothing };
    static const OptionSpec OutputOption { "o", "output", "FILE",
        "Writes the entries that match to FILE in the form its name ends in: .xlsx a "
        "workbook, .csv or .jsonl (JSON Lines). FILE is replaced whole; in the workbook "
        "every ID, firmware and hex cell is text. With show, any other name saves the "
        "entry's setup as a setup file (*.eep, *.json).",
        Completion::AnyFile };
    // The "at least 4" in this text is also written by hand, while the check in registerCommand
    // uses ShortestEntryIdPrefix; the two have to agree.
    return { "register", "[show ENTRY] [-o FILE]",
        "Looks up what the register keeps of every exchange.",
        "Lists the register's entries, newest first: one for every exchange that got as far\n"
        "as a unit's banner (read, program, verify, fleet, the window), with its time, port,\n"
        "kind, firmware, unit ID, result and who ran it. The options filter them; -o\n"
        "FILE.xlsx writes every one that matches as a workbook to open in Excel or\n"
        "LibreOffice. \"show ENTRY\" shows one entry, named by its ID or the first\n"
        "characters of it (at least 4), with the setup it holds; -o saves that setup as a\n"
        "setup file.",
        { IdOption, PortOption, KindOption, ResultOption, BatchOption, SinceOption, UntilOption,
            TextOption, LimitOption, options::Json, CsvOption, LookInOption, WhereOption,
            OutputOption },
        { { "show", "show, to show one entry", Completion::Keyword, false, true },
            { "ENTRY", "An entry's ID, or its first characters.", Completion::Nothing, false,
                true } },
        &registerCommand };
}

} // namespace cli
