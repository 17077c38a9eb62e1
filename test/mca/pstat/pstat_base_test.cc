/*
 * Checks how the process-wide table duva_pstat changes as a component is selected and closed.
 * After the framework opens, the calls tried here answer DUVA_ERR_NOT_SUPPORTED;
 * duva_pstat_base_select() puts the test component's functions in their place, and closing brings
 * the refusals back. A query fills whichever of the process and node records it is given, and the
 * results are compared with the component's fixed figures. Because the table and the selected
 * component are global, each test opens the framework first and closes it at the end.
 */
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/base/base.h"
#include "mca/pstat/base/base.h"
#include "mca/pstat/test/pstat_test.h"

namespace
{

// The framework opened over its built-in test component; closed again at
// the end.
class Pstat : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pstat_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
    }
    void TearDown() override { duva_mca_base_framework_close(&duva_pstat_base_framework); }
};

TEST_F(Pstat, EverySlotIsUnavailableBeforeSelection)
{
    duva_proc_stats_t stats{};
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pstat.init());
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pstat.query(getpid(), &stats, nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pstat.finalize());
    EXPECT_EQ(nullptr, duva_pstat_base_component);
}

TEST_F(Pstat, SelectionInstallsTheTestComponent)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pstat_base_select());
    EXPECT_EQ(&mca_pstat_test_component, duva_pstat_base_component);
    EXPECT_EQ(duva_pstat_test_module.query, duva_pstat.query);
    EXPECT_STREQ("DUVA test pstat MCA component version 5.1.0a1",
                 duva_pstat_test_component_version_string);

    char host[] = "node17";
    // The global is about to point at a local array, so the old pointer is kept and put back after
    // the query; otherwise it would refer to dead stack memory once the test returns.
    char *saved_host = duva_globals.hostname;
    duva_globals.hostname = host;
    struct timeval before;
    gettimeofday(&before, nullptr);
    duva_proc_stats_t stats{};
    // The component does not write this field, so finding 42 afterwards shows that the query does
    // not clear the record first.
    stats.percent_cpu = 42.0f; // left as it was
    duva_node_stats_t nstats{};
    ASSERT_EQ(DUVA_SUCCESS, duva_pstat.query(1234, &stats, &nstats));
    duva_globals.hostname = saved_host;

    EXPECT_STREQ("node17", stats.node);
    EXPECT_NE(host, stats.node); // a copy
    EXPECT_EQ(1234, stats.pid);
    EXPECT_STREQ("UNKNOWN", stats.cmd);
    EXPECT_EQ('R', stats.state);
    EXPECT_EQ(12345, stats.time.tv_sec);
    EXPECT_EQ(677999, stats.time.tv_usec);
    EXPECT_EQ(2, stats.priority);
    EXPECT_EQ(1, stats.num_threads);
    EXPECT_FLOAT_EQ(1.75f, stats.vsize);
    EXPECT_FLOAT_EQ(1.23f, stats.rss);
    EXPECT_FLOAT_EQ(7.89f, stats.peak_vsize);
    EXPECT_FLOAT_EQ(42.0f, stats.percent_cpu);
    // Only whole seconds are compared, so a query in the same second as the first reading passes.
    // The two records must then agree to the microsecond, as they share one timestamp.
    EXPECT_GE(stats.sample_time.tv_sec, before.tv_sec);
    EXPECT_EQ(stats.sample_time.tv_sec, nstats.sample_time.tv_sec);
    EXPECT_EQ(stats.sample_time.tv_usec, nstats.sample_time.tv_usec);
    const float node_figures[] = {nstats.la,        nstats.la5,         nstats.la15,
                                  nstats.total_mem, nstats.free_mem,    nstats.buffers,
                                  nstats.cached,    nstats.swap_cached, nstats.swap_total,
                                  nstats.swap_free, nstats.mapped};
    const float expected[] = {0.52f, 1.03f, 0.12f,  123.45f, 0.45f, 1.33f,
                              0.56f, 0.95f, 11.45f, 1.26f,   12.98f};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_FLOAT_EQ(expected[i], node_figures[i]) << i;
    }
    // The node record gets no host name, so only the two strings of the process record need
    // freeing.
    EXPECT_EQ(nullptr, nstats.node);
    free(stats.node);
    free(stats.cmd);

    // Both records absent: nothing to fill.
    EXPECT_EQ(DUVA_SUCCESS, duva_pstat.query(1, nullptr, nullptr));
}

TEST_F(Pstat, NodeRecordAloneGetsTheCurrentTime)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pstat_base_select());
    struct timeval before;
    gettimeofday(&before, nullptr);
    duva_node_stats_t nstats{};
    ASSERT_EQ(DUVA_SUCCESS, duva_pstat.query(1, nullptr, &nstats));
    EXPECT_GE(nstats.sample_time.tv_sec, before.tv_sec);
}

TEST_F(Pstat, CloseRestoresTheUnavailableAnswers)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pstat_base_select());
    EXPECT_EQ(DUVA_SUCCESS, duva_pstat_base_close());
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pstat.query(1, nullptr, nullptr));
    EXPECT_EQ(nullptr, duva_pstat_base_component);
}

// A plain TEST, because the fixture would open the framework before the exclusion is in the
// environment.
TEST(PstatSelection, NoComponentKeepsTheDefaults)
{
    // With the test component excluded nothing can be selected.
    setenv("DUVA_MCA_pstat", "^test", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pstat_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // Finding no component is not an error: select reports success, and the null component pointer
    // and the unchanged refusals are what show the outcome.
    EXPECT_EQ(DUVA_SUCCESS, duva_pstat_base_select());
    EXPECT_EQ(nullptr, duva_pstat_base_component);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pstat.query(1, nullptr, nullptr));
    duva_mca_base_framework_close(&duva_pstat_base_framework);
    unsetenv("DUVA_MCA_pstat");
}

} // namespace
