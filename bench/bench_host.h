// Runs jobs under the stand-in host (duva_host) for the benchmarks that time
// whole jobs: each job's standard output and error captured, its wall-clock
// time from before the host is started until it has been reaped, and the
// server's files in a scratch directory of the benchmark's own.
#ifndef DUVA_BENCH_BENCH_HOST_H
#define DUVA_BENCH_BENCH_HOST_H

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace duva_bench
{

struct JobRun {
    int status = -1; // the host's exit value, 128 + signal, or -1 when it had to be killed
    double ms = 0;   // wall-clock time of the whole job
    // CLOCK_MONOTONIC in ms just before the host was started: the origin
    // for times the processes report on the same clock.
    double start_ms = 0;
    std::string out; // standard output (the processes' lines, forwarded by the host)
    std::string err; // standard error
    bool ok() const { return 0 == status; }
    // The lines of out that start with prefix.
    std::vector<std::string> lines_with(const std::string &prefix) const;
};

class HostLauncher
{
  public:
    // Makes the scratch directory and points DUVA_SYSTEM_TMPDIR and
    // DUVA_SERVER_TMPDIR at it; exits the program when it cannot. host_args
    // go to every run of the host before its own -n and --timeout.
    explicit HostLauncher(std::string host, std::vector<std::string> host_args = {});
    // Removes the scratch directory with everything in it.
    ~HostLauncher();
    HostLauncher(const HostLauncher &) = delete;
    HostLauncher &operator=(const HostLauncher &) = delete;

    // Runs `host host_args... -n nprocs --timeout limit_s -- command...` and
    // waits for it;
    // a host still running 10 s after its own limit is killed.
    JobRun run(unsigned nprocs, const std::vector<std::string> &command, unsigned limit_s) const;

  private:
    std::string host_;
    std::vector<std::string> host_args_;
    std::string dir_;
};

// Runs args (args[0] a path) with its standard output and error captured
// as the host's are, and waits for it; killed 10 s after limit_s.
JobRun run_program(std::vector<std::string> args, unsigned limit_s);

// The value of "name=value" in a line of words; NAN when absent.
double field(const std::string &line, const std::string &name);
// The text of "name=value" in a line of words; empty when absent.
std::string text_field(const std::string &line, const std::string &name);

// CLOCK_MONOTONIC in ms, the clock the processes report their times on.
double monotonic_ms();

// Median and maximum of a set of figures (0 for an empty set).
double median(std::vector<double> v);
double maximum(const std::vector<double> &v);

// Reads a comma-separated list of whole numbers, each within [lo, hi],
// into out; false for an empty list or any item that is not such a number.
template <typename T> bool parse_list(std::string_view text, T lo, T hi, std::vector<T> *out)
{
    out->clear();
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        T v{};
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (std::errc() != ec || end != item.data() + item.size() || v < lo || v > hi) {
            return false;
        }
        out->push_back(v);
        text = (std::string_view::npos == comma) ? std::string_view() : text.substr(comma + 1);
    }
    return !out->empty();
}

} // namespace duva_bench

#endif /* DUVA_BENCH_BENCH_HOST_H */
