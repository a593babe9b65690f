// Measures the waits of the serial link against a literal busy loop, on a
// pseudo-terminal driven through the real QSerialPort code (modem lines simulated by
// modemlines.cpp), and the banner wait during a flood against collecting one byte per
// turn. The link's waits run twice: with CTS changes told by event (TIOCMIWAIT, as a
// UART driver has it) and polled, as on a driver without it. Prints every figure beside
// its baseline and its goal.

#include "devices/qserialdevice.h"
#include "devices/terminating.h"
#include "modemlines.h"
#include "quick.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

namespace {

const std::chrono::milliseconds CtsWaitSpan = fullOrQuick<std::chrono::milliseconds>(5s, 200ms);
const int WaitRuns = fullOrQuick(10, 1);
const int BusyWaitRuns = fullOrQuick(4, 1);
const int LatencySamples = fullOrQuick(40, 2);

// One turn of a wait loop: the link's pump, or the literal busy loop it replaces.
using Turn = std::function<void()>;

struct Figures {
    double cpuPercent = 0;
    double cpuQueuedPercent = 0;
    double waitLateMedian = 0;
    double waitLateMax = 0;
    double byteMedian = 0;
    double byteMax = 0;
    double ctsMedian = 0;
    double ctsMax = 0;
};

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

// The other end acts at random moments from its own thread and notes when it did;
// the wait notes when it saw it.
std::vector<double> latencies(int samples, const std::function<void(int)> &act,
    const std::function<bool(int)> &seen, const Turn &turn)
{
    // Nanoseconds since the clock's epoch, 0 until the other end has acted.
    std::vector<std::atomic<long long>> acted(static_cast<size_t>(samples));
    std::atomic<int> done { 0 };
    std::thread other([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(20, 60);
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            acted[size_t(i)] = Clock::now().time_since_epoch().count();
            act(i);
            while (done.load() <= i)
                std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<double> result;
    for (int i = 0; i < samples; ++i) {
        while (!seen(i))
            turn();
        const auto now = Clock::now();
        done = i + 1;
        // The other thread noted its time before acting, so it is set by now.
        const Clock::time_point when { Clock::duration(acted[size_t(i)].load()) };
        result.push_back(Millis(now - when).count());
    }
    other.join();
    return result;
}

using TimedWait = std::function<void(unitlink::SerialLink &, double)>;
using CtsWait = std::function<void(unitlink::SerialLink &)>;
// Waits until CTS reads as `on`.
using CtsSeenWait = std::function<void(unitlink::SerialLink &, bool on)>;

// CPU while waiting for CTS to come on, with the unit switched off throughout.
double ctsWaitCpu(unitlink::SerialLink &link, const CtsWait &ctsWait)
{
    modemlines::setCts(false);
    std::thread power([] {
        std::this_thread::sleep_for(CtsWaitSpan);
        modemlines::setCts(true);
    });
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    ctsWait(link);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    power.join();
    return 100.0 * (cpuSeconds() - cpuBefore) / wall;
}

Figures measure(const QString &path, int master, const Turn &turn, const CtsSeenWait &ctsSeen,
    const TimedWait &wait, int waitRuns)
{
    const CtsWait ctsWait = [&ctsSeen](unitlink::SerialLink &link) { ctsSeen(link, true); };
    Figures figures;
    auto *device = new devices::QSerialDevice;
    unitlink::TComm comm { std::unique_ptr<devices::SerialDevice>(device) };
    unitlink::SerialLink link(&comm);
    comm.setDeviceName(path);
    comm.open();

    link.ClearRx();
    figures.cpuPercent = ctsWaitCpu(link, ctsWait);
    // The same wait with a byte in the receive queue that nothing takes: a stray byte,
    // or the banner of a power cycle the tool did not see.
    const char stray = 0x55;
    [[maybe_unused]] const auto written = ::write(master, &stray, 1);
    while (link.RxCount() == 0)
        turn();
    figures.cpuQueuedPercent = ctsWaitCpu(link, ctsWait);
    link.ClearRx();

    std::vector<double> late;
    for (int i = 0; i < waitRuns; ++i) {
        const auto start = Clock::now();
        wait(link, 0.5);
        late.push_back(Millis(Clock::now() - start).count() - 500.0);
    }
    figures.waitLateMedian = median(late);
    figures.waitLateMax = maximum(late);

    link.ClearRx();
    const auto bytes = latencies(
        LatencySamples,
        [master](int i) {
            const char byte = char(i);
            [[maybe_unused]] const auto written = ::write(master, &byte, 1);
        },
        [&link](int i) { return link.RxCount() > i; }, turn);
    figures.byteMedian = median(bytes);
    figures.byteMax = maximum(bytes);

    modemlines::setCts(false);
    const auto cts = latencies(
        LatencySamples, [](int i) { modemlines::setCts(i % 2 == 0); },
        [&link, &ctsSeen](int i) {
            ctsSeen(link, i % 2 == 0);
            return true;
        },
        turn);
    figures.ctsMedian = median(cts);
    figures.ctsMax = maximum(cts);
    return figures;
}

// A banner wait during a flood: the other end sends bytes with no line feed, at full
// speed or at a paced rate, for FloodSpan; the wait collects until its deadline.
const std::chrono::milliseconds FloodSpan = fullOrQuick<std::chrono::milliseconds>(3s, 200ms);

struct FloodFigures {
    double cpuPercent = 0; // of the waiting thread, over the flood
    double receivedPerSecond = 0; // bytes read from the port
};

// CPU of the calling thread alone: the flood is written from another one.
double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The banner wait as it was: one byte taken per turn of the pump, which sleeps only
// when the queue is empty.
void bytePerTurnReadUntil(unitlink::SerialLink &link, QByteArray &text, quint8 terminator,
    qsizetype keep, Clock::time_point deadline)
{
    text.clear();
    for (;;) {
        quint8 b = 0;
        if (link.RxCount() > 0)
            b = link.GetRxByte();
        if (b != 0 && text.size() < keep)
            text.append(char(b));
        link.pumpOnce(link.RxCount() > 0 || b == terminator ? 0ms : devices::PollTick);
        if (b == terminator || Clock::now() >= deadline)
            return;
    }
}

// bytesPerSecond 0 floods as fast as the pty takes the bytes.
FloodFigures flood(const QString &path, int master, double bytesPerSecond, bool bytePerTurn)
{
    auto *device = new devices::QSerialDevice;
    unitlink::TComm comm { std::unique_ptr<devices::SerialDevice>(device) };
    unitlink::SerialLink link(&comm);
    comm.setDeviceName(path);
    comm.open();
    qint64 received = 0;
    QObject::connect(
        &comm, &unitlink::TComm::rxChar, [&received](int count) { received += count; });

    std::atomic<bool> stop { false };
    std::thread other([&] {
        const QByteArray chunk(1000, 'x');
        const auto start = Clock::now();
        qint64 sent = 0;
        while (!stop) {
            if (bytesPerSecond > 0) {
                const double due
                    = bytesPerSecond * std::chrono::duration<double>(Clock::now() - start).count();
                if (double(sent) >= due) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
            }
            pollfd ready { master, POLLOUT, 0 };
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t n = ::write(master, chunk.constData(), size_t(chunk.size()));
            if (n > 0)
                sent += n;
        }
    });

    link.ClearRx();
    QByteArray text;
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    const auto deadline = start + FloodSpan;
    if (bytePerTurn) {
        bytePerTurnReadUntil(link, text, '\n', unitlink::SerialLink::LineKeep, deadline);
    } else {
        link.ReadUntil(text, '\n', unitlink::SerialLink::LineKeep, link.clock().now() + FloodSpan);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    FloodFigures figures;
    figures.cpuPercent = 100.0 * (threadCpuSeconds() - cpuBefore) / wall;
    figures.receivedPerSecond = double(received) / wall;
    stop = true;
    other.join();
    comm.close();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const QString path = QString::fromLocal8Bit(name);

    // The link's own waits: a pump that sleeps when nothing is waiting.
    const Turn sleepingTurn = [] { devices::pumpMessages(); };
    const CtsSeenWait linkCtsWait = [](unitlink::SerialLink &link, bool on) {
        link.waitFor(
            [&link, on] { return link.cts() == on; }, unitlink::SerialLink::Watching::Line);
    };
    const TimedWait linkWait = [](unitlink::SerialLink &link, double s) { link.Wait(s); };
    const Figures byEvent = measure(path, master, sleepingTurn, linkCtsWait, linkWait, WaitRuns);
    // The same waits on a driver without TIOCMIWAIT, as every driver was taken to be.
    modemlines::setChangeEvents(false);
    const Figures polled = measure(path, master, sleepingTurn, linkCtsWait, linkWait, WaitRuns);

    // The literal busy loop: pump and test again at once, with a millisecond tick count.
    const Turn busyTurn = [] { QCoreApplication::processEvents(); };
    const Figures busy = measure(
        path, master, busyTurn,
        [&busyTurn](unitlink::SerialLink &link, bool on) {
            while (link.cts() != on)
                busyTurn();
        },
        [](unitlink::SerialLink &, double s) {
            QElapsedTimer tick;
            tick.start();
            const qint64 end = qint64(s * 1000.0);
            do
                QCoreApplication::processEvents();
            while (tick.elapsed() < end && !devices::terminating());
        },
        BusyWaitRuns);

    std::printf(
        "%-48s %12s %12s %12s   %s\n", "figure", "CTS by event", "polled", "busy loop", "goal");
    const auto percent = [](const char *what, double a, double b, double c, const char *goal) {
        std::printf("%-48s %11.2f%% %11.2f%% %11.2f%%   %s\n", what, a, b, c, goal);
    };
    const auto millis = [](const char *what, double a, double b, double c, const char *goal) {
        std::printf("%-48s %9.3f ms %9.3f ms %9.3f ms   %s\n", what, a, b, c, goal);
    };
    percent("CPU during a 5 s wait for CTS", byEvent.cpuPercent, polled.cpuPercent, busy.cpuPercent,
        "by event at most 0.2% of one core; polled at most 1%");
    percent("CPU during a 5 s wait for CTS, a byte queued", byEvent.cpuQueuedPercent,
        polled.cpuQueuedPercent, busy.cpuQueuedPercent, "as above");
    millis("Wait(0.5) lateness, median", byEvent.waitLateMedian, polled.waitLateMedian,
        busy.waitLateMedian, "median at most 2 ms late");
    millis(
        "Wait(0.5) lateness, worst", byEvent.waitLateMax, polled.waitLateMax, busy.waitLateMax, "");
    millis("byte written by the other end -> queued, median", byEvent.byteMedian, polled.byteMedian,
        busy.byteMedian, "median under 1 ms");
    millis("byte -> queued, worst", byEvent.byteMax, polled.byteMax, busy.byteMax, "");
    millis("CTS change -> seen, median", byEvent.ctsMedian, polled.ctsMedian, busy.ctsMedian,
        "by event at most 1 ms; polled at most 20 ms");
    millis(
        "CTS change -> seen, worst", byEvent.ctsMax, polled.ctsMax, busy.ctsMax, "at most 20 ms");
    std::printf("%-48s %12.1fx %12s %12s\n", "CTS change -> seen, median: polled / by event",
        polled.ctsMedian / byEvent.ctsMedian, "", "");
    std::printf("%-48s %12.1fx %12s %12s\n", "CPU waiting for CTS: polled / by event",
        polled.cpuPercent / byEvent.cpuPercent, "", "");
    modemlines::setChangeEvents(true);

    // The master blocks no writer of the flood: a full pty makes it wait in poll().
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::printf("\n%-50s %20s %20s   %s\n", "banner wait during a 3 s flood, no line feed",
        "all queued a turn", "one byte a turn", "goal");
    for (const double rate : { 0.0, 1e6, 100e3 }) {
        const FloodFigures all = flood(path, master, rate, false);
        const FloodFigures one = flood(path, master, rate, true);
        const QByteArray what = rate > 0 ? "paced at " + QByteArray::number(rate / 1e3) + " kB/s"
                                         : QByteArray("full speed");
        std::printf("%-50s %19.1f%% %19.1f%%   %s\n",
            ("CPU of the waiting thread, " + what).constData(), all.cpuPercent, one.cpuPercent,
            rate > 0 ? "at most 10% of one core" : "");
        std::printf("%-50s %15.2f MB/s %15.2f MB/s\n", "  bytes read from the port",
            all.receivedPerSecond / 1e6, one.receivedPerSecond / 1e6);
    }
    ::close(slave);
    ::close(master);
    return 0;
}
