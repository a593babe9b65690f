/*
 * Shows a running fleet's events in one of three modes: a block of live terminal lines, plain
 * lines, or one JSON object per line. portChanged stores the latest status of a port, and
 * recorded, tick and finish store the latest summary. In terminal mode draw paints the block from
 * that stored state alone, so a result or warning can erase it, print itself and have it painted
 * again beneath. JSON, plain result lines and the closing summary go through out, which notices
 * that standard output was lost and reports it once; the live block and the warnings' text lines
 * go to standard error.
 */
#include "cli/fleetdisplay.h"

#include "cli/commandspec.h"
#include "cli/terminal.h"
#include "fleet/sheet.h"
#include "setup/devicetext.h"

namespace cli {

using setup::printable;

namespace {

using fleet::Activity;
using fleet::FleetSummary;
using fleet::PortStatus;
using fleet::Record;
using fleet::Result;
using fleet::StopReason;

// Hours appear from 3600 s on: 3725 s gives 1:02:05, while 125 s gives 2:05.
QString duration(std::chrono::seconds time)
{
    const qint64 s = time.count();
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// These keys are what a program reads in the JSON port events, so they stay fixed while the
// wording in activityText may change. Stopped leaves the switch and takes the return at the end.
QString activityKey(Activity activity)
{
    switch (activity) {
    case Activity::Starting:
        return QStringLiteral("starting");
    case Activity::WaitingForId:
        return QStringLiteral("waiting-for-id");
    case Activity::SwitchOffOn:
        return QStringLiteral("switch-off-on");
    case Activity::Programming:
        return QStringLiteral("programming");
    case Activity::SwitchOffOnToVerify:
        return QStringLiteral("switch-off-on-to-verify");
    case Activity::Verifying:
        return QStringLiteral("verifying");
    case Activity::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

// The reason in a JSON port event, which portChanged adds once the port has stopped. None gives a
// null string.
QString stopKey(StopReason reason)
{
    switch (reason) {
    case StopReason::None:
        return {};
    case StopReason::Finished:
        return QStringLiteral("finished");
    case StopReason::NobodyCame:
        return QStringLiteral("nobody-came");
    case StopReason::PortFailed:
        return QStringLiteral("port-error");
    case StopReason::Interrupted:
        return QStringLiteral("interrupted");
    case StopReason::RecordsFailed:
        return QStringLiteral("records-failed");
    case StopReason::WrongKind:
        return QStringLiteral("wrong-kind");
    }
    return {};
}

QString unitText(const PortStatus &status)
{
    return QStringLiteral("unit %1, ID %2").arg(status.unit).arg(QString::fromLatin1(status.id));
}

// What a port is doing, in words; the port's name comes in front.
QString activityText(const PortStatus &status, const QString &timeoutText)
{
    switch (status.activity) {
    case Activity::Starting:
        return QStringLiteral("starting");
    case Activity::WaitingForId:
        return QStringLiteral("waiting: another port's unit may give its ID back");
    case Activity::SwitchOffOn:
        return QStringLiteral("switch the next unit off, then on again (%1)").arg(unitText(status));
    case Activity::Programming:
        return QStringLiteral("programming (%1)").arg(unitText(status));
    case Activity::SwitchOffOnToVerify:
        return QStringLiteral("switch the unit off, then on again to verify it (%1)")
            .arg(unitText(status));
    case Activity::Verifying:
        return QStringLiteral("verifying (%1)").arg(unitText(status));
    case Activity::Stopped:
        break;
    }
    // Just a stopped port gets this far, as the other activities have returned above. Finished and
    // None share the closing "done".
    switch (status.stopReason) {
    case StopReason::NobodyCame:
        return QStringLiteral("stopped: no unit came within %1 s").arg(timeoutText);
    case StopReason::PortFailed:
        return QStringLiteral("stopped: %1").arg(status.detail);
    case StopReason::Interrupted:
        return QStringLiteral("stopped: interrupted");
    case StopReason::RecordsFailed:
        return QStringLiteral("stopped: the records cannot be written");
    case StopReason::WrongKind:
        return QStringLiteral("stopped: its simulated unit is of another kind, and stays so");
    case StopReason::Finished:
    case StopReason::None:
        break;
    }
    return QStringLiteral("done");
}

QString resultText(const Record &record, bool written)
{
    // Tenths of a second: 12340 ms reads " in 12.3 s". An attempt without a duration adds nothing.
    const QString seconds = record.durationMs
        ? QStringLiteral(" in %1 s").arg(double(*record.durationMs) / 1000.0, 0, 'f', 1)
        : QString();
    // A unit of the wrong kind is named by its kind. Another attempt that is not done, but has
    // something in sent, may have left the ID in the unit, so the line says that the ID is held
    // back.
    QString what = fleet::resultKey(record.result);
    if (record.result == Result::WrongKind)
        what += record.kind.isEmpty() ? QStringLiteral(" (the banner names no kind)")
                                      : QStringLiteral(" (a %1 unit)").arg(record.kind);
    else if (!fleet::isDone(record.result) && !record.sent.isEmpty())
        what += QStringLiteral(" (the unit may hold the ID: held back)");
    // The claim made before its first setup byte stays, so the next fleet holds the ID
    // back.
    const QString missing = written ? QString()
        : record.sent.isEmpty()
        ? QStringLiteral("; its record is missing (the records cannot be written)")
        : QStringLiteral("; its record is missing (the records cannot be written): the ID stays "
                         "held back");
    // The five strings go into one arg call, which replaces all the markers in one pass: a "%1"
    // inside a port's name or a kind is not taken for a marker.
    return QStringLiteral("ID %1 on %2: %3%4%5")
        .arg(QString::fromLatin1(record.id), printable(record.port), what, seconds, missing);
}

// Done, failed and left are shown even when zero; the other parts appear when they have something
// to say. With 12 done, 1 failed, 5 left, 30 units an hour and 600 s to go: "12 done, 1 failed, 5
// left; 30 units/hour, about 10:00 to go".
QString summaryText(const FleetSummary &summary)
{
    QString text = QStringLiteral("%1 done, %2 failed, %3 left")
                       .arg(summary.done)
                       .arg(summary.failed)
                       .arg(summary.left);
    if (!summary.held.isEmpty())
        text += QStringLiteral(", %1 held back").arg(summary.held.size());
    if (summary.inHandOfStopped > 0)
        text += QStringLiteral(", %1 in the hand of stopped stations").arg(summary.inHandOfStopped);
    if (summary.cutShort > 0)
        text += QStringLiteral(", %1 interrupted before programming").arg(summary.cutShort);
    if (summary.done > 0)
        text += QStringLiteral("; %1 units/hour").arg(qRound(summary.unitsPerHour()));
    // An estimate is dropped once no unit is left, even if timeLeft still gives one.
    if (const std::optional<std::chrono::seconds> left = summary.timeLeft(); left && summary.left)
        text += QStringLiteral(", about %1 to go").arg(duration(*left));
    return text;
}

// Builds the array as finished JSON text: A01 and A02 give ["A01","A02"], and no IDs give [].
setup::JsonRaw jsonIds(const QList<QByteArray> &ids)
{
    setup::JsonRaw array { "[" };
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            array.text += ',';
        // IDs are ASCII of the unit ID field's characters: nothing to escape.
        array.text += '"' + ids[i] + '"';
    }
    array.text += ']';
    return array;
}

// Unlike summaryText, this writes its members whatever their values, zeros included, so a reader
// finds the same keys in any summary. secondsLeft is null when there is no estimate, and is not
// dropped when nothing is left.
QList<setup::JsonMember> summaryJson(const FleetSummary &summary)
{
    const std::optional<std::chrono::seconds> left = summary.timeLeft();
    return {
        { "done", qint64(summary.done) },
        { "doneBefore", qint64(summary.doneBefore) },
        { "failed", qint64(summary.failed) },
        { "interruptedBeforeProgramming", qint64(summary.cutShort) },
        { "wanted", qint64(summary.wanted) },
        { "left", qint64(summary.left) },
        { "held", jsonIds(summary.held) },
        { "inHandOfStoppedStations", qint64(summary.inHandOfStopped) },
        { "elapsedMs", qint64(summary.elapsed.count()) },
        { "unitsPerHour", qint64(qRound(summary.unitsPerHour())) },
        { "secondsLeft",
            left ? setup::JsonValue(qint64(left->count())) : setup::JsonValue(nullptr) },
    };
}

} // namespace

FleetDisplay::FleetDisplay(const Console &console, std::function<QString()> finishOut, Mode mode,
    const QStringList &ports, QString timeoutText)
    : m_console(console)
    , m_finishOut(std::move(finishOut))
    , m_mode(mode)
    , m_timeoutText(std::move(timeoutText))
{
    // One status per port, in the order given, before any event arrives: the first draw then has a
    // line for each port, and the block keeps its height from there on.
    for (const QString &port : ports) {
        PortStatus status;
        status.port = port;
        m_ports.append(status);
    }
}

void FleetDisplay::portChanged(const PortStatus &status)
{
    // Ports are matched by name; a status for a name that the constructor was not given changes no
    // stored line.
    for (PortStatus &port : m_ports)
        if (port.port == status.port)
            port = status;
    switch (m_mode) {
    case Mode::Json: {
        QList<setup::JsonMember> event { { "event", QStringLiteral("port") },
            { "port", status.port }, { "activity", activityKey(status.activity) } };
        // Unit numbers count from 1 here: at 0 the port has no unit yet, so neither unit nor id is
        // written.
        if (status.unit > 0) {
            event.append({ "unit", qint64(status.unit) });
            event.append({ "id", QString::fromLatin1(status.id) });
        }
        // The message is the same sentence the other modes show, so it can carry the timeout or
        // the port's own error, which the reason key cannot.
        if (status.activity == Activity::Stopped) {
            event.append({ "reason", stopKey(status.stopReason) });
            event.append({ "message", activityText(status, m_timeoutText) });
        }
        json(event);
        break;
    }
    case Mode::Lines:
        // A port that starts or waits says nothing new; the rest is what the operator
        // at that port acts on.
        if (status.activity != Activity::Starting && status.activity != Activity::WaitingForId)
            m_console.err((printable(status.port) + QStringLiteral(": ")
                + activityText(status, m_timeoutText) + QLatin1Char('\n'))
                              .toUtf8());
        break;
    case Mode::Terminal:
        draw();
        break;
    }
}

void FleetDisplay::recorded(const Record &record, const FleetSummary &soFar)
{
    // Stored before anything is shown, as above draws the summary line again from it.
    m_summary = soFar;
    m_haveSummary = true;
    switch (m_mode) {
    case Mode::Json: {
        QList<setup::JsonMember> event { { "event", QStringLiteral("record") } };
        event += fleet::recordJsonMembers(record);
        // False when the records' file has failed: the attempt took place, but its line is not in
        // the records.
        event.append({ "recorded", !soFar.recordsFailed });
        event.append({ "done", qint64(soFar.done) });
        event.append({ "left", qint64(soFar.left) });
        json(event);
        break;
    }
    case Mode::Lines:
        out((resultText(record, !soFar.recordsFailed) + QLatin1Char('\n')).toUtf8());
        break;
    case Mode::Terminal:
        // The result scrolls up as ordinary text while the live block stays at the bottom.
        above(resultText(record, !soFar.recordsFailed));
        break;
    }
}

void FleetDisplay::warning(const QString &text)
{
    // There is no return here: in JSON mode the warning is an event on standard output and also a
    // plain line on standard error, where a person may see it.
    if (m_mode == Mode::Json)
        json({ { "event", QStringLiteral("warning") }, { "message", text } });
    const QString line
        = QStringLiteral("%1 fleet: warning: %2").arg(QLatin1String(ProgramName), text);
    if (m_mode == Mode::Terminal)
        above(line);
    else
        m_console.err((line + QLatin1Char('\n')).toUtf8());
}

// The summary is stored in any mode, but just the terminal has something to paint again.
void FleetDisplay::tick(const FleetSummary &now)
{
    m_summary = now;
    m_haveSummary = true;
    if (m_mode == Mode::Terminal)
        draw();
}

// Must be the last call. In terminal mode a later warning or port change would paint the live
// block once more, beneath the closing summary.
void FleetDisplay::finish(const FleetSummary &summary, const QString &recordsPath, int exitCode)
{
    m_summary = summary;
    if (m_mode == Mode::Terminal) {
        // The live lines may have been cut to the terminal's width; they are erased and the ports'
        // last states printed again in full, as nothing will redraw them.
        clearDrawn();
        // What each port ended with stays on the screen.
        for (const PortStatus &port : std::as_const(m_ports))
            m_console.err((printable(port.port) + QStringLiteral(": ")
                + activityText(port, m_timeoutText) + QLatin1Char('\n'))
                              .toUtf8());
    }
    if (m_mode == Mode::Json) {
        QList<setup::JsonMember> event { { "event", QStringLiteral("summary") } };
        event += summaryJson(summary);
        event.append({ "records", recordsPath });
        event.append({ "spreadsheet",
            summary.sheetPath.isEmpty() ? setup::JsonValue(nullptr)
                                        : setup::JsonValue(summary.sheetPath) });
        event.append({ "spreadsheetBeside", summary.sheetBeside });
        event.append({ "exitCode", qint64(exitCode) });
        json(event);
        return;
    }
    QString text = QStringLiteral("fleet: %1; records in %2")
                       .arg(summaryText(summary), printable(recordsPath));
    // The spreadsheet is mentioned when it went to another path than the usual one, so that the
    // operator does not open the old one.
    if (summary.sheetBeside)
        text += QStringLiteral("; spreadsheet in %1, as another program holds %2 open")
                    .arg(printable(summary.sheetPath), printable(fleet::sheetPathFor(recordsPath)));
    if (!summary.held.isEmpty()) {
        QStringList held;
        for (const QByteArray &id : summary.held)
            held << QString::fromLatin1(id);
        text += QStringLiteral("\nheld back (a unit may hold them; see the man page): ")
            + held.join(QLatin1Char(' '));
    }
    out((text + QLatin1Char('\n')).toUtf8());
}

// Puts format in front of the event's own members, so callers leave it out, and ends the object
// with a newline. The list is taken by value because it is changed here.
void FleetDisplay::json(QList<setup::JsonMember> members)
{
    members.prepend({ "format", setup::JsonFormat });
    QByteArray line;
    setup::appendJsonObject(line, members);
    out(line + '\n');
}

void FleetDisplay::out(QByteArrayView text)
{
    m_console.out(text);
    // After the first loss, text is still handed to the console, but the output is not checked
    // again. Without a finishOut there is nothing to ask.
    if (m_lost || !m_finishOut)
        return;
    if (const QString why = m_finishOut(); !why.isEmpty()) {
        // Set before the callback runs, so that output written from inside it cannot report the
        // loss a second time. The callback may be unset; outputWasLost then tells whoever installs
        // one later.
        m_lost = true;
        if (outputLost)
            outputLost(why);
    }
}

// A live line wider than the terminal would wrap onto a second row, which the cursor
// moves that redraw it do not count: each is cut to the width the terminal has now,
// short of its last column, where some terminals wrap at once.
QString FleetDisplay::fitted(const QString &line) const
{
    // Below 2 columns there is no usable width, and the line is left whole. At 80 columns a line
    // of 79 characters stays as it is; one of 80 or more becomes 78 characters and an ellipsis, 79
    // in all.
    const int columns = standardErrorColumns();
    if (columns < 2 || line.size() < columns)
        return line;
    return line.left(columns - 2) + QChar(0x2026);
}

// Erases the live lines; the cursor ends where they began.
void FleetDisplay::clearDrawn()
{
    // A count of 0 must not reach the escape sequence: terminals commonly take "up 0" as "up 1",
    // which would erase a line that is not part of the block.
    if (m_drawnLines == 0)
        return;
    // Back to the first column, up by the number of live lines, then erase from there to the end
    // of the screen.
    m_console.err(QByteArray("\r\x1b[") + QByteArray::number(m_drawnLines) + "A\x1b[J");
    // With the count at 0 the next draw starts at the cursor instead of moving up over text just
    // printed.
    m_drawnLines = 0;
}

// The order matters: printed before the erasing, the line would be wiped with the block or push it
// out of the place that m_drawnLines counts from.
void FleetDisplay::above(const QString &line)
{
    clearDrawn();
    m_console.err((line + QLatin1Char('\n')).toUtf8());
    draw();
}

// Paints over the last block instead of erasing it first. Three ports make four lines, so the next
// draw moves up four and rewrites the same four rows. This relies on fitted keeping a line to one
// row and on other text going through above.
void FleetDisplay::draw()
{
    QByteArray text;
    if (m_drawnLines > 0)
        text += QByteArray("\r\x1b[") + QByteArray::number(m_drawnLines) + "A";
    int lines = 0;
    for (const PortStatus &port : std::as_const(m_ports)) {
        // The cursor is in the first column here, so this clears the whole old row; otherwise the
        // tail of a longer text would remain behind a shorter one.
        text += "\x1b[K"
            + fitted(
                printable(port.port) + QStringLiteral(": ") + activityText(port, m_timeoutText))
                  .toUtf8()
            + '\n';
        ++lines;
    }
    // Until recorded or tick has brought a summary, its line reads "starting" rather than showing
    // zeros.
    text += "\x1b[K"
        + fitted(QStringLiteral("fleet: ")
            + (m_haveSummary ? summaryText(m_summary) : QStringLiteral("starting")))
              .toUtf8()
        + '\n';
    ++lines;
    m_drawnLines = lines;
    // The block goes out in a single write, which keeps half-painted states off the screen as far
    // as possible.
    m_console.err(text);
}

} // namespace cli
