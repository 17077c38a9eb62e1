// Server start-up, finalisation, registration and fork set-up, driven
// through the public calls with the real progress thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva_events.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_init.h"
#include "server/core/server_records.h"
#include "support/host_standin.h"
#include "support/scratch_dir.h"
#include "support/progress_shift.h"
#include "util/environ.h"

namespace
{

using duva_test::ScratchDir;

// Each test gets its own temporary directories.
class ServerTest : public ::testing::Test
{
  protected:
    // The environment is shared by the whole process, so what one test or the calling shell sets
    // would reach the next test. This runs before the test body, so a test that needs one of these
    // variables sets it afterwards, but before DUVa_server_init.
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        // A leftover value here changes the outcome of a start-up: "usock" in DUVA_MCA_ptl makes
        // it fail, and a leftover DUVA_SERVER_RANK would replace the default rank that the
        // identity test expects.
        for (const char *v :
             {"DUVA_MCA_ptl", "DUVA_MCA_gds", "DUVA_KEEPALIVE_PIPE", "DUVA_LAUNCHER_RNDZ_URI",
              "DUVA_SERVER_NAMESPACE", "DUVA_SERVER_RANK"}) {
            unsetenv(v);
        }
    }
    // Being a fixture member, the directory outlives the test body, and with it the
    // DUVa_server_finalize calls made there.
    ScratchDir dir_;
};

// The struct is zeroed first, so fields that are not set here read as zero, and snprintf cuts an
// overlong key to the field while keeping its terminator. The caller ends the value with
// duva_value_destruct once the server no longer needs it.
duva_info_t string_info(const char *key, const char *value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_bfrops_base_value_load(&i.value, value, DUVA_STRING);
    return i;
}

// The rank is loaded through the address of the parameter, whereas string_info passes the string
// pointer itself. RegistrationForms also uses this as a template and then overwrites the value's
// type and data.
duva_info_t rank_info(const char *key, duva_rank_t rank)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_bfrops_base_value_load(&i.value, &rank, DUVA_PROC_RANK);
    return i;
}

using duva_test::on_progress_thread;

// Walks the server's own namespace list, which the progress thread changes, so callers run it
// inside on_progress_thread. Records that have no name yet are skipped. The result is a borrowed
// pointer, or null when no name matches, and must not be used after the namespace is deregistered.
duva_namespace_t *find_ns(const char *name)
{
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, name)) {
            return ns;
        }
    }
    return nullptr;
}

TEST_F(ServerTest, IdentityDefaultsAndAttributes)
{
    // A null env_nspace, env_rank or attr_nspace means that source is absent. attr_rank is a
    // switch, not a value: when true, the test passes rank 3.
    struct Case {
        const char *name;
        const char *env_nspace;
        const char *env_rank;
        const char *attr_nspace;
        bool attr_rank;
        std::string want_nspace;
        duva_rank_t want_rank;
    };
    // The third row sets both sources: the environment says envns and 7, the attributes say attrns
    // and 3, and the attributes must win for both fields. The fourth row passes a rank alone,
    // which shows that name and rank are resolved separately.
    const Case cases[] = {
        {"no attributes", nullptr, nullptr, nullptr, false, "duva-server",
         static_cast<duva_rank_t>(getpid())},
        {"environment", "envns", "7", nullptr, false, "envns", 7},
        {"attributes win", "envns", "7", "attrns", true, "attrns", 3},
        {"rank alone keeps the namespace default", nullptr, nullptr, nullptr, true, "duva-server",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both arms must touch the variable, because the previous row's value is still in the
        // environment. Without the unset, the fourth row would find envns from the third instead
        // of the default name.
        c.env_nspace ? setenv("DUVA_SERVER_NAMESPACE", c.env_nspace, 1)
                     : unsetenv("DUVA_SERVER_NAMESPACE");
        c.env_rank ? setenv("DUVA_SERVER_RANK", c.env_rank, 1) : unsetenv("DUVA_SERVER_RANK");
        std::vector<duva_info_t> info;
        if (nullptr != c.attr_nspace) {
            info.push_back(string_info("duva.srv.nspace", c.attr_nspace));
        }
        if (c.attr_rank) {
            info.push_back(rank_info("duva.srv.rank", 3));
        }
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, info.data(), info.size()));
        EXPECT_EQ(c.want_nspace, duva_globals.myid.nspace);
        EXPECT_EQ(c.want_rank, duva_globals.myid.rank);
        // The server keeps its name in two places, myid and the namespace record behind mypeer,
        // and the two must agree. The null check comes first because the next line reads through
        // the pointer.
        ASSERT_NE(nullptr, duva_globals.mypeer->nptr);
        EXPECT_EQ(c.want_nspace, duva_globals.mypeer->nptr->nspace);
        EXPECT_EQ(std::string(dir_.path()), duva_server_globals.tmpdir);
        // The row must end its server here. A start-up over a live one only counts up, as
        // SecondInitCountsUpOverLiveState checks, so the next row would not be testing a fresh
        // identity.
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
        for (duva_info_t &i : info) {
            duva_value_destruct(&i.value);
        }
    }
}

