// Several ports of simulated units programmed and verified at once, each port on its own
// thread: the units per hour of N ports beside one port's rate times N (goal at least
// 0.9 N), the CPU a port takes while it waits for a unit beside one exchange waiting on
// the program's own thread (goal at most 1 % of a core), and one unit's time beside the
// protocol's own floor: two power cycles, the pauses and the bytes on the wire; and the
// start-up on a factory's records (200,000 lines), and the spreadsheet written when a
// fleet ends, each beside reading the same file line by line and doing nothing with it,
// with the memory each adds at its peak; and 8 ports with a shared batch, their IDs from
// a batch's pool in a register (SQLite, and a private PostgreSQL server), beside the same
// 8 ports with the fleet's own pool (goal at least 0.95), and beside a pool that takes
// 3 s over every change (the other ports must not wait for it: goal at least 0.95 again).

#include "fleet/fleet.h"

#include "devices/simulatedunit.h"
#include "fleet/records.h"
#include "fleet/sharedledger.h"
#include "fleet/sheet.h"
#include "fleet/station.h"
#include "forwardingledger.h"
#include "postgresserver.h"
#include "quick.h"
#include "unitlink/exchange.h"
#include "unitlink/tcomm.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;
using devices::SimulatedUnit;

namespace {

const int UnitsPerPort = fullOrQuick(3, 1);
// The unit goes off just after the exchange's one-second pause, as a quick operator
// would, and comes on again 50 ms later.
constexpr auto OffAfter = 1100ms;
constexpr auto OffFor = 50ms;
const std::chrono::milliseconds WaitingTime = fullOrQuick<std::chrono::milliseconds>(3s, 500ms);

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Recorded final : fleet::FleetObserver {
    std::vector<double> durations;
    int failures = 0;
    void recorded(const fleet::Record &record, const fleet::FleetSummary &) override
    {
        if (record.result == fleet::Result::Verified && record.durationMs)
            durations.push_back(double(*record.durationMs));
        else
            ++failures;
    }
};

fleet::PortLine simulatedLine(bool comes)
{
    auto unit = std::make_unique<SimulatedUnit>();
    unit->setPowerCycleTiming(OffAfter, OffFor);
    // Nobody at the port: CTS stays on and the fleet waits for the unit to go off.
    unit->setAutoPowerCycle(comes);
    return { std::move(unit), QStringLiteral("simulated"), nullptr };
}

struct Outcome {
    double seconds = 0;
    double cpu = 0;
    int done = 0;
    std::vector<double> durations;
    int failures = 0;
};

using LedgerFactory = std::function<std::unique_ptr<fleet::IdLedger>(
    const QList<QByteArray> &ids, const QString &records)>;

Outcome runFleet(int ports, int units, bool comes, std::chrono::milliseconds limit,
    const LedgerFactory &ledger = {})
{
    QTemporaryDir dir;
    fleet::FleetSettings settings;
    for (int i = 1; i <= ports; ++i)
        settings.ports << QStringLiteral("simulated:%1").arg(i);
    for (int i = 1; i <= 999; ++i)
        settings.ids << QByteArray::number(i).rightJustified(3, '0');
    settings.recordsPath = dir.filePath(QStringLiteral("records.csv"));
    settings.setup.fill(0xFF);
    settings.count = units;
    settings.limit = limit;
    settings.line = [comes](const QString &) { return simulatedLine(comes); };
    if (ledger)
        settings.ledger = ledger(settings.ids, settings.recordsPath);
    Recorded recorded;
    fleet::Fleet engine(settings, recorded);
    if (!engine.prepare()) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.error()));
        return {};
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const fleet::FleetSummary summary = engine.run();
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    outcome.cpu = cpuSeconds() - cpu0;
    outcome.done = summary.done;
    outcome.durations = recorded.durations;
    outcome.failures = recorded.failures;
    return outcome;
}

// One exchange waiting on this thread for a unit that never goes off, as the read and
// program commands and the window wait.
double singleThreadWaitCpu()
{
    auto owned = std::make_unique<SimulatedUnit>();
    owned->setAutoPowerCycle(false);
    unitlink::TComm comm(std::move(owned));
    comm.setDeviceName(QStringLiteral("simulated"));
    unitlink::SerialLink link(&comm);
    struct Steps final : unitlink::ExchangeSteps {
        qint32 moduleType() const override { return 3; }
    } steps;
    unitlink::UnitExchange exchange(link, steps, WaitingTime);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    exchange.read(setup::SetupBlock {});
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds() - cpu0) / seconds;
}

