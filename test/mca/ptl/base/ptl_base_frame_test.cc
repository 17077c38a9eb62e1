/*
 * Checks how the ptl framework opens, selects a module and closes, and how its settings reach the
 * global duva_ptl_base record. The fixture installs a new peer in duva_globals. A case then sets
 * the peer's process type or environment variables, opens the framework and reads the globals.
 * Settings must be in place before open(), and a case that opens twice with different settings
 * closes the framework and finalizes the variables in between.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "include/duva_globals.h"
#include "mca/base/mca_base_var.h"
#include "mca/ptl/base/base.h"

namespace
{

// Each case of this program runs in its own process, so the framework
// starts fresh every time.
class PtlFramework : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        peer_ = DUVA_NEW(duva_peer_t);
        // The global only borrows the pointer; peer_ holds the reference that TearDown releases
        // once.
        duva_globals.mypeer = peer_;
    }
    void TearDown() override
    {
        // The result is ignored because a case may have closed the framework already or never
        // opened it. The peer goes last, so that it outlives the close.
        duva_mca_base_framework_close(&duva_ptl_base_framework);
        duva_mca_base_var_finalize();
        DUVA_RELEASE(peer_);
        duva_globals.mypeer = nullptr;
    }
    duva_status_t open()
    {
        return duva_mca_base_framework_open(&duva_ptl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    }
    duva_peer_t *peer_ = nullptr;
};

TEST_F(PtlFramework, ModuleFollowsTheProcessType)
{
    struct Case {
        uint32_t type;
        const char *module;
    };
    // The types are bit sets. The tool bit decides over client, server and launcher bits set
    // beside it, and a type with no bits gets no module.
    const Case cases[] = {
        {DUVA_PROC_CLIENT, "client"},
        {DUVA_PROC_SERVER, "server"},
        {DUVA_PROC_TOOL, "tool"},
        {DUVA_PROC_CLIENT | DUVA_PROC_TOOL, "tool"},
        {DUVA_PROC_LAUNCHER | DUVA_PROC_SERVER | DUVA_PROC_TOOL, "tool"},
        {DUVA_PROC_CLIENT_TOOL | DUVA_PROC_CLIENT | DUVA_PROC_TOOL, "tool"},
        {0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        // duva_globals.mypeer is this same object, so select sees the new type in each round.
        peer_->proc_type.type = c.type;
        ASSERT_EQ(DUVA_SUCCESS, open());
        if (nullptr == c.module) {
            EXPECT_EQ(DUVA_ERR_SILENT, duva_ptl_base_select());
        } else {
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_select());
            EXPECT_STREQ(c.module, duva_ptl.name);
            EXPECT_EQ(DUVA_SUCCESS, duva_ptl_base_select()) << "a second select is a no-op";
        }
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_ptl_base_framework));
        EXPECT_EQ(DUVA_SUCCESS, duva_ptl_base_close()) << "a second close does nothing";
    }
}

TEST_F(PtlFramework, OpenPreparesTheRecord)
{
    ASSERT_EQ(DUVA_SUCCESS, open());
    EXPECT_TRUE(duva_ptl_base.initialized);
    EXPECT_EQ(100u, duva_ptl_base.current_tag);
    EXPECT_EQ(16u * 1048576u, duva_ptl_base.max_msg_size);
    EXPECT_TRUE(duva_ptl_base.disable_ipv6_family);
    EXPECT_EQ(nullptr, duva_ptl_base.urifile);
    ASSERT_NE(nullptr, duva_ptl_base.connection);
    // The counter is raised before it is returned: from 100 the first tag handed out is 101, and
    // 101 - 100 = 1.
    EXPECT_EQ(1u, duva_ptl_base_next_tag() - 100u);
}

TEST_F(PtlFramework, MaxMsgSizeIsInMegabytes)
{
    // One megabyte, 1 * 1048576 bytes, replaces the default of 16.
    setenv("DUVA_MCA_ptl_base_max_msg_size", "1", 1);
    ASSERT_EQ(DUVA_SUCCESS, open());
    EXPECT_EQ(1048576u, duva_ptl_base.max_msg_size);
}

// The handshake time of accepted connections: a value in range is taken,
// one out of it is reported once and gives way to the default.
TEST_F(PtlFramework, AcceptWaitTimeOutOfRangeIsReportedAndReplacedByTheDefault)
{
    // 1 and 3600 are the ends of the accepted range; 0 and 3601 lie just outside it, and 5 is the
    // default.
    const struct {
        const char *value;
        int want;
        bool reported;
    } cases[] = {
        {"1", 1, false}, {"3600", 3600, false}, {"0", 5, true}, {"-2", 5, true}, {"3601", 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("DUVA_MCA_ptl_base_accept_wait_time", c.value, 1);
        // The report is written while the framework opens, so capturing starts before that.
        testing::internal::CaptureStderr();
        ASSERT_EQ(DUVA_SUCCESS, open());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.want, duva_ptl_base.accept_wait_time);
        size_t reports = 0;
        // Each search resumes one character past the last match, so a second report would be
        // counted too.
        for (size_t at = 0; std::string::npos != (at = err.find("out of range", at)); ++at) {
            ++reports;
        }
        EXPECT_EQ(c.reported ? 1u : 0u, reports) << err;
        if (c.reported) {
            EXPECT_NE(std::string::npos, err.find("ptl_base_accept_wait_time")) << err;
        }
        duva_mca_base_framework_close(&duva_ptl_base_framework);
        // Drops the registered variables, so that the next round's open takes the new environment
        // value.
        duva_mca_base_var_finalize();
    }
    unsetenv("DUVA_MCA_ptl_base_accept_wait_time");
}

TEST_F(PtlFramework, ReportUriNamesTheUriFileUnlessDashOrPlus)
{
    setenv("DUVA_MCA_ptl_base_report_uri", "+", 1);
    ASSERT_EQ(DUVA_SUCCESS, open());
    EXPECT_EQ(nullptr, duva_ptl_base.urifile);
    duva_mca_base_framework_close(&duva_ptl_base_framework);
    duva_mca_base_var_finalize();
    setenv("DUVA_MCA_ptl_tcp_report_uri", "/nonexistent/uri.txt", 1);
    // With the base name gone, the path can come only from the ptl_tcp name.
    unsetenv("DUVA_MCA_ptl_base_report_uri");
    ASSERT_EQ(DUVA_SUCCESS, open());
    ASSERT_NE(nullptr, duva_ptl_base.urifile);
    EXPECT_STREQ("/nonexistent/uri.txt", duva_ptl_base.urifile);
}

TEST_F(PtlFramework, IncludeAndExcludeTogetherRefuseTheFramework)
{
    setenv("DUVA_MCA_ptl_base_if_include", "lo", 1);
    setenv("DUVA_MCA_ptl_base_if_exclude", "eth0", 1);
    // Registration alone refuses the pair, so the framework is not opened here.
    EXPECT_EQ(DUVA_ERR_NOT_AVAILABLE, duva_ptl_base_register(DUVA_MCA_BASE_REGISTER_DEFAULT));
}

TEST_F(PtlFramework, ClientTemporaryDirectoriesFallBackToTmp)
{
    // A value inherited from the calling environment would hide the fallback.
    for (const char *v : {"DUVA_SERVER_TMPDIR", "DUVA_SYSTEM_TMPDIR", "TMPDIR", "TEMP", "TMP"}) {
        unsetenv(v);
    }
    peer_->proc_type.type = DUVA_PROC_CLIENT;
    ASSERT_EQ(DUVA_SUCCESS, open());
    EXPECT_STREQ("/tmp", duva_ptl_base.session_tmpdir);
    EXPECT_STREQ("/tmp", duva_ptl_base.system_tmpdir);
}

} // namespace
