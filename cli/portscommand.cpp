/*
 * Gathers one report for each port and prints them all, either as blocks of labelled lines or,
 * with --json, as one object for each port. portsCommand first fills a list: COM1 to COM4, then
 * the serial ports not already told under one of those names, then one entry that stands for the
 * simulated units. Only when the list is complete does it turn each report into text through
 * appendPortText or appendPortJson, which read the same fields but treat absent ones differently.
 */
#include "cli/portscommand.h"

#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/simulatedport.h"
#include "setup/setupview.h"

#include <algorithm>

namespace cli {

using setup::appendJsonObject;
using setup::JsonFormat;
using setup::JsonRaw;
using setup::JsonValue;
using setup::printable;

namespace {

// Filled by position in portsCommand, both for real ports and for the simulated entry, so the
// order of the fields matters there.
struct PortReport {
    QString port; // as PORT names it
    QString description;
    devices::DeviceAccess access;
    QList<devices::PortHolder> holders;
    bool console = false;
};

// Unknown shares its answer with a value outside the enumeration. The switch has no default, which
// lets a compiler point out a verdict added later.
QString accessText(devices::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case devices::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("you may open it");
    case devices::DeviceAccess::Verdict::Denied:
        return QStringLiteral("you may not open it");
    case devices::DeviceAccess::Verdict::Present:
        return QStringLiteral("present");
    case devices::DeviceAccess::Verdict::Busy:
        return QStringLiteral("held by another program");
    case devices::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("not found");
}

// The words for --json, apart from the sentences of accessText: those may be reworded freely,
// while a changed word here changes what a reader of the output has to compare with.
QString accessKey(devices::DeviceAccess::Verdict verdict)
{
    switch (verdict) {
    case devices::DeviceAccess::Verdict::Allowed:
        return QStringLiteral("allowed");
    case devices::DeviceAccess::Verdict::Denied:
        return QStringLiteral("denied");
    case devices::DeviceAccess::Verdict::Present:
        return QStringLiteral("present");
    case devices::DeviceAccess::Verdict::Busy:
        return QStringLiteral("busy");
    case devices::DeviceAccess::Verdict::Unknown:
        break;
    }
    return QStringLiteral("not-found");
}

// An adapter without a description is told by its caption alone, with no dash left hanging.
QString adapterText(const devices::PortEntry &entry)
{
    if (entry.description.isEmpty())
        return entry.caption;
    return entry.caption + QStringLiteral(" \u2014 ") + entry.description;
}

constexpr char ConsoleText[]
    = "the system console: kernel messages and perhaps a login use this line, not for a unit";

// A holder whose program name is empty is still told by its number, as in "a program (process
// 412)".
QString holderText(const devices::PortHolder &holder)
{
    return QStringLiteral("%1 (process %2)")
        .arg(holder.program.isEmpty() ? QStringLiteral("a program") : printable(holder.program))
        .arg(holder.pid);
}

// The lines for console, group, fix and holders appear only when there is something to say. The
// line helper passes each value through printable, so callers hand it raw text.
void appendPortText(QByteArray &out, const PortReport &report)
{
    const auto line = [&out](const char *label, const QString &text) {
        out += label;
        out += ": ";
        out += printable(text).toUtf8();
        out += '\n';
    };
    line("port", report.port);
    line("description", report.description);
    line("access", accessText(report.access.verdict));
    if (report.console)
        line("console", QLatin1String(ConsoleText));
    if (!report.access.group.isEmpty())
        line("group", report.access.group);
    if (!report.access.fix.isEmpty())
        line("fix", report.access.fix);
    if (!report.holders.isEmpty()) {
        QStringList holders;
        for (const devices::PortHolder &holder : report.holders)
            holders << holderText(holder);
        line("held by", holders.join(QLatin1String(", ")));
    }
}

// Unlike the text form, every key is written for every port: an empty group, fix or program name
// becomes null, and a port nobody holds has an empty heldBy list.
void appendPortJson(QByteArray &out, const PortReport &report)
{
    const auto text = [](const QString &value) -> JsonValue {
        if (value.isEmpty())
            return nullptr;
        return value;
    };
    JsonRaw holders { "[" };
    for (const devices::PortHolder &holder : report.holders) {
        // The text starts as the bracket alone, one character, so a longer one means that an
        // object is already there and needs a comma after it.
        if (holders.text.size() > 1)
            holders.text += ',';
        appendJsonObject(
            holders.text, { { "pid", qint64(holder.pid) }, { "program", text(holder.program) } });
    }
    holders.text += ']';
    appendJsonObject(out,
        {
            { "format", JsonFormat },
            { "port", report.port },
            { "description", report.description },
            { "access", accessKey(report.access.verdict) },
            { "console", report.console },
            { "group", text(report.access.group) },
            { "fix", text(report.access.fix) },
            { "heldBy", holders },
        });
    out += '\n';
}

} // namespace

int portsCommand(const Invocation &run)
{
    const Environment &env = run.environment;
    const devices::Credentials credentials
        = env.credentials.value_or(devices::Credentials::ofThisProcess());
    const devices::PortAccessPaths paths = env.accessPaths.value_or(devices::PortAccessPaths {});
    QList<PortReport> reports;
    const auto judge = [&](const QString &port, const QString &device, const QString &description) {
        // Judged by the device's owner, group and mode, never by opening it: COM1 may be
        // the machine's console.
        reports.append({ port, description, devices::judgeAccess(device, credentials, paths),
            devices::programsHolding(device, paths), devices::isSystemConsole(device, paths) });
    };
    // A list of its own, since the loop below takes out each adapter it tells as a COM port. What
    // remains is what has not been reported yet.
    QList<devices::PortEntry> others
        = env.otherPorts ? env.otherPorts() : devices::otherSerialPorts();
    for (int number = 1; number <= 4; ++number) {
        const QString com = QStringLiteral("COM%1").arg(number);
        const QString device = devices::systemPortLocation(com);
        // An adapter that Windows numbered among the first four is told once, by the
        // name of its driver.
        const auto adapter
            = std::find_if(others.cbegin(), others.cend(), [&com](const devices::PortEntry &entry) {
                  return entry.deviceName.compare(com, Qt::CaseInsensitive) == 0;
              });
        // COM1 to COM4 are reported even when nothing is known of them; the device's location then
        // serves as the description.
        if (adapter == others.cend()) {
            judge(com, device, device);
            continue;
        }
        judge(com, device, adapterText(*adapter));
        others.erase(adapter);
    }
    for (const devices::PortEntry &entry : std::as_const(others))
        judge(entry.deviceName, entry.deviceName, entry.description);
    PortReport simulated { QLatin1String(devices::SimulatedPortPrefix),
        QStringLiteral("the simulated units built into this program, simulated:1 to "
                       "simulated:%1")
            .arg(devices::SimulatedUnitCount),
        {}, {}, false };
    // No device stands behind the simulated units, so judge is not called and the verdict is set
    // by hand. Left alone, the entry would carry the default one.
    simulated.access.verdict = devices::DeviceAccess::Verdict::Allowed;
    reports.append(simulated);

    QByteArray text;
    for (const PortReport &report : std::as_const(reports)) {
        if (run.isSet("json")) {
            appendPortJson(text, report);
        } else {
            // A blank line parts the text blocks, with none before the first; the JSON objects
            // follow each other line by line.
            if (!text.isEmpty())
                text += '\n';
            appendPortText(text, report);
        }
    }
    run.console.out(text);
    // A port that is denied, held or not found is an answer, not a failure, so the exit code does
    // not depend on the verdicts.
    return Success;
}

} // namespace cli
