// One client's fence round trip beside a plain TCP round trip: a job of one
// process under the stand-in host fences its own namespace over and over,
// alternating batches of fences with batches of a plain ping-pong over
// 127.0.0.1 whose request and reply have the sizes the fence's have
// (bench/fence_client.c), with batches of a bare hand-off between two
// threads of the client (eventfd and epoll one way, a futex word back), and
// with batches of the chain: the same hand-off with the helper thread sending
// the ping-pong's request and waiting for its reply in between, which is a
// fence's path of wake-ups and system calls without the library's work.
// Printed: the four times (medians over the rounds of a batch's mean), the
// fence's ratio to the TCP round trip and its ratio to the chain, for a plain
// fence and for one with data collection. Nothing is asserted; the
// program fails only when the job fails.
//
// The host answers the server at once (--ops inline) unless --ops says
// otherwise: its default mode hands every collecting fence to a thread of
// its own first, which would count as the library's time here.
//
//   fence_bench [--iterations I] [--rounds R] [--ops MODE] [--host PATH] [--client PATH]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_host.h"

namespace
{

using duva_bench::field;
using duva_bench::HostLauncher;
using duva_bench::JobRun;
using duva_bench::text_field;

struct Options {
    unsigned iterations = 2000;
    unsigned rounds = 7;
    std::string ops = "inline";
    std::string host = DUVA_BENCH_HOST;
    std::string client = DUVA_BENCH_FENCE_CLIENT;
};

bool parse(int argc, char **argv, Options *opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if ("--iterations" == arg) {
            opt->iterations = static_cast<unsigned>(atoi(value));
            if (opt->iterations < 1 || opt->iterations > 10000000) {
                return false;
            }
        } else if ("--rounds" == arg) {
            opt->rounds = static_cast<unsigned>(atoi(value));
            if (opt->rounds < 1 || opt->rounds > 101) {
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

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr, "Usage: fence_bench [--iterations I] [--rounds R (1 to 101)] [--ops MODE] "
                        "[--host PATH] [--client PATH]\n");
        return 2;
    }
    HostLauncher host(opt.host, {"--ops", opt.ops});
    // Generous: 3 ms a round trip would already be far off any goal.
    const double work_s = 2.0 * 2 * (opt.rounds + 1) * opt.iterations * 3e-3;
    const unsigned limit_s = static_cast<unsigned>(std::min(86400.0, 60 + work_s));
    const JobRun run = host.run(
        1, {opt.client, std::to_string(opt.iterations), std::to_string(opt.rounds)}, limit_s);
    const std::vector<std::string> lines = run.lines_with("fence-result ");
    if (!run.ok() || lines.empty()) {
        fprintf(stderr, "the fence job failed (host status %d)\n%s%s", run.status, run.out.c_str(),
                run.err.c_str());
        return 1;
    }

    printf("Fence round trip of one client (job of one process under duva_host) beside a plain\n"
           "TCP ping-pong over 127.0.0.1 with the same request and reply sizes, a bare hand-off\n"
           "between two threads of the client (eventfd into epoll, futex back), and the chain:\n"
           "caller to helper thread, helper to ping-pong partner and back, helper to caller;\n"
           "medians over %u rounds of %u round trips each (host --ops %s).\n\n",
           opt.rounds, opt.iterations, opt.ops.c_str());
    printf("%-8s %9s %9s %9s %10s %8s %11s %9s %12s %8s\n", "fence", "request", "reply", "sizes",
           "fence us", "tcp us", "handoff us", "chain us", "x plain TCP", "x chain");
    for (const std::string &line : lines) {
        const double fence = field(line, "fence_us");
        const double tcp = field(line, "tcp_us");
        const double chain = field(line, "chain_us");
        printf("%-8s %7.0f B %7.0f B %9s %10.2f %8.2f %11.2f %9.2f %11.2fx %7.2fx\n",
               text_field(line, "form").c_str(), field(line, "req"), field(line, "rep"),
               text_field(line, "sizes").c_str(), fence, tcp, field(line, "handoff_us"), chain,
               (tcp > 0) ? fence / tcp : NAN, (chain > 0) ? fence / chain : NAN);
    }
    printf(
        "\nGoal (not checked here): a fence round trip at most 2x the plain TCP round trip.\n"
        "The chain is the floor of a blocking call that goes through a progress thread:\n"
        "x chain near 1 means the time goes to the wake-ups and system calls, not the library.\n");
    double load[3] = {0, 0, 0};
    if (3 == getloadavg(load, 3)) {
        printf("Load average at the end: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
    }
    return 0;
}
