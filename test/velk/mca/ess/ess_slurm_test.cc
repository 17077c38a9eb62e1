// The Slurm environment services: which daemons are offered the module,
// and the rank and node name a daemon takes from Slurm's variables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "velk/core/records.h"
#include "velk/mca/ess/base/base.h"
#include "velk/mca/ess/env/ess_env.h"
#include "velk/mca/ess/slurm/ess_slurm.h"

namespace
{

// Holds the variables these tests set. They are cleared before and after each test, so values from
// a surrounding Slurm job or an earlier test cannot change a result. A variable used by a new test
// belongs here too.
const char *const vars[] = {"SLURM_JOBID",
                            "SLURM_NODEID",
                            "SLURMD_NODENAME",
                            "VELK_MCA_ess_base_nspace",
                            "VELK_MCA_ess_base_vpid",
                            "VELK_MCA_ess_base_num_procs",
                            "VELK_MCA_ess_base_master_uri"};

class EssSlurm : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *v : vars) {
            unsetenv(v);
        }
        velk_process_info = {};
    }
    void TearDown() override
    {
        for (const char *v : vars) {
            unsetenv(v);
        }
        velk_ess_base_params_free();
        velk_process_info = {};
    }
    // A null value removes the variable. Tables can thus describe a missing setting, and a value
    // left by the previous row does not linger.
    static void set(const char *name, const char *value)
    {
        if (nullptr == value) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
};

TEST_F(EssSlurm, QueryOffersTheModuleToSlurmDaemonsThatKnowTheirMaster)
{
    struct Case {
        uint32_t type;
        const char *jobid;
        const char *master;
        int slurm_priority; // -1: declined
        int env_priority;
    };
    // With a job id and a master address, a daemon is offered both modules, and Slurm's 50 beats
    // the 1 of env. Taking away either value makes only Slurm decline, while the master is refused
    // by both.
    const Case cases[] = {
        {VELK_PROC_TYPE_DAEMON, "12", "daemons.0;tcp://h:1", 50, 1},
        {VELK_PROC_TYPE_DAEMON, "12", nullptr, -1, 1},
        {VELK_PROC_TYPE_DAEMON, nullptr, "daemons.0;tcp://h:1", -1, 1},
        {VELK_PROC_TYPE_MASTER, "12", "daemons.0;tcp://h:1", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.jobid ? c.jobid : "-") + " " +
                     (c.master ? c.master : "-"));
        velk_process_info.proc_type = c.type;
        set("SLURM_JOBID", c.jobid);
        set("VELK_MCA_ess_base_master_uri", c.master);
        // Read again in each row, because the environment has changed since the previous one.
        velk_ess_base_params_read();
        for (auto [component, expected] : {std::pair{&velk_ess_slurm_component, c.slurm_priority},
                                           std::pair{&velk_ess_env_component, c.env_priority}}) {
            // Priority starts at 0, a value no row expects, so a query that leaves it untouched
            // fails the check.
            velk_mca_base_module_t *module = nullptr;
            int priority = 0;
            const int rc = component->mca_query_component(&module, &priority);
            EXPECT_EQ(expected, priority) << component->mca_component_name;
            // A negative expected priority also means that no module is handed out and that the
            // return code is non-zero.
            EXPECT_EQ(expected < 0, nullptr == module);
            EXPECT_EQ(expected < 0, 0 != rc);
        }
    }
}

// Base rank 1 plus node id 2 gives rank 3, within the four daemons announced.
TEST_F(EssSlurm, RankIsTheBaseRankPlusTheNodeId)
{
    set("VELK_MCA_ess_base_nspace", "daemons");
    set("VELK_MCA_ess_base_vpid", "1");
    set("VELK_MCA_ess_base_num_procs", "4");
    set("SLURM_NODEID", "2");
    set("SLURMD_NODENAME", "n017");
    ASSERT_EQ(0, velk_ess_slurm_module.rte_init(0, nullptr));
    EXPECT_STREQ("daemons", velk_process_info.my_name.nspace);
    EXPECT_EQ(3u, velk_process_info.my_name.rank);
    EXPECT_EQ(4u, velk_process_info.num_daemons);
    EXPECT_STREQ("n017", velk_process_info.nodename);
    EXPECT_EQ(0, velk_ess_slurm_module.rte_finalize());
}

