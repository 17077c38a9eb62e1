// Wire-up of a whole job under the stand-in host: N processes each join,
// put 128 bytes, commit, fence with data collection, get the value of every
// other process and leave (bench/wireup_client.c). For each N the table
// gives, as medians over the repetitions:
//   - "launch": the same job with /bin/true in place of the client, run
//     alternately with the real job so both see the same load;
//   - "over launch": the real job's time minus the launch time, that is
//     what joining, the exchange and leaving add to starting N processes;
//   - the time of one process's N-1 gets together (each process measures
//     its own on a monotonic clock): the maximum and the median over the
//     processes of a run;
//   - "x linear": a figure's growth from the smallest N divided by the
//     growth of N, so 1.0 is linear growth and less is better;
//   - a second table, the timeline of the real job: how long after the
//     host was started the last process reached main, returned from
//     DUVa_Init, called DUVa_Fence, returned from it, and finished its
//     gets, and when the host had ended. A launch that stretches shows in
//     the first column; a slow exchange in the gaps between the later ones.
//   - a third table, what one process of the real job costs from its start
//     to the end of DUVa_Finalize: processor time (user and system) and
//     page faults, medians over the processes of all repetitions. Unlike
//     the times above these hardly move with the machine's load, so a
//     change to start-up or shut-down shows in them even on a busy machine.
//   - a fourth table, the gets beside the floor under them on this machine
//     (transport_floor.h): N processes making the same round trips with no
//     library, straight over TCP, through a thread of their own as requests
//     leave from a progress thread, and over a socketpair, run alternately
//     with the jobs. The gets' ratio to each tells how much the library
//     adds to the transport and to its threading, apart from what the
//     transport and the scheduler cost here.
// With --one-getter only rank 0 gets while the others wait, so its gets do
// not queue behind theirs at the server: the figure then shows the latency
// of N-1 gets rather than the server's throughput.
// Nothing is asserted; the program fails only when a job or a floor run fails.
//
// The host answers the server at once (--ops inline) unless --ops says
// otherwise: its default mode delays every answer by a few milliseconds on
// purpose, which would count as the library's time here.
//
//   wireup_bench [--sizes N,N,...] [--reps R] [--one-getter] [--ops MODE] [--host PATH]
//                [--client PATH]
#include <unistd.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_host.h"
#include "transport_floor.h"

