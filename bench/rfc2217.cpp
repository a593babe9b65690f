// Measures remote ports through the two RFC 2217 servers on loopback (ser2net and
// pyserial's PortManager), beside a local pseudo-terminal opened through QSerialPort:
// how long an RTS request takes to reach the line, how long a CTS change takes to be
// seen as the exchanges look for it, and what a read exchange takes beyond the
// protocol's own pause once it has seen the unit come on. The servers read the modem
// lines at intervals of their own (ser2net about once a second); that delay is reported
// apart from the tool's. ser2net also serves the unit inside TLS (a self-signed
// certificate, pinned by its fingerprint, and a client certificate): what opening costs
// with the handshake, and what a read exchange costs beside plain RFC 2217.
//
// Every path's modem lines come from libmodemshim: the servers are started with it,
// and this program runs itself again with it for the local pty.

#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "countingdialogs.h"
#include "devices/pump.h"
#include "devices/qserialdevice.h"
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "modemshimfile.h"
#include "quick.h"
#include "remoteservers.h"
#include "testpki.h"
#include "unitlink/tcomm.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

namespace {

const int RtsSamples = fullOrQuick(40, 2);
const int CtsSamples = fullOrQuick(12, 2);
const int ExchangeRuns = fullOrQuick(7, 1);
const int OpenSamples = fullOrQuick(20, 1);
constexpr double ReadPauseMs = 500.0;
constexpr double GoalMs = 2.0;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Notes, from a thread of its own, the moment each change of the modem-line file lands,
// and the lines it then holds.
class LineWatcher {
public:
    explicit LineWatcher(const ModemShimFile &lines)
        : m_lines(lines)
    {
        m_lines.setLines(m_lines.lines()); // the file must exist to be watched
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, lines.path().toLocal8Bit().constData(), IN_MODIFY);
        m_thread = std::thread([this] { run(); });
    }
    ~LineWatcher()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // When RTS was first seen as `on` in a change at or after `since`.
    std::optional<Clock::time_point> rtsBecame(bool on, Clock::time_point since)
    {
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(m_mutex);
                for (const auto &[when, bits] : m_changes)
                    if (when >= since && bool(bits & TIOCM_RTS) == on)
                        return when;
            }
            std::this_thread::sleep_for(100us);
        }
        return std::nullopt;
    }

private:
    void run()
    {
        pollfd watch { m_fd, POLLIN, 0 };
        char events[4096];
        while (!m_stop) {
            if (::poll(&watch, 1, 20) <= 0)
                continue;
            const auto when = Clock::now();
            while (::read(m_fd, events, sizeof events) > 0) { }
            const int bits = m_lines.lines();
            std::lock_guard lock(m_mutex);
            m_changes.push_back({ when, bits });
        }
    }

    const ModemShimFile &m_lines;
    int m_fd = -1;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, int>> m_changes;
    std::thread m_thread;
};

struct Figures {
    std::vector<double> rtsLine; // request -> line changed
    std::vector<double> rtsAnswered; // request -> the call returned
    std::vector<double> cts; // change -> seen by a wait loop
    std::vector<double> serverPoll; // CTS on -> the server's report in (remote only)
    std::vector<double> detected; // CTS on -> the exchange set RTS, at the line
    std::vector<double> overhead; // RTS set -> values shown, beyond the pause
    std::vector<double> opening; // open(): connect, handshake, negotiation, line settings
    bool failed = false;
};