TEST_F(ServerTest, TransportDirectives)
{
    setenv("DUVA_MCA_ptl", "usock", 1);
    // The capture has to begin before the start-up, since the message is written during the call.
    // GetCapturedStderr ends it again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_init(nullptr, nullptr, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("DUVa no longer supports the \"usock\" transport"));
    // This looks for 67 dashes directly followed by a line end, so the message must contain a
    // ruled line and not just the sentence.
    EXPECT_NE(std::string::npos, err.find(std::string(67, '-') + "\n"));
    // A start-up that failed leaves nothing to finalize, so the call is answered as if the server
    // had never been started.
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_finalize());

    // Overwrites the refused "usock" from above. A directive that is accepted is consumed: after
    // the start-up both variables must be gone from the environment.
    setenv("DUVA_MCA_ptl", "tcp", 1);
    setenv("DUVA_MCA_gds", "hash", 1);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, getenv("DUVA_MCA_ptl"));
    EXPECT_EQ(nullptr, getenv("DUVA_MCA_gds"));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
}

TEST_F(ServerTest, SecondInitCountsUpOverLiveState)
{
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("live", 1, nullptr, 0, nullptr, nullptr));
    // The address serves as proof of identity: if the second start-up built a new server, mypeer
    // would be a different record.
    duva_peer_t *peer = duva_globals.mypeer;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    EXPECT_EQ(2, duva_globals.init_cntr);
    EXPECT_EQ(peer, duva_globals.mypeer);
    duva_namespace_t *ns = nullptr;
    on_progress_thread([&] { ns = find_ns("live"); });
    EXPECT_NE(nullptr, ns) << "the second start-up must not rebuild the server";
    // The counter goes from 2 to 1 here, so the server stays up and the registration of "still"
    // must succeed. The next finalize takes it to 0, after which a further finalize and a
    // registration are both answered with DUVA_ERR_INIT.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("still", 1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_finalize());
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_register_nspace("late", 1, nullptr, 0, nullptr, nullptr));
}

// Carries events from the thread that runs the handler to the test thread. mu guards codes, and cv
// wakes the test when a code has been added.
struct EventSeen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<duva_status_t> codes;
};
// The cbdata given to the handler belongs to the completion callback, so the handler finds the
// test's record through this pointer. It must be set before the handler is registered and stay
// valid until the server is finalized, because the record lives on the test's stack.
EventSeen *g_seen = nullptr;

