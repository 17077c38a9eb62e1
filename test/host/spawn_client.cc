/*
 * spawn_client: a client program the spawn tests run under duva_host.
 * Every line it prints goes to standard output as "rank R ..." (a spawned
 * child: "child R ..."). Waits end after 20 seconds with "... timed out".
 *
 *   spawn_client parent N[,M...] [fwd] [by R[,S...]]   rank 0 (each rank
 *     listed with "by") registers for JOB ENDED, spawns N processes of this
 *     program as "child" (one application of N processes, then one of M,
 *     ...), prints the new namespace, the new job's size as its own data
 *     holds it (the server is not asked), and the end of the new job with
 *     its exit status. With fwd it asks for the new job's standard output
 *     and error ("duva.fwd.stdout", "duva.fwd.stderr"); what reaches it
 *     the library writes tagged with each line's source
 *     ("[NSPACE,RANK]<stdout>:TEXT"). Every rank fences at the end.
 *   spawn_client missing    (one rank) spawns a program that does not
 *     exist and prints what the spawn returned.
 *   spawn_client sizes      (one rank) asks for jobs too large to start or
 *     with no process: one application of 2^31-1 processes, three whose
 *     counts wrap a 32-bit sum to 1, one of 300, two of 257 in all, one of
 *     0; prints "size NAME STATUS" for each, then spawns one process of
 *     /bin/true and prints "size then STATUS" and, once it ended, "size
 *     ended STATUS".
 *   spawn_client after-end FILE   (one rank) spawns one process of
 *     /bin/true and prints "after-end ended STATUS" once it ended. Then it
 *     asks the host to remove FILE when that job ends, again until the
 *     host refuses (it no longer runs that job) or 10 seconds have passed,
 *     and prints the last answer: "after-end cleanup STATUS".
 *   spawn_client churn N    (one rank) spawns N jobs of one process of
 *     /bin/true one after the other, each once the last has ended, and
 *     prints what the host (its parent) holds after the tenth and after
 *     the last: "churn K fds F threads T maps M".
 *   spawn_client authority CASE [FILE]   (two ranks) rank 0 spawns one
 *     process of this program as "victim CASE [FILE]", prints "authority
 *     spawned STATUS" and the new job's end ("authority ended STATUS");
 *     with CASE parent-kills it first asks the host to kill that process
 *     ("authority kill STATUS"). Both ranks fence at the end ("fenced
 *     STATUS"). The victim, by CASE: abort aborts its own job with status
 *     7; kill-parent asks the host to kill rank 1 of its parent's job;
 *     cleanup-parent registers FILE for removal with its parent's job;
 *     each prints "child 0 CASE STATUS"; parent-kills waits to be killed.
 *   spawn_client leave FIFO SCRIPT   (one rank) spawns one process of
 *     /bin/sh -c SCRIPT, with this process's id as $1 of SCRIPT, prints
 *     "leave spawned STATUS", opens the named
 *     pipe FIFO for writing (which waits for SCRIPT to open it for
 *     reading) and exits without waiting for the new job's end: SCRIPT
 *     reads the pipe's end when this process, and with it the host's job,
 *     has ended.
 *   spawn_client child      a spawned process (when $SPAWN_CLIENT_QUIT
 *     is its rank, it exits with 3 at once, before it connects, and the
 *     others' fence hears it is missing): prints its job's size and
 *     parent, its place ("child R app A of K apprank P lrank L nrank N"),
 *     puts its rank, commits, fences, reads every other child's
 *     rank, says "hello from child R" (and "child R on stderr" on standard
 *     error) and exits with 5 when it is rank 1, else 0.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva.h"
#include "duva_attributes.h"

namespace
{

duva_proc_t me;
std::string who = "rank";

void say(const std::string &line)
{
    const std::string text = who + " " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

std::mutex mu;
std::condition_variable cv;
std::string ended_nspace;
int ended_status = -1;
bool ended = false;

void on_end(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
            duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    {
        std::lock_guard<std::mutex> g(mu);
        for (size_t n = 0; n < ninfo; ++n) {
            if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC) &&
                DUVA_PROC == info[n].value.type) {
                ended_nspace = info[n].value.data.proc->nspace;
            } else if (0 == strcmp(info[n].key, DUVA_EXIT_CODE) && DUVA_INT == info[n].value.type) {
                ended_status = info[n].value.data.integer;
            }
        }
        ended = true;
    }
    cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// With local, only what this process holds: the server is not asked.
uint32_t get_u32(const duva_proc_t &p, const char *key, duva_status_t *rc, bool local = false)
{
    duva_value_t *v = nullptr;
    duva_info_t optional;
    memset(&optional, 0, sizeof(optional));
    snprintf(optional.key, sizeof(optional.key), "%s", DUVA_OPTIONAL);
    optional.value.type = DUVA_BOOL;
    optional.value.data.flag = true;
    *rc = DUVa_Get(&p, key, local ? &optional : nullptr, local ? 1 : 0, &v);
    uint32_t out = 0;
    if (DUVA_SUCCESS == *rc && nullptr != v) {
        out = (DUVA_UINT32 == v->type) ? v->data.uint32 : 0;
    }
    if (nullptr != v) {
        duva_value_destruct(v);
        free(v);
    }
    return out;
}

// A number of any unsigned width; -1 when it cannot be had.
long get_number(const duva_proc_t &p, const char *key)
{
    duva_value_t *v = nullptr;
    long out = -1;
    if (DUVA_SUCCESS == DUVa_Get(&p, key, nullptr, 0, &v) && nullptr != v) {
        if (DUVA_UINT32 == v->type) {
            out = v->data.uint32;
        } else if (DUVA_UINT16 == v->type) {
            out = v->data.uint16;
        }
    }
    if (nullptr != v) {
        duva_value_destruct(v);
        free(v);
    }
    return out;
}

std::string self_path()
{
    char buf[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return (n <= 0) ? std::string() : std::string(buf, static_cast<size_t>(n));
}

int parent(const std::vector<int> &counts, bool fwd, const std::vector<duva_rank_t> &spawners)
{
    int status = 0;
    if (spawners.end() != std::find(spawners.begin(), spawners.end(), me.rank)) {
        duva_status_t code = DUVA_EVENT_JOB_END;
        const duva_status_t reg =
            DUVa_Register_event_handler(&code, 1, nullptr, 0, on_end, nullptr, nullptr);
        say("registered " + std::string(reg < 0 ? "failed" : "ok"));
        const std::string path = self_path();
        // The vector starts with the command's own name, as the library
        // would put it in front otherwise.
        std::string base = path.substr(path.rfind('/') + 1);
        char *argv[] = {base.data(), const_cast<char *>("child"), nullptr};
        std::vector<duva_app_t> apps(counts.size());
        for (size_t a = 0; a < counts.size(); ++a) {
            memset(&apps[a], 0, sizeof(apps[a]));
            apps[a].cmd = const_cast<char *>(path.c_str());
            apps[a].argv = argv;
            apps[a].maxprocs = counts[a];
        }
        duva_info_t output[2];
        memset(output, 0, sizeof(output));
        snprintf(output[0].key, sizeof(output[0].key), "%s", DUVA_FWD_STDOUT);
        snprintf(output[1].key, sizeof(output[1].key), "%s", DUVA_FWD_STDERR);
        for (duva_info_t &o : output) {
            o.value.type = DUVA_BOOL;
            o.value.data.flag = true;
        }
        duva_nspace_t nspace;
        const duva_status_t rc =
            DUVa_Spawn(fwd ? output : nullptr, fwd ? 2 : 0, apps.data(), apps.size(), nspace);
        say("spawned " + std::to_string(rc) + " " + nspace);
        if (DUVA_SUCCESS == rc) {
            duva_proc_t job;
            memset(&job, 0, sizeof(job));
            snprintf(job.nspace, sizeof(job.nspace), "%s", nspace);
            job.rank = DUVA_RANK_WILDCARD;
            duva_status_t grc;
            const uint32_t size = get_u32(job, DUVA_JOB_SIZE, &grc, true);
            say("child job size " + std::to_string(grc) + " " + std::to_string(size));
            std::unique_lock<std::mutex> lk(mu);
            if (cv.wait_for(lk, std::chrono::seconds(20), [] { return ended; })) {
                say("job ended " + ended_nspace + " status " + std::to_string(ended_status));
            } else {
                say("timed out waiting for the end");
                status = 1;
            }
        } else {
            status = 1;
        }
    }
    const duva_status_t frc = DUVa_Fence(nullptr, 0, nullptr, 0);
    say("fenced " + std::to_string(frc));
    (void) DUVa_Finalize(nullptr, 0);
    return status;
}

int missing()
{
    char *argv[] = {const_cast<char *>("no-such-program"), nullptr};
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>("/no/such/dir/no-such-program");
    app.argv = argv;
    app.maxprocs = 2;
    duva_nspace_t nspace;
    const duva_status_t rc = DUVa_Spawn(nullptr, 0, &app, 1, nspace);
    say("spawn of a missing program " + std::to_string(rc) + " '" + nspace + "'");
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

// Spawns one job of apps and waits for its end (false when it did not
// start or end).
bool spawn_and_wait(std::vector<duva_app_t> &apps, duva_status_t *rc)
{
    {
        std::lock_guard<std::mutex> g(mu);
        ended = false;
    }
    duva_nspace_t nspace;
    *rc = DUVa_Spawn(nullptr, 0, apps.data(), apps.size(), nspace);
    if (DUVA_SUCCESS != *rc) {
        return false;
    }
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [] { return ended; });
}

std::vector<duva_app_t> true_apps(const std::vector<int> &counts)
{
    static char *argv[] = {const_cast<char *>("true"), nullptr};
    std::vector<duva_app_t> apps(counts.size());
    for (size_t a = 0; a < counts.size(); ++a) {
        memset(&apps[a], 0, sizeof(apps[a]));
        apps[a].cmd = const_cast<char *>("/bin/true");
        apps[a].argv = argv;
        apps[a].maxprocs = counts[a];
    }
    return apps;
}

void register_end()
{
    duva_status_t code = DUVA_EVENT_JOB_END;
    (void) DUVa_Register_event_handler(&code, 1, nullptr, 0, on_end, nullptr, nullptr);
}

int sizes()
{
    register_end();
    const struct {
        const char *name;
        std::vector<int> counts;
    } cases[] = {
        {"huge", {INT_MAX}}, {"wrapping", {INT_MAX, INT_MAX, 3}},
        {"300", {300}},      {"257", {128, 129}},
        {"none", {0}},
    };
    for (const auto &c : cases) {
        std::vector<duva_app_t> apps = true_apps(c.counts);
        duva_nspace_t nspace;
        say(std::string("size ") + c.name + " " +
            std::to_string(DUVa_Spawn(nullptr, 0, apps.data(), apps.size(), nspace)));
    }
    std::vector<duva_app_t> one = true_apps({1});
    duva_status_t rc;
    const bool done = spawn_and_wait(one, &rc);
    say("size then " + std::to_string(rc));
    say("size ended " + std::to_string(done ? ended_status : -1));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

duva_info_t cleanup_info(const std::string &file)
{
    duva_info_t path;
    memset(&path, 0, sizeof(path));
    snprintf(path.key, sizeof(path.key), "%s", DUVA_REGISTER_CLEANUP);
    path.value.type = DUVA_STRING;
    path.value.data.string = const_cast<char *>(file.c_str());
    return path;
}

int after_end(const std::string &file)
{
    register_end();
    std::vector<duva_app_t> one = true_apps({1});
    duva_status_t rc;
    const bool done = spawn_and_wait(one, &rc);
    say("after-end ended " + std::to_string(done ? ended_status : -1));
    duva_proc_t job;
    memset(&job, 0, sizeof(job));
    {
        std::lock_guard<std::mutex> g(mu);
        snprintf(job.nspace, sizeof(job.nspace), "%s", ended_nspace.c_str());
    }
    job.rank = DUVA_RANK_WILDCARD;
    duva_info_t path = cleanup_info(file);
    // The end is told just before the host lets go of the launch.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DUVA_SUCCESS == (rc = DUVa_Job_control(&job, 1, &path, 1, nullptr, nullptr)) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say("after-end cleanup " + std::to_string(rc));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

// The entries of a directory of /proc, or the lines of a file there.
size_t count_entries(const std::string &path)
{
    size_t n = 0;
    if (DIR *d = opendir(path.c_str()); nullptr != d) {
        while (const dirent *e = readdir(d)) {
            n += ('.' == e->d_name[0]) ? 0 : 1;
        }
        closedir(d);
        return n;
    }
    FILE *f = fopen(path.c_str(), "r");
    for (int ch; nullptr != f && EOF != (ch = fgetc(f));) {
        n += ('\n' == ch) ? 1 : 0;
    }
    if (nullptr != f) {
        fclose(f);
    }
    return n;
}

int churn(int n)
{
    register_end();
    const std::string host = "/proc/" + std::to_string(getppid());
    std::vector<duva_app_t> one = true_apps({1});
    for (int k = 1; k <= n; ++k) {
        duva_status_t rc;
        if (!spawn_and_wait(one, &rc)) {
            say("churn " + std::to_string(k) + " failed " + std::to_string(rc));
            break;
        }
        if (10 == k || n == k) {
            say("churn " + std::to_string(k) + " fds " +
                std::to_string(count_entries(host + "/fd")) + " threads " +
                std::to_string(count_entries(host + "/task")) + " maps " +
                std::to_string(count_entries(host + "/maps")));
        }
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

duva_info_t flag_info(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}

int authority(const std::string &what, const std::string &file)
{
    if (0 == me.rank) {
        register_end();
        {
            std::lock_guard<std::mutex> g(mu);
            ended = false;
        }
        const std::string path = self_path();
        std::string base = path.substr(path.rfind('/') + 1);
        char *argv[] = {base.data(), const_cast<char *>("victim"), const_cast<char *>(what.c_str()),
                        const_cast<char *>(file.c_str()), nullptr};
        duva_app_t app;
        memset(&app, 0, sizeof(app));
        app.cmd = const_cast<char *>(path.c_str());
        app.argv = argv;
        app.maxprocs = 1;
        duva_nspace_t nspace;
        const duva_status_t rc = DUVa_Spawn(nullptr, 0, &app, 1, nspace);
        say("authority spawned " + std::to_string(rc));
        if ("parent-kills" == what && DUVA_SUCCESS == rc) {
            duva_proc_t target;
            memset(&target, 0, sizeof(target));
            snprintf(target.nspace, sizeof(target.nspace), "%s", nspace);
            target.rank = 0;
            duva_info_t kill = flag_info(DUVA_JOB_CTRL_KILL);
            say("authority kill " +
                std::to_string(DUVa_Job_control(&target, 1, &kill, 1, nullptr, nullptr)));
        }
        std::unique_lock<std::mutex> lk(mu);
        if (DUVA_SUCCESS == rc && cv.wait_for(lk, std::chrono::seconds(20), [] { return ended; })) {
            say("authority ended " + std::to_string(ended_status));
        }
    }
    say("fenced " + std::to_string(DUVa_Fence(nullptr, 0, nullptr, 0)));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

// Waits for the signal with which the host ends this process's job; the
// host's time limit ends it when none comes.
[[noreturn]] void wait_to_be_ended()
{
    for (;;) {
        pause();
    }
}

int victim(const std::string &what, const std::string &file)
{
    who = "child";
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *pv = nullptr;
    duva_proc_t parent;
    memset(&parent, 0, sizeof(parent));
    if (DUVA_SUCCESS == DUVa_Get(&job, DUVA_PARENT_ID, nullptr, 0, &pv) && nullptr != pv &&
        DUVA_PROC == pv->type) {
        parent = *pv->data.proc;
    }
    if (nullptr != pv) {
        duva_value_destruct(pv);
        free(pv);
    }
    duva_status_t rc = DUVA_ERR_BAD_PARAM;
    if ("abort" == what) {
        rc = DUVa_Abort(7, "the victim aborts", nullptr, 0);
    } else if ("kill-parent" == what) {
        parent.rank = 1;
        duva_info_t kill = flag_info(DUVA_JOB_CTRL_KILL);
        rc = DUVa_Job_control(&parent, 1, &kill, 1, nullptr, nullptr);
    } else if ("cleanup-parent" == what) {
        parent.rank = DUVA_RANK_WILDCARD;
        duva_info_t path = cleanup_info(file);
        rc = DUVa_Job_control(&parent, 1, &path, 1, nullptr, nullptr);
    } else if ("parent-kills" == what) {
        // The job that spawned this one kills it.
        wait_to_be_ended();
    }
    say(what + " " + std::to_string(rc));
    if ("abort" == what) {
        // The host ends the job it aborted.
        wait_to_be_ended();
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

int child()
{
    who = "child";
    duva_status_t rc;
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    const uint32_t size = get_u32(job, DUVA_JOB_SIZE, &rc);
    duva_value_t *pv = nullptr;
    std::string parent = "?";
    if (DUVA_SUCCESS == DUVa_Get(&job, DUVA_PARENT_ID, nullptr, 0, &pv) && nullptr != pv &&
        DUVA_PROC == pv->type) {
        parent = std::string(pv->data.proc->nspace) + ":" + std::to_string(pv->data.proc->rank);
    }
    if (nullptr != pv) {
        duva_value_destruct(pv);
        free(pv);
    }
    say("size " + std::to_string(size) + " parent " + parent);
    say("app " + std::to_string(get_number(me, DUVA_APPNUM)) + " of " +
        std::to_string(get_number(job, DUVA_JOB_NUM_APPS)) + " apprank " +
        std::to_string(get_number(me, DUVA_APP_RANK)) + " lrank " +
        std::to_string(get_number(me, DUVA_LOCAL_RANK)) + " nrank " +
        std::to_string(get_number(me, DUVA_NODE_RANK)));
    duva_value_t mine;
    memset(&mine, 0, sizeof(mine));
    mine.type = DUVA_UINT32;
    mine.data.uint32 = 100 + me.rank;
    rc = DUVa_Put(DUVA_GLOBAL, "child.rank", &mine);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Commit();
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Fence(nullptr, 0, nullptr, 0);
    }
    unsigned got = 0;
    for (uint32_t r = 0; DUVA_SUCCESS == rc && r < size; ++r) {
        duva_proc_t p = me;
        p.rank = r;
        duva_status_t grc;
        if (100 + r == get_u32(p, "child.rank", &grc) && DUVA_SUCCESS == grc) {
            ++got;
        }
    }
    say("exchanged " + std::to_string(rc) + " got " + std::to_string(got));
    printf("hello from child %u\n", me.rank);
    fflush(stdout);
    fprintf(stderr, "child %u on stderr\n", me.rank);
    (void) DUVa_Finalize(nullptr, 0);
    return (1 == me.rank) ? 5 : 0;
}

// Spawns script (its $1 this process's id) and ends while it runs, holding
// the pipe at fifo open until then.
int leave(const std::string &fifo, const std::string &script)
{
    std::string pid = std::to_string(getpid());
    char *argv[] = {const_cast<char *>("sh"),
                    const_cast<char *>("-c"),
                    const_cast<char *>(script.c_str()),
                    const_cast<char *>("leave"),
                    pid.data(),
                    nullptr};
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>("/bin/sh");
    app.argv = argv;
    app.maxprocs = 1;
    duva_nspace_t nspace;
    const duva_status_t rc = DUVa_Spawn(nullptr, 0, &app, 1, nspace);
    say("leave spawned " + std::to_string(rc));
    // Closed by the exit: the spawned job reads its end then.
    const int fd = (DUVA_SUCCESS == rc) ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    (void) DUVa_Finalize(nullptr, 0);
    return (DUVA_SUCCESS == rc && 0 <= fd) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: spawn_client parent N[,M...] [fwd] [by R]|missing|child\n");
        return 2;
    }
    const std::string what = argv[1];
    const char *quit = getenv("SPAWN_CLIENT_QUIT");
    const char *rank = getenv("DUVA_RANK");
    if ("child" == what && nullptr != quit && nullptr != rank && 0 == strcmp(quit, rank)) {
        return 3;
    }
    // Forwarded output is written with its source in front.
    duva_info_t tag;
    memset(&tag, 0, sizeof(tag));
    snprintf(tag.key, sizeof(tag.key), "%s", DUVA_IOF_TAG_OUTPUT);
    tag.value.type = DUVA_BOOL;
    tag.value.data.flag = true;
    const duva_status_t rc = DUVa_Init(&me, &tag, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "spawn_client: init failed: %d\n", rc);
        return 1;
    }
    if ("parent" == what) {
        std::vector<int> counts;
        for (const char *c = (argc > 2) ? argv[2] : "3"; '\0' != *c;) {
            char *end = nullptr;
            counts.push_back(static_cast<int>(strtol(c, &end, 10)));
            c = (',' == *end) ? end + 1 : end;
            if (end == c && '\0' != *c) {
                break;
            }
        }
        bool fwd = false;
        std::vector<duva_rank_t> spawners = {0};
        for (int a = 3; a < argc; ++a) {
            if (0 == strcmp(argv[a], "fwd")) {
                fwd = true;
            } else if (0 == strcmp(argv[a], "by") && a + 1 < argc) {
                spawners.clear();
                for (char *c = argv[++a]; '\0' != *c;) {
                    char *end = nullptr;
                    spawners.push_back(static_cast<duva_rank_t>(strtoul(c, &end, 10)));
                    if (end == c) {
                        break;
                    }
                    c = (',' == *end) ? end + 1 : end;
                }
            }
        }
        return parent(counts, fwd, spawners);
    }
    if ("missing" == what) {
        return missing();
    }
    if ("child" == what) {
        return child();
    }
    if ("authority" == what && argc > 2) {
        return authority(argv[2], argc > 3 ? argv[3] : "");
    }
    if ("victim" == what && argc > 2) {
        return victim(argv[2], argc > 3 ? argv[3] : "");
    }
    if ("sizes" == what) {
        return sizes();
    }
    if ("after-end" == what && argc > 2) {
        return after_end(argv[2]);
    }
    if ("leave" == what && argc > 3) {
        return leave(argv[2], argv[3]);
    }
    if ("churn" == what && argc > 2) {
        return churn(atoi(argv[2]));
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 2;
}
