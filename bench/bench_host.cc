/*
 * Starts a program as a child process, collects what it writes and how it ended, and gives the
 * helpers that pick figures out of that text. HostLauncher sets up a scratch directory and exports
 * it through the environment, so its constructor has to finish before a job can inherit the paths.
 * Its run() only builds the command line; run_program() does the forking, reading and reaping and
 * fills a JobRun. Callers then take lines from the captured output with lines_with() and split
 * them with field() and text_field().
 */
#include "bench_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace duva_bench
{

double monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<std::string> JobRun::lines_with(const std::string &prefix) const
{
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A line shorter than prefix compares unequal, so it needs no length check of its own.
        if (0 == line.compare(0, prefix.size(), prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

HostLauncher::HostLauncher(std::string host, std::vector<std::string> host_args)
    : host_(std::move(host)), host_args_(std::move(host_args))
{
    const char *tmp = getenv("TMPDIR");
    std::string templ =
        std::string((nullptr != tmp && '\0' != tmp[0]) ? tmp : "/tmp") + "/duva-bench-XXXXXX";
    // mkdtemp replaces the X's in templ itself, so the real name is known only after this call.
    if (nullptr == mkdtemp(templ.data())) {
        fprintf(stderr, "cannot make a scratch directory %s: %s\n", templ.c_str(), strerror(errno));
        exit(1);
    }
    dir_ = templ;
    setenv("DUVA_SYSTEM_TMPDIR", dir_.c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir_.c_str(), 1);
    if (0 != access(host_.c_str(), X_OK)) {
        fprintf(stderr, "cannot run the host program %s: %s\n", host_.c_str(), strerror(errno));
        exit(1);
    }
}

HostLauncher::~HostLauncher()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

JobRun HostLauncher::run(unsigned nprocs, const std::vector<std::string> &command,
                         unsigned limit_s) const
{
    std::vector<std::string> args = {host_};
    args.insert(args.end(), host_args_.begin(), host_args_.end());
    // The "--" ends the host's own options, so options inside command are left for the job.
    args.insert(args.end(),
                {"-n", std::to_string(nprocs), "--timeout", std::to_string(limit_s), "--"});
    args.insert(args.end(), command.begin(), command.end());
    return run_program(args, limit_s);
}

JobRun run_program(std::vector<std::string> args, unsigned limit_s)
{
    std::vector<char *> argv;
    // argv points into the strings of args, which must stay alive and unresized until the exec.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    JobRun r;
    int out[2], err[2];
    if (0 != pipe2(out, O_CLOEXEC) || 0 != pipe2(err, O_CLOEXEC)) {
        r.err = std::string("cannot make pipes: ") + strerror(errno);
        return r;
    }
    const double start = monotonic_ms();
    r.start_ms = start;
    const pid_t pid = fork();
    if (0 == pid) {
        // dup2 clears close-on-exec on descriptors 1 and 2, while the four original pipe ends
        // close themselves at the exec.
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or read() would never report end of file.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        r.err = std::string("cannot fork: ") + strerror(errno);
        return r;
    }

    // Both pipes are drained while the job runs, so a chatty job never
    // blocks on a full pipe.
    const double give_up = start + (limit_s + 10) * 1e3;
    // The loop ends at end of file on both pipes, not at the child's exit. With limit_s 60 it
    // gives up 70,000 ms after the start.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_pipes = 2;
    bool killed = false;
    char buf[65536];
    while (0 < open_pipes) {
        const double left = give_up - monotonic_ms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // The added 1 keeps a remainder below a millisecond from becoming a zero timeout and a
        // busy loop.
        if (poll(fds, 2, static_cast<int>(std::min(left, 1000.0)) + 1) < 0 && EINTR != errno) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || 0 == (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (0 < n) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (0 == n || EINTR != errno) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can still be
                // waited for.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (pollfd &p : fds) {
        if (0 <= p.fd) {
            close(p.fd);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && EINTR == errno) {
    }
    r.ms = monotonic_ms() - start;
    if (killed) {
        r.status = -1;
    } else {
        // A normal exit keeps its own value; death by signal 9 gives 128 + 9 = 137.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
}

double field(const std::string &line, const std::string &name)
{
    const std::string text = text_field(line, name);
    if (text.empty()) {
        return NAN;
    }
    char *end = nullptr;
    const double v = strtod(text.c_str(), &end);
    // The whole text must be a number: "1.5" gives 1.5, "12us" gives NAN.
    return ('\0' == *end) ? v : NAN;
}

std::string text_field(const std::string &line, const std::string &name)
{
    std::istringstream in(line);
    // Including the "=" keeps a search for "req" from matching "request=5". The first match wins,
    // and a value ends at whitespace.
    const std::string lead = name + "=";
    for (std::string word; in >> word;) {
        if (0 == word.compare(0, lead.size(), lead)) {
            return word.substr(lead.size());
        }
    }
    return {};
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    // Sorts its own copy, leaving the caller's order alone. For 3, 1, 10, 2 the middle pair is 2
    // and 3, giving 2.5.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return (n % 2) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maximum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace duva_bench