// Stores the status under the lock, then wakes the test. The completion callback is called last,
// with its own cbdata passed back unchanged, to tell the library that the handler is done with the
// event; the lock is already released by then.
void record_event(size_t, duva_status_t status, const duva_proc_t *, duva_info_t[], size_t,
                  duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    {
        std::lock_guard<std::mutex> lk(g_seen->mu);
        g_seen->codes.push_back(status);
    }
    g_seen->cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

TEST_F(ServerTest, ClosedKeepalivePipeEndsTheJob)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    setenv("DUVA_KEEPALIVE_PIPE", std::to_string(fds[0]).c_str(), 1);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, getenv("DUVA_KEEPALIVE_PIPE"));
    EventSeen seen;
    g_seen = &seen;
    // The handler is registered for this one code, so the first entry in codes is expected to be
    // the end of the job.
    duva_status_t code = DUVA_EVENT_JOB_END;
    // Without a registration callback the call answers the handler's
    // reference.
    ASSERT_LE(0, DUVa_Register_event_handler(&code, 1, nullptr, 0, record_event, nullptr, nullptr));
    // The server watches the read end. Closing the write end makes that read end report end of
    // file, which is how the loss of the launcher shows itself; nothing is ever written to the
    // pipe.
    close(fds[1]);
    {
        std::unique_lock<std::mutex> lk(seen.mu);
        // The predicate is checked before waiting, so an event that arrived ahead of this line is
        // not missed. The ten seconds keep a missing event from hanging the test.
        EXPECT_TRUE(
            seen.cv.wait_for(lk, std::chrono::seconds(10), [&] { return !seen.codes.empty(); }));
        if (!seen.codes.empty()) {
            EXPECT_EQ(DUVA_EVENT_JOB_END, seen.codes[0]);
        }
    }
    // The server is finalized before the record is detached and the read end closed, so neither
    // goes away while the server may still use it.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    g_seen = nullptr;
    close(fds[0]);
}

