// The register's cost, beside baselines measured in the same run:
//  - what an entry adds to an exchange (goal under 1 ms, SQLite, PostgreSQL, and a
//    server that never answers): the time the exchange's caller spends keeping its
//    entry (in the outbox, synced; the register service takes it on from there) beside a
//    read on the simulated unit without the register; and the whole read with the
//    register beside it without;
//  - a look-up by unit ID among 1,000,000 entries (goal at most 50 ms) beside the same
//    look-up by a column that no index serves, which scans the table;
//  - an export of 1,000,000 entries with the command line (register --csv): its time
//    and peak memory beside an export of 100; and the same as a workbook (register -o
//    FILE.xlsx), its memory beside 100 entries' and its time beside the CSV's;
//  - three stations (processes) taking IDs from one shared pool beside three taking
//    them from a pool each: the shared pool's rate as a share of the independent
//    ones' (goal at least 0.9). Each ID is one transaction to take it and one to mark
//    it done, as a fleet's unit costs the pool; and the same with real fleet processes
//    on simulated units, a batch shared through PostgreSQL beside a range each.
// PostgreSQL is a private server that the benchmark starts, as the tests do.

#include "unitregister/register.h"

#include "cli/commands.h"
#include "postgresserver.h"
#include "unitregister/connection.h"
#include "unitregister/registerservice.h"
#include "unitregister/sharedidpool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace unitregister;

namespace {

// KESTROVA_BENCH_QUICK=1: a run that only shows the benchmark still reaches its end.
const bool Quick = qEnvironmentVariableIntValue("KESTROVA_BENCH_QUICK") == 1;
const int Exchanges = Quick ? 1 : 5;
const int Writes = Quick ? 3 : 40;
const int LookUps = Quick ? 2 : 20;
const int Entries = Quick ? 10000 : 1000000;
constexpr int FewEntries = 100;
constexpr int Stations = 3;
const int IdsPerStation = Quick ? 10 : 300;
const int UnitsPerFleet = Quick ? 1 : 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double readMs(const QString &folder, const QStringList &registerOptions)
{
    cli::Environment environment;
    environment.registerFolder = folder;
    environment.out = [](QByteArrayView) {};
    environment.err = [](QByteArrayView) {};
    QElapsedTimer timer;
    timer.start();
    const int code = cli::run(QStringList { QStringLiteral("kestrova-setup-cli"),
                                  QStringLiteral("read"), QStringLiteral("simulated") }
            + registerOptions,
        environment);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (code != 0)
        std::fprintf(stderr, "read failed with %d\n", code);
    return ms;
}

Entry benchEntry()
{
    ExchangeFacts facts;
    facts.command = QStringLiteral("bench");
    facts.port = QStringLiteral("simulated");
    facts.moduleType = 3;
    facts.firmware = "2.1";
    facts.banner = "Kestrova HF RS232 ver 2.1\n";
    facts.outcome = unitlink::Outcome::Read;
    setup::SetupBlock block {};
    block.fill(0xFF);
    facts.setup = block;
    return entryFor(facts);
}

// What keeping one entry costs its caller, as the exchange's end does it.
std::vector<double> keepMs(const Location &location, const QString &outbox)
{
    RegisterService service(location, outbox);
    std::vector<double> times;
    for (int i = 0; i < Writes; ++i) {
        const Entry entry = benchEntry();
        QString problem;
        QElapsedTimer timer;
        timer.start();
        const bool kept = service.keep(entry, problem);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!kept)
            std::fprintf(stderr, "keep failed: %s\n", qPrintable(problem));
        // The service meanwhile does what it does; the next exchange comes later.
        QCoreApplication::processEvents();
    }
    return times;
}

void entryCost(const char *engine, const Location &location, const QString &folder)
{
    std::vector<double> without;
    std::vector<double> with;
    for (int i = 0; i < Exchanges; ++i) {
        without.push_back(readMs(folder, { QStringLiteral("--no-register") }));
        with.push_back(readMs(folder, { QStringLiteral("--register"), location.display() }));
    }
    const double base = median(without);
    const double entry = median(keepMs(location, folder + QStringLiteral("/outbox.sqlite")));
    std::printf("%s: read without the register %.1f ms, with it %.1f ms (median of %d)\n", engine,
        base, median(with), Exchanges);
    std::printf("%s: an entry adds %.3f ms to an exchange (median of %d; goal < 1 ms), %.6f "
                "of the read\n",
        engine, entry, Writes, entry / base);
}

