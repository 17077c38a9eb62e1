// Output forwarding of the stand-in host: P processes each print L lines
// (`seq L`) as fast as they can, under duva_host (plain, and with
// --tag-output), and, as the baseline, the same P processes started by a
// shell with their output straight into the pipe the benchmark reads. The
// table gives the median wall-clock time of each over the repetitions, run
// alternately so that all see the same load, and each host figure over the
// baseline. Every host run's output is checked: P times L whole lines.
// Nothing is asserted on the times; the program fails only when a run fails.
//
//   output_bench [--procs P] [--lines L] [--reps R] [--host PATH]
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_host.h"

namespace
{

using duva_bench::HostLauncher;
using duva_bench::JobRun;
using duva_bench::median;

constexpr unsigned kLimitS = 300;

struct Options {
    unsigned procs = 4;
    unsigned lines = 500000;
    unsigned reps = 5;
    std::string host = DUVA_BENCH_HOST;
};

bool number(const char *text, unsigned *out)
{
    const std::string_view t(text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    return std::errc() == ec && end == t.data() + t.size() && 0 < *out;
}

bool parse(int argc, char **argv, Options *opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *v = argv[++i];
        if ("--procs" == arg   ? !number(v, &opt->procs)
            : "--lines" == arg ? !number(v, &opt->lines)
            : "--reps" == arg  ? !number(v, &opt->reps)
            : "--host" == arg  ? (opt->host = v, false)
                               : true) {
            return false;
        }
    }
    return true;
}

// Whether out is P runs of `seq L` in whole lines, tagged or not: every
// number 1 to L arrives P times (once per rank when tagged).
bool whole(const std::string &out, const Options &opt, bool tagged)
{
    std::vector<unsigned> seen(static_cast<size_t>(opt.lines) + 1, 0);
    size_t from = 0;
    size_t count = 0;
    while (from < out.size()) {
        const size_t nl = out.find('\n', from);
        if (std::string::npos == nl) {
            return false;
        }
        std::string_view line(out.data() + from, nl - from);
        from = nl + 1;
        if (tagged) {
            const size_t close = line.find("] ");
            if ('[' != line.front() || std::string_view::npos == close) {
                return false;
            }
            line.remove_prefix(close + 2);
        }
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
        if (std::errc() != ec || end != line.data() + line.size() || 0 == v || opt.lines < v) {
            return false;
        }
        ++seen[v];
        ++count;
    }
    for (unsigned v = 1; v <= opt.lines; ++v) {
        if (seen[v] != opt.procs) {
            return false;
        }
    }
    return count == static_cast<size_t>(opt.procs) * opt.lines;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr, "usage: output_bench [--procs P] [--lines L] [--reps R] [--host PATH]\n");
        return 2;
    }
    const std::string count = std::to_string(opt.lines);
    const HostLauncher plain(opt.host, {"--ops", "inline"});
    const HostLauncher tagged(opt.host, {"--ops", "inline", "--tag-output"});
    std::string script;
    for (unsigned i = 0; i < opt.procs; ++i) {
        script += "seq " + count + " & ";
    }
    script += "wait";

    struct Column {
        const char *name;
        std::vector<double> ms;
    };
    Column cols[] = {{"direct (no host)", {}}, {"duva_host", {}}, {"duva_host --tag-output", {}}};
    for (unsigned rep = 0; rep < opt.reps; ++rep) {
        const JobRun runs[] = {
            duva_bench::run_program({"/bin/sh", "-c", script}, kLimitS),
            plain.run(opt.procs, {"seq", count}, kLimitS),
            tagged.run(opt.procs, {"seq", count}, kLimitS),
        };
        for (size_t c = 0; c < 3; ++c) {
            // The processes started directly share one pipe, where their
            // writes may split each other's lines: only their count is
            // checked.
            const bool right = (0 == c) ? static_cast<size_t>(std::count(
                                              runs[c].out.begin(), runs[c].out.end(), '\n')) ==
                                              static_cast<size_t>(opt.procs) * opt.lines
                                        : whole(runs[c].out, opt, 2 == c);
            if (!runs[c].ok() || !right) {
                fprintf(stderr, "output_bench: run of %s failed (status %d): %s\n", cols[c].name,
                        runs[c].status, runs[c].err.c_str());
                return 1;
            }
            cols[c].ms.push_back(runs[c].ms);
        }
    }
    printf("%u processes x %u lines, median of %u runs\n", opt.procs, opt.lines, opt.reps);
    const double base = median(cols[0].ms);
    for (const Column &c : cols) {
        const double ms = median(c.ms);
        printf("  %-24s %9.1f ms  %6.2f x direct\n", c.name, ms, 0 < base ? ms / base : 0.0);
    }
    return 0;
}
