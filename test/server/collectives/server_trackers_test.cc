// The server's collective trackers when a participant's connection is lost,
// and the host operations table they call. The transport runs on a real
// progress thread (duva_progress_thread_start in ptl_fixture.h) while the
// test drives the other socket end.
#include "mca/ptl/base/ptl_fixture.h"

#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "server/core/server_host.h"
#include "support/host_standin.h"

namespace
{

using duva_test::eventually;
using duva_test::HostMode;
using duva_test::HostStandin;
using duva_test::Wire;

// Completions of the trackers under test. They may arrive on the host's
// thread, so they record under a lock and retire the tracker on the
// progress thread, as the server's own completions do.
std::mutex done_mu;
std::vector<duva_status_t> done;

struct Retire {
    duva_event_t ev;
    duva_server_trkr_t *trk;
    duva_status_t status;
};

void retire_on_progress(duva_server_trkr_t *trk, duva_status_t status)
{
    auto *r = new Retire{{}, trk, status};
    duva_threadshift(
        &r->ev, nullptr,
        [](int, short, void *arg) {
            auto *r = static_cast<Retire *>(arg);
            duva_list_remove_item(&duva_server_globals.collectives, &r->trk->super);
            DUVA_RELEASE(r->trk);
            {
                std::lock_guard<std::mutex> g(done_mu);
                done.push_back(r->status);
            }
            delete r;
        },
        r);
}

void modex_done(duva_status_t status, const char *, size_t, void *cbdata, duva_release_cbfunc_t,
                void *)
{
    retire_on_progress(static_cast<duva_server_trkr_t *>(cbdata), status);
}

void op_done(duva_status_t status, void *cbdata)
{
    retire_on_progress(static_cast<duva_server_trkr_t *>(cbdata), status);
}

std::vector<duva_status_t> completions()
{
    std::lock_guard<std::mutex> g(done_mu);
    return done;
}

// Packs the ranks of the contributions still held, so the test sees which
// ones reached the host.
duva_status_t ranks_blob(duva_server_trkr_t *trk, duva_buffer_t *buf)
{
    duva_server_caddy_t *cd;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        char *dst = duva_bfrop_buffer_extend(buf, 1);
        if (nullptr == dst) {
            return DUVA_ERR_NOMEM;
        }
        *dst = static_cast<char>('0' + cd->peer->info->pname.rank);
        buf->pack_ptr += 1;
        buf->bytes_used += 1;
    }
    return DUVA_SUCCESS;
}

class ServerTrackers : public duva_test::PtlFixture
{
  protected:
    void SetUp() override
    {
        duva_test::PtlFixture::SetUp();
        duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
        duva_server_assemble_fence_blob = ranks_blob;
        for (duva_rank_t r = 0; r < 3; ++r) {
            clients_[r] = new_peer("job", r, DUVA_PROC_CLIENT);
            fds_[r] = connect_peer(clients_[r], Wire::socketpair);
        }
    }

    // A tracker over ranks 0-2 of "job" with contributions from the given
    // ranks, filed in the server's collectives.
    void add_tracker(duva_cmd_t type, bool local, int32_t collect, uint32_t nlocal,
                     std::vector<duva_rank_t> contributors)
    {
        on_progress([&] {
            duva_server_trkr_t *trk = DUVA_NEW(duva_server_trkr_t);
            trk->type = type;
            trk->local = local;
            trk->def_complete = true;
            trk->collect_type = collect;
            trk->nlocal = nlocal;
            trk->npcs = 3;
            trk->pcs = static_cast<duva_proc_t *>(calloc(3, sizeof(duva_proc_t)));
            for (duva_rank_t r = 0; r < 3; ++r) {
                strcpy(trk->pcs[r].nspace, "job");
                trk->pcs[r].rank = r;
            }
            // The status entry every request's attributes end with.
            trk->ninfo = 1;
            trk->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
            snprintf(trk->info[0].key, sizeof(trk->info[0].key), "%s",
                     DUVA_LOCAL_COLLECTIVE_STATUS);
            const duva_status_t zero = DUVA_SUCCESS;
            duva_value_load(&trk->info[0].value, &zero, DUVA_STATUS);
            trk->info[0].flags = DUVA_INFO_ARRAY_END;
            if (DUVA_FENCENB_CMD == type) {
                trk->modexcbfunc = modex_done;
            } else {
                trk->op_cbfunc = op_done;
            }
            for (duva_rank_t r : contributors) {
                duva_server_caddy_t *cd = DUVA_NEW(duva_server_caddy_t);
                DUVA_RETAIN(clients_[r]);
                cd->peer = clients_[r];
                duva_list_append(&trk->local_cbs, &cd->super);
            }
            duva_list_append(&duva_server_globals.collectives, &trk->super);
        });
    }

