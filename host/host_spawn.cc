/*
 * Runs the jobs that processes ask for while the host is up. spawn checks and copies the request,
 * files a Launch and starts its thread; run then names the job, finds its programs, registers it,
 * starts one Job for each application, waits for them and raises the end to the requester. mu_
 * guards the list of launches, their names and the settings, which the launch threads share with
 * the callers. A stop reaches a launch through its stop object, which both name_launch and
 * wait_apps watch. A launch leaves the list in finish, and its thread is joined later by spawn or
 * stop.
 */
#include "host_spawn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Numbers and flags are copied into the entry, but a process or a string is only pointed at, so
// data must outlive the entry. A type not listed is taken as a string.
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
    // The first two entries point at locals of this function. The count passed with the array
    // below must match its size.
    duva_info_t info[4] = {info_of(DUVA_EVENT_CUSTOM_RANGE, &target, DUVA_PROC),
                           info_of(DUVA_EVENT_AFFECTED_PROC, &all, DUVA_PROC),
                           info_of(DUVA_EXIT_CODE, &status, DUVA_INT),
                           info_of(DUVA_EVENT_NON_DEFAULT, &yes, DUVA_BOOL)};
    const duva_status_t rc = DUVa_Notify_event(DUVA_EVENT_JOB_END, nullptr, DUVA_RANGE_CUSTOM, info,
                                               4, nullptr, nullptr);
    // Two statuses mean success. Any other is only reported, since the job has ended either way.
    if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc) {
        report("cannot tell the end of " + nspace + ": " + DUVa_Error_string(rc));
    }
}

} // namespace

// A failed eventfd leaves a negative descriptor, which finish and wait_ended check for. Being
// non-blocking, it never holds up a reader or a writer.
Spawner::Spawner() : ended_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Spawner::~Spawner()
{
    // Must come before the close: launch threads write the descriptor in finish, and stop returns
    // only once they are joined.
    stop();
    if (0 <= ended_fd_) {
        close(ended_fd_);
    }
}

void Spawner::configure(const std::string &base_nspace, std::chrono::seconds time_limit,
                        bool tag_output)
{
    // Launch threads read these settings under the same lock. Applications already started keep
    // the values they were started with.
    std::lock_guard<std::mutex> g(mu_);
    base_ = base_nspace;
    time_limit_ = time_limit;
    tag_output_ = tag_output;
}

bool Spawner::check_size(const duva_app_t apps[], size_t napps, std::string *error)
{
    if (nullptr == apps || 0 == napps) {
        *error = "no application";
        return false;
    }
    // Counted wide and stopped at the first that passes the cap, so that
    // no sum of counts can wrap.
    uint64_t total = 0;
    for (size_t a = 0; a < napps; ++a) {
        // Refusing zero and negative counts here also keeps the cast below from turning -1 into a
        // huge number.
        if (apps[a].maxprocs < 1) {
            *error = "application " + std::to_string(a) + " asks for " +
                     std::to_string(apps[a].maxprocs) + " processes";
            return false;
        }
        total += static_cast<uint64_t>(apps[a].maxprocs);
        // Were the cap 100, counts of 60 and 50 would be refused at the second application, with
        // total at 110.
        if (kMaxProcs < total) {
            *error = "more than " + std::to_string(kMaxProcs) + " processes asked for";
            return false;
        }
    }
    return true;
}

// Copies everything the launch needs, as its thread reads it after spawn has returned and the
// caller's arrays may be gone. Expects counts that check_size has passed.
std::vector<Spawner::App> Spawner::copy_apps(const duva_app_t apps[], size_t napps)
{
    std::vector<App> out;
    for (size_t a = 0; a < napps; ++a) {
        App app;
        const duva_app_t &src = apps[a];
        // cmd wins over argv[0]. With neither, the program name stays empty and it is left to
        // resolve to look it up.
        if (nullptr != src.cmd) {
            app.program = src.cmd;
        } else if (nullptr != src.argv && nullptr != src.argv[0]) {
            app.program = src.argv[0];
        }
        for (char **v = src.argv; nullptr != v && nullptr != *v; ++v) {
            app.argv.emplace_back(*v);
        }
        // The program gets at least its own name as argv[0]: cmd "solve" without argv runs with
        // the single argument "solve".
        if (app.argv.empty()) {
            app.argv.push_back(app.program);
        }
        for (char **v = src.env; nullptr != v && nullptr != *v; ++v) {
            app.env.emplace_back(*v);
        }
        app.cwd = (nullptr == src.cwd) ? "" : src.cwd;
        app.nprocs = static_cast<unsigned>(src.maxprocs);
        out.push_back(std::move(app));
    }
    return out;
}