// A PostgreSQL server that takes connections and never answers: the kernel accepts,
// nothing reads or writes.
void silentCost(const QString &folder)
{
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "no port for the silent server\n");
        return;
    }
    std::vector<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.push_back(socket);
    });
    QString problem;
    const std::optional<Location> location = parseLocation(
        QStringLiteral("postgresql://postgres@127.0.0.1:%1/none").arg(silent.serverPort()),
        problem);
    const double base = median({ readMs(folder, { QStringLiteral("--no-register") }) });
    const double entry
        = median(keepMs(*location, folder + QStringLiteral("/outbox-silent.sqlite")));
    std::printf("a server that never answers: an entry adds %.3f ms to an exchange (median of "
                "%d; goal < 1 ms), %.6f of the read\n",
        entry, Writes, entry / base);
    qDeleteAll(held);
}

bool fill(Connection &connection, int entries)
{
    // One statement in one transaction: 1,000 unit IDs with 1,000 entries each, a port
    // per ID so that a look-up by port finds as many as one by ID, but with no index.
    const QString sqlite = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO entries (entry_id, started_at, duration_ms, os_user, host, "
        "program_version, port, kind, firmware, banner, result, unit_id, setup, file, batch) "
        "SELECT printf('%08x-0000-4000-8000-%012x', i, i), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + i * 60, 'unixepoch'), 4000, 'bench', "
        "'bench', '2.0', printf('port-%03d', i % 1000), 'modbus', '2.1', "
        "'Kestrova MODBUS ver 2.1', 'verified', printf('%03d', i % 1000), "
        "zeroblob(128), '', '' FROM n");
    const QString postgresql = QStringLiteral(
        "INSERT INTO entries (entry_id, started_at, duration_ms, os_user, host, "
        "program_version, port, kind, firmware, banner, result, unit_id, setup, file, batch) "
        "SELECT lpad(to_hex(i), 8, '0') || '-0000-4000-8000-' || lpad(to_hex(i), 12, '0'), "
        "timestamptz '2023-11-14 22:13:20+00' + i * interval '1 minute', 4000, 'bench', "
        "'bench', '2.0', 'port-' || lpad((i % 1000)::text, 3, '0'), 'modbus', '2.1', "
        "'Kestrova MODBUS ver 2.1', 'verified', lpad((i % 1000)::text, 3, '0'), "
        "decode(repeat('ff', 128), 'hex'), '', '' FROM generate_series(0, %1) AS i");
    Transaction transaction(connection);
    if (!transaction.begun()
        || !connection.exec((connection.isPostgresql() ? postgresql : sqlite).arg(entries - 1))
        || !transaction.commit()) {
        std::fprintf(stderr, "filling failed: %s\n", qPrintable(connection.errorString()));
        return false;
    }
    if (connection.isPostgresql())
        connection.exec(QStringLiteral("ANALYZE entries"));
    return true;
}

bool made(const char *engine, const Location &location, int entries)
{
    QElapsedTimer timer;
    timer.start();
    Connection connection(location, Connection::Role::Register);
    if (!connection.open() || !fill(connection, entries))
        return false;
    std::printf(
        "%s: %d entries made in %.1f s\n", engine, entries, double(timer.nsecsElapsed()) / 1e9);
    return true;
}

void lookUps(const char *engine, const Location &location)
{
    Register target(location);
    // Each of the 1,000 IDs has as many entries.
    const auto expected
        = [](int limit) { return limit ? std::min(limit, Entries / 1000) : Entries / 1000; };
    const auto measure = [&](bool byId, int limit) {
        std::vector<double> times;
        for (int i = 0; i < LookUps; ++i) {
            Filter filter;
            const QByteArray id = QByteArray::number((i * 37) % 1000).rightJustified(3, '0');
            if (byId)
                filter.unitId = id;
            else
                filter.port = QStringLiteral("port-") + QString::fromLatin1(id);
            filter.limit = limit;
            QElapsedTimer one;
            one.start();
            const std::optional<QList<Entry>> found = target.find(filter);
            times.push_back(double(one.nsecsElapsed()) / 1e6);
            if (!found || found->size() != expected(limit))
                std::fprintf(stderr, "look-up found %lld\n", found ? qint64(found->size()) : -1LL);
        }
        return median(times);
    };
    for (int limit : { 50, 0 }) {
        const double byId = measure(true, limit);
        const double scan = measure(false, limit);
        std::printf("%s: look-up by unit ID among %d entries, %d found: %.2f ms (goal <= 50 ms); "
                    "by port, which no index serves, %.2f ms; ratio %.4f\n",
            engine, Entries, expected(limit), byId, scan, byId / scan);
    }
}