Figures measure(const QString &device, Pty &pty, const ModemShimFile &lines,
    const devices::RemoteTlsOptions &tls = {})
{
    Figures figures;
    for (int i = 0; i < OpenSamples; ++i) {
        auto router
            = std::make_unique<devices::RoutingDevice>(std::make_unique<devices::QSerialDevice>());
        router->remotePort().setTlsOptions(tls);
        unitlink::TComm comm(std::move(router));
        comm.setDeviceName(device);
        const auto start = Clock::now();
        comm.open();
        figures.opening.push_back(Millis(Clock::now() - start).count());
        comm.close();
    }
    {
        // As the window has it: the name chooses the local or the remote device.
        auto router
            = std::make_unique<devices::RoutingDevice>(std::make_unique<devices::QSerialDevice>());
        router->remotePort().setTlsOptions(tls);
        unitlink::TComm comm(std::move(router));
        comm.setDeviceName(device);
        comm.open();
        LineWatcher watcher(lines);
        for (int i = 0; i < RtsSamples; ++i) {
            const bool on = i % 2 == 0;
            const auto start = Clock::now();
            comm.setRts(on);
            const auto answered = Clock::now();
            const std::optional<Clock::time_point> line = watcher.rtsBecame(on, start);
            if (!line) {
                figures.failed = true;
                return figures;
            }
            figures.rtsLine.push_back(Millis(*line - start).count());
            figures.rtsAnswered.push_back(Millis(answered - start).count());
        }

        // As an exchange waits for CTS: a pump that sleeps up to PollTick, then a look.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(0, 300);
        for (int i = 0; i < CtsSamples; ++i) {
            const bool on = i % 2 == 1;
            const auto until = Clock::now() + std::chrono::milliseconds(pause(random));
            while (Clock::now() < until)
                devices::pumpMessages();
            const auto start = Clock::now();
            lines.setCts(on);
            while (comm.cts() != on) {
                devices::pumpMessages();
                if (Clock::now() - start > 5s) {
                    figures.failed = true;
                    return figures;
                }
            }
            figures.cts.push_back(Millis(Clock::now() - start).count());
        }
        lines.setCts(true);
    }

    auto dialogs = std::make_unique<CountingDialogs>();
    const CountingDialogs &boxes = *dialogs;
    app::TRS232Pr window(std::move(dialogs), std::make_unique<devices::QSerialDevice>());
    window.RS232COM->setDeviceName(device);
    window.portMenu().remotePort().setTlsOptions(tls);
    remote::ServedUnit unit(pty, lines);
    LineWatcher watcher(lines);
    Clock::time_point on;
    std::optional<Clock::time_point> reported;
    unit.poweredOn = [&] {
        on = Clock::now();
        reported.reset();
    };
    QObject::connect(
        &window.portMenu().remotePort(), &devices::Rfc2217Device::ctsChanged, [&](bool cts) {
            if (cts)
                reported = Clock::now();
        });
    for (int run = 0; run < ExchangeRuns; ++run) {
        unit.received.clear();
        window.ReadUnit->click();
        const auto done = Clock::now();
        // The exchange sets RTS the moment it sees the unit on; from there on, every
        // path does the same: the banner, the pause, the command and the reply.
        const std::optional<Clock::time_point> rts = watcher.rtsBecame(true, on);
        if (boxes.boxes > 0 || unit.received != QByteArray("\x31") || !rts) {
            figures.failed = true;
            return figures;
        }
        if (reported)
            figures.serverPoll.push_back(Millis(*reported - on).count());
        figures.detected.push_back(Millis(*rts - on).count());
        figures.overhead.push_back(Millis(done - *rts).count() - ReadPauseMs);
    }
    return figures;
}

void row(const char *figure, const std::vector<const Figures *> &paths,
    double (*statistic)(const std::vector<double> &), std::vector<double> Figures::*field,
    const char *goal = "")
{
    std::printf("%-52s", figure);
    for (const Figures *f : paths)
        std::printf(" %9.3f ms", statistic(f->*field));
    std::printf("   %s\n", goal);
}

double medianOf(const std::vector<double> &values)
{
    return median(values);
}

} // namespace