long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Records of many batches: IDs of three characters, each attempted many times.
bool writeRecords(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(fleet::csvHeader());
    static constexpr char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    fleet::Record record;
    record.start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    record.port = QStringLiteral("/dev/ttyUSB3");
    record.kind = QStringLiteral("hf");
    record.firmware = "2.1";
    record.banner = "Kestrova HF RS232 ver 2.1";
    record.result = fleet::Result::Verified;
    for (int i = 0; i < lines; ++i) {
        const int n = i % (36 * 36 * 36);
        record.id = QByteArray(3, '0');
        record.id[0] = Digits[n / 1296];
        record.id[1] = Digits[n / 36 % 36];
        record.id[2] = Digits[n % 36];
        record.start = record.start.addMSecs(4321);
        record.end = record.start.addMSecs(4321);
        record.durationMs = 4321;
        record.sent = record.id + QByteArray::fromHex("fe0204400f");
        file.write(fleet::recordLine(record, fleet::RecordFormat::Csv));
    }
    return file.flush();
}

struct Startup {
    double seconds = 0;
    long addedKilobytes = 0;
    bool ok = false;
};

Startup readLineByLine(const QString &path)
{
    const long before = peakKilobytes();
    const auto t0 = std::chrono::steady_clock::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qint64 lines = 0;
    char buffer[4096];
    while (file.readLine(buffer, sizeof buffer) > 0)
        ++lines;
    Startup startup;
    startup.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    startup.addedKilobytes = peakKilobytes() - before;
    startup.ok = lines > 0;
    return startup;
}

Startup fleetStartup(const QString &path)
{
    fleet::FleetSettings settings;
    settings.ports << QStringLiteral("simulated:1");
    for (int i = 1; i <= 999; ++i)
        settings.ids << QByteArray::number(i).rightJustified(3, '0');
    settings.recordsPath = path;
    settings.line = [](const QString &) { return simulatedLine(false); };
    struct Quiet final : fleet::FleetObserver {
    } quiet;
    const long before = peakKilobytes();
    const auto t0 = std::chrono::steady_clock::now();
    fleet::Fleet engine(settings, quiet);
    Startup startup;
    startup.ok = engine.prepare();
    startup.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    startup.addedKilobytes = peakKilobytes() - before;
    if (!startup.ok)
        std::fprintf(stderr, "%s\n", qPrintable(engine.error()));
    return startup;
}

Startup sheetAtTheEnd(const QString &path)
{
    const long before = peakKilobytes();
    const auto t0 = std::chrono::steady_clock::now();
    QString error;
    Startup sheet;
    sheet.ok = fleet::writeSheet(path, fleet::sheetPathFor(path), error);
    sheet.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sheet.addedKilobytes = peakKilobytes() - before;
    if (!sheet.ok)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return sheet;
}

// The fleet's own pool, taking `delay` over every change, as a pool far away or under
// load would: the port that tells it waits; no other port may.
class SlowPool final : public ForwardingLedger {
public:
    SlowPool(const QList<QByteArray> &ids, std::chrono::milliseconds delay)
        : ForwardingLedger(ids)
        , m_delay(delay)
    {
    }
    void giveBack(const QByteArray &id) override
    {
        pause();
        ForwardingLedger::giveBack(id);
    }
    void finishDone(const QByteArray &id) override
    {
        pause();
        ForwardingLedger::finishDone(id);
    }
    void finishHeld(const QByteArray &id, const QString &why) override
    {
        pause();
        ForwardingLedger::finishHeld(id, why);
    }

private:
    // On the port's thread, the only one the pool holds up.
    void pause() { QThread::msleep(static_cast<unsigned long>(m_delay.count())); }

    std::chrono::milliseconds m_delay;
};

