/*
 * The stand-in host's spawn: a new job of the applications a process asked
 * for, run beside the host's own job. Each spawned job gets a namespace of
 * its own ("<host job>.spawn<N>", numbered across every node of the host's
 * job), is registered with the server as the
 * host's own job is (host_register.h) with "duva.parent" (the process that
 * asked) added, has each of its processes started with the environment the
 * server's fork set-up gives and their output printed and handed to the
 * server (which forwards it to the asker when it asked for it, unless the
 * asker is a process of the host's: the host prints the asker's output
 * where it printed the new job's already), and is waited for on a
 * thread of its own. When all its processes have ended the host raises
 * DUVA_EVENT_JOB_END to the process that asked ("duva.evproc": the job,
 * "duva.exit.code": its worst exit status) and deregisters the job.
 * When the host's own job ends, the host waits a while for the spawned
 * jobs to end on their own (wait_ended) before it ends those left (stop):
 * either way what they wrote is printed.
 *
 * Thread-safe; every call of the server's API is made on the spawner's
 * own threads, never on the server's.
 */
#ifndef DUVA_HOST_HOST_SPAWN_H
#define DUVA_HOST_HOST_SPAWN_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "host_job.h"
#include "host_register.h"

namespace duva_host
{

class Spawner
{
  public:
    // The launch's outcome: its status and, on success, the namespace.
    using Done = std::function<void(duva_status_t status, const std::string &nspace)>;

    Spawner();
    Spawner(const Spawner &) = delete;
    Spawner &operator=(const Spawner &) = delete;
    // Ends every spawned job still running and joins the threads.
    ~Spawner();

    // The host's job (spawned namespaces are named after it), the time
    // limit of a spawned job, and whether output lines are tagged.
    void configure(const std::string &base_nspace, std::chrono::seconds time_limit,
                   bool tag_output);

    // Asked, once a spawned process has exited on its own, whether it
    // called init and did not finalize (the host's table knows).
    using Unfinalized = std::function<bool(const std::string &nspace, unsigned rank)>;
    void set_unfinalized(Unfinalized ask)
    {
        std::lock_guard<std::mutex> g(mu_);
        unfinalized_ = std::move(ask);
    }

    // Told on the job's thread that a spawned process has ended, however
    // it ended.
    using Ended = std::function<void(const std::string &nspace, unsigned rank)>;
    void set_ended(Ended ended)
    {
        std::lock_guard<std::mutex> g(mu_);
        ended_hook_ = std::move(ended);
    }

    // Where the numbers of the spawned jobs come from when another host
    // hands them out (a job over several nodes: the first node's host
    // numbers the jobs every node spawns, so that no two share a name).
    // The numberer asks and calls the answer once, from any thread, with a
    // status and the number. Unset: this host numbers its own (take_number).
    using Number = std::function<void(duva_status_t status, unsigned number)>;
    using Numberer = std::function<void(Number answer)>;
    void set_numberer(Numberer numberer)
    {
        std::lock_guard<std::mutex> g(mu_);
        numberer_ = std::move(numberer);
    }
    // The next number this host hands out, for its own jobs and for those of
    // the hosts it numbers for.
    unsigned take_number()
    {
        std::lock_guard<std::mutex> g(mu_);
        return next_++;
    }

    // Copies the request (the arrays stay the caller's) and launches it on
    // a thread of its own; done, when given, is called there once the
    // processes have started or the launch failed. A request for no
    // process, for an application of fewer than one, or for more than
    // kMaxProcs in all is refused at once with DUVA_ERR_BAD_PARAM (and a
    // message on standard error); DUVA_ERR_UNREACH once the spawner
    // stopped. Neither calls done. The launch's records, descriptors and
    // threads are released when its job has ended.
    duva_status_t spawn(const duva_proc_t &requester, const duva_info_t job_info[], size_t ninfo,
                        const duva_app_t apps[], size_t napps, Done done);

