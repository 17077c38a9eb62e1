#include "host_spawn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "duva_attributes.h"
#include "duva_events.h"
#include "host_job.h"
#include "host_output.h"
#include "host_register.h"

namespace duva_host
{

namespace
{

duva_info_t info_of(const char *key, const void *data, duva_data_type_t type)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = type;
    switch (type) {
    case DUVA_UINT32:
        info.value.data.uint32 = *static_cast<const uint32_t *>(data);
        break;
    case DUVA_INT:
        info.value.data.integer = *static_cast<const int *>(data);
        break;
    case DUVA_BOOL:
        info.value.data.flag = *static_cast<const bool *>(data);
        break;
    case DUVA_PROC:
        info.value.data.proc = const_cast<duva_proc_t *>(static_cast<const duva_proc_t *>(data));
        break;
    default:
        info.value.type = DUVA_STRING;
        info.value.data.string = const_cast<char *>(static_cast<const char *>(data));
        break;
    }
    return info;
}

// Raises the end of job nspace to the process that asked for it.
void tell_end(const duva_proc_t &requester, const std::string &nspace, int status)
{
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", nspace.c_str());
    all.rank = DUVA_RANK_WILDCARD;
    duva_proc_t target = requester;
    const bool yes = true;
    duva_info_t info[4] = {info_of(DUVA_EVENT_CUSTOM_RANGE, &target, DUVA_PROC),
                           info_of(DUVA_EVENT_AFFECTED_PROC, &all, DUVA_PROC),
                           info_of(DUVA_EXIT_CODE, &status, DUVA_INT),
                           info_of(DUVA_EVENT_NON_DEFAULT, &yes, DUVA_BOOL)};
    const duva_status_t rc = DUVa_Notify_event(DUVA_EVENT_JOB_END, nullptr, DUVA_RANGE_CUSTOM, info,
                                               4, nullptr, nullptr);
    if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc) {
        fprintf(stderr, "duva_host: cannot tell the end of %s: %s\n", nspace.c_str(),
                DUVa_Error_string(rc));
    }
}

} // namespace

void Spawner::configure(const std::string &base_nspace, std::chrono::seconds time_limit,
                        bool tag_output)
{
    std::lock_guard<std::mutex> g(mu_);
    base_ = base_nspace;
    time_limit_ = time_limit;
    tag_output_ = tag_output;
}

bool Spawner::spawn(const duva_proc_t &requester, const duva_info_t[], size_t,
                    const duva_app_t apps[], size_t napps, Done done)
{
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) {
        return false;
    }
    Launch &l = launches_.emplace_back();
    l.requester = requester;
    l.done = std::move(done);
    l.nspace = base_ + ".spawn" + std::to_string(next_++);
    for (size_t a = 0; nullptr != apps && a < napps; ++a) {
        App app;
        const duva_app_t &src = apps[a];
        if (nullptr != src.cmd) {
            app.program = src.cmd;
        } else if (nullptr != src.argv && nullptr != src.argv[0]) {
            app.program = src.argv[0];
        }
        for (char **v = src.argv; nullptr != v && nullptr != *v; ++v) {
            app.argv.emplace_back(*v);
        }
        if (app.argv.empty()) {
            app.argv.push_back(app.program);
        }
        for (char **v = src.env; nullptr != v && nullptr != *v; ++v) {
            app.env.emplace_back(*v);
        }
        app.cwd = (nullptr == src.cwd) ? "" : src.cwd;
        app.nprocs = (src.maxprocs < 0) ? 0 : static_cast<unsigned>(src.maxprocs);
        l.apps.push_back(std::move(app));
    }
    l.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Launch *lp = &l;
    threads_.emplace_back([this, lp] { run(lp); });
    return true;
}

void Spawner::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
        for (Launch &l : launches_) {
            if (0 <= l.wake_fd) {
                const uint64_t one = 1;
                (void) !write(l.wake_fd, &one, sizeof(one));
            }
        }
        threads.swap(threads_);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    std::lock_guard<std::mutex> g(mu_);
    for (Launch &l : launches_) {
        if (0 <= l.wake_fd) {
            close(l.wake_fd);
            l.wake_fd = -1;
        }
    }
}

