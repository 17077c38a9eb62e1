/*
 * duva_host: a stand-in for a resource manager, for trying out and testing
 * the library on one node. It embeds the server, registers one job of N
 * processes on this node, starts N copies of a client program with the
 * environment the server gives each process, forwards their output, and
 * exits with their worst exit status.
 *
 *   duva_host [-n N] [--timeout SECONDS] [--ops MODE] [--tag-output] [--] PROGRAM [ARGS...]
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duva_server.h"
#include "duva_strings.h"
#include "host_job.h"
#include "host_table.h"

extern char **environ;

namespace
{

using duva_host::Job;
using duva_host::OpsMode;

constexpr unsigned kMaxProcs = 256;
constexpr unsigned kMaxTimeLimit = 24 * 60 * 60;
constexpr int kUsageStatus = 2;

constexpr const char *kUsage =
    "Usage: duva_host [-n N] [--timeout SECONDS] [--ops MODE] [--tag-output] [--] PROGRAM "
    "[ARGS...]\n"
    "Starts N processes of PROGRAM as one job served by an embedded server, as a\n"
    "resource manager would, and exits with their worst exit status.\n"
    "  -n N              number of processes, 1 to 256 (default 1)\n"
    "  --timeout SECONDS time limit, 1 to 86400 (default 60); when it passes the\n"
    "                    processes are ended and the exit status is 124\n"
    "  --ops MODE        how the host answers the server: later (default: from a\n"
    "                    thread of its own), inline, refuse, or absent\n"
    "  --tag-output      prefix each line of output with \"[rank] \"\n"
    "  -h, --help        this text\n";

struct Options {
    unsigned nprocs = 1;
    unsigned time_limit = 60;
    OpsMode mode = OpsMode::later;
    bool tag_output = false;
    std::vector<std::string> command;
};

std::optional<unsigned> number(std::string_view text, unsigned lo, unsigned hi)
{
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (std::errc() != ec || end != text.data() + text.size() || v < lo || hi < v) {
        return std::nullopt;
    }
    return v;
}

// Parses the command line; on a mistake returns false with the message.
// *help is set for -h/--help.
bool parse(int argc, char **argv, Options *opt, bool *help, std::string *error)
{
    int i = 1;
    // The value of an option, given as "--opt value" or "--opt=value".
    auto value = [&](std::string_view arg, std::string_view name,
                     std::optional<std::string_view> *out) -> bool {
        if (arg == name) {
            if (i + 1 >= argc) {
                *error = "option " + std::string(name) + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        }
        if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
            '=' == arg[name.size()]) {
            *out = arg.substr(name.size() + 1);
            return true;
        }
        return true;
    };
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
        if ("--tag-output" == arg) {
            opt->tag_output = true;
            continue;
        }
        std::optional<std::string_view> v;
        if (!value(arg, "-n", &v)) {
            return false;
        }
        if (v) {
            const auto n = number(*v, 1, kMaxProcs);
            if (!n) {
                *error = "-n needs a number of processes from 1 to " + std::to_string(kMaxProcs) +
                         ", not '" + std::string(*v) + "'";
                return false;
            }
            opt->nprocs = *n;
            continue;
        }
        if (!value(arg, "--timeout", &v)) {
            return false;
        }
        if (v) {
            const auto t = number(*v, 1, kMaxTimeLimit);
            if (!t) {
                *error = "--timeout needs a number of seconds from 1 to " +
                         std::to_string(kMaxTimeLimit) + ", not '" + std::string(*v) + "'";
                return false;
            }
            opt->time_limit = *t;
            continue;
        }
        if (!value(arg, "--ops", &v)) {
            return false;
        }
        if (v) {
            if (!duva_host::ops_mode_parse(*v, &opt->mode)) {
                *error = "--ops needs one of later, inline, refuse, absent, not '" +
                         std::string(*v) + "'";
                return false;
            }
            continue;
        }
        *error = "unknown option '" + std::string(arg) + "'";
        return false;
    }
    for (; i < argc; ++i) {
        opt->command.emplace_back(argv[i]);
    }
    if (opt->command.empty()) {
        *error = "no program to run";
        return false;
    }
    return true;
}

// One attribute of the job data. Strings point into storage the caller
// keeps until the registration has returned.
duva_info_t info_uint32(const char *key, uint32_t v)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_UINT32;
    info.value.data.uint32 = v;
    return info;
}

duva_info_t info_string(const char *key, const std::string &v)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_STRING;
    info.value.data.string = const_cast<char *>(v.c_str());
    return info;
}

// The environment of one process: the host's own, plus what the server
// adds for it.
duva_status_t process_env(const duva_proc_t &proc, std::vector<std::string> *out)
{
    size_t n = 0;
    while (nullptr != environ[n]) {
        ++n;
    }
    // An array the server may grow and replace entries of: malloc'ed, as it
    // expects.
    char **env = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (nullptr == env) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t i = 0; i < n; ++i) {
        env[i] = strdup(environ[i]);
        if (nullptr == env[i]) {
            for (size_t j = 0; j < i; ++j) {
                free(env[j]);
            }
            free(env);
            return DUVA_ERR_NOMEM;
        }
    }
    const duva_status_t rc = DUVa_server_setup_fork(&proc, &env);
    for (char **e = env; nullptr != env && nullptr != *e; ++e) {
        if (DUVA_SUCCESS == rc) {
            out->emplace_back(*e);
        }
        free(*e);
    }
    free(env);
    return rc;
}

std::string env_value(const std::vector<std::string> &env, const char *name)
{
    const std::string prefix = std::string(name) + "=";
    for (const std::string &e : env) {
        if (0 == e.compare(0, prefix.size(), prefix)) {
            return e.substr(prefix.size());
        }
    }
    return {};
}

int fail(const std::string &what, duva_status_t rc)
{
    fprintf(stderr, "duva_host: %s: %s\n", what.c_str(), DUVa_Error_string(rc));
    return 1;
}

bool registered(duva_status_t rc)
{
    return DUVA_SUCCESS == rc || DUVA_OPERATION_SUCCEEDED == rc;
}

// Runs the job once the server is up; the caller finalizes the server.
int run_job(const Options &opt, const std::string &program, duva_host::HostTable &table,
            int wake_fd)
{
    // Not beginning with "duva": keys made of the namespace's name (as
    // clients often make them) would be taken for the library's own.
    const std::string nspace = "job-" + std::to_string(getpid());
    std::vector<duva_proc_t> procs(opt.nprocs);
    std::vector<std::vector<std::string>> envs(opt.nprocs);
    for (unsigned r = 0; r < opt.nprocs; ++r) {
        memset(&procs[r], 0, sizeof(procs[r]));
        snprintf(procs[r].nspace, sizeof(procs[r].nspace), "%s", nspace.c_str());
        procs[r].rank = r;
        const duva_status_t rc = process_env(procs[r], &envs[r]);
        if (DUVA_SUCCESS != rc) {
            return fail("cannot set up the environment of rank " + std::to_string(r), rc);
        }
    }

    // The job data a launcher gives: sizes, the node and process maps (one
    // node, every rank on it) and the node's local peers.
    std::string host = env_value(envs[0], "DUVA_HOSTNAME");
    if (host.empty()) {
        char name[256] = {0};
        (void) gethostname(name, sizeof(name) - 1);
        host = name;
    }
    std::string peers;
    for (unsigned r = 0; r < opt.nprocs; ++r) {
        peers += (0 == r ? "" : ",") + std::to_string(r);
    }
    const std::string nmap = "raw:" + host;
    const std::string pmap = "raw:" + peers;
    std::vector<duva_info_t> job = {
        info_string("duva.jobid", nspace),
        info_uint32("duva.job.size", opt.nprocs),
        info_uint32("duva.univ.size", opt.nprocs),
        info_uint32("duva.max.size", opt.nprocs),
        info_uint32("duva.num.nodes", 1),
        info_string("duva.nmap", nmap),
        info_string("duva.pmap", pmap),
        info_string("duva.lpeers", peers),
        info_uint32("duva.local.size", opt.nprocs),
    };
    duva_status_t rc = DUVa_server_register_nspace(nspace.c_str(), static_cast<int>(opt.nprocs),
                                                   job.data(), job.size(), nullptr, nullptr);
    if (!registered(rc)) {
        return fail("cannot register the job " + nspace, rc);
    }
    int status = 0;
    for (unsigned r = 0; r < opt.nprocs && 0 == status; ++r) {
        rc = DUVa_server_register_client(&procs[r], getuid(), getgid(), nullptr, nullptr, nullptr);
        if (!registered(rc)) {
            status = fail("cannot register rank " + std::to_string(r), rc);
        }
    }
    if (0 == status) {
        Job::Options jo;
        jo.program = program;
        jo.argv = opt.command;
        jo.time_limit = std::chrono::seconds(opt.time_limit);
        jo.tag_output = opt.tag_output;
        Job processes(std::move(jo));
        bool started = true;
        for (unsigned r = 0; r < opt.nprocs && started; ++r) {
            std::string error;
            started = processes.start(r, envs[r], &error);
            if (!started) {
                fprintf(stderr, "duva_host: rank %u: %s\n", r, error.c_str());
                // Those already started end with the job.
                uint64_t one = 1;
                (void) !write(wake_fd, &one, sizeof(one));
            }
        }
        status = processes.wait(wake_fd);
        if (!started && 0 == status) {
            status = 1;
        }
    }
    // Completions still pending reach the server while it can take them.
    table.finish();
    for (unsigned r = 0; r < opt.nprocs; ++r) {
        DUVa_server_deregister_client(&procs[r], nullptr, nullptr);
    }
    DUVa_server_deregister_nspace(nspace.c_str(), nullptr, nullptr);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    bool help = false;
    std::string error;
    if (!parse(argc, argv, &opt, &help, &error)) {
        fprintf(stderr, "duva_host: %s\nTry 'duva_host --help'.\n", error.c_str());
        return kUsageStatus;
    }
    if (help) {
        fputs(kUsage, stdout);
        return 0;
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
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        fprintf(stderr, "duva_host: eventfd: %s\n", strerror(errno));
        return 1;
    }
    // An abort from a client ends the whole job (the table calls this on
    // the server's thread).
    duva_host::HostTable table(
        opt.mode, [wake_fd](duva_rank_t rank, int status, const std::string &msg) {
            fprintf(stderr, "duva_host: rank %u aborted the job with status %d%s%s\n", rank, status,
                    msg.empty() ? "" : ": ", msg.c_str());
            uint64_t one = 1;
            (void) !write(wake_fd, &one, sizeof(one));
        });
    duva_status_t rc = DUVa_server_init(table.module(), nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        close(wake_fd);
        return fail("cannot start the server", rc);
    }
    const int status = run_job(opt, program, table, wake_fd);
    rc = DUVa_server_finalize();
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "duva_host: finalizing the server: %s\n", DUVa_Error_string(rc));
    }
    close(wake_fd);
    return status;
}