    // Whether nspace names a spawned job still running (or starting).
    bool running(const std::string &nspace);
    // Whether the spawned job nspace descends from the job ancestor: it
    // was spawned by a process of ancestor, or of a job that did.
    bool descends_from(const std::string &nspace, const std::string &ancestor);

    // Ends the spawned job nspace early with status (its processes get
    // SIGTERM, then SIGKILL; its end is told with status). False when no
    // such job runs. Any thread.
    bool end_job(const std::string &nspace, int status);

    // Sends sig to the process of rank of the spawned job nspace while it
    // runs (rank DUVA_RANK_WILDCARD: every one). False when none was
    // signalled. Any thread.
    bool signal(const std::string &nspace, duva_rank_t rank, int sig);

    // Waits for the spawned jobs to end on their own, their output
    // forwarded as it comes, until until at the most or until wake_fd (-1:
    // none) becomes readable. True when none is left running.
    bool wait_ended(std::chrono::steady_clock::time_point until, int wake_fd);

    // Ends the spawned jobs still running (SIGTERM, then SIGKILL after a
    // grace period; what they wrote is still forwarded) and waits for their
    // threads. Idempotent.
    void stop();

    // The launches still held, for tests: none once every spawned job has
    // ended.
    size_t launches();

  private:
    struct App {
        std::string program; // as the client named it
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string cwd;
        unsigned nprocs = 0;
    };
    // The processes of one application, once started; their ranks begin
    // at first.
    struct Started {
        unsigned first = 0;
        unsigned count = 0;
        Job *job = nullptr;
    };
    struct Launch {
        duva_proc_t requester{};
        // Whether the host prints the requester's output: the new job's,
        // which it prints too, is then not sent back to it (JobPlan).
        bool printed_with_requester = false;
        std::vector<App> apps;
        Done done;
        // Set under mu_; empty until another host has given the job its
        // number.
        std::string nspace;
        // The jobs it descends from, its requester's first.
        std::vector<std::string> ancestors;
        // Ends the job early: stop(), end_job().
        JobStop stop;
        // Under mu_: each application's processes while they run.
        std::vector<Started> started;
        std::thread thread;
    };

    // The size of a request: false with the message when it does not fit.
    static bool check_size(const duva_app_t apps[], size_t napps, std::string *error);
    static std::vector<App> copy_apps(const duva_app_t apps[], size_t napps);
    Launch *find(const std::string &nspace);
    // Joins the threads of the launches that ended. Under mu_.
    void join_finished();

    // Steps of run(), on the launch's thread: the job's name when another
    // host numbers it (waiting for the number, or the launch's stop), the
    // programs' paths,
    // registering the job, starting each application's processes, and
    // waiting for them all (the job's worst status).
    duva_status_t name_launch(Launch &l);
    bool resolve(Launch &l, std::vector<std::string> *programs);
    duva_status_t register_launch(Launch &l, JobRegistration *registration);
    bool start_apps(Launch &l, const std::vector<std::string> &programs,
                    const JobRegistration &registration, std::vector<std::unique_ptr<Job>> *jobs);
    int wait_apps(Launch &l, std::vector<std::unique_ptr<Job>> &jobs);
    void run(Launch *l);
    // The launch's end: its records go, its thread is joined later.
    void finish(Launch *l);

    std::mutex mu_;
    std::condition_variable ended_;
    // An eventfd written each time a launch ends, for wait_ended.
    int ended_fd_ = -1;
    bool stopping_ = false;
    unsigned next_ = 1;
    std::string base_ = "job";
    std::chrono::seconds time_limit_{60};
    bool tag_output_ = false;
    Unfinalized unfinalized_;
    Ended ended_hook_;
    Numberer numberer_;
    std::list<Launch> launches_;
    // The threads of launches that ended, still to be joined.
    std::vector<std::thread> finished_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_SPAWN_H */