// A keep-alive variable that names no open descriptor is not watched: the
// server says so, consumes the variable and starts all the same.
TEST_F(ServerTest, KeepaliveVariableWithoutAnOpenDescriptorIsIgnored)
{
    // A high number no open() hands out during the start-up.
    int unused = 900;
    // fcntl with F_GETFD fails for a number that is not open, so the loop stops at the first free
    // one. If 900 and 901 were open, the test would use 902.
    while (0 <= fcntl(unused, F_GETFD)) {
        ++unused;
    }
    const std::string closed = std::to_string(unused);
    for (const std::string &value : {closed, std::string("abc"), std::string("-1")}) {
        SCOPED_TRACE(value);
        setenv("DUVA_KEEPALIVE_PIPE", value.c_str(), 1);
        testing::internal::CaptureStderr();
        // The result is kept and checked after the capture has ended. An assertion that left the
        // test earlier would leave stderr captured.
        const duva_status_t rc = DUVa_server_init(nullptr, nullptr, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(DUVA_SUCCESS, rc);
        EXPECT_EQ(nullptr, getenv("DUVA_KEEPALIVE_PIPE"));
        EXPECT_NE(std::string::npos,
                  err.find("ignores DUVA_KEEPALIVE_PIPE=\"" + value + "\": not an open descriptor"))
            << err;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    }
}

// The status starts at 1, which marks a callback that has not run, so a comparison with
// DUVA_SUCCESS cannot pass by accident. mu guards both calls and status.
struct OpCounter {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    duva_status_t status = 1;
};

// Count and status change under one lock, so a waiter that sees the new count also sees the status
// belonging to it.
void count_op(duva_status_t status, void *cbdata)
{
    auto *c = static_cast<OpCounter *>(cbdata);
    {
        std::lock_guard<std::mutex> lk(c->mu);
        ++c->calls;
        c->status = status;
    }
    c->cv.notify_all();
}

// n is the total since the counter was made, not an increase, which is why RegistrationForms waits
// for 1, 2, 3 and then 4. Returns false if the total is not reached within ten seconds.
bool wait_calls(OpCounter &c, int n)
{
    std::unique_lock<std::mutex> lk(c.mu);
    return c.cv.wait_for(lk, std::chrono::seconds(10), [&] { return c.calls >= n; });
}

TEST_F(ServerTest, RegistrationForms)
{
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    // The rank value is just a starting point: the two lines below turn it into a 32-bit count
    // while the key stays as it is.
    duva_info_t job = rank_info("duva.job.size", 2);
    job.value.type = DUVA_UINT32;
    job.value.data.uint32 = 2;
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("job", 2, &job, 1, nullptr, nullptr));

    OpCounter c;
    // With a callback the call returns DUVA_SUCCESS, meaning accepted, and the outcome arrives
    // through count_op. Without one, as for "job" above, the call itself reports the finished work
    // with DUVA_OPERATION_SUCCEEDED.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_register_nspace("job2", 1, nullptr, 0, count_op, &c));
    ASSERT_TRUE(wait_calls(c, 1));
    EXPECT_EQ(DUVA_SUCCESS, c.status);

    duva_proc_t p0 = {"job", 0};
    duva_proc_t p1 = {"job", 1};
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_client(&p0, getuid(), getgid(), nullptr, nullptr, nullptr));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_register_client(&p1, getuid(), getgid(), &c, count_op, &c));
    ASSERT_TRUE(wait_calls(c, 2));
    EXPECT_EQ(DUVA_SUCCESS, c.status);

    size_t ranks = 0;
    bool all = false;
    bool cached = false;
    // The lists belong to the progress thread, so they are read there and the results copied to
    // locals that are checked afterwards. The namespace was announced with 2 local processes and
    // ranks 0 and 1 are registered, so it must count as complete.
    on_progress_thread([&] {
        duva_namespace_t *ns = find_ns("job");
        ranks = duva_list_get_size(&ns->ranks);
        all = ns->all_registered;
        duva_list_t kvs;
        DUVA_CONSTRUCT(&kvs, duva_list_t);
        duva_proc_t wild = {"job", DUVA_RANK_WILDCARD};
        // The order of the conditions matters: the store pointer is tested before the call through
        // it, and the list is looked at only after the fetch has succeeded.
        cached = nullptr != ns->gds &&
                 DUVA_SUCCESS == ns->gds->fetch(&wild, DUVA_INTERNAL, true, "duva.job.size",
                                                nullptr, 0, &kvs) &&
                 !duva_list_is_empty(&kvs);
        duva_list_item_t *item;
        // Destructing the list does not stand in for releasing its entries, so they are taken off
        // and released one by one first.
        while (nullptr != (item = duva_list_remove_first(&kvs))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&kvs);
    });
    EXPECT_EQ(2u, ranks);
    EXPECT_TRUE(all);
    EXPECT_TRUE(cached) << "job data goes through the data store's cache";

    // Rank 0 never connected: deregistering it still counts it finalized,
    // and it stays listed as a process that left, so that what names it
    // later does not wait for it.
    DUVa_server_deregister_client(&p0, count_op, &c);
    ASSERT_TRUE(wait_calls(c, 3));
    size_t finalized = 0;
    bool left = false;
    on_progress_thread([&] {
        duva_namespace_t *ns = find_ns("job");
        finalized = ns->nfinalized;
        ranks = duva_list_get_size(&ns->ranks);
        duva_rank_info_t *ri;
        DUVA_LIST_FOREACH(ri, &ns->ranks, duva_rank_info_t)
        {
            left = left || (0 == ri->pname.rank && ri->departed);
        }
    });
    EXPECT_EQ(1u, finalized);
    EXPECT_EQ(2u, ranks);
    EXPECT_TRUE(left);

    DUVa_server_deregister_nspace("job", count_op, &c);
    ASSERT_TRUE(wait_calls(c, 4));
    EXPECT_EQ(DUVA_SUCCESS, c.status);
    bool gone = false;
    on_progress_thread([&] { gone = (nullptr == find_ns("job")); });
    EXPECT_TRUE(gone);

    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    // The count stands at 4 from the calls above. After the reset, a value of 1 directly after the
    // next call shows that the callback ran before that call returned, as no progress thread is
    // left to run it later.
    c.calls = 0;
    DUVa_server_deregister_nspace("job2", count_op, &c);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(DUVA_ERR_INIT, c.status);
}

// A fence tracker over namespaces A and B, created while neither is fully
// registered, with the given local contributions.
struct FenceSeen {
    // Atomic because the completion may run on a host thread while the test thread reads. A status
    // of 1 means that no completion has come.
    std::atomic<int> calls{0};
    std::atomic<int> status{1};
};
FenceSeen *g_fence = nullptr;

// The status is stored before the count is raised, so a reader that sees the new count also sees
// its status.
void fence_done(duva_status_t status, const char *, size_t, void *, duva_release_cbfunc_t, void *)
{
    g_fence->status = status;
    ++g_fence->calls;
}