// Success says only that the launch is under way; done then hears once, on the launch's thread,
// whether the job started. With any other status done is never called. The job-wide info entries
// are not used.
duva_status_t Spawner::spawn(const duva_proc_t &requester, const duva_info_t[], size_t,
                             const duva_app_t apps[], size_t napps, Done done)
{
    std::string error;
    if (!check_size(apps, napps, &error)) {
        report(std::string("spawn refused: ") + error + " (a job has 1 to " +
               std::to_string(kMaxProcs) + " processes)");
        return DUVA_ERR_BAD_PARAM;
    }
    std::lock_guard<std::mutex> g(mu_);
    // Once stop has begun no launch may join the list, or its wait for an empty list might not
    // end.
    if (stopping_) {
        return DUVA_ERR_UNREACH;
    }
    join_finished();
    // Bounded, as a name that fills the whole field may have no terminator.
    const std::string asker(requester.nspace, strnlen(requester.nspace, DUVA_MAX_NSLEN));
    // The output of a process of the host's own job, or of a job it
    // spawned, is printed by the host, as the new job's is.
    const bool asker_printed = base_ == asker || nullptr != find(asker);
    Launch &l = launches_.emplace_back();
    l.requester = requester;
    l.printed_with_requester = asker_printed;
    l.done = std::move(done);
    // With base_ "job" and next_ at 3 the name is "job.spawn3". When a numberer is set the name
    // stays empty until name_launch fills it in on the launch's thread.
    if (!numberer_) {
        l.nspace = base_ + ".spawn" + std::to_string(next_++);
    }
    l.apps = copy_apps(apps, napps);
    // A process of a spawned job spawns below its own job's ancestors.
    l.ancestors.push_back(asker);
    // Nearest ancestor first: if a process of "job" spawned "job.spawn1" and one of that spawns
    // "job.spawn2", the last has the ancestors "job.spawn1" and "job".
    if (const Launch *parent = find(l.ancestors[0]); nullptr != parent) {
        l.ancestors.insert(l.ancestors.end(), parent->ancestors.begin(), parent->ancestors.end());
    }
    // The thread keeps this address and finish looks the launch up by it, so launches_ must not
    // move its elements when others come or go.
    Launch *lp = &l;
    // Started with mu_ held. The new thread takes mu_ first in name_launch, so it cannot get to
    // finish, which moves l.thread, before the handle is stored here.
    l.thread = std::thread([this, lp] { run(lp); });
    return DUVA_SUCCESS;
}

// Call with mu_ held, and use the result only while it is held: finish may erase the launch
// afterwards.
Spawner::Launch *Spawner::find(const std::string &nspace)
{
    for (Launch &l : launches_) {
        // Launches still waiting for their number all have an empty name, and none of them may
        // match.
        if (!l.nspace.empty() && l.nspace == nspace) {
            return &l;
        }
    }
    return nullptr;
}

// Call with mu_ held. That cannot deadlock: a thread files its handle in finish under mu_, so
// whoever sees the handle here knows the thread has let go of the lock for the last time.
void Spawner::join_finished()
{
    // Each has left its launch's records behind: it only returns now.
    for (std::thread &t : finished_) {
        t.join();
    }
    finished_.clear();
}

bool Spawner::running(const std::string &nspace)
{
    std::lock_guard<std::mutex> g(mu_);
    return nullptr != find(nspace);
}

// False for a job that has ended or has no name yet, and for a job asked about itself, as a
// launch's ancestors start with its requester's job.
bool Spawner::descends_from(const std::string &nspace, const std::string &ancestor)
{
    std::lock_guard<std::mutex> g(mu_);
    const Launch *l = find(nspace);
    return nullptr != l &&
           l->ancestors.end() != std::find(l->ancestors.begin(), l->ancestors.end(), ancestor);
}

bool Spawner::end_job(const std::string &nspace, int status)
{
    std::lock_guard<std::mutex> g(mu_);
    Launch *l = find(nspace);
    if (nullptr == l) {
        return false;
    }
    // Only asks for the stop: the processes are ended by the launch's own thread, so true does not
    // mean that the job is gone.
    l->stop.request(status);
    return true;
}

bool Spawner::signal(const std::string &nspace, duva_rank_t rank, int sig)
{
    // Held through the calls below, as run empties started under this lock before it destroys the
    // jobs that the entries point to.
    std::lock_guard<std::mutex> g(mu_);
    Launch *l = find(nspace);
    bool sent = false;
    for (const Started &s : (nullptr == l) ? std::vector<Started>() : l->started) {
        // Ranks count across the applications: with 2 and 3 processes the second entry has first 2
        // and covers ranks 2 to 4.
        for (unsigned r = s.first; r < s.first + s.count; ++r) {
            if (DUVA_RANK_WILDCARD == rank || r == rank) {
                // The call stands before sent, as the other order would skip the remaining ranks
                // after the first success.
                sent = s.job->signal_rank(r, sig) || sent;
            }
        }
    }
    return sent;
}

