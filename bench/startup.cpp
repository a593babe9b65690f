// Start-up benchmark: time from process start to the window painted, and peak memory,
// for the tool's window beside a bare Qt window with the same widgets. Runs both in
// turn, several times, and prints the medians. Linux only (fork, wait4).
//
//   bench_startup [runs]      (QT_QPA_PLATFORM defaults to offscreen)
#include "quick.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double ms;
    double cpuMs; // user and system time: less moved by other work on the machine
    long peakKiB;
};

Run runOnce(const std::string &program)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Qt's platform chatter would only garble the table. Between fork and exec only
        // async-signal-safe calls: open and dup2, not freopen.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::exit(1);
    }
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return { std::chrono::duration<double, std::milli>(end - start).count(),
        ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss };
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : fullOrQuick(15, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = argv[0];
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    const std::string tool = dir + "bench_shown_app";
    const std::string bare = dir + "bench_shown_bare";

    runOnce(tool); // warm the file cache for both
    runOnce(bare);
    std::vector<double> toolMs, bareMs, toolCpu, bareCpu;
    std::vector<long> toolKiB, bareKiB;
    for (int i = 0; i < runs; ++i) {
        const Run t = runOnce(tool);
        const Run b = runOnce(bare);
        toolMs.push_back(t.ms);
        toolCpu.push_back(t.cpuMs);
        bareCpu.push_back(b.cpuMs);
        toolKiB.push_back(t.peakKiB);
        bareMs.push_back(b.ms);
        bareKiB.push_back(b.peakKiB);
    }
    const double tMs = median(toolMs), bMs = median(bareMs);
    const double tCpu = median(toolCpu), bCpu = median(bareCpu);
    const long tKiB = median(toolKiB), bKiB = median(bareKiB);
    std::printf("start-up to window painted, median of %d runs (platform %s)\n", runs,
        std::getenv("QT_QPA_PLATFORM"));
    std::printf("  time:        tool %7.1f ms   bare window %7.1f ms   ratio %.2f (goal <= 1.20)\n",
        tMs, bMs, tMs / bMs);
    std::printf("  CPU time:    tool %7.1f ms   bare window %7.1f ms   ratio %.2f (goal <= 1.20)\n",
        tCpu, bCpu, tCpu / bCpu);
    std::printf("  peak memory: tool %7ld KiB  bare window %7ld KiB  ratio %.2f (goal <= 1.15)\n",
        tKiB, bKiB, double(tKiB) / double(bKiB));
    return 0;
}
