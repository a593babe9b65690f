// Command line benchmark. Linux only (fork, pipes).
//
//  1. Time from process start to the power prompt of `kestrova-setup-cli read simulated`,
//     beside the window's start-up (process start to the window painted, as
//     bench_startup measures it). Goal: under half.
//  2. `kestrova-setup-cli show` over 10,000 setup files in one call, beside
//     `od -An -tx1` over the same files in one call; both write to /dev/null. Goal:
//     within 2x.
//
//   bench_cli [runs]      (QT_QPA_PLATFORM defaults to offscreen for the window)
#include "quick.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_cli: %s\n", what.c_str());
    std::exit(1);
}

std::vector<char *> argvOf(std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (std::string &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end with standard output to /dev/null; milliseconds.
double runToEnd(std::vector<std::string> arguments)
{
    std::vector<char *> argv = argvOf(arguments);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(arguments[0] + " failed");
    return ms;
}

// Starts the command line on the simulated unit and waits for its power prompt on
// standard error; then Ctrl+C ends it. Milliseconds to the prompt.
double runToPrompt(const std::string &cli)
{
    int err[2];
    if (pipe(err) != 0)
        fail("no pipe");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        execl(cli.c_str(), cli.c_str(), "read", "simulated", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string seen;
    char chunk[256];
    double ms = -1;
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) {
        seen.append(chunk, std::size_t(n));
        // "PORT: switch the unit off, then on again"
        if (seen.find(": switch the unit off") != std::string::npos) {
            ms = msSince(start);
            break;
        }
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    if (ms < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 130)
        fail("the command line gave no prompt, or did not end with 130 on Ctrl+C");
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : fullOrQuick(15, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string dir = argv[0];
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    const std::string window = dir + "bench_shown_app";
    const std::string cli = dir + "../kestrova-setup-cli";

    // ---- 1. to the prompt, beside the window's start-up
    runToEnd({ window }); // warm the file cache for both
    runToPrompt(cli);
    std::vector<double> windowMs, promptMs;
    for (int i = 0; i < runs; ++i) {
        windowMs.push_back(runToEnd({ window }));
        promptMs.push_back(runToPrompt(cli));
    }
    const double w = median(windowMs), p = median(promptMs);
    std::printf("start to the power prompt, median of %d runs\n", runs);
    std::printf("  command line %7.1f ms   window start-up %7.1f ms   ratio %.2f (goal < 0.50)\n",
        p, w, p / w);

    // ---- 2. show over 10,000 files, beside od
    char folder[] = "/tmp/bench_cli.XXXXXX";
    if (!mkdtemp(folder))
        fail("no temporary folder");
    const int Files = fullOrQuick(10000, 100);
    std::vector<std::string> showArgs { cli, "show" };
    std::vector<std::string> odArgs { "od", "-An", "-tx1" };
    for (int i = 0; i < Files; ++i) {
        unsigned char block[128];
        std::memset(block, 0xFF, sizeof block);
        // Setups as a fleet's files hold them: IDs, baud rates and delays that vary.
        const unsigned char head[] = { 0x10, static_cast<unsigned char>('A' + i % 26),
            static_cast<unsigned char>('0' + i / 26 % 10), static_cast<unsigned char>('0' + i % 10),
            static_cast<unsigned char>(0xFF << (6 - i % 7)), 0x02,
            static_cast<unsigned char>(0x24 | (i % 4 == 1 ? 0 : i % 4)), 0x40,
            static_cast<unsigned char>(1 + i % 255) };
        std::memcpy(block, head, sizeof head);
        char name[64];
        std::snprintf(name, sizeof name, "%s/unit%05d.eep", folder, i);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, block, sizeof block) != ssize_t(sizeof block) || close(fd) != 0)
            fail(std::string("cannot write ") + name);
        showArgs.push_back(name);
        odArgs.push_back(name);
    }
    runToEnd(showArgs);
    runToEnd(odArgs);
    std::vector<double> showMs, odMs;
    for (int i = 0; i < runs; ++i) {
        showMs.push_back(runToEnd(showArgs));
        odMs.push_back(runToEnd(odArgs));
    }
    for (int i = 0; i < Files; ++i)
        unlink(showArgs[std::size_t(i) + 2].c_str());
    rmdir(folder);
    const double s = median(showMs), o = median(odMs);
    std::printf("%d setup files in one call, median of %d runs\n", Files, runs);
    std::printf(
        "  show %7.1f ms   od -An -tx1 %7.1f ms   ratio %.2f (goal <= 2.00)\n", s, o, s / o);
    return 0;
}
