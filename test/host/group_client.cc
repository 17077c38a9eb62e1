/*
 * group_client: a client program the group tests run under duva_host.
 * Every line it prints goes to standard output as "rank R ...".
 *
 *   group_client local   every rank constructs "g" of the whole job with
 *     "duva.grp.lcl", prints "construct STATUS CTXID NRESULTS", then
 *     destructs it and prints "destruct STATUS".
 *
 *   group_client ctxid   the same with "duva.grp.actxid" and a put and
 *     commit before, so that the members' endpoint data travels;
 *   group_client ctxid-nobarrier   the same with "duva.embed.barrier"
 *     false, which leaves the endpoint data out.
 *
 *   group_client ctxid-late   as ctxid, but the last rank comes a second
 *     late and leaves the file "$GROUP_CLIENT_DIR/late" just before it
 *     constructs; every other rank then prints "rank R late member there"
 *     or "rank R late member missing" once its construct has returned.
 *
 *   group_client lcl-apart FORM   every rank constructs "g" with
 *     "duva.grp.lcl" over the whole job, named by its ranks (FORM "ranks")
 *     or by the wildcard rank (FORM "wildcard"), however many nodes it
 *     spans. Rank 0 first constructs "h" naming only the other ranks
 *     ("nonmember STATUS"), then sends its construct of "g" without
 *     waiting, sends it again ("second STATUS") and prints "first done"
 *     or "first waiting": whether the first had been answered by then.
 *     Only after that do the ranks fence over the job, the others then
 *     construct, and every rank prints "construct STATUS" and
 *     "destruct STATUS".
 *
 *   group_client edges   (one rank) the answers to requests the server
 *     or the library refuses: "edge NAME STATUS".
 *
 *   group_client hostile (two ranks) requests the server must refuse,
 *     each printed "NAME STATUS". Rank 0 sends the same fence twice
 *     ("dup" is the second's answer), a fence naming only rank 1
 *     ("nonmember") and one naming rank 99 ("rank99"), then publishes
 *     "ready". Rank 1 looks up a key nobody publishes with "duva.wait"
 *     and "duva.timeout" 1 ("lookup-timeout"), waits for "ready" and
 *     fences; rank 0's first fence then completes too ("fence").
 *
 *   group_client decline (four ranks) rank 0 invites 0, 1 and 2. Rank 1
 *     accepts twice and rank 3, not invited, accepts too; only then rank
 *     2 declines. Rank 0 prints "invite STATUS": the acceptances it got
 *     never complete the invitation, the decline fails it. An invitation
 *     that fails at once (the host lacks what it needs) aborts the job
 *     with the reason, and a rank not invited within 20 seconds prints
 *     "never invited" and ends, so a run fails at once and says why.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva.h"

namespace
{

duva_proc_t me;

void say(const std::string &line)
{
    const std::string text = "rank " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

duva_proc_t rank_of(duva_rank_t r)
{
    duva_proc_t p = me;
    p.rank = r;
    return p;
}

void free_results(duva_info_t *results, size_t n)
{
    for (size_t i = 0; nullptr != results && i < n; ++i) {
        duva_value_destruct(&results[i].value);
    }
    free(results);
}

uint32_t job_size()
{
    duva_proc_t wild = rank_of(DUVA_RANK_WILDCARD);
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&wild, DUVA_JOB_SIZE, nullptr, 0, &val)) {
        return 0;
    }
    const uint32_t n = val->data.uint32;
    duva_value_destruct(val);
    free(val);
    return n;
}

int construct_mode(const char *directive, bool barrier = true, bool late = false)
{
    const char *where = getenv("GROUP_CLIENT_DIR");
    const std::string marker = std::string(nullptr == where ? "." : where) + "/late";
    const bool last = me.rank + 1 == job_size();
    if (late && last) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
        if (0 <= fd) {
            close(fd);
        }
    }
    duva_info_t dirs[2];
    memset(dirs, 0, sizeof(dirs));
    duva_info_t &dir = dirs[0];
    snprintf(dir.key, sizeof(dir.key), "%s", directive);
    dir.value.type = DUVA_BOOL;
    dir.value.data.flag = true;
    snprintf(dirs[1].key, sizeof(dirs[1].key), "%s", DUVA_EMBED_BARRIER);
    dirs[1].value.type = DUVA_BOOL;
    dirs[1].value.data.flag = false;
    if (0 == strcmp(directive, DUVA_GROUP_ASSIGN_CONTEXT_ID)) {
        duva_value_t v;
        memset(&v, 0, sizeof(v));
        v.type = DUVA_UINT32;
        v.data.uint32 = 100 + me.rank;
        (void) DUVa_Put(DUVA_GLOBAL, "endpoint", &v);
        (void) DUVa_Commit();
    }
    const duva_proc_t all = rank_of(DUVA_RANK_WILDCARD);
    duva_info_t *results = nullptr;
    size_t nresults = 0;
    const duva_status_t rc =
        DUVa_Group_construct("g", &all, 1, dirs, barrier ? 1 : 2, &results, &nresults);
    std::string ctxid = "none";
    for (size_t n = 0; n < nresults; ++n) {
        if (0 == strcmp(results[n].key, DUVA_GROUP_CONTEXT_ID) &&
            DUVA_SIZE == results[n].value.type) {
            ctxid = std::to_string(results[n].value.data.size);
        }
    }
    free_results(results, nresults);
    say("construct " + std::to_string(rc) + " " + ctxid + " " + std::to_string(nresults));
    if (late && !last) {
        say(std::string("late member ") +
            (0 == access(marker.c_str(), F_OK) ? "there" : "missing"));
    }
    say("destruct " + std::to_string(DUVa_Group_destruct("g", nullptr, 0)));
    return 0;
}

int edges_mode()
{
    say("edge destruct-unknown " + std::to_string(DUVa_Group_destruct("never", nullptr, 0)));
    say("edge leave " + std::to_string(DUVa_Group_leave("g", nullptr, 0)));
    say("edge construct-none " +
        std::to_string(DUVa_Group_construct("g", nullptr, 0, nullptr, 0, nullptr, nullptr)));
    say("edge destruct-null " + std::to_string(DUVa_Group_destruct(nullptr, nullptr, 0)));
    say("edge invite-null " +
        std::to_string(DUVa_Group_invite("g", nullptr, 0, nullptr, 0, nullptr, nullptr)));
    return 0;
}

std::mutex mu;
std::condition_variable cv;
bool invited = false;

void on_invite(size_t, duva_status_t, const duva_proc_t *, duva_info_t *, size_t, duva_info_t *,
               size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    {
        std::lock_guard<std::mutex> g(mu);
        invited = true;
    }
    cv.notify_all();
    cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
}

// False, said, when no invitation came within the time any run needs.
bool wait_invited()
{
    std::unique_lock<std::mutex> g(mu);
    if (!cv.wait_for(g, std::chrono::seconds(20), [] { return invited; })) {
        say("never invited");
        return false;
    }
    return true;
}

duva_status_t fence_of(std::initializer_list<duva_rank_t> ranks)
{
    duva_proc_t procs[4];
    size_t n = 0;
    for (duva_rank_t r : ranks) {
        procs[n++] = rank_of(r);
    }
    return DUVa_Fence(procs, n, nullptr, 0);
}

int decline_mode()
{
    duva_status_t code = DUVA_GROUP_INVITED;
    if (0 > DUVa_Register_event_handler(&code, 1, nullptr, 0, on_invite, nullptr, nullptr)) {
        say("register failed");
        return 1;
    }
    // Every handler is in place before anyone is invited.
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    const duva_proc_t leader = rank_of(0);
    switch (me.rank) {
    case 0: {
        const duva_proc_t procs[3] = {rank_of(0), rank_of(1), rank_of(2)};
        const duva_status_t rc = DUVa_Group_invite("grp", procs, 3, nullptr, 0, nullptr, nullptr);
        say("invite " + std::to_string(rc));
        if (DUVA_SUCCESS != rc && DUVA_GROUP_INVITE_DECLINED != rc) {
            // Failed before anyone could answer (a host that lacks what
            // the invitation needs): the others would wait for it in
            // vain, so the job ends now, saying why.
            const std::string why = "the invitation failed at once: " + std::to_string(rc);
            (void) DUVa_Abort(1, why.c_str(), nullptr, 0);
            return 1;
        }
        break;
    }
    case 1:
        if (!wait_invited()) {
            return 1;
        }
        (void) fence_of({1, 3});
        say("join " +
            std::to_string(DUVa_Group_join(nullptr, &leader, DUVA_GROUP_ACCEPT, nullptr, 0)));
        say("join " +
            std::to_string(DUVa_Group_join(nullptr, &leader, DUVA_GROUP_ACCEPT, nullptr, 0)));
        (void) fence_of({1, 2, 3});
        break;
    case 2:
        if (!wait_invited()) {
            return 1;
        }
        (void) fence_of({1, 2, 3});
        say("join " +
            std::to_string(DUVa_Group_join(nullptr, &leader, DUVA_GROUP_DECLINE, nullptr, 0)));
        break;
    case 3:
        (void) fence_of({1, 3});
        say("join " +
            std::to_string(DUVa_Group_join(nullptr, &leader, DUVA_GROUP_ACCEPT, nullptr, 0)));
        (void) fence_of({1, 2, 3});
        break;
    default:
        break;
    }
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    return 0;
}

// The answer of one non-blocking request, waited for.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = 1;
    static void cb(duva_status_t status, void *cbdata)
    {
        auto *a = static_cast<Answer *>(cbdata);
        std::lock_guard<std::mutex> g(a->mu);
        a->status = status;
        a->done = true;
        a->cv.notify_all();
    }
    static void info_cb(duva_status_t status, duva_info_t[], size_t, void *cbdata,
                        duva_release_cbfunc_t release_fn, void *release_cbdata)
    {
        if (nullptr != release_fn) {
            release_fn(release_cbdata);
        }
        cb(status, cbdata);
    }
    bool finished()
    {
        std::lock_guard<std::mutex> g(mu);
        return done;
    }
    duva_status_t wait()
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [this] { return done; });
        return status;
    }
};

// The members of the whole job, by rank or by the wildcard rank.
std::vector<duva_proc_t> whole_job(const std::string &form)
{
    std::vector<duva_proc_t> procs;
    if ("wildcard" == form) {
        procs.push_back(rank_of(DUVA_RANK_WILDCARD));
        return procs;
    }
    for (uint32_t r = 0; r < job_size(); ++r) {
        procs.push_back(rank_of(r));
    }
    return procs;
}

int lcl_apart_mode(const std::string &form)
{
    duva_info_t lcl;
    memset(&lcl, 0, sizeof(lcl));
    snprintf(lcl.key, sizeof(lcl.key), "%s", DUVA_GROUP_LOCAL_ONLY);
    lcl.value.type = DUVA_BOOL;
    lcl.value.data.flag = true;
    const std::vector<duva_proc_t> all = whole_job(form);
    duva_status_t rc;
    if (0 == me.rank) {
        std::vector<duva_proc_t> others(all.begin() + 1, all.end());
        if (others.empty()) {
            others.push_back(rank_of(1));
        }
        say("nonmember " + std::to_string(DUVa_Group_construct("h", others.data(), others.size(),
                                                               &lcl, 1, nullptr, nullptr)));
        Answer first;
        rc = DUVa_Group_construct_nb("g", all.data(), all.size(), &lcl, 1, Answer::info_cb, &first);
        if (DUVA_SUCCESS != rc) {
            say("construct " + std::to_string(rc));
            return 1;
        }
        say("second " + std::to_string(DUVa_Group_construct("g", all.data(), all.size(), &lcl, 1,
                                                            nullptr, nullptr)));
        say(std::string("first ") + (first.finished() ? "done" : "waiting"));
        (void) DUVa_Fence(nullptr, 0, nullptr, 0);
        rc = first.wait();
    } else {
        (void) DUVa_Fence(nullptr, 0, nullptr, 0);
        rc = DUVa_Group_construct("g", all.data(), all.size(), &lcl, 1, nullptr, nullptr);
    }
    say("construct " + std::to_string(rc));
    say("destruct " + std::to_string(DUVa_Group_destruct("g", nullptr, 0)));
    return 0;
}

duva_status_t lookup_waiting(const char *key, int timeout)
{
    duva_pdata_t pd;
    memset(&pd, 0, sizeof(pd));
    snprintf(pd.key, sizeof(pd.key), "%s", key);
    duva_info_t info[2];
    memset(info, 0, sizeof(info));
    snprintf(info[0].key, sizeof(info[0].key), "%s", DUVA_WAIT);
    info[0].value.type = DUVA_INT;
    info[0].value.data.integer = 0;
    snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_TIMEOUT);
    info[1].value.type = DUVA_INT;
    info[1].value.data.integer = timeout;
    const duva_status_t rc = DUVa_Lookup(&pd, 1, info, (0 < timeout) ? 2 : 1);
    duva_value_destruct(&pd.value);
    return rc;
}

int hostile_mode()
{
    const duva_proc_t all = rank_of(DUVA_RANK_WILDCARD);
    if (0 == me.rank) {
        Answer first;
        Answer second;
        (void) DUVa_Fence_nb(&all, 1, nullptr, 0, Answer::cb, &first);
        (void) DUVa_Fence_nb(&all, 1, nullptr, 0, Answer::cb, &second);
        say("dup " + std::to_string(second.wait()));
        const duva_proc_t other = rank_of(1);
        say("nonmember " + std::to_string(DUVa_Fence(&other, 1, nullptr, 0)));
        const duva_proc_t beyond[2] = {rank_of(0), rank_of(99)};
        say("rank99 " + std::to_string(DUVa_Fence(beyond, 2, nullptr, 0)));
        duva_info_t ready;
        memset(&ready, 0, sizeof(ready));
        snprintf(ready.key, sizeof(ready.key), "%s", "ready");
        ready.value.type = DUVA_INT;
        ready.value.data.integer = 1;
        (void) DUVa_Publish(&ready, 1);
        say("fence " + std::to_string(first.wait()));
        return 0;
    }
    say("lookup-timeout " + std::to_string(lookup_waiting("never", 1)));
    (void) lookup_waiting("ready", 0);
    say("fence " + std::to_string(DUVa_Fence(&all, 1, nullptr, 0)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = (1 < argc) ? argv[1] : "";
    duva_status_t rc = DUVa_Init(&me, nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        say("init " + std::to_string(rc));
        return 1;
    }
    int ret = 2;
    if ("local" == mode) {
        ret = construct_mode(DUVA_GROUP_LOCAL_ONLY);
    } else if ("ctxid" == mode) {
        ret = construct_mode(DUVA_GROUP_ASSIGN_CONTEXT_ID);
    } else if ("ctxid-late" == mode) {
        ret = construct_mode(DUVA_GROUP_ASSIGN_CONTEXT_ID, true, true);
    } else if ("ctxid-nobarrier" == mode) {
        ret = construct_mode(DUVA_GROUP_ASSIGN_CONTEXT_ID, false);
    } else if ("lcl-apart" == mode) {
        ret = lcl_apart_mode((2 < argc) ? argv[2] : "");
    } else if ("edges" == mode) {
        ret = edges_mode();
    } else if ("hostile" == mode) {
        ret = hostile_mode();
    } else if ("decline" == mode) {
        ret = decline_mode();
    }
    rc = DUVa_Finalize(nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        say("finalize " + std::to_string(rc));
        return 1;
    }
    return ret;
}