namespace
{

using duva_bench::field;
using duva_bench::FloorTransport;
using duva_bench::HostLauncher;
using duva_bench::JobRun;
using duva_bench::maximum;
using duva_bench::median;
using duva_bench::transport_floor_us;

// A job that fails part-way can leave the others waiting in the fence until
// the host's limit ends it.
constexpr unsigned kJobLimitS = 60;

struct Options {
    std::vector<unsigned> sizes = {8, 32, 64, 128, 256};
    unsigned reps = 0; // 0: by size
    bool one_getter = false;
    std::string ops = "inline";
    std::string host = DUVA_BENCH_HOST;
    std::string client = DUVA_BENCH_WIREUP_CLIENT;
};

std::vector<std::string> client_command(const Options &opt)
{
    if (opt.one_getter) {
        return {opt.client, "--one-getter"};
    }
    return {opt.client};
}

// Fewer repetitions for larger jobs keep the whole run short.
unsigned reps_for(unsigned n)
{
    return std::max(3u, std::min(10u, 320u / n));
}

bool parse(int argc, char **argv, Options *opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ("--one-getter" == arg) {
            opt->one_getter = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if ("--sizes" == arg) {
            if (!duva_bench::parse_list(std::string_view(value), 2u, 256u, &opt->sizes)) {
                return false;
            }
        } else if ("--reps" == arg) {
            opt->reps = static_cast<unsigned>(atoi(value));
            if (opt->reps < 1 || opt->reps > 1000) {
                return false;
            }
        } else if ("--ops" == arg) {
            opt->ops = value;
        } else if ("--host" == arg) {
            opt->host = value;
        } else if ("--client" == arg) {
            opt->client = value;
        } else {
            return false;
        }
    }
    return true;
}

// The moments of a process's life the timeline shows, in the order they
// come; names as the client prints them.
constexpr const char *kMoments[] = {"main_ms", "init_ms", "fence_in_ms", "fence_out_ms", "gets_ms"};
constexpr size_t kNumMoments = std::size(kMoments);

// What the processes of one run reported.
struct Reports {
    std::vector<double> gets_us;
    std::vector<double> fence_us;
    std::vector<double> cpu_us; // per process, to the end of finalize
    std::vector<double> faults;
    // For each moment, the latest over the processes, in ms after the host
    // was started.
    double last_ms[kNumMoments] = {};
};

// Checks a run of the real job and collects its processes' reports; false
// after a message when the job failed or a process did not report. With
// one getter only rank 0's gets count.
bool collect(const JobRun &run, unsigned n, bool one_getter, Reports *rep)
{
    std::set<unsigned> ranks;
    for (const std::string &line : run.lines_with("wireup-result ")) {
        const double rank = field(line, "rank");
        const double gets = field(line, "gets_us");
        const double fence = field(line, "fence_us");
        if (std::isnan(rank) || std::isnan(gets) || std::isnan(fence)) {
            continue;
        }
        ranks.insert(static_cast<unsigned>(rank));
        for (size_t m = 0; m < kNumMoments; ++m) {
            const double at = field(line, kMoments[m]);
            if (!std::isnan(at)) {
                rep->last_ms[m] = std::max(rep->last_ms[m], at - run.start_ms);
            }
        }
        if (!one_getter || 0 == rank) {
            rep->gets_us.push_back(gets);
        }
        rep->fence_us.push_back(fence);
    }
    for (const std::string &line : run.lines_with("wireup-cost ")) {
        const double cpu = field(line, "cpu_us");
        const double faults = field(line, "faults");
        if (!std::isnan(cpu) && !std::isnan(faults)) {
            rep->cpu_us.push_back(cpu);
            rep->faults.push_back(faults);
        }
    }
    if (run.ok() && ranks.size() == n && rep->fence_us.size() == n) {
        return true;
    }
    fprintf(stderr, "the job of %u processes failed (host status %d, %zu of %u reported)\n%s", n,
            run.status, ranks.size(), n, run.err.c_str());
    return false;
}

struct Row {
    unsigned n = 0;
    unsigned reps = 0;
    double launch_ms = 0;
    double job_ms = 0;
    double over_ms = 0;
    double gets_max_us = 0;
    double gets_median_us = 0;
    double fence_max_us = 0;
    double last_ms[kNumMoments] = {}; // see Reports
    double cpu_ms = 0;                // one process's cost, see Reports
    double faults = 0;
    // The median process's N-1 round trips without the library
    // (transport_floor.h), every process getting; 0 with one getter.
    double floor_tcp_us = 0;
    double floor_handoff_us = 0; // over TCP, through a thread per process
    double floor_pair_us = 0;
};

// Runs one size; false when a job failed.
bool measure(const HostLauncher &host, const Options &opt, unsigned n, Row *row)
{
    row->n = n;
    row->reps = (0 != opt.reps) ? opt.reps : reps_for(n);
    std::vector<double> launch, job, over, gmax, gmed, fmax;
    std::vector<double> last[kNumMoments];
    std::vector<double> cpu_us, faults;
    std::vector<double> floor_tcp, floor_handoff, floor_pair;
    for (unsigned r = 0; r < row->reps; ++r) {
        const JobRun base = host.run(n, {"/bin/true"}, kJobLimitS);
        if (!base.ok()) {
            fprintf(stderr, "the launch of %u copies of /bin/true failed (host status %d)\n%s", n,
                    base.status, base.err.c_str());
            return false;
        }
        const JobRun real = host.run(n, client_command(opt), kJobLimitS);
        Reports rep;
        if (!collect(real, n, opt.one_getter, &rep)) {
            return false;
        }
        launch.push_back(base.ms);
        job.push_back(real.ms);
        over.push_back(real.ms - base.ms);
        gmax.push_back(maximum(rep.gets_us));
        gmed.push_back(median(rep.gets_us));
        fmax.push_back(maximum(rep.fence_us));
        for (size_t m = 0; m < kNumMoments; ++m) {
            last[m].push_back(rep.last_ms[m]);
        }
        cpu_us.insert(cpu_us.end(), rep.cpu_us.begin(), rep.cpu_us.end());
        faults.insert(faults.end(), rep.faults.begin(), rep.faults.end());
        if (!opt.one_getter) {
            floor_tcp.push_back(transport_floor_us(n, FloorTransport::kTcp, false, kJobLimitS));
            floor_handoff.push_back(transport_floor_us(n, FloorTransport::kTcp, true, kJobLimitS));
            floor_pair.push_back(
                transport_floor_us(n, FloorTransport::kSocketPair, false, kJobLimitS));
            if (0 > floor_tcp.back() || 0 > floor_handoff.back() || 0 > floor_pair.back()) {
                return false;
            }
        }
    }
    row->floor_tcp_us = median(floor_tcp);
    row->floor_handoff_us = median(floor_handoff);
    row->floor_pair_us = median(floor_pair);
    row->cpu_ms = median(cpu_us) / 1e3;
    row->faults = median(faults);
    for (size_t m = 0; m < kNumMoments; ++m) {
        row->last_ms[m] = median(last[m]);
    }
    row->launch_ms = median(launch);
    row->job_ms = median(job);
    row->over_ms = median(over);
    row->gets_max_us = median(gmax);
    row->gets_median_us = median(gmed);
    row->fence_max_us = median(fmax);
    return true;
}

// Growth of a figure from the first row divided by the growth of N.
double vs_linear(double v, double v0, unsigned n, unsigned n0)
{
    if (v0 <= 0 || n == n0) {
        return 1.0;
    }
    return (v / v0) / (static_cast<double>(n) / n0);
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr,
                "Usage: wireup_bench [--sizes N,N,...] [--reps R] [--one-getter] [--host PATH] "
                "[--client PATH]\n  sizes 2 to 256 (default 8,32,64,128,256); reps by default 10 "
                "for small "
                "jobs down to 3 for large ones\n");
        return 2;
    }
    HostLauncher host(opt.host, {"--ops", opt.ops});

    // One unrecorded run of each program puts them in the page cache.
    (void) host.run(opt.sizes.front(), {"/bin/true"}, kJobLimitS);
    (void) host.run(opt.sizes.front(), client_command(opt), kJobLimitS);

    // A size whose job fails is reported and left out; the others still run.
    std::vector<Row> rows;
    std::vector<unsigned> failed;
    for (unsigned n : opt.sizes) {
        Row row;
        if (measure(host, opt, n, &row)) {
            rows.push_back(row);
        } else {
            failed.push_back(n);
        }
    }
    if (rows.empty()) {
        return 1;
    }

    double load[3] = {0, 0, 0};
    const int nload = getloadavg(load, 3);
    printf("Wire-up under duva_host: each process puts 128 bytes, commits, fences with data\n"
           "collection and gets the value of every other process (host --ops %s). Medians over\n"
           "the repetitions; \"x linear\" is growth from N=%u divided by the growth of N\n"
           "(1.0 = linear).\n%s\n",
           opt.ops.c_str(), rows.front().n,
           opt.one_getter ? "Only rank 0 gets, while the others wait (--one-getter).\n" : "");
    printf("%5s %5s %10s %10s %12s %9s %13s %9s %13s %13s\n", "N", "reps", "launch ms", "job ms",
           "over launch", "x linear", "gets max us", "x linear", "gets med us", "fence max us");
    const Row &first = rows.front();
    for (const Row &r : rows) {
        printf("%5u %5u %10.1f %10.1f %9.1f ms %9.2f %13.1f %9.2f %13.1f %13.1f\n", r.n, r.reps,
               r.launch_ms, r.job_ms, r.over_ms, vs_linear(r.over_ms, first.over_ms, r.n, first.n),
               r.gets_max_us, vs_linear(r.gets_max_us, first.gets_max_us, r.n, first.n),
               r.gets_median_us, r.fence_max_us);
    }
    printf("\nTimeline of the real job: ms after the host was started when the last process\n"
           "reached each point (medians over the repetitions), and the host's end.\n");
    printf("%5s %10s %10s %10s %10s %10s %10s %14s\n", "N", "main", "init done", "fence in",
           "fence out", "gets done", "host end", "launch only");
    for (const Row &r : rows) {
        printf("%5u %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %14.1f\n", r.n, r.last_ms[0],
               r.last_ms[1], r.last_ms[2], r.last_ms[3], r.last_ms[4], r.job_ms, r.launch_ms);
    }
    printf("\nOne process of the real job, from its start to the end of DUVa_Finalize\n"
           "(medians over the processes of all repetitions).\n");
    printf("%5s %12s %12s\n", "N", "cpu ms", "page faults");
    for (const Row &r : rows) {
        printf("%5u %12.2f %12.0f\n", r.n, r.cpu_ms, r.faults);
    }
    if (!opt.one_getter) {
        printf("\nThe gets beside their floor: the same number of processes, each on its own\n"
               "connection to one single-threaded server, making N-1 round trips of a get's sizes\n"
               "with nothing else done on either side (medians over the repetitions, run\n"
               "alternately with the jobs), \"x\" the gets' ratio to each. \"tcp\": over TCP on\n"
               "127.0.0.1, the transport the library speaks; \"hand-off\": the same, each round\n"
               "trip made through a thread of the process's own that the caller wakes and that\n"
               "wakes it, as requests leave from a progress thread; \"socketpair\": over one end\n"
               "of a socketpair handed to each process at its start.\n");
        printf("%5s %13s %11s %6s %13s %6s %13s %6s\n", "N", "gets med us", "tcp us", "x",
               "hand-off us", "x", "socketpair us", "x");
        for (const Row &r : rows) {
            printf("%5u %13.1f %11.1f %6.2f %13.1f %6.2f %13.1f %6.2f\n", r.n, r.gets_median_us,
                   r.floor_tcp_us, r.gets_median_us / r.floor_tcp_us, r.floor_handoff_us,
                   r.gets_median_us / r.floor_handoff_us, r.floor_pair_us,
                   r.gets_median_us / r.floor_pair_us);
        }
    }
    printf("\nGoals (not checked here): at N=128 over launch well under 100 ms, all N-1 gets of\n"
           "one process under 2000 us, both growing no worse than linearly.\n");
    if (3 == nload) {
        printf("Load average at the end: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
    }
    for (unsigned n : failed) {
        printf("N=%u: a job failed (see the messages above)\n", n);
    }
    return failed.empty() ? 0 : 1;
}
