// Attribute queries of a client: its own lists answered in the client, the
// server's lists fetched from a real server in another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client_server.h"
#include "common/duva_strings.h"
#include "event/attr_query_fixture.h"
#include "duva.h"

namespace
{

using duva_test::flatten;
using duva_test::free_answer;
using duva_test::Outer;
using duva_test::qualifier;
using duva_test::Query;
using duva_test::ScratchDir;
using duva_test::TestServer;

// The client's environment: its server and its identity.
class ClientEnv
{
  public:
    // Has to be constructed before DUVa_Init, which runs under these settings. An empty uri stands
    // for a client without a server: then neither the address nor the namespace and rank are set,
    // only the two directories.
    ClientEnv(const ScratchDir &dir, const std::string &uri)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        if (!uri.empty()) {
            setenv("DUVA_SERVER_URI41", uri.c_str(), 1);
            setenv("DUVA_NAMESPACE", "ns", 1);
            setenv("DUVA_RANK", "0", 1);
        }
    }
    ~ClientEnv()
    {
        // Removes all five names, including those the constructor didn't set, since unsetenv
        // accepts a name that isn't there. A later test in this process thus doesn't inherit a
        // server address.
        for (const char *v : {"DUVA_SYSTEM_TMPDIR", "DUVA_SERVER_TMPDIR", "DUVA_SERVER_URI41",
                              "DUVA_NAMESPACE", "DUVA_RANK"}) {
            unsetenv(v);
        }
    }
};

// The server's log of query commands is the witness for where an answer came from: it must stay
// empty after the client's own query, hold one entry after the mixed one and two after the host
// one.
TEST(AttrQueryEndToEnd, ClientListsAnswerHereAndServerListsComeFromTheServer)
{
    // The order of these locals matters: the server uses the directory, and locals are destroyed
    // in reverse, so the directory goes last.
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    ClientEnv env(dir, srv.uri());
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));

    // The client's own functions need no message.
    Query own({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_CLIENT_FUNCTIONS)});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info(&own.q, 1, &info, &ninfo));
    std::vector<Outer> a = flatten(info, ninfo);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(DUVA_QUERY_ATTRIBUTE_SUPPORT, a[0].key);
    ASSERT_EQ(1u, a[0].inner.size());
    EXPECT_EQ(DUVA_CLIENT_FUNCTIONS, a[0].inner[0].key);
    const std::string &names = a[0].inner[0].text;
    // A list of n names joined by commas has n - 1 commas, so 69 commas stand for 70 names, the
    // same number that the dictionary test counts for the client table.
    EXPECT_EQ(69, std::count(names.begin(), names.end(), ',')) << "the client table's 70 names";
    EXPECT_EQ(0u, names.find("DUVa_Init,DUVa_Finalize,DUVa_Initialized,"));
    EXPECT_NE(std::string::npos, names.find(",DUVa_Data_copy_payload")) << names;
    free_answer(info, ninfo);
    // The answer was complete and yet no query reached the server.
    EXPECT_TRUE(srv.log(DUVA_QUERY_CMD).empty());

    // A set that also asks about the server goes to the server whole, and
    // its answer is the server's.
    Query both({DUVA_QUERY_ATTRIBUTE_SUPPORT, DUVA_CLIENT_FUNCTIONS, DUVA_SERVER_ATTRIBUTES},
               {qualifier(DUVA_SERVER_FUNCTIONS), qualifier(DUVA_CLIENT_FUNCTIONS),
                qualifier(DUVA_SERVER_ATTRIBUTES, "DUVa_server_register_nspace")});
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info(&both.q, 1, &info, &ninfo));
    a = flatten(info, ninfo);
    // Three keys were asked for and two come back. The client's functions are absent both as a key
    // of their own and as a qualifier of the first key, which is why a[0] has a single inner entry
    // although two of its qualifiers name function lists.
    ASSERT_EQ(2u, a.size()) << "the server keeps no client list";
    ASSERT_EQ(1u, a[0].inner.size());
    EXPECT_EQ(DUVA_SERVER_FUNCTIONS, a[0].inner[0].key);
    EXPECT_EQ(0u, a[0].inner[0].text.find("DUVa_server_init,DUVa_server_finalize,"));
    EXPECT_EQ(DUVA_SERVER_ATTRIBUTES, a[1].key);
    ASSERT_EQ(1u, a[1].inner.size());
    EXPECT_EQ("DUVa_server_register_nspace", a[1].inner[0].key);
    // The attribute crosses from the server's process with its name, key and type, each compared
    // below with the client's own headers.
    ASSERT_EQ(1u, a[1].inner[0].attrs.size());
    EXPECT_STREQ("DUVA_REGISTER_NODATA", a[1].inner[0].attrs[0].name);
    EXPECT_STREQ(DUVA_REGISTER_NODATA, a[1].inner[0].attrs[0].string);
    EXPECT_EQ(DUVA_BOOL, a[1].inner[0].attrs[0].type);
    free_answer(info, ninfo);
    EXPECT_EQ(1u, srv.log(DUVA_QUERY_CMD).size());

    // Host data are the server's too; an empty host list is nothing found.
    Query host({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_HOST_FUNCTIONS)});
    // Only the status is looked at, as there is no answer to release. The log then shows that the
    // server was asked and the client didn't decide by itself.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Query_info(&host.q, 1, &info, &ninfo));
    EXPECT_EQ(2u, srv.log(DUVA_QUERY_CMD).size());

    // Several callers at once, each answered once.
    std::vector<std::thread> callers;
    // Sized before the first thread starts, so the elements don't move while the callers write to
    // them, each to its own.
    std::vector<duva_status_t> status(4, 1);
    for (size_t t = 0; t < status.size(); ++t) {
        // The index is copied for each caller because the loop goes on changing it. Query, result
        // pointer and count are local to the thread, so the callers share only the library and its
        // connection.
        callers.emplace_back([t, &status] {
            Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_SERVER_FUNCTIONS)});
            duva_info_t *i = nullptr;
            size_t n = 0;
            status[t] = DUVa_Query_info(&q.q, 1, &i, &n);
            free_answer(i, n);
        });
    }
    for (std::thread &c : callers) {
        c.join();
    }
    EXPECT_EQ(std::vector<duva_status_t>(4, DUVA_SUCCESS), status);

    // The client finishes while its server is still running, and only then is the server stopped.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
    srv.stop();
}

// DUVa_Init reports that no server was reached, but the process goes on as a singleton: queries
// are still accepted and DUVa_Finalize still succeeds. The error code is therefore the expected
// result, and the test stops on any other.
TEST(AttrQueryEndToEnd, AClientWithoutServerFindsNoServerData)
{
    ScratchDir dir;
    ClientEnv env(dir, "");
    ASSERT_EQ(DUVA_ERR_UNREACH, DUVa_Init(nullptr, nullptr, 0)) << "a singleton";
    Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_SERVER_ATTRIBUTES, "all")});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Query_info(&q.q, 1, &info, &ninfo));
    // A query that finds nothing must leave no result array behind for the caller to free.
    EXPECT_EQ(nullptr, info);
    Query tool({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_TOOL_ATTRIBUTES, "all")});
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Query_info(&tool.q, 1, &info, &ninfo))
        << "a client is no tool";
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
}

} // namespace