// On the launch's own thread: registers the job, starts its processes,
// waits for them and tells the requester of the end.
void Spawner::run(Launch *l)
{
    std::chrono::seconds limit;
    bool tag;
    Unfinalized unfinalized;
    {
        std::lock_guard<std::mutex> g(mu_);
        limit = time_limit_;
        tag = tag_output_;
        unfinalized = unfinalized_;
    }
    auto fail = [l](duva_status_t rc) {
        if (l->done) {
            l->done(rc, std::string());
        }
    };
    unsigned total = 0;
    std::vector<std::string> programs;
    for (const App &a : l->apps) {
        total += a.nprocs;
        const std::string path = find_program(a.program);
        if (path.empty()) {
            fprintf(stderr, "duva_host: cannot run %s: %s\n", a.program.c_str(), strerror(errno));
            fail(DUVA_ERR_NOT_FOUND);
            return;
        }
        programs.push_back(path);
    }
    if (0 == total || l->wake_fd < 0) {
        fail(DUVA_ERR_BAD_PARAM);
        return;
    }
    const std::string &nspace = l->nspace;
    // The job is registered as the host's own is, on this one node, with
    // the process that asked for it as its parent.
    JobPlan plan;
    plan.nspace = nspace;
    plan.node_first = {0};
    plan.parent = l->requester;
    for (const App &a : l->apps) {
        plan.apps.push_back({a.nprocs, a.argv, a.cwd});
    }
    duva_proc_t proc0;
    memset(&proc0, 0, sizeof(proc0));
    snprintf(proc0.nspace, sizeof(proc0.nspace), "%s", nspace.c_str());
    std::vector<std::string> first_env;
    if (duva_status_t rc = process_env(proc0, {}, &first_env); DUVA_SUCCESS != rc) {
        fail(rc);
        return;
    }
    std::string host = env_value(first_env, "DUVA_HOSTNAME");
    if (host.empty()) {
        char buf[256] = {0};
        (void) gethostname(buf, sizeof(buf) - 1);
        host = buf;
    }
    plan.node_names = {host};
    JobRegistration registration;
    std::string what;
    if (duva_status_t rc = registration.register_job(plan, &what); DUVA_SUCCESS != rc) {
        fprintf(stderr, "duva_host: %s: %s\n", what.c_str(), DUVa_Error_string(rc));
        fail(rc);
        return;
    }
    const duva_host::LocalProcs &procs = registration.procs();
    // One set of processes for each application, ranks counted across
    // them; each is waited for on a thread of its own.
    std::vector<std::unique_ptr<Job>> jobs;
    bool started = true;
    unsigned rank = 0;
    for (size_t a = 0; a < l->apps.size() && started; ++a) {
        const App &app = l->apps[a];
        Job::Options jo;
        jo.program = programs[a];
        jo.argv = app.argv;
        jo.time_limit = limit;
        jo.tag_output = tag;
        // Its tags and the host's messages about its processes name it.
        jo.label = nspace;
        if (unfinalized) {
            jo.unfinalized = [unfinalized, nspace](unsigned r) { return unfinalized(nspace, r); };
        }
        jo.cwd = app.cwd;
        jo.own_signals = false;
        jo.on_output = output_to_server(nspace);
        jobs.push_back(std::make_unique<Job>(std::move(jo)));
        JobEnv env(app.env);
        std::vector<char *> envp;
        for (unsigned p = 0; p < app.nprocs && started; ++p, ++rank) {
            std::string error;
            if (env.fill(procs[rank], &envp) != DUVA_SUCCESS ||
                !jobs.back()->start(rank, envp.data(), &error)) {
                report(nspace + " rank " + std::to_string(rank) + ": " + error);
                started = false;
            }
        }
    }
    if (!started) {
        // Those already started end now.
        jobs.clear();
        registration.release();
        fail(DUVA_ERROR);
        return;
    }
    if (l->done) {
        l->done(DUVA_SUCCESS, nspace);
    }
    int worst = 0;
    if (1 == jobs.size()) {
        worst = jobs[0]->wait(l->wake_fd);
    } else {
        // The first job's wait reads the wake-up; the others follow the
        // first when it is stopped early.
        std::vector<int> results(jobs.size(), 0);
        std::vector<std::thread> waits;
        std::vector<int> fds;
        for (size_t j = 0; j < jobs.size(); ++j) {
            fds.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
        for (size_t j = 0; j < jobs.size(); ++j) {
            waits.emplace_back([&, j] { results[j] = jobs[j]->wait(fds[j]); });
        }
        pollfd p = {l->wake_fd, POLLIN, 0};
        std::thread relay([&] {
            // Passes a stop of the launch on to every set.
            if (0 < poll(&p, 1, -1)) {
                const uint64_t v = 1;
                for (int fd : fds) {
                    (void) !write(fd, &v, sizeof(v));
                }
            }
        });
        for (std::thread &t : waits) {
            t.join();
        }
        const uint64_t v = 1;
        (void) !write(l->wake_fd, &v, sizeof(v));
        relay.join();
        for (int fd : fds) {
            close(fd);
        }
        for (int r : results) {
            worst = std::max(worst, r);
        }
    }
    tell_end(l->requester, nspace, worst);
    registration.release();
}

} // namespace duva_host
