/*
 * A job as the host hands it to the embedded server, the same for the
 * host's own job and for every job it spawns: the job data (sizes, the node
 * and process maps, this node's peers, each application with its ranks,
 * and each process's application, application rank and ranks on its node),
 * the application's set-up the library prepares (the fabric components'
 * launch data and the programming model's environment, which join the job
 * data), the node's local support, and each process of this node.
 *
 * Also what the server gives the processes of such a job: the environment
 * each starts with, and the forwarding of their output through the server
 * to the clients and tools that asked for it.
 *
 * Every call waits for the server and is made on a thread of the host's,
 * never on the server's.
 */
#ifndef DUVA_HOST_HOST_REGISTER_H
#define DUVA_HOST_HOST_REGISTER_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duva_server.h"

namespace duva_host
{

struct JobPlan {
    struct App {
        unsigned nprocs = 0;
        std::vector<std::string> argv; // its "duva.app.argv", joined with blanks
        std::string cwd;               // empty: none given
    };
    std::string nspace;
    // The nodes by name and the first rank each runs; node i runs the ranks
    // from node_first[i] up to the next node's first (the last: the job's
    // size). The ranks of the applications follow each other in order.
    std::vector<std::string> node_names;
    std::vector<unsigned> node_first;
    unsigned node = 0; // the node this host serves
    std::vector<App> apps;
    std::string model; // programming model; empty: none
    bool debugger = false;
    std::optional<duva_proc_t> parent; // the process that spawned the job
    // The host prints the job's output where the output of whoever it
    // would be forwarded to goes as well: the job's data says it is not
    // written locally ("duva.iof.local" false), and the server forwards
    // none of it to its parent.
    bool output_printed = false;
};

class LaunchData;

// The processes of a job on one node: consecutive ranks of the job's
// namespace, each name made when it is asked for, so that a process costs
// nothing here.
class LocalProcs
{
  public:
    duva_proc_t operator[](size_t i) const
    {
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "%s", nspace_.c_str());
        p.rank = first_ + static_cast<duva_rank_t>(i);
        return p;
    }
    size_t size() const { return count_; }

  private:
    friend class JobRegistration;
    std::string nspace_;
    duva_rank_t first_ = 0;
    size_t count_ = 0;
};

// The registration of one job; whatever it registered is deregistered when
// it is released or goes.
class JobRegistration
{
  public:
    JobRegistration();
    JobRegistration(const JobRegistration &) = delete;
    JobRegistration &operator=(const JobRegistration &) = delete;
    ~JobRegistration();

    // Registers the job of plan and this node's processes. On failure what
    // was registered is withdrawn again, and *what names the step that
    // failed.
    duva_status_t register_job(const JobPlan &plan, std::string *what);

    // This node's processes, in rank order.
    const LocalProcs &procs() const { return procs_; }
    unsigned size() const { return size_; }

    // Deregisters the processes and the job. Idempotent.
    void release();

  private:
    std::string nspace_;
    unsigned size_ = 0;
    LocalProcs procs_;
    size_t nregistered_ = 0;
    bool registered_ = false;
    std::unique_ptr<LaunchData> launch_;
};

// The environments of the processes of a registered job: the host's own
// with the entries of extra ("NAME=value", replacing the host's), copied
// once, and for each process what the server's fork set-up adds for it.
// The set-up is asked for a process's own entries alone, so that the
// shared part is neither copied nor searched again for every process; the
// result is the same as the set-up's over the whole environment, as it only
// sets variables (in place, or after the others in the order it sets them).
class JobEnv
{
  public:
    explicit JobEnv(const std::vector<std::string> &extra = {});
    JobEnv(const JobEnv &) = delete;
    JobEnv &operator=(const JobEnv &) = delete;
    ~JobEnv();

    // The environment of proc into *envp, ended by a null pointer, as execve
    // takes it. The texts belong to this object and stay valid until the
    // next call or its end.
    duva_status_t fill(const duva_proc_t &proc, std::vector<char *> *envp);

  private:
    std::vector<std::string> base_;
    // The position in base_ of each variable, by its name; views of base_,
    // which no longer changes once this is made.
    std::unordered_map<std::string_view, size_t> where_;
    char **own_ = nullptr; // the last process's own entries, as the set-up made them
};

// The environment of a process of a registered job as JobEnv gives it.
duva_status_t process_env(const duva_proc_t &proc, const std::vector<std::string> &extra,
                          std::vector<std::string> *out);

// The value of NAME in env; empty when it is not there.
std::string env_value(const std::vector<std::string> &env, const char *name);

// Hands text, what the process rank of nspace wrote on channel (2:
// standard output, 4: standard error), to the server, waiting until it
// has taken it.
void deliver_output(const std::string &nspace, unsigned rank, int channel, std::string_view text);

// An output handler (Job::Options::on_output) that hands the output of the
// processes of nspace to the server.
std::function<void(unsigned rank, int channel, std::string_view text)>
output_to_server(const std::string &nspace);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_REGISTER_H */