// Builds the tracker on the progress thread, which owns the list it joins. The contributors matter
// by number alone: one empty caddy is appended for each, without a peer, so two contributors make
// local_cbs two long. Both participants are wildcards, so completeness depends on the registered
// namespaces.
duva_server_trkr_t *add_fence_tracker(const std::vector<duva_proc_t> &contributors)
{
    duva_server_trkr_t *trk = nullptr;
    on_progress_thread([&] {
        trk = DUVA_NEW(duva_server_trkr_t);
        trk->type = DUVA_FENCENB_CMD;
        trk->npcs = 2;
        trk->pcs = static_cast<duva_proc_t *>(calloc(2, sizeof(duva_proc_t)));
        trk->pcs[0] = {"A", DUVA_RANK_WILDCARD};
        trk->pcs[1] = {"B", DUVA_RANK_WILDCARD};
        trk->collect_type = 0;
        trk->modexcbfunc = fence_done;
        for (const duva_proc_t &p : contributors) {
            auto *cd = DUVA_NEW(duva_server_caddy_t);
            (void) p;
            duva_list_append(&trk->local_cbs, &cd->super);
        }
        duva_list_append(&duva_server_globals.collectives, &trk->super);
    });
    return trk;
}

// A round returns once the progress thread has run the empty function, so work queued before it is
// done. Work queued by that work lies ahead of the second round.
void settle()
{
    // Two rounds: the deferred hand-over is itself shifted.
    on_progress_thread([] {});
    on_progress_thread([] {});
}

TEST_F(ServerTest, DeferredFenceWaitsForEveryNamespace)
{
    struct Case {
        const char *name;
        duva_test::HostMode mode;
        size_t contributions;
        int want_host_calls;
        int want_done;
        duva_status_t want_status;
    };
    // In the second row one of the two expected contributions is missing, so neither the host nor
    // the completion may be called and the status stays 1. In the fourth the host is called once,
    // refuses with -5, and that code must reach the completion.
    const Case cases[] = {
        {"all local contributions reach the host", duva_test::HostMode::later, 2, 1, 1,
         DUVA_SUCCESS},
        {"one of two contributions stays with the server", duva_test::HostMode::later, 1, 0, 0, 1},
        {"an empty host slot answers every participant", duva_test::HostMode::absent, 2, 0, 1,
         DUVA_ERR_NOT_SUPPORTED},
        {"a refusing host answers every participant", duva_test::HostMode::refuse, 2, 1, 1, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        FenceSeen seen;
        g_fence = &seen;
        {
            duva_test::HostStandin host(c.mode);
            // B is known through its client but its size is not yet.
            duva_proc_t b0 = {"B", 0};
            ASSERT_EQ(
                DUVA_OPERATION_SUCCEEDED,
                DUVa_server_register_client(&b0, getuid(), getgid(), nullptr, nullptr, nullptr));
            duva_proc_t a0 = {"A", 0};
            ASSERT_EQ(
                DUVA_OPERATION_SUCCEEDED,
                DUVa_server_register_client(&a0, getuid(), getgid(), nullptr, nullptr, nullptr));
            std::vector<duva_proc_t> contrib = {a0, b0};
            // A size of 1 keeps a0 and drops b0; a size of 2 changes nothing.
            contrib.resize(c.contributions);
            add_fence_tracker(contrib);
            ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                      DUVa_server_register_nspace("A", 1, nullptr, 0, nullptr, nullptr));
            // A is complete now, with size 1 and its client known. B has a client but no size, so
            // the tracker must still be held back.
            settle();
            EXPECT_EQ(0u, host.calls().size()) << "B is not complete yet";
            EXPECT_EQ(0, seen.calls.load());
            ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                      DUVa_server_register_nspace("B", 1, nullptr, 0, nullptr, nullptr));
            settle();
            auto calls = host.calls();
            EXPECT_EQ(static_cast<size_t>(c.want_host_calls), calls.size());
            if (!calls.empty()) {
                EXPECT_EQ("fence_nb", calls[0].op);
                EXPECT_EQ(2u, calls[0].nprocs);
            }
        } // joins the host's callback threads
        EXPECT_EQ(c.want_done, seen.calls.load());
        if (0 < c.want_done) {
            EXPECT_EQ(c.want_status, seen.status.load());
        }
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
        // The record goes out of scope with this iteration, so the pointer is cleared once the
        // finalized server can no longer complete a fence.
        g_fence = nullptr;
    }
}

