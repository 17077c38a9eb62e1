// Node-level resources and the purge of what departing processes leave
// behind, on a running server with its real progress thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_records.h"
#include "support/scratch_dir.h"
#include "support/progress_shift.h"

namespace
{

using duva_test::on_progress_thread;

// Checks, on a live server, that node-level resources are stored as copies and removed by key, and
// that purging a departed peer or namespace drops its entries and leaves the others. The fixture
// starts a server in a scratch directory for each of its tests and finalizes it afterwards. What
// the tests compare are snapshots of the server's global lists, taken through on_progress_thread
// so that they don't race with the server's own changes. The test of the stopped server does
// without the fixture, so nothing is initialized when it makes its calls.
class ServerRegisterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Set before the server starts, so that it can find them during init; the last argument 1
        // replaces a value already in the environment.
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    }
    void TearDown() override { (void) DUVa_server_finalize(); }

    // The keys and string values of gdata, in order.
    std::vector<std::string> gdata()
    {
        std::vector<std::string> out;
        // The lambda fills out by reference, so this relies on the call returning after the lambda
        // has run.
        on_progress_thread([&] {
            duva_kval_t *kv;
            DUVA_LIST_FOREACH(kv, &duva_server_globals.gdata, duva_kval_t)
            {
                // Building a std::string from a null pointer is undefined, so a null string, like
                // a value of another type, is shown as "?".
                std::string v =
                    (DUVA_STRING == kv->value->type && nullptr != kv->value->data.string)
                        ? kv->value->data.string
                        : "?";
                out.push_back(std::string(kv->key) + "=" + v);
            }
        });
        return out;
    }

    duva_test::ScratchDir dir_;
};

// The loaded value belongs to the caller, who ends it with duva_value_destruct; a key longer than
// the field is cut by snprintf.
duva_info_t string_info(const char *key, const char *value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_bfrops_base_value_load(&i.value, value, DUVA_STRING);
    return i;
}

struct Calls {
    int n = 0;
    // Starts at a value other than DUVA_SUCCESS, so a callback that never ran can't look like a
    // success.
    duva_status_t status = 1;
    duva_sync_lock_t lock;
};

void counted(duva_status_t status, void *cbdata)
{
    auto *c = static_cast<Calls *>(cbdata);
    c->status = status;
    ++c->n;
    // Comes last, because the waiting test reads status and n as soon as it wakes.
    duva_sync_lock_wakeup(&c->lock);
}

TEST_F(ServerRegisterTest, ResourcesAreCopiedAndRemovedByKey)
{
    // The key node.a is there twice on purpose: registration has to keep both entries, and removal
    // has to take just one.
    duva_info_t res[3] = {string_info("node.a", "1"), string_info("node.b", "2"),
                          string_info("node.a", "3")};
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, DUVa_server_register_resources(res, 3, nullptr, nullptr));
    // The library keeps copies: the caller's array may go at once.
    for (auto &i : res) {
        duva_value_destruct(&i.value);
    }
    EXPECT_EQ((std::vector<std::string>{"node.a=1", "node.b=2", "node.a=3"}), gdata());

    duva_info_t gone = string_info("node.a", "");
    Calls c;
    duva_sync_lock_construct(&c.lock);
    // Given a callback, the call returns DUVA_SUCCESS and the outcome comes through counted; gone
    // and c must stay alive until then.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_deregister_resources(&gone, 1, counted, &c));
    duva_sync_lock_wait(&c.lock);
    duva_sync_lock_destruct(&c.lock);
    EXPECT_EQ(1, c.n);
    EXPECT_EQ(DUVA_SUCCESS, c.status);
    EXPECT_EQ((std::vector<std::string>{"node.b=2", "node.a=3"}), gdata())
        << "only the first entry with the key goes";
    duva_value_destruct(&gone.value);
}