size_t Spawner::launches()
{
    std::lock_guard<std::mutex> g(mu_);
    return launches_.size();
}

// True once no launch is left. False when the time is up, wake_fd becomes ready, the poll fails or
// there is no descriptor to wait on.
bool Spawner::wait_ended(std::chrono::steady_clock::time_point until, int wake_fd)
{
    while (true) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (launches_.empty()) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        // Tested after the list, so that a time already past still gives true when nothing runs.
        // Less than a millisecond left rounds to 0 and counts as past.
        if (left <= 0 || ended_fd_ < 0) {
            return false;
        }
        // A launch that ends after the look above writes ended_fd_ after
        // leaving the list: the poll sees it.
        pollfd p[2] = {{ended_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // Capped at an hour to fit poll's int: with 90 minutes left it sleeps up to 60, goes round
        // and sleeps for the rest. Without a wake_fd only the first entry is polled.
        const int n = poll(p, (wake_fd < 0) ? 1 : 2,
                           static_cast<int>(std::min<long long>(left, 60 * 60 * 1000)));
        if (n < 0 && EINTR != errno) {
            return false;
        }
        // wake_fd is left unread, for the caller to see what woke it.
        if (0 < n && 0 != p[1].revents && 0 <= wake_fd) {
            return false;
        }
        if (0 < n && 0 != p[0].revents) {
            // Reading sets the counter back to 0, without which the next poll would return at
            // once. Several ends may share one wake-up, which is why the list is looked at again.
            uint64_t count;
            (void) !read(ended_fd_, &count, sizeof(count));
        }
    }
}

void Spawner::stop()
{
    // A unique_lock, as the wait below must let go of mu_ for the launches to get through finish.
    // A second call, as from the destructor, finds the list empty and does not wait.
    std::unique_lock<std::mutex> lk(mu_);
    stopping_ = true;
    for (Launch &l : launches_) {
        l.stop.request(0);
    }
    // Each launch leaves the list as its thread ends, and none joins it
    // any more.
    ended_.wait(lk, [this] { return launches_.empty(); });
    join_finished();
}

// The last step of a launch's thread, after which l is gone. A thread cannot join itself, so it
// leaves its handle for join_finished.
void Spawner::finish(Launch *l)
{
    std::lock_guard<std::mutex> g(mu_);
    // Must come before the erase: destroying a std::thread that is still joinable ends the whole
    // program.
    finished_.push_back(std::move(l->thread));
    for (auto it = launches_.begin(); it != launches_.end(); ++it) {
        if (&*it == l) {
            launches_.erase(it);
            break;
        }
    }
    // Two kinds of waiters are woken: stop waits on the condition, wait_ended polls the
    // descriptor.
    ended_.notify_all();
    if (0 <= ended_fd_) {
        const uint64_t one = 1;
        (void) !write(ended_fd_, &one, sizeof(one));
    }
}

// The number comes from another host: the launch waits for it, or for its
// stop (the spawner stopping), whichever comes first.
duva_status_t Spawner::name_launch(Launch &l)
{
    Numberer numberer;
    std::string base;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!l.nspace.empty()) {
            return DUVA_SUCCESS;
        }
        // Copied so that the numberer is called without mu_, which other calls need while the
        // answer is on its way.
        numberer = numberer_;
        base = base_;
    }
    // Shared with the answer, which may come after the launch gave up.
    struct Answer {
        std::mutex mu;
        bool given = false;
        duva_status_t status = DUVA_ERR_UNREACH;
        unsigned number = 0;
        int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Answer()
        {
            if (0 <= fd) {
                close(fd);
            }
        }
    };
    auto answer = std::make_shared<Answer>();
    // Without both descriptors the wait below could miss the answer or the stop.
    if (answer->fd < 0 || l.stop.fd() < 0) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // Holds only the shared answer, neither the launch nor the spawner, so an answer that comes
    // after the launch has gone touches neither.
    numberer([answer](duva_status_t status, unsigned number) {
        std::lock_guard<std::mutex> g(answer->mu);
        answer->given = true;
        answer->status = status;
        answer->number = number;
        const uint64_t one = 1;
        (void) !write(answer->fd, &one, sizeof(one));
    });
    while (true) {
        {
            // Looked at before each poll, so an answer given while numberer was still running is
            // taken at once.
            std::lock_guard<std::mutex> g(answer->mu);
            if (answer->given) {
                if (DUVA_SUCCESS != answer->status) {
                    report("spawn refused: no number for the new job: " +
                           std::string(DUVa_Error_string(answer->status)));
                    return answer->status;
                }
                // find compares the names of launches on other threads, so the name is written
                // under mu_.
                std::lock_guard<std::mutex> lg(mu_);
                l.nspace = base + ".spawn" + std::to_string(answer->number);
                return DUVA_SUCCESS;
            }
        }
        pollfd p[2] = {{answer->fd, POLLIN, 0}, {l.stop.fd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && EINTR != errno) {
            return DUVA_ERR_UNREACH;
        }
        // When the number and the stop are both there, the number wins and the next round returns
        // it; the stop stays requested for wait_apps.
        if (0 != p[1].revents && 0 == p[0].revents) {
            // Stopped before the number came: the job never starts.
            return DUVA_ERR_UNREACH;
        }
    }
}