struct Run {
    double seconds = 0;
    double peakMb = 0;
    qint64 bytes = 0;
};

// The command line's export of every entry to a file, as its own process: its time and
// its peak resident memory, as the system counted them. A workbook is written by -o, CSV
// to standard output.
Run exportRun(const Location &location, const QString &folder, const QString &to)
{
    const QByteArray program = CLI_PROGRAM;
    const QByteArray where = location.display().toUtf8();
    const QByteArray file = QFile::encodeName(to);
    const bool workbook = to.endsWith(QLatin1String(".xlsx"));
    const char *arguments[] = { program.constData(), "register", workbook ? "-o" : "--csv",
        workbook ? file.constData() : "--register", workbook ? "--register" : where.constData(),
        workbook ? where.constData() : nullptr, nullptr };
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (workbook)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (file + ".said").constData(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, arguments[0], &actions, nullptr, const_cast<char **>(arguments), environ)
        != 0) {
        std::fprintf(stderr, "the export could not be started\n");
        return run;
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    run.bytes = QFile(to).size();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the export ended with %d\n", status);
    return run;
}

void exports(const char *engine, const Location &many, const Location &few, const QString &folder)
{
    const Run small = exportRun(few, folder, folder + QStringLiteral("/few.csv"));
    const Run large = exportRun(many, folder, folder + QStringLiteral("/many.csv"));
    std::printf("%s: export of %d entries %.1f s, peak %.1f MB, %lld bytes; of %d entries %.2f "
                "s, peak %.1f MB; memory ratio %.2f\n",
        engine, Entries, large.seconds, large.peakMb, large.bytes, FewEntries, small.seconds,
        small.peakMb, large.peakMb / std::max(small.peakMb, 1.0));
    const Run fewSheet = exportRun(few, folder, folder + QStringLiteral("/few.xlsx"));
    const Run manySheet = exportRun(many, folder, folder + QStringLiteral("/many.xlsx"));
    std::printf("%s: export as a workbook of %d entries %.1f s, peak %.1f MB, %lld bytes; of %d "
                "entries %.2f s, peak %.1f MB; memory ratio %.2f; time beside the CSV export "
                "%.2f\n",
        engine, Entries, manySheet.seconds, manySheet.peakMb, manySheet.bytes, FewEntries,
        fewSheet.seconds, fewSheet.peakMb, manySheet.peakMb / std::max(fewSheet.peakMb, 1.0),
        manySheet.seconds / std::max(large.seconds, 1e-3));
}

// Seconds for `Stations` processes to take every ID of their batches.
double stationsSeconds(const Location &location, bool shared, const QString &tag)
{
    {
        Connection connection(location, Connection::Role::Register);
        for (int station = 0; station < (shared ? 1 : Stations); ++station) {
            QList<QByteArray> ids;
            for (int i = 0; i < (shared ? Stations : 1) * IdsPerStation; ++i)
                ids.append(QByteArray::number(i).rightJustified(4, '0'));
            SharedIdPool pool(connection, tag + QString::number(station), QStringLiteral("bench"));
            if (pool.enrol(ids) != SharedIdPool::Result::Done) {
                std::fprintf(stderr, "enrol failed: %s\n", qPrintable(pool.errorString()));
                return 0;
            }
        }
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int station = 0; station < Stations; ++station) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(REGISTER_WRITER),
            { QStringLiteral("take"), location.display(),
                tag + QString::number(shared ? 0 : station) });
        processes.push_back(std::move(process));
    }
    int taken = 0;
    for (const auto &process : processes) {
        process->waitForFinished(600000);
        taken += int(process->readAllStandardOutput().count("took "));
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (taken != Stations * IdsPerStation)
        std::fprintf(stderr, "the stations took %d IDs, not %d\n", taken, Stations * IdsPerStation);
    return seconds;
}