// TEST instead of TEST_F: no SetUp runs, so both calls have to refuse with DUVA_ERR_INIT.
TEST(ServerRegisterStopped, ResourceCallsNeedARunningServer)
{
    duva_info_t i = string_info("k", "v");
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_register_resources(&i, 1, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_deregister_resources(&i, 1, nullptr, nullptr));
    duva_value_destruct(&i.value);
}

// A peer of namespace "job" with the given rank.
duva_peer_t *job_peer(duva_rank_t rank)
{
    // Each call builds its own namespace and rank objects, so two peers of the same rank share no
    // pointers and can be matched by name and rank alone.
    duva_peer_t *p = DUVA_NEW(duva_peer_t);
    p->nptr = DUVA_NEW(duva_namespace_t);
    p->nptr->nspace = strdup("job");
    p->info = DUVA_NEW(duva_rank_info_t);
    p->info->pname.nspace = strdup("job");
    p->info->pname.rank = rank;
    return p;
}

TEST_F(ServerRegisterTest, PurgeDropsDataRequestsAndOutputRegistrationsOfTheDeparted)
{
    struct Left {
        std::vector<std::string> reqs;
        int iof = 0;
    };
    // Walks the server's lists without a lock, so it is to be called on the progress thread.
    auto left = [] {
        Left l;
        duva_dmdx_local_t *lcd;
        DUVA_LIST_FOREACH(lcd, &duva_server_globals.local_reqs, duva_dmdx_local_t)
        {
            l.reqs.push_back(std::string(lcd->proc.nspace) + ":" + std::to_string(lcd->proc.rank));
        }
        // The array can have empty slots, so the entries that aren't null are counted, each adding
        // 1.
        for (int n = 0; n < duva_globals.iof_requests.size; ++n) {
            l.iof += nullptr != duva_pointer_array_get_item(&duva_globals.iof_requests, n);
        }
        return l;
    };
    std::vector<int> slots;
    on_progress_thread([&] {
        for (auto [ns, rank] : {std::pair{"job", 0u}, {"job", 1u}, {"other", 0u}}) {
            auto *lcd = DUVA_NEW(duva_dmdx_local_t);
            snprintf(lcd->proc.nspace, sizeof(lcd->proc.nspace), "%s", ns);
            lcd->proc.rank = rank;
            duva_list_append(&duva_server_globals.local_reqs, &lcd->super);
        }
        for (duva_rank_t r : {0u, 1u}) {
            auto *req = DUVA_NEW(duva_iof_req_t);
            req->requestor = job_peer(r);
            req->local_id =
                static_cast<size_t>(duva_pointer_array_add(&duva_globals.iof_requests, req));
            slots.push_back(static_cast<int>(req->local_id));
        }
    });
    Left before;
    on_progress_thread([&] { before = left(); });
    // A baseline, not a fixed 2, so registrations made by others don't matter: one less is
    // expected after the peer, two less after the namespace.
    const int iof_before = before.iof;

    // A departing peer takes its own entries only.
    duva_peer_t *p1 = job_peer(1);
    Left after_peer;
    on_progress_thread([&] {
        duva_server_purge_events(p1, nullptr);
        after_peer = left();
    });
    EXPECT_EQ((std::vector<std::string>{"job:0", "other:0"}), after_peer.reqs);
    EXPECT_EQ(iof_before - 1, after_peer.iof);

    // A departing namespace takes every entry of it.
    duva_proc_t whole{};
    snprintf(whole.nspace, sizeof(whole.nspace), "%s", "job");
    // The wildcard rank makes the name stand for the whole namespace: job:0, which outlived the
    // purge of rank 1, goes now, and other:0 stays.
    whole.rank = DUVA_RANK_WILDCARD;
    Left after_ns;
    on_progress_thread([&] {
        duva_server_purge_events(nullptr, &whole);
        after_ns = left();
    });
    EXPECT_EQ((std::vector<std::string>{"other:0"}), after_ns.reqs);
    EXPECT_EQ(iof_before - 2, after_ns.iof);
    // The purge leaves the test's own reference to p1 in place, so it is dropped here.
    on_progress_thread([&] { DUVA_RELEASE(p1); });
}

} // namespace
