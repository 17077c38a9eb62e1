/*
 * node_client: a client program the host tests run under duva_host. Every
 * line it prints goes to standard output as "rank R ...".
 *
 *   node_client exchange fence|rankfence|nofence [SLOW_RANK]
 *     puts "key-R" = "value-R" (global), commits, fences the whole job with
 *     data collection (fence: by its wildcard, rankfence: naming every
 *     rank) or not at all (nofence), then gets the key of
 *     every other rank, waiting up to 30 s for it ("duva.timeout"): "rank R
 *     got key-J=value-J" or "rank R get key-J failed: STATUS". SLOW_RANK
 *     waits a second before its put and commit, so that the others ask for
 *     its key before it is there. Each rank makes the marker files
 *     "$NODE_CLIENT_DIR/fencing-R" and "$NODE_CLIENT_DIR/asking-R" (when the
 *     variable is set) just before its fence and its gets.
 *
 *   node_client leave RANKS finalize|exit before|after
 *     the ranks of the comma-separated list RANKS leave the job (finalize,
 *     or exit without finalizing) before or after the others have started a
 *     fence of the whole job; the others print "rank R fence STATUS". The
 *     order is kept with marker files in $NODE_CLIENT_DIR.
 *
 *   node_client crash RANK
 *     every other rank ignores SIGTERM (so that it outlives the host's end
 *     of the job long enough to say how its fence ended), says it is
 *     ready, fences the whole job and prints "rank R fence STATUS"; RANK
 *     waits until the others are ready and dies by SIGSEGV.
 *
 *   node_client crash-late RANK
 *     every other rank finalizes and exits with 0 at once; RANK waits
 *     (at most 20 s) until the file "$NODE_CLIENT_DIR/go-RANK" exists,
 *     which the test makes once the others' node has ended its part of the
 *     job, and dies by SIGSEGV.
 *
 *   node_client abort RANK STATUS
 *     RANK aborts the job with STATUS and waits to be ended; the others
 *     wait in a fence of the whole job.
 *
 *   node_client notify
 *     every rank registers for event -3020 and says so; the last rank
 *     waits until the others have, then raises -3020 to the namespace;
 *     the others print "rank R heard -3020 from rank S" (or "rank R timed
 *     out" after 20 seconds).
 *
 *   node_client connect LEAVER finalize|exit
 *     every rank but LEAVER (-1: none) connects, then disconnects, every
 *     rank of the job, printing "rank R connect STATUS" and "rank R
 *     disconnect STATUS" (no disconnect after a failed connect). The last
 *     rank joins each of the two once the others' requests are with the
 *     server, and the others print "rank R STEP before rank L arrived"
 *     when theirs completed before it joined. LEAVER finalizes or exits
 *     once the others' connect requests are with the server.
 *
 *   node_client group construct|destruct LEAVER finalize|exit
 *     every rank but LEAVER constructs the group "g" of the whole job
 *     with "duva.grp.lcl" (construct), or every rank constructs it and
 *     then every rank but LEAVER destructs it (destruct), printing "rank R
 *     construct STATUS" and "rank R destruct STATUS". LEAVER finalizes or
 *     exits without finalizing once the others' requests of that step are
 *     with the server.
 *
 *   node_client death fence|construct|connect LEAVER finalize|exit before|after
 *     every rank but LEAVER takes part in one collective of the whole job
 *     (a fence without data, a construct of the group "g" with
 *     "duva.grp.lcl", a connect naming every rank) and prints "rank R
 *     STEP STATUS". LEAVER finalizes, or exits with 2 without finalizing,
 *     once the others' requests are with their servers (before), or at
 *     once (after): the others then start theirs once a get of a key
 *     LEAVER never puts has been answered, which its server does only once
 *     it has seen LEAVER go.
 *
 *   node_client pairfence FIRST SECOND
 *     FIRST and SECOND fence over just the two of them, without data, and
 *     print "rank R fence STATUS": FIRST at once (making the marker
 *     "$NODE_CLIENT_DIR/fencing-FIRST" once its request is with its
 *     server), SECOND once "$NODE_CLIENT_DIR/go-SECOND" exists. The other
 *     ranks wait (at most 50 s) for "$NODE_CLIENT_DIR/go-R".
 *
 *   node_client longline RANK
 *     RANK writes a line of 1 MiB of "x" to standard error, whose end it
 *     writes only after a fence of the whole job, in which every rank
 *     waits ("rank R fence STATUS").
 *
 *   node_client waitget ASKER OWNER
 *     every rank puts "key-R" (global) and commits, and the job fences
 *     without data; then ASKER asks for keys of OWNER, one after another,
 *     printing "rank A get NAME STATUS[ VALUE] after S s" (S in tenths):
 *       late    "late-key" with "duva.timeout" 5, which OWNER puts and
 *               commits once "$NODE_CLIENT_DIR/late-OWNER" exists (the
 *               test makes it once the get waits);
 *       never3  "never-key", which nobody puts, with "duva.timeout" 3;
 *       never   "never-key" without a time-out;
 *       ended   "never-key" with "duva.timeout" 0 (no limit): OWNER
 *               finalizes and exits once "$NODE_CLIENT_DIR/end-OWNER"
 *               exists (the test makes it once the get waits).
 *     The other ranks wait until ASKER is done.
 *
 *   node_client twogets FIRST KEY SECS SECOND KEY SECS OWNER
 *     as waitget, up to the fence; then FIRST gets OWNER's KEY with
 *     "duva.timeout" SECS (with DUVa_Get_nb) and says how it ended ("rank
 *     F get KEY ..."). SECOND, once "$NODE_CLIENT_DIR/second-SECOND"
 *     exists (the test makes it once the first get waits), gets OWNER's
 *     KEY with "duva.timeout" SECS ("rank S get KEY ..."). Once either get
 *     has ended, OWNER puts and commits "late-key". The keys are
 *     "late-key", "never-key" (which nobody puts) and "own-key" (which
 *     OWNER commits with "key-OWNER", as "own-value"). Every rank waits
 *     until both are done.
 *
 *   node_client getbehind ASKER OWNER thread|nb
 *     as waitget, up to the fence; then ASKER gets OWNER's "never-key",
 *     which nobody puts, with "duva.timeout" 3, on a thread of its own
 *     (thread) or with DUVa_Get_nb (nb), and once
 *     "$NODE_CLIENT_DIR/behind-ASKER" exists (the test makes it once that
 *     get waits) gets OWNER's "key-OWNER", committed before the fence,
 *     without a time-out on its main thread: "rank A get committed ..."
 *     and "rank A get never3 ...". The other ranks wait until ASKER is
 *     done.
 *
 *   node_client getleave ASKER OWNER
 *     as waitget, up to the fence; then ASKER starts a get of OWNER's
 *     "never-key" with "duva.timeout" 0, finalizes and exits, while the
 *     others wait (at most 50 s) for "$NODE_CLIENT_DIR/go-OWNER".
 *
 *   node_client getflood FLOODER OTHER OWNER COUNT
 *     as waitget, up to the fence; then FLOODER starts COUNT gets of
 *     OWNER's keys "flood-I", which nobody puts, each with "duva.timeout"
 *     3600, and once the first of them is refused says "flood refused
 *     STATUS" and gets OWNER's "key-OWNER", committed before the fence,
 *     without a time-out ("rank F get committed ..."), then makes
 *     "$NODE_CLIENT_DIR/flooded-FLOODER". OTHER then gets OWNER's
 *     "key-OWNER" without a time-out ("rank O get committed ...") and
 *     "never-key", which nobody puts, with "duva.timeout" 3 ("rank O get
 *     never3 ..."). FLOODER finalizes (its gets still waiting) once OTHER
 *     is done; the other ranks wait until both are.
 *
 *   node_client lateowner ASKER OWNER
 *     OWNER connects (DUVa_Init) only once "$NODE_CLIENT_DIR/connect-OWNER"
 *     exists, then puts and commits "late-key". ASKER gets OWNER's
 *     "never-key", which nobody puts, with "duva.timeout" 3 on a thread of
 *     its own ("rank A get never3 ..."), and makes the marker once that get
 *     has ended, so that OWNER connects after more than 2 s; meanwhile it
 *     gets OWNER's "late-key" without a time-out ("rank A get late ...").
 *     The other ranks wait until ASKER is done.
 *
 *   node_client flood WRITER
 *     WRITER writes the lines "A 1" to "A 10", waits (at most 20 s) for
 *     "$NODE_CLIENT_DIR/flood-WRITER", then writes lines "B NNNNNNNN x..."
 *     of kFloodLine bytes, numbered from 1, 64 KiB at a time, until
 *     "$NODE_CLIENT_DIR/stop-WRITER" exists, and says "wrote N lines".
 *     After each 256 KiB it puts how many bytes of B lines it has written
 *     into "$NODE_CLIENT_DIR/written-WRITER" (whole, by a rename). The
 *     other ranks wait (at most 60 s) for "$NODE_CLIENT_DIR/end-R".
 *
 *   node_client sleep
 *     every rank sleeps for a minute.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "duva.h"
#include "support/file_wait.h"

namespace
{

duva_proc_t me;

// Releases a value DUVa_Get returned (a number or a string here).
void release(duva_value_t *val)
{
    if (nullptr != val && DUVA_STRING == val->type) {
        free(val->data.string);
    }
    free(val);
}

void say(const std::string &line)
{
    const std::string text = "rank " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

uint32_t job_size()
{
    duva_proc_t wild = me;
    wild.rank = DUVA_RANK_WILDCARD;
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&wild, "duva.job.size", nullptr, 0, &val)) {
        return 0;
    }
    const uint32_t n = val->data.uint32;
    release(val);
    return n;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The whole job, and the directive to collect data in a fence or not.
duva_proc_t whole_job()
{
    duva_proc_t wild = me;
    wild.rank = DUVA_RANK_WILDCARD;
    return wild;
}

duva_info_t collect_directive(bool collect)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", "duva.collect");
    info.value.type = DUVA_BOOL;
    info.value.data.flag = collect;
    return info;
}

duva_status_t fence_all(bool collect)
{
    const duva_proc_t wild = whole_job();
    duva_info_t info = collect_directive(collect);
    return DUVa_Fence(&wild, 1, &info, 1);
}

// A fence of the whole job without data whose request the server has
// taken before this returns: the commit after it is answered only once the
// server has read everything sent before it on the connection. The fence's
// status comes through wait().
class StartedFence
{
  public:
    StartedFence()
    {
        const duva_proc_t wild = whole_job();
        duva_info_t info = collect_directive(false);
        const duva_status_t rc = DUVa_Fence_nb(&wild, 1, &info, 1, done, this);
        if (DUVA_SUCCESS != rc) {
            finish(rc);
        } else {
            (void) DUVa_Commit();
        }
    }
    duva_status_t wait()
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return finished_; });
        return status_;
    }

  private:
    static void done(duva_status_t status, void *cbdata)
    {
        static_cast<StartedFence *>(cbdata)->finish(status);
    }
    void finish(duva_status_t status)
    {
        std::lock_guard<std::mutex> g(mu_);
        status_ = status;
        finished_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool finished_ = false;
    duva_status_t status_ = DUVA_ERROR;
};

std::string marker(const char *what, uint32_t rank);
void touch(const std::string &path);

// The directive "duva.timeout" of secs seconds.
duva_info_t timeout_directive(uint32_t secs)
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", DUVA_TIMEOUT);
    info.value.type = DUVA_UINT32;
    info.value.data.uint32 = secs;
    return info;
}

// Puts key = text with global scope.
duva_status_t put_text(const char *key, const std::string &text)
{
    std::string copy = text;
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_STRING;
    v.data.string = copy.data();
    return DUVa_Put(DUVA_GLOBAL, key, &v);
}

// Puts "key-R" = "value-R" (R this process's rank) and commits it.
duva_status_t put_own_key()
{
    const std::string key = "key-" + std::to_string(me.rank);
    const duva_status_t rc = put_text(key.c_str(), "value-" + std::to_string(me.rank));
    return (DUVA_SUCCESS == rc) ? DUVa_Commit() : rc;
}

// How exchange fences: the whole job by its wildcard, every rank named,
// or not at all.
enum class Fence { whole, ranks, none };

// A fence with data of every rank of the job, each named.
duva_status_t fence_every_rank(uint32_t n)
{
    std::vector<duva_proc_t> ranks(n, me);
    for (uint32_t r = 0; r < n; ++r) {
        ranks[r].rank = r;
    }
    duva_info_t info = collect_directive(true);
    return DUVa_Fence(ranks.data(), n, &info, 1);
}

int exchange(Fence fence, long slow_rank)
{
    const uint32_t n = job_size();
    if (0 == n) {
        say("cannot read the job size");
        return 1;
    }
    if (static_cast<long>(me.rank) == slow_rank) {
        sleep_ms(1000);
    }
    duva_status_t rc = put_own_key();
    if (DUVA_SUCCESS != rc) {
        say("put or commit failed: " + std::to_string(rc));
        return 1;
    }
    const bool markers = nullptr != getenv("NODE_CLIENT_DIR");
    if (Fence::none != fence) {
        if (markers) {
            touch(marker("fencing", me.rank));
        }
        rc = (Fence::whole == fence) ? fence_all(true) : fence_every_rank(n);
        say("fence " + std::to_string(rc));
    }
    if (markers) {
        touch(marker("asking", me.rank));
    }
    int failures = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (j == me.rank) {
            continue;
        }
        duva_proc_t other = me;
        other.rank = j;
        const std::string k = "key-" + std::to_string(j);
        duva_value_t *val = nullptr;
        // Longer than the slow rank takes on a loaded machine, unlike a
        // get's default 2 s.
        duva_info_t wait = timeout_directive(30);
        rc = DUVa_Get(&other, k.c_str(), &wait, 1, &val);
        if (DUVA_SUCCESS != rc) {
            say("get " + k + " failed: " + std::to_string(rc));
            ++failures;
            continue;
        }
        say("got " + k + "=" +
            ((DUVA_STRING == val->type && nullptr != val->data.string) ? val->data.string
                                                                       : "<not a string>"));
        release(val);
    }
    return 0 == failures ? 0 : 1;
}

std::string marker(const char *what, uint32_t rank)
{
    const char *dir = getenv("NODE_CLIENT_DIR");
    return std::string(nullptr == dir ? "." : dir) + "/" + what + "-" + std::to_string(rank);
}

void touch(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (0 <= fd) {
        close(fd);
    }
}

// Waits (at most limit_ms) for the markers of every rank of ranks, looking
// again each time the directory changes.
void await(const char *what, const std::set<uint32_t> &ranks, int limit_ms = 20000)
{
    const char *dir = getenv("NODE_CLIENT_DIR");
    (void) duva_test::wait_in_dir(
        nullptr == dir ? "." : dir,
        [&] {
            for (uint32_t r : ranks) {
                if (0 != access(marker(what, r).c_str(), F_OK)) {
                    return false;
                }
            }
            return true;
        },
        limit_ms);
}

// Waits (at most 30 s) until the server of rank's node has seen rank go:
// a get of a key it never puts is answered -46 only then.
duva_status_t await_gone(uint32_t rank)
{
    duva_proc_t gone = me;
    gone.rank = rank;
    duva_info_t wait = timeout_directive(30);
    duva_value_t *val = nullptr;
    const duva_status_t rc = DUVa_Get(&gone, "never-key", &wait, 1, &val);
    if (DUVA_SUCCESS == rc) {
        release(val);
    }
    return rc;
}

int leave(const std::string &list, bool finalize, bool before)
{
    const uint32_t n = job_size();
    std::set<uint32_t> leavers;
    std::set<uint32_t> stayers;
    for (const char *p = list.c_str(); '\0' != *p;) {
        char *end = nullptr;
        leavers.insert(static_cast<uint32_t>(strtoul(p, &end, 10)));
        p = (',' == *end) ? end + 1 : end;
    }
    for (uint32_t r = 0; r < n; ++r) {
        if (0 == leavers.count(r)) {
            stayers.insert(r);
        }
    }
    if (0 != leavers.count(me.rank)) {
        if (!before) {
            // The server holds the others' fence requests.
            await("fencing", stayers);
        }
        say("leaves");
        if (finalize) {
            (void) DUVa_Finalize(nullptr, 0);
            touch(marker("left", me.rank));
            return 0;
        }
        touch(marker("left", me.rank));
        _exit(0);
    }
    if (before) {
        // A process that finalized had its goodbye answered before it said
        // it left. One that exited without finalizing is gone for its
        // server once a get of a key it never put is answered.
        await("left", leavers);
        for (uint32_t r : leavers) {
            if (!finalize) {
                (void) await_gone(r);
            }
        }
    }
    StartedFence fence;
    touch(marker("fencing", me.rank));
    say("fence " + std::to_string(fence.wait()));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

std::set<uint32_t> all_but(uint32_t rank)
{
    std::set<uint32_t> out;
    const uint32_t n = job_size();
    for (uint32_t r = 0; r < n; ++r) {
        if (r != rank) {
            out.insert(r);
        }
    }
    return out;
}

// Dies by SIGSEGV, leaving no core file.
[[noreturn]] void die_by_sigsegv()
{
    // No core file for the test's directory.
    const rlimit none = {0, 0};
    (void) setrlimit(RLIMIT_CORE, &none);
    // The signal's default action, past any handler a sanitizer put there
    // (which would report the signal and exit instead): the kernel's form
    // of the action, all zero, set with the system call itself.
    struct {
        unsigned long handler, flags, restorer, mask;
    } dfl = {0, 0, 0, 0};
    (void) syscall(SYS_rt_sigaction, SIGSEGV, &dfl, nullptr, 8);
    (void) syscall(SYS_tgkill, getpid(), gettid(), SIGSEGV);
    abort(); // not reached
}

int crash(uint32_t rank)
{
    if (me.rank == rank) {
        await("ready", all_but(rank));
        die_by_sigsegv();
    }
    (void) signal(SIGTERM, SIG_IGN);
    touch(marker("ready", me.rank));
    say("fence " + std::to_string(fence_all(false)));
    return 0;
}

int crash_late(uint32_t rank)
{
    if (me.rank == rank) {
        await("go", {rank});
        die_by_sigsegv();
    }
    return 0;
}

int abort_job(uint32_t rank, int status)
{
    if (me.rank == rank) {
        const duva_status_t rc = DUVa_Abort(status, "node_client gives up", nullptr, 0);
        say("abort " + std::to_string(rc));
        sleep_ms(60000);
        return 1;
    }
    say("fence " + std::to_string(fence_all(false)));
    return 0;
}

// A non-blocking call's completion, waited for.
class StartedCall
{
  public:
    static void done(duva_status_t status, void *cbdata)
    {
        auto *self = static_cast<StartedCall *>(cbdata);
        std::lock_guard<std::mutex> g(self->mu_);
        self->status_ = status;
        self->finished_ = true;
        self->cv_.notify_all();
    }
    duva_status_t wait()
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return finished_; });
        return status_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool finished_ = false;
    duva_status_t status_ = DUVA_ERROR;
};

// One step of connect_job: a connect or disconnect of every rank of the
// job (start is its non-blocking form). The last rank joins once the others'
// requests are with the server; the others then say whether theirs
// completed before it joined.
duva_status_t collective_step(const char *step,
                              duva_status_t (*start)(const duva_proc_t[], size_t,
                                                     const duva_info_t[], size_t, duva_op_cbfunc_t,
                                                     void *),
                              const std::set<uint32_t> &members, const std::set<uint32_t> &joiners)
{
    std::vector<duva_proc_t> procs;
    for (uint32_t r : members) {
        procs.push_back(me);
        procs.back().rank = r;
    }
    const uint32_t last = *joiners.rbegin();
    const std::string arriving = std::string(step) + "-arriving";
    std::set<uint32_t> others = joiners;
    others.erase(last);
    if (me.rank == last) {
        await(step, others);
        touch(marker(arriving.c_str(), me.rank));
    }
    StartedCall call;
    duva_status_t rc = start(procs.data(), procs.size(), nullptr, 0, StartedCall::done, &call);
    if (DUVA_SUCCESS == rc) {
        // Answered once the server has read the request before it.
        (void) DUVa_Commit();
        touch(marker(step, me.rank));
        rc = call.wait();
    }
    if (me.rank != last && 0 != access(marker(arriving.c_str(), last).c_str(), F_OK)) {
        say(std::string(step) + " before rank " + std::to_string(last) + " arrived");
    }
    say(std::string(step) + " " + std::to_string(rc));
    return rc;
}

int connect_job(long leaver, bool finalize)
{
    std::set<uint32_t> members;
    const uint32_t n = job_size();
    for (uint32_t r = 0; r < n; ++r) {
        members.insert(r);
    }
    std::set<uint32_t> joiners = members;
    joiners.erase(static_cast<uint32_t>(leaver));
    if (static_cast<long>(me.rank) == leaver) {
        await("connect", joiners);
        say("leaves");
        if (!finalize) {
            _exit(0);
        }
        (void) DUVa_Finalize(nullptr, 0);
        return 0;
    }
    if (DUVA_SUCCESS == collective_step("connect", DUVa_Connect_nb, members, joiners)) {
        (void) collective_step("disconnect", DUVa_Disconnect_nb, members, joiners);
    }
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

// A construct's completion: the results lent to it go back at once.
void construct_done(duva_status_t status, duva_info_t[], size_t, void *cbdata,
                    duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    StartedCall::done(status, cbdata);
}

// The group directive DUVA_GROUP_LOCAL_ONLY, set to true.
duva_info_t local_only()
{
    duva_info_t lcl;
    memset(&lcl, 0, sizeof(lcl));
    snprintf(lcl.key, sizeof(lcl.key), "%s", DUVA_GROUP_LOCAL_ONLY);
    lcl.value.type = DUVA_BOOL;
    lcl.value.data.flag = true;
    return lcl;
}

int group_job(const std::string &step, uint32_t leaver, bool finalize)
{
    const duva_proc_t all = whole_job();
    duva_info_t lcl = local_only();
    const bool construct = "construct" == step;
    if (!construct) {
        say("construct " +
            std::to_string(DUVa_Group_construct("g", &all, 1, &lcl, 1, nullptr, nullptr)));
    }
    if (me.rank == leaver) {
        await(step.c_str(), all_but(leaver));
        say("leaves");
        if (!finalize) {
            _exit(0);
        }
        (void) DUVa_Finalize(nullptr, 0);
        return 0;
    }
    StartedCall call;
    duva_status_t rc = construct
                           ? DUVa_Group_construct_nb("g", &all, 1, &lcl, 1, construct_done, &call)
                           : DUVa_Group_destruct_nb("g", nullptr, 0, StartedCall::done, &call);
    if (DUVA_SUCCESS == rc) {
        // Answered once the server has read the request before it.
        (void) DUVa_Commit();
        touch(marker(step.c_str(), me.rank));
        rc = call.wait();
    }
    say(step + " " + std::to_string(rc));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

// The collective death drives, started without waiting for it.
duva_status_t start_collective(const std::string &kind, StartedCall *call)
{
    const duva_proc_t all = whole_job();
    if ("fence" == kind) {
        duva_info_t info = collect_directive(false);
        return DUVa_Fence_nb(&all, 1, &info, 1, StartedCall::done, call);
    }
    if ("construct" == kind) {
        duva_info_t lcl = local_only();
        return DUVa_Group_construct_nb("g", &all, 1, &lcl, 1, construct_done, call);
    }
    std::vector<duva_proc_t> procs(job_size(), me);
    for (size_t r = 0; r < procs.size(); ++r) {
        procs[r].rank = static_cast<uint32_t>(r);
    }
    return DUVa_Connect_nb(procs.data(), procs.size(), nullptr, 0, StartedCall::done, call);
}

int death(const std::string &kind, uint32_t leaver, bool finalize, bool before)
{
    const std::set<uint32_t> stayers = all_but(leaver);
    if (me.rank == leaver) {
        if (before) {
            await("death", stayers);
        }
        say("leaves");
        if (!finalize) {
            _exit(2);
        }
        (void) DUVa_Finalize(nullptr, 0);
        return 0;
    }
    if (!before) {
        say("probe " + std::to_string(await_gone(leaver)));
    }
    StartedCall call;
    duva_status_t rc = start_collective(kind, &call);
    if (DUVA_SUCCESS == rc) {
        // Answered once the server has read the request before it.
        (void) DUVa_Commit();
        touch(marker("death", me.rank));
        rc = call.wait();
    }
    say(kind + " " + std::to_string(rc));
    (void) DUVa_Finalize(nullptr, 0);
    return 0;
}

int pair_fence(uint32_t first, uint32_t second)
{
    if (me.rank != first && me.rank != second) {
        await("go", {me.rank}, 50000);
        return 0;
    }
    if (me.rank == second) {
        await("go", {me.rank}, 50000);
    }
    duva_proc_t pair[2] = {me, me};
    pair[0].rank = first;
    pair[1].rank = second;
    duva_info_t info = collect_directive(false);
    StartedCall call;
    duva_status_t rc = DUVa_Fence_nb(pair, 2, &info, 1, StartedCall::done, &call);
    if (DUVA_SUCCESS == rc) {
        // Answered once the server has read the request before it.
        (void) DUVa_Commit();
        touch(marker("fencing", me.rank));
        rc = call.wait();
    }
    say("fence " + std::to_string(rc));
    return 0;
}

// Writes all of text to descriptor fd; false when it cannot.
bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int long_line(uint32_t rank)
{
    // Once written, the host has read more of it than it keeps before it
    // prints a line's pieces as they come.
    if (me.rank == rank && !write_all(2, std::string(size_t{1} << 20, 'x'))) {
        return 1;
    }
    say("fence " + std::to_string(fence_all(false)));
    if (me.rank == rank) {
        (void) !write(2, "\n", 1);
    }
    return 0;
}

// Puts "key-R" and commits, then fences the whole job without data: the
// process has committed before any other asks for its keys.
bool commit_and_fence()
{
    duva_status_t rc = put_own_key();
    if (DUVA_SUCCESS == rc) {
        rc = fence_all(false);
    }
    if (DUVA_SUCCESS != rc) {
        say("put, commit or fence failed: " + std::to_string(rc));
    }
    return DUVA_SUCCESS == rc;
}

// A get of key of rank owner with "duva.timeout" secs (none when
// negative), said with its status, value and how long it took.
void timed_get(uint32_t owner, const char *name, const char *key, long secs)
{
    duva_proc_t other = me;
    other.rank = owner;
    duva_info_t info = timeout_directive(static_cast<uint32_t>(secs < 0 ? 0 : secs));
    duva_value_t *val = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const duva_status_t rc =
        DUVa_Get(&other, key, secs < 0 ? nullptr : &info, secs < 0 ? 0 : 1, &val);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string line = std::string("get ") + name + " " + std::to_string(rc);
    if (DUVA_SUCCESS == rc) {
        line += " ";
        line += (DUVA_STRING == val->type && nullptr != val->data.string) ? val->data.string
                                                                          : "<not a string>";
        release(val);
    }
    char tenths[32];
    snprintf(tenths, sizeof(tenths), " after %.1f s", took);
    say(line + tenths);
}

// Puts "late-key" = "late-value" and commits it.
void commit_late_key()
{
    if (DUVA_SUCCESS != put_text("late-key", "late-value") || DUVA_SUCCESS != DUVa_Commit()) {
        say("late put or commit failed");
    }
}

int wait_get(uint32_t asker, uint32_t owner)
{
    if (!commit_and_fence()) {
        return 1;
    }
    if (me.rank == asker) {
        timed_get(owner, "late", "late-key", 5);
        timed_get(owner, "never3", "never-key", 3);
        timed_get(owner, "never", "never-key", -1);
        timed_get(owner, "ended", "never-key", 0);
        touch(marker("done", me.rank));
        return 0;
    }
    if (me.rank == owner) {
        await("late", {owner});
        commit_late_key();
        await("end", {owner});
        return 0;
    }
    await("done", {asker});
    return 0;
}

// A get started without waiting: its answer, once it comes.
struct PendingGet {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    duva_status_t rc = DUVA_ERROR;
    std::string value;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double took = 0;
};

void pending_get_done(duva_status_t rc, duva_value_t *val, void *cbdata)
{
    auto *g = static_cast<PendingGet *>(cbdata);
    std::lock_guard<std::mutex> hold(g->lock);
    g->rc = rc;
    if (DUVA_SUCCESS == rc && nullptr != val) {
        g->value = (DUVA_STRING == val->type && nullptr != val->data.string) ? val->data.string
                                                                             : "<not a string>";
    }
    // The value stays the library's: it frees it once this returns.
    g->took = std::chrono::duration<double>(std::chrono::steady_clock::now() - g->start).count();
    g->done = true;
    g->answered.notify_all();
}

// Starts a get of owner's key with "duva.timeout" secs that answers into
// g; false (said) when it could not start.
bool start_get(uint32_t owner, const char *key, uint32_t secs, PendingGet *g)
{
    duva_proc_t other = me;
    other.rank = owner;
    duva_info_t info = timeout_directive(secs);
    const duva_status_t rc =
        DUVa_Get_nb(&other, key, &info, 1, pending_get_done, static_cast<void *>(g));
    if (DUVA_SUCCESS != rc) {
        say(std::string("get ") + key + " not started: " + std::to_string(rc));
    }
    return DUVA_SUCCESS == rc;
}

// Waits for g's answer and says it as timed_get does.
void say_when_answered(PendingGet *g, const char *name)
{
    std::unique_lock<std::mutex> hold(g->lock);
    g->answered.wait(hold, [g] { return g->done; });
    std::string line = std::string("get ") + name + " " + std::to_string(g->rc);
    if (DUVA_SUCCESS == g->rc) {
        line += " " + g->value;
    }
    char tenths[32];
    snprintf(tenths, sizeof(tenths), " after %.1f s", g->took);
    say(line + tenths);
}

// One get of two_gets: the key and its time-out.
struct TimedKey {
    std::string key;
    uint32_t secs;
};

int two_gets(uint32_t first, const TimedKey &first_get, uint32_t second, const TimedKey &second_get,
             uint32_t owner)
{
    if (me.rank == owner && DUVA_SUCCESS != put_text("own-key", "own-value")) {
        say("own put failed");
        return 1;
    }
    if (!commit_and_fence()) {
        return 1;
    }
    if (me.rank == first) {
        PendingGet g;
        if (!start_get(owner, first_get.key.c_str(), first_get.secs, &g)) {
            return 1;
        }
        say_when_answered(&g, first_get.key.c_str());
        touch(marker("ended", me.rank));
    } else if (me.rank == second) {
        await("second", {second}, 30000);
        timed_get(owner, second_get.key.c_str(), second_get.key.c_str(), second_get.secs);
        touch(marker("ended", me.rank));
    } else if (me.rank == owner) {
        const char *dir = getenv("NODE_CLIENT_DIR");
        (void) duva_test::wait_in_dir(
            nullptr == dir ? "." : dir,
            [&] {
                return 0 == access(marker("ended", first).c_str(), F_OK) ||
                       0 == access(marker("ended", second).c_str(), F_OK);
            },
            40000);
        commit_late_key();
    }
    await("ended", {first, second}, 50000);
    return 0;
}

int get_behind(uint32_t asker, uint32_t owner, bool on_thread)
{
    if (!commit_and_fence()) {
        return 1;
    }
    if (me.rank != asker) {
        await("done", {asker}, 50000);
        return 0;
    }
    // The get that waits: nobody puts its key.
    PendingGet never;
    std::thread waiting;
    if (on_thread) {
        waiting = std::thread([owner] { timed_get(owner, "never3", "never-key", 3); });
    } else if (!start_get(owner, "never-key", 3, &never)) {
        return 1;
    }
    await("behind", {asker}, 30000);
    const std::string committed = "key-" + std::to_string(owner);
    timed_get(owner, "committed", committed.c_str(), -1);
    if (on_thread) {
        waiting.join();
    } else {
        say_when_answered(&never, "never3");
    }
    touch(marker("done", me.rank));
    return 0;
}

// The value a non-blocking get answers with stays the library's.
void ignore_value(duva_status_t, duva_value_t *, void *) {}

int get_and_leave(uint32_t asker, uint32_t owner)
{
    if (!commit_and_fence()) {
        return 1;
    }
    if (me.rank == asker) {
        duva_proc_t other = me;
        other.rank = owner;
        duva_info_t info = timeout_directive(0);
        say("asks " +
            std::to_string(DUVa_Get_nb(&other, "never-key", &info, 1, ignore_value, nullptr)));
        say("leaves");
        return 0;
    }
    // Longer than the test waits for the request to end: the owner's end
    // would end it too.
    await("go", {owner}, 50000);
    return 0;
}

// What the flood's answers touch: until the finalize has answered the
// gets still waiting.
struct Flood {
    std::mutex mu;
    std::condition_variable cv;
    duva_status_t refused = DUVA_SUCCESS;
} flood_answers;

void flood_answered(duva_status_t rc, duva_value_t *, void *)
{
    std::lock_guard<std::mutex> g(flood_answers.mu);
    if (DUVA_SUCCESS == flood_answers.refused) {
        flood_answers.refused = rc;
    }
    flood_answers.cv.notify_all();
}

int get_flood(uint32_t flooder, uint32_t other, uint32_t owner, uint32_t n)
{
    if (!commit_and_fence()) {
        return 1;
    }
    const std::string committed = "key-" + std::to_string(owner);
    if (me.rank == flooder) {
        // Every get waits but those refused: the first refusal ends the
        // wait.
        duva_proc_t target = me;
        target.rank = owner;
        duva_info_t info = timeout_directive(3600);
        for (uint32_t i = 0; i < n; ++i) {
            const std::string key = "flood-" + std::to_string(i);
            const duva_status_t rc =
                DUVa_Get_nb(&target, key.c_str(), &info, 1, flood_answered, nullptr);
            if (DUVA_SUCCESS != rc) {
                say("flood get not started: " + std::to_string(rc));
                return 1;
            }
        }
        {
            std::unique_lock<std::mutex> lk(flood_answers.mu);
            flood_answers.cv.wait_for(lk, std::chrono::seconds(60),
                                      [] { return DUVA_SUCCESS != flood_answers.refused; });
            say("flood refused " + std::to_string(flood_answers.refused));
        }
        timed_get(owner, "committed", committed.c_str(), -1);
        touch(marker("flooded", me.rank));
        await("done", {other}, 60000);
        // The finalize answers the gets that still wait.
        touch(marker("done", me.rank));
        return 0;
    }
    if (me.rank == other) {
        await("flooded", {flooder}, 60000);
        timed_get(owner, "committed", committed.c_str(), -1);
        timed_get(owner, "never3", "never-key", 3);
        touch(marker("done", me.rank));
        return 0;
    }
    await("done", {flooder, other}, 90000);
    return 0;
}

int late_owner(uint32_t asker, uint32_t owner)
{
    if (me.rank == owner) {
        commit_late_key();
        await("done", {asker}, 60000);
        return 0;
    }
    if (me.rank != asker) {
        await("done", {asker}, 60000);
        return 0;
    }
    std::thread waiting([owner] {
        timed_get(owner, "never3", "never-key", 3);
        touch(marker("connect", owner));
    });
    timed_get(owner, "late", "late-key", -1);
    waiting.join();
    touch(marker("done", me.rank));
    return 0;
}

constexpr size_t kFloodLine = 128;

int flood(uint32_t writer)
{
    if (me.rank != writer) {
        await("end", {me.rank}, 60000);
        return 0;
    }
    std::string early;
    for (int i = 1; i <= 10; ++i) {
        early += "A " + std::to_string(i) + "\n";
    }
    if (!write_all(1, early)) {
        return 1;
    }
    await("flood", {writer});
    const std::string stop = marker("stop", writer);
    const std::string count = marker("written", writer);
    size_t line = 0;
    size_t bytes = 0;
    while (0 != access(stop.c_str(), F_OK)) {
        std::string chunk;
        for (size_t i = 0; i < 64 * 1024 / kFloodLine; ++i) {
            char head[16];
            snprintf(head, sizeof(head), "B %08zu ", ++line);
            chunk += head;
            chunk.append(kFloodLine - 1 - strlen(head), 'x');
            chunk += '\n';
        }
        if (!write_all(1, chunk)) {
            return 1;
        }
        bytes += chunk.size();
        if (0 == bytes % (256 * 1024)) {
            const std::string tmp = count + ".tmp";
            const std::string text = std::to_string(bytes) + "\n";
            const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (0 <= fd) {
                (void) write_all(fd, text);
                close(fd);
                (void) rename(tmp.c_str(), count.c_str());
            }
        }
    }
    say("wrote " + std::to_string(line) + " lines");
    return 0;
}

constexpr duva_status_t kNotified = -3020;
std::mutex heard_mu;
std::condition_variable heard_cv;
bool heard = false;
duva_proc_t heard_from;

void on_event(size_t, duva_status_t, const duva_proc_t *source, duva_info_t *, size_t,
              duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    {
        std::lock_guard<std::mutex> g(heard_mu);
        heard = true;
        if (nullptr != source) {
            heard_from = *source;
        }
    }
    heard_cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

int notify()
{
    duva_status_t code = kNotified;
    const duva_status_t rc =
        DUVa_Register_event_handler(&code, 1, nullptr, 0, on_event, nullptr, nullptr);
    if (rc < 0) {
        say("register " + std::to_string(rc));
        return 1;
    }
    touch(marker("registered", me.rank));
    const uint32_t last = job_size() - 1;
    if (me.rank == last) {
        await("registered", all_but(last));
        // The server's answer is waited for before the process goes on to
        // finalize.
        StartedCall call;
        const duva_status_t rc = DUVa_Notify_event(kNotified, nullptr, DUVA_RANGE_NAMESPACE,
                                                   nullptr, 0, StartedCall::done, &call);
        say("notify " + std::to_string(DUVA_SUCCESS == rc ? call.wait() : rc));
        return 0;
    }
    std::unique_lock<std::mutex> lk(heard_mu);
    if (!heard_cv.wait_for(lk, std::chrono::seconds(20), [] { return heard; })) {
        say("timed out");
        return 1;
    }
    say("heard " + std::to_string(kNotified) + " from rank " + std::to_string(heard_from.rank));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr,
                "usage: node_client exchange|leave|crash|crash-late|abort|notify|connect|group|"
                "death|pairfence|longline|waitget|twogets|getbehind|getleave|getflood|lateowner|"
                "flood|sleep ...\n");
        return 2;
    }
    // The late owner of lateowner is started as the others are but
    // connects only when told.
    if (argc > 3 && 0 == strcmp(argv[1], "lateowner") && nullptr != getenv("DUVA_RANK") &&
        0 == strcmp(getenv("DUVA_RANK"), argv[3])) {
        await("connect", {static_cast<uint32_t>(strtoul(argv[3], nullptr, 10))}, 60000);
    }
    if (DUVA_SUCCESS != DUVa_Init(&me, nullptr, 0)) {
        fprintf(stderr, "node_client: DUVa_Init failed\n");
        return 1;
    }
    const std::string mode = argv[1];
    int status = 2;
    if ("exchange" == mode && argc > 2) {
        status = exchange(0 == strcmp(argv[2], "fence")       ? Fence::whole
                          : 0 == strcmp(argv[2], "rankfence") ? Fence::ranks
                                                              : Fence::none,
                          argc > 3 ? strtol(argv[3], nullptr, 10) : -1);
    } else if ("leave" == mode && argc > 4) {
        return leave(argv[2], 0 == strcmp(argv[3], "finalize"), 0 == strcmp(argv[4], "before"));
    } else if ("crash" == mode && argc > 2) {
        status = crash(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    } else if ("crash-late" == mode && argc > 2) {
        status = crash_late(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    } else if ("abort" == mode && argc > 3) {
        status = abort_job(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                           static_cast<int>(strtol(argv[3], nullptr, 10)));
    } else if ("notify" == mode) {
        status = notify();
    } else if ("connect" == mode && argc > 3) {
        return connect_job(strtol(argv[2], nullptr, 10), 0 == strcmp(argv[3], "finalize"));
    } else if ("group" == mode && argc > 4) {
        return group_job(argv[2], static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                         0 == strcmp(argv[4], "finalize"));
    } else if ("death" == mode && argc > 5) {
        return death(argv[2], static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                     0 == strcmp(argv[4], "finalize"), 0 == strcmp(argv[5], "before"));
    } else if ("pairfence" == mode && argc > 3) {
        status = pair_fence(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                            static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    } else if ("longline" == mode && argc > 2) {
        status = long_line(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    } else if ("waitget" == mode && argc > 3) {
        status = wait_get(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                          static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    } else if ("twogets" == mode && argc > 8) {
        const auto number = [&](int i) {
            return static_cast<uint32_t>(strtoul(argv[i], nullptr, 10));
        };
        status = two_gets(number(2), TimedKey{argv[3], number(4)}, number(5),
                          TimedKey{argv[6], number(7)}, number(8));
    } else if ("getbehind" == mode && argc > 4) {
        status = get_behind(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                            static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                            0 == strcmp(argv[4], "thread"));
    } else if ("getleave" == mode && argc > 3) {
        status = get_and_leave(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                               static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    } else if ("getflood" == mode && argc > 5) {
        const auto number = [&](int i) {
            return static_cast<uint32_t>(strtoul(argv[i], nullptr, 10));
        };
        status = get_flood(number(2), number(3), number(4), number(5));
    } else if ("lateowner" == mode && argc > 3) {
        status = late_owner(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)),
                            static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    } else if ("flood" == mode && argc > 2) {
        status = flood(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    } else if ("sleep" == mode) {
        sleep_ms(60000);
        status = 0;
    }
    (void) DUVa_Finalize(nullptr, 0);
    return status;
}
