// Queries of a client that its own data cannot answer: they pass the storage
// modules, then go to a real server in another process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "common/duva_strings.h"
#include "duva.h"
#include "event/attr_query_fixture.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pstrg/base/base.h"

namespace
{

using duva_test::free_answer;
using duva_test::Query;
using duva_test::ScratchDir;
using duva_test::TestServer;

struct Outcome {
    duva_status_t status;
    size_t ninfo;
    bool storage_open_after_init;
    bool storage_selected_after_query;
    size_t server_queries;
};

Outcome query_once(const ScratchDir &dir)
{
    TestServer srv(dir);
    EXPECT_TRUE(srv.up());
    setenv("DUVA_SERVER_URI41", srv.uri().c_str(), 1);
    setenv("DUVA_NAMESPACE", "ns", 1);
    setenv("DUVA_RANK", "0", 1);
    Outcome out = {};
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));
    out.storage_open_after_init = duva_mca_base_framework_is_open(&duva_pstrg_base_framework);
    Query q({DUVA_QUERY_NAMESPACE_INFO}, {});
    duva_info_t *info = nullptr;
    out.status = DUVa_Query_info(&q.q, 1, &info, &out.ninfo);
    free_answer(info, out.ninfo);
    out.storage_selected_after_query =
        duva_mca_base_framework_is_open(&duva_pstrg_base_framework) && duva_pstrg_base.selected;
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
    out.server_queries = srv.log(DUVA_QUERY_CMD).size();
    srv.stop();
    for (const char *v : {"DUVA_SERVER_URI41", "DUVA_NAMESPACE", "DUVA_RANK"}) {
        unsetenv(v);
    }
    return out;
}

// A client's start-up leaves the storage framework for the first query that
// needs it; that query opens and selects it on the progress thread and is
// answered as when start-up had opened it (a setting naming the framework
// keeps it at start-up).
TEST(QueryEndToEnd, TheFirstQueryOpensStorageAndIsAnsweredAsAfterAnOpenAtStartUp)
{
    ScratchDir dir;
    setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);

    const Outcome on_use = query_once(dir);
    EXPECT_FALSE(on_use.storage_open_after_init);
    EXPECT_TRUE(on_use.storage_selected_after_query);
    EXPECT_EQ(1u, on_use.server_queries) << "the storage modules answered nothing";

    ScratchDir dir2;
    setenv("DUVA_MCA_pstrg_base_verbose", "0", 1);
    const Outcome at_start = query_once(dir2);
    unsetenv("DUVA_MCA_pstrg_base_verbose");
    EXPECT_TRUE(at_start.storage_open_after_init);
    EXPECT_EQ(at_start.status, on_use.status);
    EXPECT_EQ(at_start.ninfo, on_use.ninfo);
    EXPECT_EQ(at_start.server_queries, on_use.server_queries);

    unsetenv("DUVA_SYSTEM_TMPDIR");
    unsetenv("DUVA_SERVER_TMPDIR");
}

} // namespace