// Looks up every program before anything is registered or started, so one missing program refuses
// the whole job. programs keeps the order of l.apps, by which start_apps indexes it.
bool Spawner::resolve(Launch &l, std::vector<std::string> *programs)
{
    for (const App &a : l.apps) {
        const std::string path = find_program(a.program);
        if (path.empty()) {
            report("cannot run " + a.program + ": " + strerror(errno));
            return false;
        }
        programs->push_back(path);
    }
    return true;
}

// The job is registered as the host's own is, on this one node, with the
// process that asked for it as its parent.
duva_status_t Spawner::register_launch(Launch &l, JobRegistration *registration)
{
    JobPlan plan;
    plan.nspace = l.nspace;
    plan.node_first = {0};
    plan.parent = l.requester;
    plan.output_printed = l.printed_with_requester;
    for (const App &a : l.apps) {
        plan.apps.push_back({a.nprocs, a.argv, a.cwd});
    }
    duva_proc_t proc0;
    memset(&proc0, 0, sizeof(proc0));
    snprintf(proc0.nspace, sizeof(proc0.nspace), "%s", l.nspace.c_str());
    std::vector<std::string> first_env;
    // Rank 0's environment is made only to read the host name from it. If it holds none, the
    // system's name is used.
    if (duva_status_t rc = process_env(proc0, {}, &first_env); DUVA_SUCCESS != rc) {
        return rc;
    }
    std::string host = env_value(first_env, "DUVA_HOSTNAME");
    if (host.empty()) {
        // Zeroed and filled to one byte less than its size, so that a name cut short still ends.
        char buf[256] = {0};
        (void) gethostname(buf, sizeof(buf) - 1);
        host = buf;
    }
    plan.node_names = {host};
    std::string what;
    const duva_status_t rc = registration->register_job(plan, &what);
    if (DUVA_SUCCESS != rc) {
        report(what + ": " + DUVa_Error_string(rc));
    }
    return rc;
}

// One set of processes for each application, ranks counted across them.
bool Spawner::start_apps(Launch &l, const std::vector<std::string> &programs,
                         const JobRegistration &registration,
                         std::vector<std::unique_ptr<Job>> *jobs)
{
    std::chrono::seconds limit;
    bool tag;
    Unfinalized unfinalized;
    Ended ended;
    {
        // Read once for the whole job, so a configure in between cannot give its applications
        // different settings.
        std::lock_guard<std::mutex> g(mu_);
        limit = time_limit_;
        tag = tag_output_;
        unfinalized = unfinalized_;
        ended = ended_hook_;
    }
    const std::string &nspace = l.nspace;
    const LocalProcs &procs = registration.procs();
    unsigned rank = 0;
    for (size_t a = 0; a < l.apps.size(); ++a) {
        const App &app = l.apps[a];
        Job::Options jo;
        jo.program = programs[a];
        jo.argv = app.argv;
        jo.time_limit = limit;
        jo.tag_output = tag;
        // Its tags and the host's messages about its processes name it.
        jo.label = nspace;
        if (unfinalized) {
            // nspace is captured as a copy, so the hook does not depend on the launch's own
            // string.
            jo.unfinalized = [unfinalized, nspace](unsigned r) { return unfinalized(nspace, r); };
        }
        if (ended) {
            jo.on_end = [ended, nspace](unsigned r) { ended(nspace, r); };
        }
        jo.cwd = app.cwd;
        jo.own_signals = false;
        jo.nspace = nspace;
        jo.on_output = output_to_server(nspace);
        jobs->push_back(std::make_unique<Job>(std::move(jo)));
        {
            std::lock_guard<std::mutex> g(mu_);
            // Filed before the first process starts, so that signal reaches processes while others
            // are still being started. The pointer stays good as jobs grows, since only the
            // unique_ptrs move.
            l.started.push_back({rank, app.nprocs, jobs->back().get()});
        }
        JobEnv env(app.env);
        std::vector<char *> envp;
        // rank is not reset between applications, as it indexes procs for the whole job: after 2
        // processes of the first, the second begins at 2.
        for (unsigned p = 0; p < app.nprocs; ++p, ++rank) {
            std::string error;
            if (env.fill(procs[rank], &envp) != DUVA_SUCCESS ||
                !jobs->back()->start(rank, envp.data(), &error)) {
                report(nspace + " rank " + std::to_string(rank) + ": " + error);
                // Processes already started are left running here; run ends them when it destroys
                // the jobs.
                return false;
            }
        }
    }
    return true;
}

