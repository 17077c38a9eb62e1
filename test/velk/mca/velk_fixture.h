/*
 * One process of a runtime for the components' tests: the library as a
 * server in a scratch directory, and the core layer with every daemon's
 * contact pointing at this process's own listener, so that what a
 * component sends to any daemon comes back here over loopback TCP. The
 * process-state updates sent to the master (tag 5) are collected and
 * decoded; the state machine's activations are recorded and not run.
 */
#ifndef VELK_TEST_MCA_VELK_FIXTURE_H
#define VELK_TEST_MCA_VELK_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include <duva_data.h>
#include <duva_server.h>

#include "support/scratch_dir.h"
#include "velk/core/event.h"
#include "velk/core/plm_update.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"

namespace velk_test
{

struct Block {
    uint32_t rank;
    uint32_t state;
    int32_t code;
    bool operator==(const Block &o) const
    {
        return rank == o.rank && state == o.state && code == o.code;
    }
};

struct Update {
    std::string nspace;
    std::vector<Block> blocks;
    bool end_marker = false;
};

struct Act {
    bool job;
    int state;
    std::string nspace; // job or process namespace ("" for no job)
    uint32_t rank;      // process rank (0 for jobs)
    bool operator==(const Act &o) const
    {
        return job == o.job && state == o.state && nspace == o.nspace && rank == o.rank;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Act &a)
{
    return os << (a.job ? "job " : "proc ") << a.state << " " << a.nspace << ":" << a.rank;
}
inline std::ostream &operator<<(std::ostream &os, const Block &b)
{
    return os << "{" << b.rank << "," << b.state << "," << b.code << "}";
}

// Decodes the rest of one update (its command was read) with the library's
// unpack: the namespace, then blocks until the end marker or the end of the
// message.
inline Update decode_update(duva_data_buffer_t *buf)
{
    Update u;
    duva_nspace_t ns = {};
    int32_t n = 1;
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &ns, &n, DUVA_PROC_NSPACE));
    u.nspace = ns;
    for (;;) {
        duva_rank_t rank;
        n = 1;
        if (DUVA_SUCCESS != DUVa_Data_unpack(nullptr, buf, &rank, &n, DUVA_PROC_RANK)) {
            break;
        }
        if (VELK_VPID_INVALID == rank) {
            u.end_marker = true;
            break;
        }
        pid_t pid;
        Block b = {rank, 0, 0};
        n = 1;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &pid, &n, DUVA_PID));
        n = 1;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &b.state, &n, DUVA_UINT32));
        n = 1;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &b.code, &n, DUVA_INT32));
        u.blocks.push_back(b);
    }
    return u;
}

class VelkFixture : public ::testing::Test
{
  public:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    }

    void TearDown() override
    {
        stop_core();
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    }

    // This process as rank `rank` of `n` daemons of job "dvm".
    void start_core(uint32_t n, velk_vpid_t rank, bool ft)
    {
        uint16_t port = 0;
        ASSERT_EQ(VELK_SUCCESS, velk_core_init("dvm", n, rank, -1, &port));
        for (uint32_t r = 0; r < n; ++r) {
            velk_rml_set_contact(r, port);
        }
        velk_enable_ft = ft;
        core_up_ = true;
        velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_PLM, true, update_recv, this);
    }

    void stop_core()
    {
        if (core_up_) {
            velk_core_finalize();
            core_up_ = false;
        }
        updates_.clear();
        acts_.clear();
    }

    void record_activations()
    {
        velk_state_set_observer(
            [](const velk_state_activation_t *a, void *arg) {
                auto *acts = static_cast<std::vector<Act> *>(arg);
                if (a->is_job) {
                    acts->push_back({true, a->job_state, a->jdata ? a->jdata->nspace : "", 0});
                } else {
                    acts->push_back({false, a->proc_state, a->name.nspace, a->name.rank});
                }
            },
            &acts_, false);
    }

    // Waits until every update sent so far to the master has come in: a
    // marker sent after them on the same way arrives after them.
    void sync_updates()
    {
        duva_data_buffer_t *b = velk_buffer_new();
        uint8_t marker = 0xff;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, b, &marker, 1, DUVA_UINT8));
        ASSERT_EQ(VELK_SUCCESS, velk_rml_send_buffer_nb(&velk_process_info.my_master, b,
                                                        VELK_RML_TAG_PLM, nullptr, nullptr));
        synced_ = false;
        ASSERT_TRUE(velk_progress_until([this] { return synced_; }, 20));
    }

    // Runs a handler as the state machine would, with a caddy it must
    // release: the caddy's count is checked after the call. A state below
    // 50 without a handler of its own is handed to the error handler (50)
    // directly, as the core does when it passes such a state on.
    void run_proc_handler(const char *nspace, uint32_t rank, int state)
    {
        velk_state_cbfunc_t h = velk_state_find_proc_handler(state);
        if (nullptr == h) {
            h = velk_state_find_proc_handler(VELK_PROC_STATE_ERROR);
        }
        ASSERT_NE(nullptr, h);
        velk_state_caddy_t *c = VELK_NEW(velk_state_caddy_t);
        snprintf(c->name.nspace, sizeof(c->name.nspace), "%s", nspace);
        c->name.rank = rank;
        c->proc_state = state;
        VELK_RETAIN(c);
        h(-1, 0, c);
        EXPECT_EQ(1, c->super.obj_reference_count.load()) << "the handler kept the caddy";
        VELK_RELEASE(c);
    }

    void run_job_handler(velk_job_t *job, int state)
    {
        velk_state_cbfunc_t h = velk_state_find_job_handler(state);
        ASSERT_NE(nullptr, h);
        velk_state_caddy_t *c = VELK_NEW(velk_state_caddy_t);
        if (nullptr != job) {
            VELK_RETAIN(job);
            c->jdata = job;
        }
        c->job_state = state;
        VELK_RETAIN(c);
        h(-1, 0, c);
        EXPECT_EQ(1, c->super.obj_reference_count.load()) << "the handler kept the caddy";
        VELK_RELEASE(c);
    }

    velk_proc_t *proc(const char *nspace, uint32_t rank)
    {
        velk_process_name_t n = {};
        snprintf(n.nspace, sizeof(n.nspace), "%s", nspace);
        n.rank = rank;
        return velk_get_proc_object(&n);
    }

    std::vector<Update> updates_;
    std::vector<Act> acts_;

  private:
    static void update_recv(int, velk_process_name_t *, duva_data_buffer_t *buf, velk_rml_tag_t,
                            void *cbdata)
    {
        auto *self = static_cast<VelkFixture *>(cbdata);
        uint8_t cmd = 0;
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &cmd, &n, DUVA_UINT8));
        if (0xff == cmd) {
            self->synced_ = true;
            return;
        }
        EXPECT_EQ(VELK_PLM_UPDATE_PROC_STATE, cmd);
        self->updates_.push_back(decode_update(buf));
    }

    duva_test::ScratchDir dir_;
    bool core_up_ = false;
    bool synced_ = false;
};

} // namespace velk_test

#endif /* VELK_TEST_MCA_VELK_FIXTURE_H */
