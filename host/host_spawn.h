/*
 * The stand-in host's spawn: a new job of the applications a process asked
 * for, run beside the host's own job. Each spawned job gets a namespace of
 * its own ("<host job>.spawn<N>"), is registered with the server as the
 * host's own job is (host_register.h) with "duva.parent" (the process that
 * asked) added, has each of its processes started with the environment the
 * server's fork set-up gives and their output handed to the server (which
 * forwards it to the asker when it asked for it), and is waited for on a
 * thread of its own. When all its processes have ended the host raises
 * DUVA_EVENT_JOB_END to the process that asked ("duva.evproc": the job,
 * "duva.exit.code": its worst exit status) and deregisters the job.
 *
 * Thread-safe; every call of the server's API is made on the spawner's
 * own threads, never on the server's.
 */
#ifndef DUVA_HOST_HOST_SPAWN_H
#define DUVA_HOST_HOST_SPAWN_H

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"

namespace duva_host
{

class Spawner
{
  public:
    // The launch's outcome: its status and, on success, the namespace.
    using Done = std::function<void(duva_status_t status, const std::string &nspace)>;

    Spawner() = default;
    Spawner(const Spawner &) = delete;
    Spawner &operator=(const Spawner &) = delete;
    // Ends every spawned job still running and joins the threads.
    ~Spawner() { stop(); }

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

    // Copies the request (the arrays stay the caller's) and launches it on
    // a thread of its own; done, when given, is called there once the
    // processes have started or the launch failed. False when nothing can
    // be launched any more (the spawner stopped).
    bool spawn(const duva_proc_t &requester, const duva_info_t job_info[], size_t ninfo,
               const duva_app_t apps[], size_t napps, Done done);

    // Ends the spawned jobs still running (SIGTERM, then SIGKILL after a
    // grace period) and waits for their threads. Idempotent.
    void stop();

  private:
    struct App {
        std::string program; // as the client named it
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string cwd;
        unsigned nprocs = 0;
    };
    struct Launch {
        duva_proc_t requester{};
        std::vector<App> apps;
        Done done;
        std::string nspace;
        int wake_fd = -1;
    };

    void run(Launch *l);

    std::mutex mu_;
    bool stopping_ = false;
    unsigned next_ = 1;
    std::string base_ = "job";
    std::chrono::seconds time_limit_{60};
    bool tag_output_ = false;
    Unfinalized unfinalized_;
    std::list<Launch> launches_;
    std::vector<std::thread> threads_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_SPAWN_H */