int main(int argc, char *argv[])
{
    // The local pty needs the shim in this very process.
    const QByteArray preload = qgetenv("LD_PRELOAD");
    if (!preload.contains("libmodemshim")) {
        qputenv(
            "LD_PRELOAD", QByteArray(MODEMSHIM_LIBRARY) + (preload.isEmpty() ? "" : " " + preload));
        ::execv("/proc/self/exe", argv);
        std::perror("cannot run again with libmodemshim");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir settings;
    // The window keeps the ports that connected: in a scratch folder, not the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    QTemporaryDir scratch;
    Pty localPty;
    const ModemShimFile localLines(scratch.filePath(QStringLiteral("local-lines")));
    qputenv("MODEMSHIM_DEVICE", localPty.path().toLocal8Bit());
    qputenv("MODEMSHIM_FILE", localLines.path().toLocal8Bit());

    std::printf("measuring the local pty...\n");
    std::fflush(stdout);
    const Figures local = measure(localPty.path(), localPty, localLines);
    struct Path {
        const char *name;
        remote::Server kind;
        bool charDelay;
        bool tls;
    };
    const Path remotePaths[] = {
        { "ser2net", remote::Server::Ser2net, true, false },
        { "ser2net, chardelay off", remote::Server::Ser2net, false, false },
        { "pyserial", remote::Server::PortManager, true, false },
        { "ser2net over TLS", remote::Server::Ser2net, true, true },
    };
    TestPki pki;
    if (!pki.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(pki.error));
        return 1;
    }
    std::vector<Figures> servers;
    for (const Path &path : remotePaths) {
        std::printf("measuring %s...\n", path.name);
        std::fflush(stdout);
        remote::RemoteServer::Options options;
        options.charDelay = path.charDelay;
        devices::RemoteTlsOptions tls;
        if (path.tls) {
            options.tlsKey = pki.path(QStringLiteral("self.key"));
            options.tlsCertificate = pki.path(QStringLiteral("self.pem"));
            options.authDir = pki.path(QStringLiteral("authdir"));
            tls.certificateFile = pki.path(QStringLiteral("technician.pem"));
            tls.keyFile = pki.path(QStringLiteral("technician.key"));
            tls.fingerprints = QStringList { pki.fingerprint(QStringLiteral("self")) };
        }
        remote::ServedPty served(path.kind, options);
        if (!served.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(served.error));
            return 1;
        }
        servers.push_back(measure(served.server->url(), served.pty, served.server->lines(), tls));
        if (servers.back().failed) {
            std::fprintf(stderr, "a measurement did not complete; no figures\n");
            return 1;
        }
    }
    if (local.failed) {
        std::fprintf(stderr, "a measurement did not complete; no figures\n");
        return 1;
    }

    const std::vector<const Figures *> paths { &local, &servers[0], &servers[1], &servers[2],
        &servers[3] };
    std::printf(
        "\nRemote ports over RFC 2217 on 127.0.0.1 beside a local pty; %d RTS, %d CTS, %d read "
        "exchanges each\n",
        RtsSamples, CtsSamples, ExchangeRuns);
    std::printf("%-52s %12s %12s %12s %12s %12s   %s\n", "figure", "local pty", "ser2net",
        "ser2net", "pyserial", "ser2net", "goal");
    std::printf("%-52s %12s %12s %12s %12s %12s\n", "", "", "", "no chardelay", "", "TLS");
    row("open: connect, handshake, settings, median", paths, medianOf, &Figures::opening);
    row("RTS request -> line changed, median", paths, medianOf, &Figures::rtsLine);
    row("RTS request -> line changed, worst", paths, maximum, &Figures::rtsLine);
    row("RTS request -> call returned (answer in), median", paths, medianOf, &Figures::rtsAnswered);
    row("CTS changed -> seen by a wait loop, median", paths, medianOf, &Figures::cts,
        "(servers poll: ser2net ~1 s, pyserial 10 ms)");
    row("CTS changed -> seen by a wait loop, worst", paths, maximum, &Figures::cts);
    row("read: CTS on -> server's report in, median", paths, medianOf, &Figures::serverPoll,
        "(server's poll; none on a local pty)");
    row("read: CTS on -> RTS set at the line, median", paths, medianOf, &Figures::detected);
    row("read: RTS set -> values shown, beyond 0.5 s, median", paths, medianOf, &Figures::overhead);
    row("read: the same, worst", paths, maximum, &Figures::overhead);
    std::printf("%-52s %12s", "read: overhead beyond the local pty's, median", "baseline");
    for (const Figures &f : servers)
        std::printf(" %9.3f ms", median(f.overhead) - median(local.overhead));
    std::printf("   at most %.0f ms\n", GoalMs);
    std::printf("%-52s %12s %12s %12s %12s %9.3f ms   at most %.0f ms\n",
        "read: TLS overhead beyond plain ser2net's, median", "", "baseline", "", "",
        median(servers[3].overhead) - median(servers[0].overhead), GoalMs);
    std::printf("%-52s %12s %12s %12s %12s %9.3f ms\n",
        "open: the TLS handshake's share (beside plain), median", "", "baseline", "", "",
        median(servers[3].opening) - median(servers[0].opening));
    std::printf("A pty does not pace bytes, so no wire time is subtracted. The local pty's CTS is "
                "read by polling\n(PollTick); a remote port's arrives as a socket event and wakes "
                "the wait at once. The overhead\nruns from RTS set on the line after the unit "
                "came on, so that CTS's way to the tool counts apart.\n");
    return 0;
}
