// Measures what the read and program exchanges add to the time the protocol itself
// takes, against the simulated unit at 9600-baud wire time. From CTS coming on, a read
// must pause 0.5 s and wait for the banner and the reply on the wire, a program
// exchange must pause twice and wait for the banner and the prompt; whatever the
// exchange takes beyond that is its overhead. Prints the figures beside the goal.

#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "countingdialogs.h"
#include "devices/simulatedunit.h"
#include "quick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;
using devices::SimulatedUnit;

namespace {

const int Runs = fullOrQuick(7, 1);
constexpr auto Watchdog = 20s;
constexpr double ReadPauses = 500.0; // ms
constexpr double ProgramPauses = 1000.0; // ms
constexpr double GoalMs = 5.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double wireMs(qsizetype bytes)
{
    return Millis(SimulatedUnit::WireTime9600).count() * double(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    auto owned = std::make_unique<SimulatedUnit>();
    SimulatedUnit &unit = *owned;
    // The unit goes off just after the exchange's one-second pause, as a quick operator
    // would; its bytes take their 9600-baud time on the wire.
    unit.setPowerCycleTiming(1100ms, 50ms);
    auto dialogs = std::make_unique<CountingDialogs>();
    const CountingDialogs &boxes = *dialogs;
    app::TRS232Pr window(std::move(dialogs), std::move(owned));

    QElapsedTimer clock;
    clock.start();
    qint64 ctsOn = 0;
    qint64 lastByte = 0;
    QObject::connect(&unit, &SimulatedUnit::poweredChanged, [&](bool on) {
        if (on)
            ctsOn = clock.nsecsElapsed();
    });
    QObject::connect(&unit, &SimulatedUnit::programmed, [&] { lastByte = clock.nsecsElapsed(); });

    bool late = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        late = true;
        window.abandonExchange();
    });

    const qsizetype bannerBytes = unit.banner().size();
    const qsizetype setupBytes = unit.blockLength();
    const qsizetype promptBytes = unit.programPrompt().size();
    const double readWire = wireMs(bannerBytes + setupBytes + 1);
    const double programWire = wireMs(bannerBytes + promptBytes);

    std::vector<double> readTotals;
    std::vector<double> programTotals;
    for (int run = 0; run < Runs && !late; ++run) {
        watchdog.start(Watchdog);
        window.ReadUnit->click();
        const qint64 shown = clock.nsecsElapsed();
        readTotals.push_back(double(shown - ctsOn) / 1e6);

        watchdog.start(Watchdog);
        lastByte = 0;
        window.WriteUnit->click();
        programTotals.push_back(double(lastByte - ctsOn) / 1e6);
    }
    watchdog.stop();
    if (late || boxes.boxes > 0 || lastByte == 0) {
        std::fprintf(stderr, "an exchange did not complete; no figures\n");
        return 1;
    }

    std::vector<double> readOverheads;
    std::vector<double> programOverheads;
    for (const double total : readTotals)
        readOverheads.push_back(total - ReadPauses - readWire);
    for (const double total : programTotals)
        programOverheads.push_back(total - ProgramPauses - programWire);

    std::printf("Exchanges against the simulated unit at 9600 baud, median of %d runs\n", Runs);
    std::printf("%-48s %10s %10s %10s %12s   %s\n", "figure", "total", "pauses", "wire", "overhead",
        "goal");
    std::printf("%-48s %7.2f ms %7.0f ms %7.2f ms %9.2f ms   median overhead at most %.0f ms\n",
        "read: CTS on -> controls show the values", median(readTotals), ReadPauses, readWire,
        median(readOverheads), GoalMs);
    std::printf("%-48s %7.2f ms %7.0f ms %7.2f ms %9.2f ms   median overhead at most %.0f ms\n",
        "program: CTS on -> last byte written", median(programTotals), ProgramPauses, programWire,
        median(programOverheads), GoalMs);
    std::printf("wire: banner %lld bytes; read reply %lld bytes; program prompt %lld bytes. "
                "The unit takes the tool's bytes (command, %lld setup bytes) without wire "
                "time, so none is subtracted for them.\n",
        qlonglong(bannerBytes), qlonglong(setupBytes + 1), qlonglong(promptBytes),
        qlonglong(setupBytes));
    std::printf("overheads, read:   ");
    for (const double o : readOverheads)
        std::printf(" %.2f", o);
    std::printf(" ms\noverheads, program:");
    for (const double o : programOverheads)
        std::printf(" %.2f", o);
    std::printf(" ms\n");
    return 0;
}