// Waits for every application's processes; a stop of the launch reaches
// them all. The worst status of them all.
int Spawner::wait_apps(Launch &l, std::vector<std::unique_ptr<Job>> &jobs)
{
    // A single application can watch the launch's stop directly and needs no extra threads.
    if (1 == jobs.size()) {
        return jobs[0]->wait(l.stop.fd(), l.stop.status_word());
    }
    // Sized up front, so that each thread writes an element of its own without a lock.
    std::vector<int> results(jobs.size(), 0);
    std::vector<std::unique_ptr<JobStop>> stops;
    std::vector<std::thread> waits;
    // All are made before the first thread starts, as the threads index stops while they run and
    // growing it would move its storage under them.
    for (size_t j = 0; j < jobs.size(); ++j) {
        stops.push_back(std::make_unique<JobStop>());
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
        waits.emplace_back(
            [&, j] { results[j] = jobs[j]->wait(stops[j]->fd(), stops[j]->status_word()); });
    }
    std::atomic<bool> all_ended{false};
    std::thread relay([&] {
        // Passes a stop of the launch on to every application, with its
        // status; the wake-up after the waits ends it.
        pollfd p = {l.stop.fd(), POLLIN, 0};
        if (0 < poll(&p, 1, -1) && !all_ended.load()) {
            for (auto &s : stops) {
                s->request(l.stop.status_word()->load());
            }
        }
    });
    for (std::thread &t : waits) {
        t.join();
    }
    // Set before the request that wakes the relay, which would otherwise pass that wake-up on as a
    // stop.
    all_ended.store(true);
    l.stop.request(0);
    relay.join();
    // Statuses 0, 3 and 1 give 3. There is at least one result, since check_size refuses a request
    // without applications.
    return *std::max_element(results.begin(), results.end());
}

// On the launch's own thread: registers the job, starts its processes,
// waits for them and tells the requester of the end; then the launch's
// records go.
void Spawner::run(Launch *l)
{
    auto fail = [l](duva_status_t rc) {
        if (l->done) {
            l->done(rc, std::string());
        }
    };
    std::vector<std::string> programs;
    // Declared outside the branch that holds the jobs, so that it outlives them.
    JobRegistration registration;
    if (duva_status_t rc = name_launch(*l); DUVA_SUCCESS != rc) {
        fail(rc);
    } else if (!resolve(*l, &programs)) {
        fail(DUVA_ERR_NOT_FOUND);
    } else if (l->stop.fd() < 0) {
        fail(DUVA_ERR_OUT_OF_RESOURCE);
    } else if (duva_status_t rc = register_launch(*l, &registration); DUVA_SUCCESS != rc) {
        fail(rc);
    } else {
        std::vector<std::unique_ptr<Job>> jobs;
        // A job that fails to start is told through done alone, and no end event is raised for it.
        if (!start_apps(*l, programs, registration, &jobs)) {
            fail(DUVA_ERROR);
        } else {
            // Told before the wait, so that the requester has the job's name before its end is
            // raised.
            if (l->done) {
                l->done(DUVA_SUCCESS, l->nspace);
            }
            tell_end(l->requester, l->nspace, wait_apps(*l, jobs));
        }
        {
            // Job control no longer reaches them.
            std::lock_guard<std::mutex> g(mu_);
            l->started.clear();
        }
        // Those still running end now.
        jobs.clear();
    }
    // Comes after the jobs are destroyed, as their processes run under this registration. Launches
    // that failed before registering pass here too.
    registration.release();
    // The requester's callback may hold what the server gave it.
    l->done = nullptr;
    // Nothing may follow this, as it erases the launch and lets stop go on to join this thread.
    finish(l);
}

} // namespace duva_host