// The equals sign is part of the comparison, so DUVA_SERVER_URI4 does not match an entry for
// DUVA_SERVER_URI41. For DUVA_RANK, 10 characters are compared and the value starts at offset 10.
// The "<unset>" result keeps a missing variable apart from an empty one, and a null array counts
// as holding none.
std::string env_value(char **env, const std::string &name)
{
    for (char **e = env; nullptr != e && nullptr != *e; ++e) {
        if (0 == strncmp(*e, (name + "=").c_str(), name.size() + 1)) {
            return *e + name.size() + 1;
        }
    }
    return "<unset>";
}

TEST_F(ServerTest, SetupForkBuildsTheChildEnvironment)
{
    // Starts as null and is built up by DUVa_server_setup_fork. The array and its strings are the
    // caller's, so the test frees them at its end.
    char **env = nullptr;
    duva_proc_t child = {"job", 0};
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_setup_fork(&child, &env));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_setup_fork(&child, &env));
    const struct {
        const char *name;
        std::string want;
    } cases[] = {
        {"DUVA_NAMESPACE", "job"},           {"DUVA_RANK", "0"},
        {"DUVA_SERVER_TMPDIR", dir_.path()}, {"DUVA_SYSTEM_TMPDIR", dir_.path()},
        {"DUVA_VERSION", "5.1.0a1"},         {"DUVA_HOSTNAME", duva_globals.hostname},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, env_value(env, c.name));
    }
    // The listener runs: every contact variable names the server.
    ASSERT_NE(nullptr, duva_ptl_base.listener.uri);
    for (const char *var : {"DUVA_SERVER_URI41", "DUVA_SERVER_URI4", "DUVA_SERVER_URI3",
                            "DUVA_SERVER_URI2", "DUVA_SERVER_URI21"}) {
        SCOPED_TRACE(var);
        EXPECT_EQ(duva_ptl_base.listener.uri, env_value(env, var));
    }
    EXPECT_NE(std::string::npos, env_value(env, "DUVA_GDS_MODULE").find("hash"));
    EXPECT_NE("<unset>", env_value(env, "DUVA_SECURITY_MODE"));
    EXPECT_NE(std::string::npos,
              env_value(env, "DUVA_BFROP_BUFFER_TYPE").find("DUVA_BFROP_BUFFER_"));
    // A second call overwrites rather than adds.
    child.rank = 12;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_setup_fork(&child, &env));
    EXPECT_EQ("12", env_value(env, "DUVA_RANK"));
    size_t n = 0;
    for (char **e = env; nullptr != *e; ++e) {
        // env_value stops at the first match and would hide a duplicate, so the entries are
        // counted here. The 10 is the length of the text compared, equals sign included.
        n += (0 == strncmp(*e, "DUVA_RANK=", 10));
    }
    EXPECT_EQ(1u, n);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_server_setup_fork(nullptr, &env));
    for (char **e = env; nullptr != *e; ++e) {
        free(*e);
    }
    free(env);
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
}

} // namespace

namespace
{

// Takes the place of the listener's start hook and fails at once, without having opened anything
// that would need closing.
duva_status_t refuse_to_listen(duva_info_t[], size_t)
{
    return DUVA_ERROR;
}

TEST_F(ServerTest, ListenerFailureUndoesTheStartUp)
{
    // The hook table is global, so the whole of it is saved before the change and put back before
    // the second start-up. The checks in between do not leave the test on failure, so the restore
    // is reached.
    const duva_server_listener_hooks_t real = duva_server_listener_hooks;
    duva_server_listener_hooks.start = refuse_to_listen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_init(nullptr, nullptr, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("could not start listening")) << err;
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_finalize());
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_register_nspace("x", 1, nullptr, 0, nullptr, nullptr));
    // A later start-up begins from scratch.
    duva_server_listener_hooks = real;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
}

} // namespace