    void lose(duva_rank_t r)
    {
        close(fds_[r]);
        ASSERT_TRUE(eventually([&] { return peer_closed(clients_[r]); }));
    }

    size_t collectives()
    {
        size_t n = 0;
        on_progress([&] { n = duva_list_get_size(&duva_server_globals.collectives); });
        return n;
    }

    duva_peer_t *clients_[3] = {};
    int fds_[3] = {};
};

// Losing the one participant still awaited completes a local collective at
// once with -52; losing the last one expected gives -61.
TEST_F(ServerTrackers, LocalCollectiveCompletesWithoutTheLostParticipant)
{
    HostStandin host(HostMode::later);
    add_tracker(DUVA_FENCENB_CMD, true, 0, 3, {0, 1});
    lose(2);
    ASSERT_TRUE(eventually([] { return 1 == completions().size(); }));
    EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, completions()[0]);
    EXPECT_TRUE(host.calls().empty());

    add_tracker(DUVA_CONNECTNB_CMD, true, 0, 1, {});
    lose(0);
    ASSERT_TRUE(eventually([] { return 2 == completions().size(); }));
    EXPECT_EQ(DUVA_ERR_LOST_CONNECTION, completions()[1]);
    EXPECT_EQ(0u, collectives());
}

// A collective that spans nodes goes to the host without the lost
// participant; whatever the host does, every surviving participant is
// answered exactly once and the tracker is retired.
TEST_F(ServerTrackers, HostEndsTheCollectiveInEveryMode)
{
    struct Case {
        HostMode mode;
        duva_cmd_t type;
        duva_status_t expect;
    };
    const Case cases[] = {
        {HostMode::absent, DUVA_FENCENB_CMD, DUVA_ERR_NOT_SUPPORTED},
        {HostMode::refuse, DUVA_FENCENB_CMD, -5},
        {HostMode::inline_done, DUVA_FENCENB_CMD, DUVA_ERR_PARTIAL_SUCCESS},
        {HostMode::later, DUVA_FENCENB_CMD, DUVA_SUCCESS},
        {HostMode::absent, DUVA_CONNECTNB_CMD, DUVA_ERR_NOT_SUPPORTED},
        {HostMode::refuse, DUVA_DISCONNECTNB_CMD, -5},
        {HostMode::later, DUVA_DISCONNECTNB_CMD, DUVA_SUCCESS},
    };
    const duva_rank_t victim = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << duva_test::host_mode_name(c.mode) << " cmd " << int(c.type));
        // Each case loses the same participant: bring it back first.
        if (&c != &cases[0]) {
            fds_[victim] = connect_peer(clients_[victim], Wire::socketpair);
        }
        const size_t before = completions().size();
        {
            HostStandin host(c.mode);
            add_tracker(c.type, false, 1, 3, {0, 1});
            lose(victim);
            ASSERT_TRUE(eventually([&] { return before + 1 == completions().size(); }));
            duva_test::drain_progress_thread();
            auto got = completions();
            ASSERT_EQ(before + 1, got.size()) << "answered exactly once";
            EXPECT_EQ(c.expect, got.back());
            if (HostMode::absent != c.mode) {
                auto calls = host.calls();
                ASSERT_EQ(1u, calls.size());
                EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, calls[0].local_status);
                if (DUVA_FENCENB_CMD == c.type) {
                    EXPECT_EQ("01", calls[0].data)
                        << "the blob is built from the surviving contributions";
                }
            }
        }
        EXPECT_EQ(0u, collectives());
    }
}

TEST(HostTable, EmptySlotAnswersNotSupportedAndCallsNothing)
{
    duva_server_host_install(nullptr);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_host_call<&duva_server_module_t::fence_nb>(
                                          nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
    static int called = 0;
    duva_server_module_t table{};
    table.connect = [](const duva_proc_t *, size_t, const duva_info_t *, size_t, duva_op_cbfunc_t,
                       void *) -> duva_status_t {
        ++called;
        return 3;
    };
    duva_server_host_install(&table);
    table.connect = nullptr; // later changes to the host's table do not count
    EXPECT_EQ(3, duva_host_call<&duva_server_module_t::connect>(nullptr, 0, nullptr, 0, nullptr,
                                                                nullptr));
    EXPECT_EQ(1, called);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_host_call<&duva_server_module_t::disconnect>(
                                          nullptr, 0, nullptr, 0, nullptr, nullptr));
    duva_server_host_install(nullptr);
}

} // namespace