// 8 ports (2 in the quick mode) with their IDs from a batch's pool, beside the fleet's own.
bool sharedBatch(const QString &engine, const std::optional<unitregister::Location> &location,
    double ownRate, int ports)
{
    int batches = 0;
    const int units = ports * UnitsPerPort;
    const LedgerFactory shared
        = [&location, &batches, &engine](const QList<QByteArray> &ids, const QString &records) {
              QString error;
              const QString station = fleet::stationOf(records, error);
              auto ledger = std::make_unique<fleet::SharedLedger>(
                  *location, QStringLiteral("%1-%2").arg(engine).arg(++batches), station, records);
              setup::SetupBlock setup {};
              setup.fill(0xFF);
              if (!ledger->join(ids, setup))
                  std::fprintf(stderr, "%s: %s\n", qPrintable(engine), qPrintable(ledger->error()));
              return std::unique_ptr<fleet::IdLedger>(std::move(ledger));
          };
    const Outcome outcome = runFleet(ports, units, true, 30s, shared);
    if (outcome.done != units || outcome.failures > 0) {
        std::fprintf(stderr, "%s: %d of %d units done, %d failures\n", qPrintable(engine),
            outcome.done, units, outcome.failures);
        return false;
    }
    const double rate = outcome.done * 3600.0 / outcome.seconds;
    std::printf("%-52s %6d %8d %10.2f %12.0f %12.0f %8.3f   ratio at least 0.95\n",
        qPrintable(QStringLiteral("a shared batch on %1").arg(engine)), ports, outcome.done,
        outcome.seconds, rate, ownRate, rate / ownRate);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);

    // First, while the process is small: its peak memory shows what each step adds.
    {
        QTemporaryDir dir;
        std::printf("Start-up on a factory's records, beside reading the same file line by "
                    "line and doing nothing\n\n");
        const auto heading = [](const char *seconds, const char *megabytes) {
            std::printf("%8s %12s %12s %12s %12s %8s   %s\n", "lines", "read s", "read +MB",
                seconds, megabytes, "ratio", "goal");
        };
        const auto row = [](int lines, const Startup &baseline, const Startup &step) {
            std::printf("%8d %12.3f %12.1f %12.3f %12.1f %8.2f   memory that does not grow "
                        "with the records\n",
                lines, baseline.seconds, baseline.addedKilobytes / 1024.0, step.seconds,
                step.addedKilobytes / 1024.0, step.seconds / baseline.seconds);
        };
        heading("fleet s", "fleet +MB");
        const std::array<int, 2> sizes { 20'000, 200'000 };
        std::array<Startup, 2> baselines;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("records-%1.csv").arg(sizes[i]));
            if (!writeRecords(path, sizes[i])) {
                std::fprintf(stderr, "%s cannot be written\n", qPrintable(path));
                return 1;
            }
            baselines[i] = readLineByLine(path);
            const Startup fleet = fleetStartup(path);
            if (!baselines[i].ok || !fleet.ok)
                return 1;
            row(sizes[i], baselines[i], fleet);
        }
        std::printf("\nThe spreadsheet a fleet writes when it ends, on the same records\n\n");
        heading("sheet s", "sheet +MB");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const Startup sheet
                = sheetAtTheEnd(dir.filePath(QStringLiteral("records-%1.csv").arg(sizes[i])));
            if (!sheet.ok)
                return 1;
            row(sizes[i], baselines[i], sheet);
        }
        std::printf("\n");
    }

    std::printf("Fleets of simulated units (9600-baud wire time, off %lld ms after the "
                "prompt, on again %lld ms later), %d units per port, each verified\n\n",
        qlonglong(OffAfter.count()), qlonglong(OffFor.count()), UnitsPerPort);
    std::printf("%6s %8s %10s %12s %14s %8s   %s\n", "ports", "units", "seconds", "units/hour",
        "1 port x N", "ratio", "goal");
    double onePortRate = 0;
    std::vector<double> oneUnit;
    bool failed = false;
    const std::vector<int> portCounts = fullOrQuick<std::vector<int>>({ 1, 2, 4, 8 }, { 1, 2 });
    for (const int ports : portCounts) {
        const Outcome outcome = runFleet(ports, ports * UnitsPerPort, true, 30s);
        if (outcome.done != ports * UnitsPerPort || outcome.failures > 0) {
            std::fprintf(stderr, "%d ports: %d of %d units done, %d failures\n", ports,
                outcome.done, ports * UnitsPerPort, outcome.failures);
            failed = true;
            continue;
        }
        const double rate = outcome.done * 3600.0 / outcome.seconds;
        if (ports == 1) {
            onePortRate = rate;
            oneUnit = outcome.durations;
        }
        std::printf("%6d %8d %10.2f %12.0f %14.0f %8.3f   ratio at least 0.9\n", ports,
            outcome.done, outcome.seconds, rate, onePortRate * ports, rate / (onePortRate * ports));
    }

    // A shared batch, and a pool that takes its time, beside the fleet's own pool.
    const int sharedPorts = fullOrQuick(8, 2);
    std::printf("\n%-52s %6s %8s %10s %12s %12s %8s   %s\n", "8 ports' IDs from", "ports", "units",
        "seconds", "units/hour", "own pool", "ratio", "goal");
    const Outcome own = runFleet(sharedPorts, sharedPorts * UnitsPerPort, true, 30s);
    const double ownRate = own.done * 3600.0 / own.seconds;
    std::printf("%-52s %6d %8d %10.2f %12.0f %12.0f %8.3f   baseline\n", "the fleet's own pool",
        sharedPorts, own.done, own.seconds, ownRate, ownRate, 1.0);
    {
        QTemporaryDir registerDir;
        unitregister::Location sqlite;
        sqlite.path = registerDir.filePath(QStringLiteral("register.sqlite"));
        failed = !sharedBatch(QStringLiteral("SQLite"), sqlite, ownRate, sharedPorts) || failed;
    }
    if (PostgresServer::binaries().isEmpty()) {
        std::printf("a shared batch on PostgreSQL: not installed, not measured\n");
    } else {
        PostgresServer server;
        QString problem;
        if (!server.start() || !server.createDatabase(QStringLiteral("bench"))) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(server.error()));
            failed = true;
        } else {
            failed = !sharedBatch(QStringLiteral("PostgreSQL"),
                         unitregister::parseLocation(server.url(QStringLiteral("bench")), problem),
                         ownRate, sharedPorts)
                || failed;
        }
    }
    {
        const std::chrono::milliseconds delay = fullOrQuick<std::chrono::milliseconds>(3s, 300ms);
        const Outcome slow = runFleet(sharedPorts, sharedPorts * UnitsPerPort, true, 30s,
            [delay](const QList<QByteArray> &ids, const QString &) {
                return std::unique_ptr<fleet::IdLedger>(std::make_unique<SlowPool>(ids, delay));
            });
        // The port that told the pool waited for it; the others went on: each unit's own
        // time is what a unit takes with a pool that answers at once.
        const double slowUnit = median(slow.durations);
        const double ownUnit = median(own.durations);
        std::printf("%-52s %6d %8d %10.2f %9.0f ms %9.0f ms %8.3f   ratio at least 0.95\n",
            qPrintable(QStringLiteral("a pool that takes %1 ms over each change, unit")
                           .arg(delay.count())),
            sharedPorts, slow.done, slow.seconds, slowUnit, ownUnit, ownUnit / slowUnit);
    }

    // CPU while every port waits for a unit that never comes.
    const double baseline = singleThreadWaitCpu();
    std::printf("\n%-52s %10s %10s   %s\n", "waiting for a unit", "CPU", "per port", "goal");
    std::printf("%-52s %9.2f%% %9.2f%%   baseline\n", "one exchange on the program's own thread",
        baseline * 100, baseline * 100);
    for (const int ports : { 1, 8 }) {
        const Outcome outcome = runFleet(ports, ports, false, WaitingTime);
        const double share = outcome.cpu / outcome.seconds;
        std::printf("%-52s %9.2f%% %9.2f%%   at most 1%% per port\n",
            qPrintable(QStringLiteral("%1 fleet port(s), each on its own thread").arg(ports)),
            share * 100, share * 100 / ports);
    }

    // One unit against the protocol's floor.
    SimulatedUnit unit;
    const double byteMs = Millis(SimulatedUnit::WireTime9600).count();
    const double cycleMs = Millis(OffAfter + OffFor).count();
    // 0.5 s before 0x32, before the setup bytes, after them (once they are on the wire)
    // before the second power cycle, and before 0x31.
    const double pausesMs = 4 * 500.0;
    // Two banners, the prompt, the reply; the command and setup bytes, which the fleet
    // lets leave before the second power cycle.
    const double wireMs = byteMs
        * double(2 * unit.banner().size() + unit.programPrompt().size() + unit.blockLength() + 1
            + unit.blockLength() + 1);
    const double floorMs = 2 * cycleMs + pausesMs + wireMs;
    const double measured = median(oneUnit);
    std::printf("\n%-52s %10s %10s %10s %10s %10s\n", "one unit on one port, median", "measured",
        "cycles", "pauses", "wire", "overhead");
    std::printf("%-52s %7.0f ms %7.0f ms %7.0f ms %7.1f ms %7.1f ms\n",
        "prompt -> verified (two power cycles)", measured, 2 * cycleMs, pausesMs, wireMs,
        measured - floorMs);
    std::printf("floor %.0f ms: each power cycle ends %lld ms after the prompt (the tool's "
                "1 s pause, then the operator), then 0.5 s before 0x32, 0.5 s before the "
                "setup bytes, 0.5 s after them, 0.5 s before 0x31; wire: two banners, the "
                "prompt, the command and setup bytes, the reply.\n",
        floorMs, qlonglong((OffAfter + OffFor).count()));
    return failed ? 1 : 0;
}
