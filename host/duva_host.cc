/*
 * duva_host: a stand-in for a resource manager, for trying out and testing
 * the library. It embeds the server, registers one job of N processes,
 * starts copies of a client program with the environment the server gives
 * each process, forwards their output, and exits with their worst exit
 * status. The job may span several nodes, each served by a host of its
 * own (see host_relay.h): all started by the first, or each started on its
 * own with --node and --peer.
 *
 *   duva_host [-n N] [--nodes K [--node I --peer HOST:PORT [--secret-file FILE]]]
 *             [--timeout SECONDS]
 *             [--ops MODE] [--model NAME] [--record FILE]
 *             [--tag-output] [--verbose] [--system-server] [--debugger] [--] PROGRAM [ARGS...]
 *   duva_host --version | --info
 *
 * As a launcher does, it asks the library to set up the application (the
 * fabric components' launch data, the programming model's environment),
 * registers the job with that data, sets up the node's local support, and
 * starts each process with the environment the server's fork set-up gives.
 * It feeds its own standard input to rank 0 and hands its processes' output
 * to the server too, for the processes and tools that pull it.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duva.h"
#include "duva_attributes.h"
#include "duva_server.h"
#include "duva_strings.h"
#include "host_auth.h"
#include "host_info.h"
#include "host_job.h"
#include "host_output.h"
#include "host_register.h"
#include "host_relay.h"
#include "host_table.h"

namespace
{

using duva_host::Job;
using duva_host::OpsMode;
using duva_host::Relay;
using Clock = std::chrono::steady_clock;

using duva_host::kMaxProcs;
constexpr unsigned kMaxTimeLimit = 24 * 60 * 60;
constexpr unsigned kMaxNodes = 64;
// How long after its time limit a node waits for the others to end (they
// may have started a little later, and take a grace period to kill).
constexpr auto kEndGrace = std::chrono::seconds(5);
// How long a node whose job was ended early waits for the others to end
// theirs: they end their processes as it did, within a grace period.
constexpr auto kStoppedGrace = std::chrono::seconds(5);
// How long the jobs the host spawned may run on once its own job has ended
// before it ends them: they may still be writing what they were started for.
constexpr auto kSpawnedGrace = std::chrono::seconds(5);
constexpr int kUsageStatus = 2;
// The programming models whose set-up the library carries.
constexpr std::array<std::string_view, 3> kModels = {"mpich", "zena", "oshmem"};
// A time limit that never passes (--timeout 0), far enough to be none and
// near enough not to overflow a clock's time point.
constexpr std::chrono::seconds kNoTimeLimit = std::chrono::hours(24 * 365 * 10);

constexpr const char *kUsage =
    "Usage: duva_host [-n N] [--nodes K [--node I --peer HOST:PORT [--secret-file FILE]]]\n"
    "                 [--timeout SECONDS] [--ops MODE] [--model NAME] [--record FILE]\n"
    "                 [--grant] [--tag-output] [--verbose] [--system-server] [--debugger]\n"
    "                 [--] PROGRAM [ARGS...]\n"
    "       duva_host --version | --info\n"
    "Starts N processes of PROGRAM as one job served by an embedded server, as a\n"
    "resource manager would, and exits with their worst exit status.\n"
    "  -n N              number of processes, 1 to 256 (default 1)\n"
    "  --nodes K         spread the job over K nodes, 1 to 64 (default 1), each\n"
    "                    node a host with its own server and its block of ranks;\n"
    "                    the hosts pass fences and direct-modex requests to each\n"
    "                    other over TCP. Without --node this host is node 0 and\n"
    "                    starts the other nodes' hosts itself, on this machine\n"
    "  --node I          this host is node I of K, started on its own: node 0\n"
    "                    listens on --peer (port 0: any, printed), the others\n"
    "                    connect to node 0 there\n"
    "  --peer HOST:PORT  the address of node 0\n"
    "  --secret-file FILE  the job's secret, which every node started on its own\n"
    "                    is given (the same) and proves it holds when it joins\n"
    "                    node 0; FILE must be readable by its owner alone (mode\n"
    "                    0600) and hold 16 to 4096 bytes. Without it node 0\n"
    "                    admits only nodes of this user on this machine's\n"
    "                    loopback. Node 0 gives the nodes it starts a secret\n"
    "                    of its own\n"
    "  --timeout SECONDS time limit, 0 to 86400 (default 60; 0: none); when it\n"
    "                    passes the processes are ended and the exit status is 124\n"
    "  --ops MODE        how the host answers the server: later (default: from a\n"
    "                    thread of its own), inline, refuse, or absent\n"
    "  --model NAME      the programming model of the job (mpich, zena, oshmem):\n"
    "                    its processes get the variables that model's library\n"
    "                    reads; another name is refused\n"
    "  --record FILE     append a line to FILE (refused when it cannot be opened\n"
    "                    for writing) for each event registration and\n"
    "                    event notification the server hands the host, and for\n"
    "                    each request an event carried to the host, and for each\n"
    "                    query, allocation, job-control, monitoring and log request\n"
    "  --grant           grant every allocation request with a fixed answer\n"
    "                    (without it allocations are not supported), and let\n"
    "                    tools signal and clean up after the host's jobs\n"
    "  --tag-output      prefix each line of output with \"[rank] \" (a spawned\n"
    "                    job's lines with \"[NSPACE:rank] \")\n"
    "  --debugger        tell the processes to wait for a debugger (\"duva.dbg.notify\"\n"
    "                    in the job data) and release them (DEBUGGER-RELEASE) once\n"
    "                    all have connected; one node, not with --ops absent\n"
    "  --verbose         report the fences and direct-modex requests passed\n"
    "                    between nodes, and each node's end, on standard error\n"
    "  --system-server   make this host's server the node's system server: its\n"
    "                    contact is written where tools look for the system\n"
    "                    server (DUVA_SYSTEM_TMPDIR) and for the servers of the\n"
    "                    node (DUVA_SERVER_TMPDIR). Over several nodes, node 0\n"
    "                    is named after this machine: its server is the one\n"
    "                    tools started here find, and gets every node's output\n"
    "  --version         the versions of the host and of the library\n"
    "  --info            the versions, the components built in and loadable, and\n"
    "                    every parameter with its value, source and description\n"
    "  -h, --help        this text\n"
    "Exit status: when the job is ended early, its reason's: the status a process\n"
    "aborted with (1 when its low eight bits are 0), 128+N for a process killed by\n"
    "signal N or for signal N to the host (SIGINT: 130), 124 for the time limit;\n"
    "else the highest exit status of the processes, 128+N for one signal N ended,\n"
    "at least 1 for one that called init and exited without finalizing (which is\n"
    "reported). The processes the host ends do not count; a process that ended\n"
    "worse before does. The same with any number of nodes. 127: PROGRAM cannot be\n"
    "run; 2: a mistake on the command line.\n"
    "A PROGRAM named without '/' is looked up in PATH, then among the example\n"
    "programs installed or built with duva_host.\n";

// What the host prints instead of running a job.
enum class Show { nothing, version, info };

struct Options {
    Show show = Show::nothing;
    unsigned nprocs = 1;
    unsigned time_limit = 60;
    OpsMode mode = OpsMode::later;
    bool tag_output = false;
    bool verbose = false;
    bool debugger = false;
    bool system_server = false;
    bool grant = false;
    unsigned nodes = 1;
    std::optional<unsigned> node; // started on its own as this node
    std::string peer;
    std::string secret_file; // the job's secret, for hosts started on their own
    std::string model;
    std::string record;
    std::vector<std::string> command;
};

// The job's time limit: none for --timeout 0.
std::chrono::seconds time_limit(const Options &opt)
{
    return 0 == opt.time_limit ? kNoTimeLimit : std::chrono::seconds(opt.time_limit);
}

std::optional<unsigned> number(std::string_view text, unsigned lo, unsigned hi)
{
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (std::errc() != ec || end != text.data() + text.size() || v < lo || hi < v) {
        return std::nullopt;
    }
    return v;
}

// The value of option name in argv[*i], given as "--opt value" (the next
// argument, *i moves on to it) or "--opt=value". Nothing when argv[*i] is
// another option; false with the message when the value is missing.
bool option_value(int argc, char **argv, int *i, std::string_view name,
                  std::optional<std::string_view> *out, std::string *error)
{
    const std::string_view arg = argv[*i];
    if (arg == name) {
        if (*i + 1 >= argc) {
            *error = "option " + std::string(name) + " needs a value";
            return false;
        }
        *out = argv[++*i];
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && '=' == arg[name.size()]) {
        *out = arg.substr(name.size() + 1);
        return true;
    }
    return true;
}

// The options that take a value: a count from lo to hi of unit into the
// member count, or any other value through take, which gives the message
// for a value it refuses.
struct ValuedOption {
    std::string_view name;
    unsigned Options::*count = nullptr;
    unsigned lo = 0;
    unsigned hi = 0;
    const char *unit = nullptr;
    bool (*take)(std::string_view v, Options *opt, std::string *error) = nullptr;
};

const ValuedOption kValuedOptions[] = {
    {"-n", &Options::nprocs, 1, kMaxProcs, "processes"},
    {"--timeout", &Options::time_limit, 0, kMaxTimeLimit, "seconds"},
    {"--ops", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *error) {
         if (!duva_host::ops_mode_parse(v, &opt->mode)) {
             *error =
                 "--ops needs one of later, inline, refuse, absent, not '" + std::string(v) + "'";
             return false;
         }
         return true;
     }},
    {"--nodes", &Options::nodes, 1, kMaxNodes, "nodes"},
    {"--node", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *error) {
         const auto k = number(v, 0, kMaxNodes - 1);
         if (!k) {
             *error = "--node needs a node number, not '" + std::string(v) + "'";
             return false;
         }
         opt->node = *k;
         return true;
     }},
    {"--peer", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *) {
         opt->peer = std::string(v);
         return true;
     }},
    {"--secret-file", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *) {
         opt->secret_file = std::string(v);
         return true;
     }},
    {"--model", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *error) {
         if (kModels.end() == std::find(kModels.begin(), kModels.end(), v)) {
             *error = "--model needs one of mpich, zena, oshmem, not '" + std::string(v) + "'";
             return false;
         }
         opt->model = std::string(v);
         return true;
     }},
    {"--record", nullptr, 0, 0, nullptr,
     [](std::string_view v, Options *opt, std::string *) {
         opt->record = std::string(v);
         return true;
     }},
};

// Takes the value v of option o into *opt; false with the message.
bool take_value(const ValuedOption &o, std::string_view v, Options *opt, std::string *error)
{
    if (nullptr == o.count) {
        return o.take(v, opt, error);
    }
    const auto n = number(v, o.lo, o.hi);
    if (!n) {
        *error = std::string(o.name) + " needs a number of " + o.unit + " from " +
                 std::to_string(o.lo) + " to " + std::to_string(o.hi) + ", not '" + std::string(v) +
                 "'";
        return false;
    }
    opt->*o.count = *n;
    return true;
}

// The options' combinations that make no job; false with the message.
bool check(const Options &opt, std::string *error)
{
    if (opt.command.empty()) {
        *error = "no program to run";
        return false;
    }
    if (opt.node && (opt.nodes <= *opt.node || opt.peer.empty())) {
        *error = "--node needs a node number below --nodes and --peer";
        return false;
    }
    if (!opt.node && !opt.peer.empty()) {
        *error = "--peer needs --node";
        return false;
    }
    if (!opt.node && !opt.secret_file.empty()) {
        *error = "--secret-file needs --node";
        return false;
    }
    if (1 < opt.nodes && opt.nprocs < opt.nodes) {
        *error =
            "-n needs at least one process on each of the " + std::to_string(opt.nodes) + " nodes";
        return false;
    }
    if (1 < opt.nodes && OpsMode::later != opt.mode) {
        *error = "--nodes above 1 needs --ops later";
        return false;
    }
    // The release follows the host's client_connected slot, which an
    // absent table lacks.
    if (opt.debugger && (1 < opt.nodes || OpsMode::absent == opt.mode)) {
        *error = "--debugger needs one node and --ops other than absent";
        return false;
    }
    return true;
}

// Parses the command line; on a mistake returns false with the message.
// *help is set for -h/--help.
bool parse(int argc, char **argv, Options *opt, bool *help, std::string *error)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ("--" == arg) {
            ++i;
            break;
        }
        if (arg.empty() || '-' != arg[0]) {
            break;
        }
        if ("-h" == arg || "--help" == arg) {
            *help = true;
            return true;
        }
        if ("--version" == arg || "--info" == arg) {
            opt->show = ("--version" == arg) ? Show::version : Show::info;
            return true;
        }
        if ("--tag-output" == arg) {
            opt->tag_output = true;
            continue;
        }
        if ("--verbose" == arg) {
            opt->verbose = true;
            continue;
        }
        if ("--debugger" == arg) {
            opt->debugger = true;
            continue;
        }
        if ("--system-server" == arg) {
            opt->system_server = true;
            continue;
        }
        if ("--grant" == arg) {
            opt->grant = true;
            continue;
        }
        bool taken = false;
        for (const ValuedOption &o : kValuedOptions) {
            std::optional<std::string_view> v;
            if (!option_value(argc, argv, &i, o.name, &v, error)) {
                return false;
            }
            if (v) {
                if (!take_value(o, *v, opt, error)) {
                    return false;
                }
                taken = true;
                break;
            }
        }
        if (!taken) {
            *error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    for (; i < argc; ++i) {
        opt->command.emplace_back(argv[i]);
    }
    return check(*opt, error);
}

// One attribute of the job data. Strings point into storage the caller
// keeps until the registration has returned.
duva_info_t info_string(const char *key, const std::string &v)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_STRING;
    info.value.data.string = const_cast<char *>(v.c_str());
    return info;
}

int fail(const std::string &what, duva_status_t rc)
{
    // Spawned jobs and other nodes may still print: the line goes out as
    // their lines do, never inside one.
    duva_host::report(what + ": " + DUVa_Error_string(rc));
    return 1;
}

duva_info_t info_flag(const char *key)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    return info;
}

// The name of node i, this machine being host: node 0 (the only one of a
// job of one node) takes the machine's, so that its server is this
// machine's, the one tools started here find as the system server; each
// other node is named apart ("<host>-node<I>"), so that each server takes
// the other nodes' processes for remote ones.
std::string node_name(const std::string &host, unsigned i)
{
    return (0 == i) ? host : host + "-node" + std::to_string(i);
}

// The nodes of the job by name, and the first rank each runs.
void layout(const Options &opt, const std::string &host, const Relay *relay,
            duva_host::JobPlan *plan)
{
    for (unsigned i = 0; i < opt.nodes; ++i) {
        plan->node_names.push_back(node_name(host, i));
        plan->node_first.push_back((nullptr == relay) ? 0 : relay->link.first_rank(i));
    }
}

// The job this node runs: its namespace, nodes and application.
duva_host::JobPlan plan_job(const Options &opt, const std::string &host, const Relay *relay,
                            const std::string &nspace)
{
    duva_host::JobPlan plan;
    plan.nspace = nspace;
    plan.node = opt.node.value_or(0);
    layout(opt, host, relay, &plan);
    plan.apps.push_back({opt.nprocs, opt.command, {}});
    plan.model = opt.model;
    plan.debugger = opt.debugger;
    return plan;
}

// Learns from the server's fork set-up of rank first (this node's first)
// its contact text, for query, and on one node the name it gives the node,
// for the node map. False, with the reason printed, when it cannot.
bool learn_from_server(const Options &opt, unsigned first, duva_host::HostTable &table,
                       duva_host::JobPlan *plan)
{
    // Each process's environment is made just before it starts, over one
    // copy of the host's own kept for the job: holding all of them at once
    // would cost the host some kilobytes per process for the whole job. One
    // is made now only for the name the server gives its processes: the
    // environments the processes get are made once the job and its set-up
    // are registered.
    std::vector<std::string> first_env;
    duva_proc_t proc0;
    memset(&proc0, 0, sizeof(proc0));
    snprintf(proc0.nspace, sizeof(proc0.nspace), "%s", plan->nspace.c_str());
    proc0.rank = first;
    const duva_status_t rc = duva_host::process_env(proc0, {}, &first_env);
    if (DUVA_SUCCESS != rc) {
        (void) fail("cannot set up the environment of rank " + std::to_string(first), rc);
        return false;
    }
    // The server's contact text, as its processes get it.
    table.set_server_uri(duva_host::env_value(first_env, "DUVA_SERVER_URI41"));
    if (1 == opt.nodes) {
        // The name the server gives its processes.
        const std::string given = duva_host::env_value(first_env, "DUVA_HOSTNAME");
        if (!given.empty()) {
            plan->node_names[0] = given;
        }
    }
    return true;
}

// Starts this node's processes of the job, each with the environment the
// server's fork set-up gives it. False when one could not be started: those
// already started are then ended through stop.
bool start_processes(const duva_host::LocalProcs &procs, Job &processes, duva_host::JobStop &stop)
{
    duva_host::JobEnv env;
    std::vector<char *> envp;
    for (size_t i = 0; i < procs.size(); ++i) {
        std::string error;
        bool started = true;
        if (const duva_status_t erc = env.fill(procs[i], &envp); DUVA_SUCCESS != erc) {
            error = std::string("cannot set up the environment: ") + DUVa_Error_string(erc);
            started = false;
        }
        started = started && processes.start(procs[i].rank, envp.data(), &error);
        if (!started) {
            duva_host::report("rank " + std::to_string(procs[i].rank) + ": " + error);
            stop.request(1);
            return false;
        }
    }
    return true;
}

// Has the server forward the host's standard input to rank 0, as a
// launcher does.
void feed_rank0(const std::string &nspace)
{
    duva_proc_t rank0;
    memset(&rank0, 0, sizeof(rank0));
    snprintf(rank0.nspace, sizeof(rank0.nspace), "%s", nspace.c_str());
    rank0.rank = 0;
    duva_info_t forward = info_flag(DUVA_IOF_PUSH_STDIN);
    (void) DUVa_IOF_push(&rank0, 1, nullptr, &forward, 1, nullptr, nullptr);
}

// Waits, until until at the most, for the jobs spawned while the host's job
// ran to end on their own, their output printed as it comes; a signal to
// the host (SIGINT, SIGTERM, SIGHUP) cuts the wait short. The table's
// finish() ends those still running.
// A descriptor that reads the signals that tell the host to stop (SIGINT,
// SIGTERM, SIGHUP): they stay blocked in every thread. -1 when none can be
// made.
int host_signals_fd()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, sig);
    }
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The signal fd has for the host, reported as ending what; 0 for none.
int take_host_signal(int fd, const char *ending)
{
    signalfd_siginfo si;
    if (fd < 0 || sizeof(si) != read(fd, &si, sizeof(si))) {
        return 0;
    }
    const int sig = static_cast<int>(si.ssi_signo);
    duva_host::report(std::string("got ") + strsignal(sig) + ": ending " + ending);
    return sig;
}

void wait_for_spawned(duva_host::HostTable &table, Clock::time_point until)
{
    const int fd = host_signals_fd();
    if (!table.wait_spawned(until, fd)) {
        (void) take_host_signal(fd, "the jobs it spawned");
    }
    if (0 <= fd) {
        close(fd);
    }
}

// This node's job has ended with status (early, when ended_early): waits
// for the other nodes' to end, until the job's deadline at most, and only
// a short while when it was ended early. A signal to the host meanwhile
// ends the wait, and the other nodes' jobs, with its status. Returns the
// job's exit status.
int wait_for_nodes(Relay &relay, int status, bool ended_early, Clock::time_point deadline)
{
    duva_host::NodeLink::FinishWait wait;
    wait.deadline = ended_early ? std::min(deadline, Clock::now() + kStoppedGrace) : deadline;
    wait.ended_early = ended_early;
    wait.cut_fd = host_signals_fd();
    bool cut = false;
    status = relay.link.finish(status, wait, &cut);
    if (cut) {
        if (const int sig = take_host_signal(wait.cut_fd, "the job"); 0 != sig) {
            status = 128 + sig;
            relay.link.job_stopping(status);
        }
    }
    if (0 <= wait.cut_fd) {
        close(wait.cut_fd);
    }
    return status;
}

// Runs the job once the server is up; the caller finalizes the server.
// *stopped says whether the job was ended early over several nodes.
int run_job(const Options &opt, const std::string &program, duva_host::HostTable &table,
            duva_host::JobStop &stop, Relay *relay, const std::string &nspace,
            const std::string &host, bool *stopped)
{
    const auto started = Clock::now();
    duva_host::JobPlan plan = plan_job(opt, host, relay, nspace);
    const unsigned first = plan.node_first[plan.node];
    const unsigned last = (plan.node + 1 < opt.nodes) ? plan.node_first[plan.node + 1] : opt.nprocs;
    const unsigned nlocal = last - first;
    if (0 < nlocal && !learn_from_server(opt, first, table, &plan)) {
        return 1;
    }
    duva_host::JobRegistration registration;
    std::string what;
    const duva_status_t rc = registration.register_job(plan, &what);
    if (DUVA_SUCCESS != rc) {
        return fail(what, rc);
    }
    Job::Options jo;
    jo.program = program;
    jo.argv = opt.command;
    jo.time_limit = time_limit(opt);
    jo.tag_output = opt.tag_output;
    // As a launcher does, the host feeds its own standard input to rank
    // 0, and hands every process's output to the server, which sends it
    // to the clients and tools that asked for it.
    // A table that refuses or lacks push_stdin feeds nothing: rank 0
    // then reads /dev/null as the others do.
    const bool feeds_rank0 = 0 == first && 0 < nlocal &&
                             (OpsMode::later == opt.mode || OpsMode::inline_done == opt.mode);
    jo.stdin_to_rank0 = feeds_rank0;
    jo.nspace = nspace;
    jo.on_output = duva_host::output_to_server(nspace);
    // A process that called init and exits without finalizing is
    // reported and fails the job.
    jo.unfinalized = [&table, &nspace](unsigned rank) {
        return table.take_unfinalized(nspace, rank);
    };
    // A process that ends before it connected is deregistered, so that
    // nobody waits for it; with several nodes, a node whose processes have
    // all ended is waited for no longer. One that finalized was counted
    // gone then: a process that ends first did not finalize.
    jo.on_end = [&table, &nspace, relay](unsigned rank) {
        table.process_ended(nspace, rank);
        if (nullptr != relay) {
            relay->collectives.rank_gone(rank, false);
        }
    };
    // Whether the job was ended early (for any reason), which the other
    // nodes then are too.
    bool ended_early = false;
    if (nullptr != relay) {
        jo.on_stop = [relay, &ended_early](int status) {
            ended_early = true;
            relay->link.job_stopping(status);
        };
    }
    Job processes(std::move(jo));
    table.set_stdin([&processes](unsigned rank, std::string data, bool end) {
        return processes.push_stdin(rank, std::move(data), end);
    });
    // Job control signals the processes while they run, and never
    // after the job's record is gone.
    table.set_signaller(
        [&processes](duva_rank_t rank, int sig) { return processes.signal_rank(rank, sig); });
    const bool started_all = start_processes(registration.procs(), processes, stop);
    if (started_all && feeds_rank0) {
        feed_rank0(nspace);
    }
    int status = processes.wait(stop.fd(), stop.status_word());
    table.set_stdin(nullptr);
    table.set_signaller(nullptr);
    if (!started_all && 0 == status) {
        status = 1;
    }
    // As a launcher does, the host does not cut off the jobs it spawned
    // when its own ends: they get a while to end on their own (never past
    // the time limit, and not when a signal to the host ended its job), and
    // what they write meanwhile is printed.
    if (0 == processes.host_signal()) {
        wait_for_spawned(table, std::min(Clock::now() + kSpawnedGrace, started + time_limit(opt)));
    }
    if (nullptr != relay) {
        // The other nodes may still ask this node's server for its
        // processes' data until their jobs have ended too.
        status = wait_for_nodes(*relay, status, ended_early, started + time_limit(opt) + kEndGrace);
        *stopped = ended_early;
    }
    // Completions still pending reach the server while it can take them.
    table.finish();
    if (nullptr != relay) {
        relay->link.stop();
    }
    registration.release();
    return status;
}

// Node 0 starting the hosts of the other nodes on this machine: the same
// command line, with the node's number and node 0's address, and the job's
// secret on a pipe that only the node's host holds (descriptor 3, named as
// its secret file). Returns their process ids (-1 for one that could not
// be started).
std::vector<pid_t> start_nodes(const Options &opt, const std::string &addr,
                               const std::string &secret)
{
    constexpr int kSecretFd = 3;
    char self[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::vector<pid_t> pids;
    for (unsigned i = 1; i < opt.nodes; ++i) {
        std::vector<std::string> args = {self,
                                         "--node",
                                         std::to_string(i),
                                         "--nodes",
                                         std::to_string(opt.nodes),
                                         "--peer",
                                         addr,
                                         "--secret-file",
                                         "/dev/fd/" + std::to_string(kSecretFd),
                                         "-n",
                                         std::to_string(opt.nprocs),
                                         "--timeout",
                                         std::to_string(opt.time_limit),
                                         "--ops",
                                         duva_host::ops_mode_name(opt.mode)};
        if (opt.tag_output) {
            args.emplace_back("--tag-output");
        }
        if (!opt.model.empty()) {
            args.emplace_back("--model");
            args.emplace_back(opt.model);
        }
        if (opt.verbose) {
            args.emplace_back("--verbose");
        }
        args.emplace_back("--");
        args.insert(args.end(), opt.command.begin(), opt.command.end());
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const pid_t self_pid = getpid();
        // The secret fits the pipe's buffer: it is written whole before the
        // host starts.
        int secret_pipe[2] = {-1, -1};
        const bool piped = 0 == pipe2(secret_pipe, O_CLOEXEC) &&
                           static_cast<ssize_t>(secret.size()) ==
                               write(secret_pipe[1], secret.data(), secret.size());
        if (0 <= secret_pipe[1]) {
            close(secret_pipe[1]);
        }
        const pid_t pid = (n <= 0 || !piped) ? -1 : fork();
        if (0 == pid) {
            // The node's host, and through its own processes' parent-death
            // signal its job, ends when this host dies.
            (void) prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self_pid) {
                _exit(duva_host::kExecFailedStatus);
            }
            if (kSecretFd == secret_pipe[0]) {
                (void) fcntl(kSecretFd, F_SETFD, 0);
            } else if (kSecretFd != dup2(secret_pipe[0], kSecretFd)) {
                _exit(duva_host::kExecFailedStatus);
            }
            (void) close_range(kSecretFd + 1, ~0U, 0);
            execv(self, argv.data());
            _exit(duva_host::kExecFailedStatus);
        }
        if (0 <= secret_pipe[0]) {
            close(secret_pipe[0]);
        }
        if (pid < 0) {
            fprintf(stderr, "duva_host: cannot start the host of node %u: %s\n", i,
                    strerror(errno));
        }
        pids.push_back(pid);
    }
    return pids;
}

// Waits for the hosts node 0 started until deadline, then kills those left;
// returns the worst exit status among them.
int reap_nodes(std::vector<pid_t> &pids, Clock::time_point deadline)
{
    int worst = 0;
    for (pid_t &pid : pids) {
        if (pid < 0) {
            worst = std::max(worst, 1);
            continue;
        }
        int st = 0;
        pid_t got = 0;
        while (0 == (got = waitpid(pid, &st, WNOHANG)) && Clock::now() < deadline) {
            usleep(10000);
        }
        if (0 == got) {
            kill(pid, SIGKILL);
            (void) waitpid(pid, &st, 0);
        }
        worst = std::max(worst, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        pid = -1;
    }
    return worst;
}

// The name of this machine: DUVA_HOSTNAME when set, else the system's
// name without its domain (a numeric address stays whole).
std::string host_name()
{
    char hostbuf[256] = {0};
    (void) gethostname(hostbuf, sizeof(hostbuf) - 1);
    const char *env_host = getenv("DUVA_HOSTNAME");
    std::string host = (nullptr != env_host && '\0' != env_host[0]) ? env_host : hostbuf;
    if (nullptr == env_host && std::string::npos != host.find('.') &&
        std::string::npos == host.find_first_not_of("0123456789.")) {
        // A numeric address stays whole.
    } else if (nullptr == env_host && std::string::npos != host.find('.')) {
        host.resize(host.find('.'));
    }
    return host;
}

// Links this node's host with the others' through *relay: node 0 listens
// (and, unless started on its own, starts the other nodes' hosts, whose
// process ids go to *node_pids); another node joins node 0 and learns the
// job's namespace into *nspace. False, with the reason written, when the
// link cannot be made.
bool link_nodes(const Options &opt, duva_host::JobStop &stop, Clock::time_point started,
                std::optional<Relay> *relay, std::string *nspace, std::vector<pid_t> *node_pids)
{
    const unsigned node = opt.node.value_or(0);
    duva_host::NodeLink::Options ro;
    ro.node = node;
    ro.nodes = opt.nodes;
    ro.nprocs = opt.nprocs;
    ro.verbose = opt.verbose;
    ro.stop = &stop;
    std::string error;
    // Hosts started on their own share the secret file's; node 0 makes one
    // for the hosts it starts.
    if (!opt.secret_file.empty() && !duva_host::read_secret(opt.secret_file, &ro.secret, &error)) {
        fprintf(stderr, "duva_host: %s\n", error.c_str());
        return false;
    }
    if (!opt.node && (ro.secret = duva_host::new_secret()).empty()) {
        fprintf(stderr, "duva_host: cannot make the job's secret: %s\n", strerror(errno));
        return false;
    }
    relay->emplace(ro);
    if (0 != node) {
        if (!(*relay)->link.join(opt.peer, started + time_limit(opt), nspace, &error)) {
            fprintf(stderr, "duva_host: node %u: %s\n", node, error.c_str());
            return false;
        }
        (*relay)->link.set_nspace(*nspace);
        return true;
    }
    std::string bound;
    if (!(*relay)->link.listen(opt.node ? opt.peer : std::string("127.0.0.1:0"), &bound, &error)) {
        fprintf(stderr, "duva_host: %s\n", error.c_str());
        return false;
    }
    (*relay)->link.set_nspace(*nspace);
    if (opt.node) {
        fprintf(stderr, "duva_host: node 0 listening on %s\n", bound.c_str());
    } else {
        *node_pids = start_nodes(opt, bound, ro.secret);
    }
    return true;
}

// Handles what the command line asks other than a job: a mistake, the
// help, the versions or the information. The exit status when it did.
std::optional<int> answer_without_job(int argc, char **argv, Options *opt)
{
    bool help = false;
    std::string error;
    if (!parse(argc, argv, opt, &help, &error)) {
        fprintf(stderr, "duva_host: %s\nTry 'duva_host --help'.\n", error.c_str());
        return kUsageStatus;
    }
    if (help) {
        fputs(kUsage, stdout);
        return 0;
    }
    // The record file is opened now, so that a name that cannot be
    // written is refused before anything starts.
    if (!opt->record.empty()) {
        const int fd = open(opt->record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "duva_host: cannot write the record file %s: %s\n", opt->record.c_str(),
                    strerror(errno));
            return kUsageStatus;
        }
        close(fd);
    }
    if (Show::version == opt->show) {
        duva_host::print_version(stdout);
        return 0;
    }
    if (Show::info == opt->show) {
        return duva_host::print_info(stdout);
    }
    return std::nullopt;
}

// Sets the table up for the job of nspace as the options say.
void configure_table(const Options &opt, const std::string &nspace, duva_host::HostTable &table)
{
    table.set_record(opt.record);
    table.set_job(nspace, opt.nprocs);
    table.set_spawn(nspace, time_limit(opt), opt.tag_output);
    if (opt.debugger) {
        table.set_debugger_release(opt.nprocs);
    }
    table.set_grant(opt.grant);
}

// Starts the server with the host's table; my_name is this node's name,
// which the attributes point to until the call returns.
duva_status_t start_server(const Options &opt, const std::string &my_name,
                           duva_host::HostTable &table)
{
    // The host prints its processes' output itself: the server does not.
    duva_info_t no_local_output = info_flag(DUVA_IOF_LOCAL_OUTPUT);
    no_local_output.value.data.flag = false;
    std::vector<duva_info_t> attrs = {no_local_output};
    if (1 < opt.nodes) {
        attrs.push_back(info_string(DUVA_HOSTNAME, my_name));
        attrs.push_back(duva_host::uint32_entry(DUVA_NODEID, opt.node.value_or(0)));
    }
    if (opt.system_server) {
        // Tools find it as the system server, and also when they look for
        // any server of the node without naming one.
        attrs.push_back(info_flag(DUVA_SERVER_SYSTEM_SUPPORT));
        attrs.push_back(info_flag(DUVA_SERVER_TOOL_SUPPORT));
    }
    return DUVa_server_init(table.module(), attrs.data(), attrs.size());
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (const std::optional<int> status = answer_without_job(argc, argv, &opt)) {
        return *status;
    }
    const std::string program = duva_host::find_program(opt.command[0]);
    if (program.empty()) {
        fprintf(stderr, "duva_host: cannot run %s: %s\n", opt.command[0].c_str(), strerror(errno));
        return duva_host::kExecFailedStatus;
    }
    // Before the server starts its threads, which inherit the mask.
    if (!duva_host::block_job_signals()) {
        fprintf(stderr, "duva_host: cannot block signals: %s\n", strerror(errno));
        return 1;
    }
    // Ends the job from other threads: an abort, a process that cannot
    // start, another node.
    duva_host::JobStop stop;
    if (stop.fd() < 0) {
        fprintf(stderr, "duva_host: eventfd: %s\n", strerror(errno));
        return 1;
    }
    const auto started = Clock::now();
    const unsigned node = opt.node.value_or(0);
    // Not beginning with "duva": keys made of the namespace's name (as
    // clients often make them) would be taken for the library's own.
    std::string nspace = "job-" + std::to_string(getpid());
    std::optional<Relay> relay;
    std::vector<pid_t> node_pids;
    if (1 < opt.nodes && !link_nodes(opt, stop, started, &relay, &nspace, &node_pids)) {
        return 1;
    }
    // An abort from a client ends the whole job with the abort's status
    // (the table calls this on the server's thread).
    duva_host::HostTable table(
        opt.mode, [&stop](duva_rank_t rank, int status, const std::string &msg) {
            duva_host::report("rank " + std::to_string(rank) + " aborted the job with status " +
                              std::to_string(status) + (msg.empty() ? "" : ": ") + msg);
            stop.request(duva_host::abort_exit_status(status));
        });
    configure_table(opt, nspace, table);
    const std::string host = host_name();
    const std::string my_name = node_name(host, node);
    duva_status_t rc = start_server(opt, my_name, table);
    if (DUVA_SUCCESS != rc) {
        if (relay) {
            relay->link.stop();
        }
        (void) reap_nodes(node_pids, started);
        return fail("cannot start the server", rc);
    }
    if (relay) {
        table.set_relay(&*relay);
        // Node 0's server gets every node's output, for the tools it serves.
        relay->output.set_output_handler(duva_host::deliver_output);
        relay->start();
    }
    bool stopped = false;
    int status =
        run_job(opt, program, table, stop, relay ? &*relay : nullptr, nspace, host, &stopped);
    if (relay) {
        // Nothing the link's thread does reaches the server once it goes.
        relay->link.stop();
    }
    rc = DUVa_server_finalize();
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "duva_host: finalizing the server: %s\n", DUVa_Error_string(rc));
    }
    // The hosts this one started get a short while more to end when the
    // job was ended early: those left then are killed.
    Clock::time_point reap_by = started + time_limit(opt) + 2 * kEndGrace;
    if (stopped) {
        reap_by = std::min(reap_by, Clock::now() + kStoppedGrace);
    }
    status = std::max(status, reap_nodes(node_pids, reap_by));
    return status;
}
