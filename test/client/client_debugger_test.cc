// A client whose job data ask it to stop in its start-up ("duva.dbg.init")
// waits in DUVa_Init until the debugger-release event comes: it registers
// for the event, says it is ready for a debugger, and returns only once the
// server has raised the release. A client the directive does not name
// starts without waiting. Real server and client processes over loopback
// TCP; the server notes each request and the release in its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

// The requests the client makes for the wait: the registration for
// DEBUGGER-RELEASE (-3) and the notification READY-FOR-DEBUG (-58) with the
// breakpoint of the start-up.
const std::string kRegistration = "cmd=13 codes=-3";
const std::string kReady = "cmd=12 code=-58 breakpoint=duva-init";

// The position of the first log line starting with prefix, or -1.
long position(const std::vector<std::string> &log, const std::string &prefix)
{
    const auto it = std::find_if(log.begin(), log.end(), [&](const std::string &l) {
        return 0 == l.compare(0, prefix.size(), prefix);
    });
    return (log.end() == it) ? -1 : static_cast<long>(it - log.begin());
}

// The client's start and finish; v[2] tells whether the server had noted
// the release (which it does before it raises the event) by the time
// DUVa_Init returned.
TestClient::Body start_and_finish(const ScratchDir &dir)
{
    const std::string log = dir.join("server.log");
    return [log](ClientReport &rep) {
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        rep.v[2] = std::string::npos != duva_test::read_file(log).find("release ns") ? 1 : 0;
        rep.v[1] = DUVa_Finalize(nullptr, 0);
    };
}

// The directive naming the client's rank, or every rank, stops it until the
// release: by then the server has its registration and its readiness, and
// the client has not come back from DUVa_Init; after the release it does,
// successfully, and only then finalizes.
TEST(ClientDebuggerWait, StopsInInitUntilTheDebuggerReleasesIt)
{
    const struct {
        const char *name;
        uint32_t value;
    } cases[] = {
        {"its own rank", 1},
        {"every rank", DUVA_RANK_WILDCARD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ServerOptions opt;
        opt.job_numbers = {{DUVA_DEBUG_STOP_IN_INIT, c.value}};
        opt.debugger_release = true;
        TestServer server(dir, opt);
        ASSERT_TRUE(server.up());
        TestClient client(dir, server.uri(), 1, start_and_finish(dir));
        ASSERT_TRUE(duva_test::wait_for_file(
            server.log_path(),
            [&](const std::string &) { return 0 <= position(server.log(), kReady); }, 30000));
        EXPECT_FALSE(client.reported());
        ASSERT_TRUE(duva_test::release_debugger(dir, "ns"));
        ClientReport rep;
        ASSERT_TRUE(client.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
        EXPECT_EQ(1, rep.v[2]);
        server.stop();
        const std::vector<std::string> log = server.log();
        const long reg = position(log, kRegistration);
        const long ready = position(log, kReady);
        const long release = position(log, "release ns");
        const long finalize = position(log, "cmd=5");
        EXPECT_LE(0, reg);
        EXPECT_LT(reg, ready);
        EXPECT_LT(ready, release);
        EXPECT_LT(release, finalize);
        EXPECT_EQ(-1, position(log, "release failed"));
    }
}

// Without the directive, with one naming another rank, or with one that
// holds no rank, the client starts at once: nothing releases it, and it
// neither registers for the release nor says it is ready.
TEST(ClientDebuggerWait, StartsWithoutWaitingWhenTheDirectiveDoesNotNameIt)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, uint32_t>> numbers;
        std::vector<std::pair<std::string, std::string>> texts;
    } cases[] = {
        {"no directive", {}, {}},
        {"another rank", {{DUVA_DEBUG_STOP_IN_INIT, 0}}, {}},
        {"no rank", {}, {{DUVA_DEBUG_STOP_IN_INIT, "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ServerOptions opt;
        opt.job_numbers = c.numbers;
        opt.job_texts = c.texts;
        TestServer server(dir, opt);
        ASSERT_TRUE(server.up());
        TestClient client(dir, server.uri(), 1, start_and_finish(dir));
        ClientReport rep;
        ASSERT_TRUE(client.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
        EXPECT_EQ(0, rep.v[2]);
        server.stop();
        const std::vector<std::string> log = server.log();
        EXPECT_LE(0, position(log, "cmd=5"));
        EXPECT_EQ(-1, position(log, kRegistration));
        EXPECT_EQ(-1, position(log, "cmd=12 code=-58"));
    }
}

} // namespace
