// What a commit sends, against a real server in another process: the
// key-values put since the last commit, each once with its last value, in
// the order of their last puts, never those an earlier commit sent; and a
// process that starts again sends nothing of its earlier life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client_server.h"

using duva_test::ScratchDir;
using duva_test::TestServer;

namespace
{

class ClientEnv
{
  public:
    ClientEnv(const ScratchDir &dir, const std::string &uri)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_URI41", uri.c_str(), 1);
        setenv("DUVA_NAMESPACE", "ns", 1);
        setenv("DUVA_RANK", "0", 1);
    }
    ~ClientEnv()
    {
        for (const char *v : {"DUVA_SYSTEM_TMPDIR", "DUVA_SERVER_TMPDIR", "DUVA_SERVER_URI41",
                              "DUVA_NAMESPACE", "DUVA_RANK"}) {
            unsetenv(v);
        }
    }
};

duva_status_t put_text(duva_scope_t scope, const char *key, const char *text)
{
    duva_value_t v;
    duva_value_load(&v, text, DUVA_STRING);
    const duva_status_t rc = DUVa_Put(scope, key, &v);
    duva_value_destruct(&v);
    return rc;
}

// One step of a case: a put (scope, key) or, with a NULL key, a commit.
struct Step {
    duva_scope_t scope;
    const char *key;
};

} // namespace

TEST(ClientCommit, SendsWhatWasPutSinceTheLastCommitOnce)
{
    constexpr duva_scope_t L = DUVA_LOCAL;
    constexpr duva_scope_t R = DUVA_REMOTE;
    constexpr duva_scope_t G = DUVA_GLOBAL;
    constexpr duva_scope_t I = DUVA_INTERNAL;
    constexpr Step commit = {0, nullptr};
    // Many keys as well as few: a store indexes a rank's keys from a
    // handful on, and the commit must find the same.
    std::vector<Step> steps = {{G, "a"},
                               {L, "b"},
                               {R, "c"},
                               {I, "d"},
                               commit,
                               // Nothing new: the command alone.
                               commit,
                               // A key put again moves to the place of its last put; one put with
                               // a narrower scope replaces it in that scope only.
                               {G, "e"},
                               {G, "a"},
                               {L, "e"},
                               {G, "f"},
                               commit,
                               // The same key put over and over between commits goes once.
                               {R, "g"},
                               {R, "g"},
                               {R, "g"},
                               commit};
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("m" + std::to_string(i));
    }
    for (const std::string &k : many) {
        steps.push_back({G, k.c_str()});
    }
    steps.push_back({G, "m3"});
    steps.push_back(commit);
    steps.push_back({L, "m7"});
    steps.push_back(commit);

    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    {
        ClientEnv env(dir, srv.uri());
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));
        int n = 0;
        for (const Step &s : steps) {
            if (nullptr == s.key) {
                ASSERT_EQ(DUVA_SUCCESS, DUVa_Commit());
            } else {
                const std::string text = std::string(s.key) + "#" + std::to_string(n++);
                ASSERT_EQ(DUVA_SUCCESS, put_text(s.scope, s.key, text.c_str()));
            }
        }
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
        // A process that starts again has sent its earlier puts already.
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));
        ASSERT_EQ(DUVA_SUCCESS, put_text(G, "z", "again"));
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Commit());
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
    }
    srv.stop();
    std::string many_keys;
    for (const std::string &k : many) {
        if ("m3" != k) {
            many_keys += k + ",";
        }
    }
    many_keys += "m3";
    // A value put with global scope that both tables still hold travels
    // once, in the global block (3); one replaced in a table since goes in
    // the block of the table that still holds it.
    const std::vector<std::string> want = {"cmd=2 s1=[b] s2=[c] s3=[a]",
                                           "cmd=2",
                                           "cmd=2 s1=[e] s2=[e] s3=[a,f]",
                                           "cmd=2 s2=[g]",
                                           "cmd=2 s3=[" + many_keys + "]",
                                           "cmd=2 s1=[m7]",
                                           "cmd=2 s3=[z]"};
    EXPECT_EQ(want, srv.log(2));
}