void stations(const char *engine, const Location &location)
{
    const double independent = stationsSeconds(location, false, QStringLiteral("own"));
    const double shared = stationsSeconds(location, true, QStringLiteral("shared"));
    const double ids = Stations * IdsPerStation;
    std::printf("%s: %d stations, %d IDs each: one shared pool %.0f IDs/s, a pool each %.0f "
                "IDs/s; shared beside independent %.2f (goal >= 0.9)\n",
        engine, Stations, IdsPerStation, ids / shared, ids / independent, independent / shared);
}

// Seconds for `Stations` fleet processes, a simulated port each, to set up
// `UnitsPerFleet` units each (without the read-back, so the pool weighs the most).
double fleetsSeconds(const QString &url, bool shared, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    const int all = Stations * UnitsPerFleet;
    for (int station = 0; station < Stations; ++station) {
        const QString ids = shared ? QStringLiteral("B01-B%1").arg(all, 2, 10, QLatin1Char('0'))
                                   : QStringLiteral("%1%2-%1%3")
                                         .arg(QChar(u'C' + station))
                                         .arg(1, 2, 10, QLatin1Char('0'))
                                         .arg(UnitsPerFleet, 2, 10, QLatin1Char('0'));
        QStringList arguments { QStringLiteral("fleet"), QStringLiteral(BENCH_SETUP_FILE),
            QStringLiteral("--port"), QStringLiteral("simulated:1"), QStringLiteral("--ids"), ids,
            QStringLiteral("--no-verify"), QStringLiteral("--register"), url,
            QStringLiteral("--record"),
            QStringLiteral("%1/fleet-%2-%3.csv").arg(folder).arg(shared).arg(station) };
        if (shared)
            arguments << QStringLiteral("--batch") << QStringLiteral("bench-fleets");
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(CLI_PROGRAM), arguments);
        processes.push_back(std::move(process));
    }
    for (const auto &process : processes)
        if (!process->waitForFinished(600000) || process->exitCode() != 0)
            std::fprintf(stderr, "a fleet ended with %d: %s\n", process->exitCode(),
                process->readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e9;
}

void fleets(const QString &url, const QString &folder)
{
    const double independent = fleetsSeconds(url, false, folder);
    const double shared = fleetsSeconds(url, true, folder);
    const double units = Stations * UnitsPerFleet;
    std::printf("PostgreSQL: %d fleet processes, %d units each: one shared batch %.2f units/s, a "
                "range each %.2f units/s; shared beside independent %.2f (goal >= 0.9)\n",
        Stations, UnitsPerFleet, units / shared, units / independent, independent / shared);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString folder = dir.filePath(QStringLiteral("data"));

    const Location sqlite = defaultLocation(folder);
    entryCost("SQLite", sqlite, folder);

    std::optional<PostgresServer> server;
    std::optional<Location> shared;
    if (PostgresServer::binaries().isEmpty()) {
        std::printf("PostgreSQL: not installed, not measured\n");
    } else {
        server.emplace();
        QString problem;
        if (!server->start() || !server->createDatabase(QStringLiteral("bench"))) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(server->error()));
            return 1;
        }
        shared = parseLocation(server->url(QStringLiteral("bench")), problem);
        entryCost("PostgreSQL", *shared, folder);
    }
    silentCost(folder);

    stations("SQLite", sqlite);
    if (shared) {
        stations("PostgreSQL", *shared);
        fleets(server->url(QStringLiteral("bench")), folder);
    }

    Location big;
    big.path = dir.filePath(QStringLiteral("million.sqlite"));
    Location small;
    small.path = dir.filePath(QStringLiteral("hundred.sqlite"));
    if (made("SQLite", big, Entries) && made("SQLite", small, FewEntries)) {
        lookUps("SQLite", big);
        exports("SQLite", big, small, folder);
    }
    if (server && server->createDatabase(QStringLiteral("million"))
        && server->createDatabase(QStringLiteral("hundred"))) {
        QString problem;
        const std::optional<Location> million
            = parseLocation(server->url(QStringLiteral("million")), problem);
        const std::optional<Location> hundred
            = parseLocation(server->url(QStringLiteral("hundred")), problem);
        if (million && hundred && made("PostgreSQL", *million, Entries)
            && made("PostgreSQL", *hundred, FewEntries)) {
            lookUps("PostgreSQL", *million);
            exports("PostgreSQL", *million, *hundred, folder);
        }
    }
    return 0;
}