TEST_F(EssSlurm, UnusableNodeIdStopsStartUpWithAClearReason)
{
    struct Case {
        const char *nodeid;
        const char *base;
        int rc;
        const char *reason;
    };
    // The last row is about range: 4294967290 + 10 is 4294967300, above the 32-bit maximum of
    // 4294967295. A wrapped sum would give the plausible rank 4, so it has to be refused.
    const Case cases[] = {
        {nullptr, "1", VELK_ERR_NOT_FOUND, "SLURM_NODEID is not set"},
        {"x2", "1", VELK_ERR_BAD_PARAM, "give no rank"},
        {"-1", "1", VELK_ERR_BAD_PARAM, "give no rank"},
        {"2", "abc", VELK_ERR_BAD_PARAM, "give no rank"},
        {"4294967290", "10", VELK_ERR_BAD_PARAM, "give no rank"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.nodeid ? c.nodeid : "(unset)") + " " + c.base);
        set("VELK_MCA_ess_base_nspace", "daemons");
        set("VELK_MCA_ess_base_vpid", c.base);
        set("VELK_MCA_ess_base_num_procs", "4");
        set("SLURM_NODEID", c.nodeid);
        set("SLURMD_NODENAME", "n017");
        // A marker value: finding 9 again after the failure shows that no partly computed rank was
        // stored.
        velk_process_info.my_name.rank = 9;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, velk_ess_slurm_module.rte_init(0, nullptr));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
        // The start-up failure names the step.
        EXPECT_NE(std::string::npos, err.find("SLURM_NODEID")) << err;
        EXPECT_EQ(9u, velk_process_info.my_name.rank);
    }
}

TEST_F(EssSlurm, MissingValuesAreReported)
{
    // No namespace, base rank or node name: each is reported, and the
    // daemon set-up refuses a daemon without a name.
    set("VELK_MCA_ess_base_num_procs", "4");
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_ess_slurm_module.rte_init(0, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    // Each search starts one character past the last hit, so a message is counted once. The check
    // below asks for at least three, leaving room for further errors reported on the way out.
    for (size_t at = err.find("VELK ERROR"); std::string::npos != at;
         at = err.find("VELK ERROR", at + 1)) {
        ++count;
    }
    EXPECT_LE(3u, count) << err;
    EXPECT_NE(std::string::npos, err.find("velk_ess_base_velkd_setup")) << err;
}

// The selected module is recognised by its rte_init pointer in the global table. The second round
// drops the job id and opens the framework afresh, so that Slurm declines and env is left to win.
TEST_F(EssSlurm, SelectionPicksSlurmOverEnv)
{
    velk_process_info.proc_type = VELK_PROC_TYPE_DAEMON;
    set("SLURM_JOBID", "5");
    set("VELK_MCA_ess_base_master_uri", "daemons.0;tcp://h:1");
    ASSERT_EQ(0, velk_ess_base_open());
    ASSERT_EQ(0, velk_ess_base_select());
    EXPECT_EQ(velk_ess_slurm_module.rte_init, velk_ess.rte_init);
    EXPECT_EQ(0, velk_ess_base_close());
    unsetenv("SLURM_JOBID");
    ASSERT_EQ(0, velk_ess_base_open());
    ASSERT_EQ(0, velk_ess_base_select());
    EXPECT_EQ(velk_ess_env_module.rte_init, velk_ess.rte_init);
    EXPECT_EQ(0, velk_ess_base_close());
}

} // namespace
