// The tool role end to end: tools in forked processes against real servers
// (forked DUVa_server_init processes that log every request they get),
// over loopback TCP with the progress thread running. The test process
// itself never starts the library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "common/duva_strings.h"
#include "duva.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "support/event_wake.h"
#include "support/progress_shift.h"
#include "threads/threads.h"

namespace
{

using duva_test::ClientReport;
using duva_test::now_ms;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

// An entry of key holding a copy of the value at data, of type.
duva_info_t info_of(const char *key, const void *data, duva_data_type_t type)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, data, type);
    return i;
}

duva_info_t flag(const char *key, bool v = true)
{
    return info_of(key, &v, DUVA_BOOL);
}

duva_info_t text(const char *key, const std::string &v)
{
    return info_of(key, v.c_str(), DUVA_STRING);
}

duva_info_t rank_of(const char *key, duva_rank_t r)
{
    return info_of(key, &r, DUVA_PROC_RANK);
}

duva_info_t int_of(const char *key, int v)
{
    return info_of(key, &v, DUVA_INT);
}

// A tool of its own identity that connects to the server at uri.
std::vector<duva_info_t> tool_attrs(const std::string &uri, const std::string &ns = "tool")
{
    return {text(DUVA_SERVER_URI, uri), text(DUVA_TOOL_NSPACE, ns), rank_of(DUVA_TOOL_RANK, 0)};
}

void copy_text(ClientReport &rep, const std::string &t)
{
    snprintf(rep.text, sizeof(rep.text), "%s", t.c_str());
}

bool contains(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const std::string &l : lines) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            return true;
        }
    }
    return false;
}

TEST(ToolInit, WithoutConnectionMakesUpItsIdentityAndJobDataAndCountsInitsAndFinalizes)
{
    ScratchDir dir;
    TestClient tool(
        dir, "", 0,
        [](ClientReport &rep) {
            duva_proc_t me;
            std::vector<duva_info_t> attrs = {flag(DUVA_TOOL_DO_NOT_CONNECT)};
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            const std::string expect =
                std::string(duva_globals.hostname) + ":" + std::to_string(getpid());
            rep.v[1] = (expect == me.nspace && 0 == me.rank) ? 1 : 0;
            duva_proc_t wild = me;
            wild.rank = DUVA_RANK_WILDCARD;
            duva_value_t *val = nullptr;
            rep.v[2] = DUVa_Get(&wild, DUVA_JOB_SIZE, nullptr, 0, &val);
            if (nullptr != val) {
                rep.v[3] = (DUVA_UINT32 == val->type) ? static_cast<int32_t>(val->data.uint32) : -1;
                duva_value_destruct(val);
                free(val);
                val = nullptr;
            }
            rep.v[4] = DUVa_Get(&me, DUVA_RANK, nullptr, 0, &val);
            if (nullptr != val) {
                rep.v[5] = (DUVA_INT == val->type) ? val->data.integer : -1;
                duva_value_destruct(val);
                free(val);
            }
            // A second init counts up and answers the same identity.
            duva_proc_t again;
            rep.v[6] = DUVa_tool_init(&again, nullptr, 0);
            rep.v[7] = (0 == strcmp(again.nspace, me.nspace)) ? 1 : 0;
            rep.v[8] = DUVa_tool_finalize();
            rep.v[9] = DUVa_Initialized();
            rep.v[10] = DUVa_tool_finalize();
            rep.v[11] = DUVa_Initialized();
            rep.v[12] = DUVa_tool_finalize();
            // Gone entirely: a new start begins from scratch.
            rep.v[13] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[14] = DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    EXPECT_EQ(0, rep.v[5]);
    EXPECT_EQ(0, rep.v[6]);
    EXPECT_EQ(1, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
    EXPECT_EQ(1, rep.v[9]);
    EXPECT_EQ(0, rep.v[10]);
    EXPECT_EQ(0, rep.v[11]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[12]);
    EXPECT_EQ(0, rep.v[13]);
    EXPECT_EQ(0, rep.v[14]);
}

// Start-ups refused before anything runs, and those that fail after the
// runtime started: each leaves the library uninitialised, and a good start
// afterwards works.
TEST(ToolInit, RefusedAndFailedStartsLeaveNothingRunning)
{
    struct Case {
        const char *name;
        std::vector<std::string> env; // NAME=value to set
        std::vector<duva_info_t> (*attrs)();
        duva_status_t want;
    };
    const Case cases[] = {
        {"rank without namespace",
         {},
         [] {
             return std::vector<duva_info_t>{rank_of(DUVA_TOOL_RANK, 3),
                                             flag(DUVA_TOOL_DO_NOT_CONNECT)};
         },
         DUVA_ERR_BAD_PARAM},
        {"namespace twice",
         {},
         [] {
             return std::vector<duva_info_t>{
                 text(DUVA_TOOL_NSPACE, "a"), text(DUVA_TOOL_NSPACE, "b"),
                 rank_of(DUVA_TOOL_RANK, 0), flag(DUVA_TOOL_DO_NOT_CONNECT)};
         },
         DUVA_ERR_BAD_PARAM},
        {"namespace variable without rank",
         {"DUVA_NAMESPACE=ns"},
         [] { return std::vector<duva_info_t>{flag(DUVA_TOOL_DO_NOT_CONNECT)}; },
         DUVA_ERR_BAD_PARAM},
        {"usock transport",
         {"DUVA_MCA_ptl=usock"},
         [] { return std::vector<duva_info_t>{flag(DUVA_TOOL_DO_NOT_CONNECT)}; },
         DUVA_ERR_INIT},
        // The runtime is up when the connect fails.
        {"no server",
         {},
         [] { return std::vector<duva_info_t>{text(DUVA_SERVER_URI, "ns.0;tcp4://127.0.0.1:1")}; },
         DUVA_ERR_UNREACH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        TestClient tool(
            dir, "", 0,
            [&c](ClientReport &rep) {
                for (const std::string &e : c.env) {
                    const size_t eq = e.find('=');
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
                }
                std::vector<duva_info_t> attrs = c.attrs();
                duva_proc_t me;
                rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
                rep.v[1] = DUVa_Initialized();
                rep.v[2] = DUVa_tool_finalize();
                for (const std::string &e : c.env) {
                    unsetenv(e.substr(0, e.find('=')).c_str());
                }
                std::vector<duva_info_t> good = {flag(DUVA_TOOL_DO_NOT_CONNECT)};
                rep.v[3] = DUVa_tool_init(&me, good.data(), good.size());
                rep.v[4] = DUVa_tool_finalize();
                rep.v[5] = DUVa_tool_init(nullptr, good.data(), good.size());
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        EXPECT_EQ(c.want, rep.v[0]);
        EXPECT_EQ(0, rep.v[1]);
        EXPECT_EQ(DUVA_ERR_INIT, rep.v[2]);
        EXPECT_EQ(0, rep.v[3]);
        EXPECT_EQ(0, rep.v[4]);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[5]);
    }
}

// The optional connection: no server reachable, the tool still starts,
// with a made-up identity that replaces the one it gave.
TEST(ToolInit, OptionalConnectionFallsBackToAMadeUpIdentity)
{
    ScratchDir dir;
    TestClient tool(
        dir, "", 0,
        [](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs("ns.0;tcp4://127.0.0.1:1");
            attrs.push_back(flag(DUVA_TOOL_CONNECT_OPTIONAL));
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            const std::string expect =
                std::string(duva_globals.hostname) + ":" + std::to_string(getpid());
            rep.v[1] = (expect == me.nspace && 0 == me.rank) ? 1 : 0;
            duva_proc_t *servers = nullptr;
            size_t n = 0;
            rep.v[2] = DUVa_tool_get_servers(&servers, &n);
            rep.v[3] = static_cast<int32_t>(n);
            free(servers);
            rep.v[4] = DUVa_tool_finalize();
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    // The stand-in server peer of a tool without a server is listed.
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
}

struct KeepaliveSeen {
    duva_sync_lock_t lock;
    duva_status_t status = 0;
    duva_data_range_t range = 0;
    std::string affected;
};

void keepalive_handler(size_t, duva_status_t status, const duva_proc_t *, duva_info_t info[],
                       size_t ninfo, duva_info_t *, size_t,
                       duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    KeepaliveSeen *seen = nullptr;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_RETURN_OBJECT)) {
            seen = static_cast<KeepaliveSeen *>(info[n].value.data.ptr);
        }
    }
    for (size_t n = 0; nullptr != seen && n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC) && DUVA_PROC == info[n].value.type) {
            seen->affected = std::string(info[n].value.data.proc->nspace) + ":" +
                             std::to_string(info[n].value.data.proc->rank);
        }
    }
    if (nullptr != seen) {
        seen->status = status;
        duva_sync_lock_wakeup(&seen->lock);
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Closing the write end of the keep-alive pipe raises JOB ENDED in the
// tool; a number that is no open descriptor is not watched.
TEST(ToolInit, KeepalivePipeClosingRaisesJobEnded)
{
    ScratchDir dir;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    TestClient tool(
        dir, "", 0,
        [&fds](ClientReport &rep) {
            close(fds[1]);
            setenv("DUVA_KEEPALIVE_PIPE", std::to_string(fds[0]).c_str(), 1);
            std::vector<duva_info_t> attrs = {flag(DUVA_TOOL_DO_NOT_CONNECT)};
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[1] = (nullptr == getenv("DUVA_KEEPALIVE_PIPE")) ? 1 : 0;
            KeepaliveSeen seen;
            duva_sync_lock_construct(&seen.lock);
            duva_info_t obj;
            memset(&obj, 0, sizeof(obj));
            snprintf(obj.key, sizeof(obj.key), "%s", DUVA_EVENT_RETURN_OBJECT);
            duva_value_load(&obj.value, &seen, DUVA_POINTER);
            duva_status_t code = DUVA_EVENT_JOB_END;
            rep.v[2] =
                DUVa_Register_event_handler(&code, 1, &obj, 1, keepalive_handler, nullptr, nullptr);
            duva_sync_lock_wait(&seen.lock);
            rep.v[3] = seen.status;
            copy_text(rep, seen.affected);
            rep.v[4] = DUVa_tool_finalize();
            // A number that names no open descriptor is ignored.
            setenv("DUVA_KEEPALIVE_PIPE", "987", 1);
            rep.v[5] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[6] = DUVa_tool_finalize();
        },
        false);
    close(fds[0]);
    close(fds[1]);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_LE(0, rep.v[2]);
    EXPECT_EQ(DUVA_EVENT_JOB_END, rep.v[3]);
    EXPECT_STREQ("DUVA_KEEPALIVE_PIPE:4294967295", rep.text);
    EXPECT_EQ(0, rep.v[4]);
    EXPECT_EQ(0, rep.v[5]);
    EXPECT_EQ(0, rep.v[6]);
}

// A connected tool asks for its job data and tells the server when it
// leaves; a server that never answers the finalize holds it only until
// the timer ends the wait.
TEST(ToolInit, ConnectsAsksForJobDataAndSynchronisesFinalize)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent server" : "answering server");
        ScratchDir dir;
        ServerOptions opt;
        if (silent) {
            opt.unanswered = {5};
        }
        TestServer server(dir, opt);
        ASSERT_TRUE(server.up());
        const std::string uri = server.uri();
        TestClient tool(
            dir, "", 0,
            [&uri](ClientReport &rep) {
                std::vector<duva_info_t> attrs = tool_attrs(uri);
                duva_proc_t me;
                rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
                copy_text(rep, me.nspace);
                const int64_t t0 = now_ms();
                rep.v[1] = DUVa_tool_finalize();
                rep.v[2] = static_cast<int32_t>(now_ms() - t0);
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        EXPECT_EQ(0, rep.v[0]);
        EXPECT_STREQ("tool", rep.text);
        EXPECT_EQ(0, rep.v[1]);
        if (silent) {
            // The wait ended by the timer, not by an answer.
            EXPECT_LE(4000, rep.v[2]);
        }
        server.stop();
        EXPECT_EQ(1u, server.log(0).size());
        EXPECT_EQ(1u, server.log(5).size());
    }
}

// A tool that leaves while its requests are still out (a lookup that waits
// and a fence, neither of which the server answers) has them answered by
// its finalize: each callback runs once, before DUVa_tool_finalize returns,
// with the status of a lost connection, and nothing of them stays behind. A
// callback that asks again is refused: the library is finalized by then.
TEST(ToolInit, RequestsStillOutAtFinalizeAreAnsweredOnceAndFreed)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {3, 7};
    TestServer server(dir, opt);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    TestClient tool(
        dir, "", 0,
        [&uri, &server](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_test::CutShort lookup;
            duva_test::CutShort fence;
            fence.ask_again = true;
            char nobody[] = "nobody";
            char *keys[] = {nobody, nullptr};
            duva_info_t wait = flag(DUVA_WAIT);
            rep.v[1] = DUVa_Lookup_nb(keys, &wait, 1, duva_test::cut_short_lookup, &lookup);
            rep.v[2] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, duva_test::cut_short_op, &fence);
            rep.v[3] =
                (duva_test::wait_for_request(server, 7) && duva_test::wait_for_request(server, 3))
                    ? lookup.calls + fence.calls
                    : -1;
            rep.v[4] = DUVa_tool_finalize();
            rep.v[5] = lookup.calls;
            rep.v[6] = lookup.status;
            rep.v[7] = fence.calls;
            rep.v[8] = fence.status;
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
            rep.v[9] = duva_test::leaks_now();
            rep.v[10] = fence.again;
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]) << "no callback before the finalize";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_EQ(1, rep.v[5]) << "the lookup's callback";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[6]);
    EXPECT_EQ(1, rep.v[7]) << "the fence's callback";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[8]);
    EXPECT_EQ(0, rep.v[9]) << "the leak checker found blocks of the requests";
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[10]) << "a callback's call finds the library finalized";
    server.stop();
    EXPECT_EQ(1u, server.log(5).size()) << "the server was told";
}

// A tool its launcher started in a job ("ns", rank 0) whose job data hold
// "duva.dbg.init", whatever its value, stops in DUVa_tool_init until the
// debugger-release event comes: by then the server has its registration
// for the release (and no readiness notice, which only clients send) and
// the tool has not come back; after the release it does, successfully.
// Without the directive the tool does not wait.
TEST(ToolInit, StopsInInitUntilTheDebuggerReleasesIt)
{
    const struct {
        const char *name;
        bool directive;
        uint32_t value;
    } cases[] = {
        {"its own rank", true, 0},
        {"another rank", true, 1},
        {"no directive", false, 0},
    };
    const std::string registration = "cmd=13 codes=-3";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ServerOptions opt;
        if (c.directive) {
            opt.job_numbers = {{DUVA_DEBUG_STOP_IN_INIT, c.value}};
        }
        opt.debugger_release = true;
        TestServer server(dir, opt);
        ASSERT_TRUE(server.up());
        const std::string uri = server.uri();
        // v[2]: the server had noted the release (which it does before it
        // raises the event) by the time DUVa_tool_init returned.
        const std::string log = server.log_path();
        TestClient tool(dir, "", 0, [&uri, &log](ClientReport &rep) {
            std::vector<duva_info_t> attrs = {text(DUVA_SERVER_URI, uri)};
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[2] = std::string::npos != duva_test::read_file(log).find("release ns") ? 1 : 0;
            rep.v[1] = DUVa_tool_finalize();
            duva_value_destruct(&attrs[0].value);
        });
        if (c.directive) {
            ASSERT_TRUE(duva_test::wait_for_file(
                server.log_path(),
                [&](const std::string &) { return contains(server.log(), registration); }, 30000));
            EXPECT_FALSE(tool.reported());
            ASSERT_TRUE(duva_test::release_debugger(dir, "ns"));
        }
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        EXPECT_EQ(0, rep.v[0]);
        EXPECT_EQ(0, rep.v[1]);
        EXPECT_EQ(c.directive ? 1 : 0, rep.v[2]);
        server.stop();
        std::vector<std::string> order;
        for (const std::string &l : server.log()) {
            if (0 == l.compare(0, registration.size(), registration) ||
                0 == l.compare(0, 7, "release") || 0 == l.compare(0, 6, "cmd=12") || "cmd=5" == l) {
                order.push_back(l);
            }
        }
        if (c.directive) {
            EXPECT_EQ((std::vector<std::string>{registration, "release ns", "cmd=5"}), order);
        } else {
            EXPECT_EQ((std::vector<std::string>{"cmd=5"}), order);
        }
    }
}

// Two servers: the primary attach makes the second the active one, which
// then gets the tool's requests and is listed first; disconnecting it
// closes its connection, and the server sees the tool leave.
TEST(ToolServers, AttachSetServerDisconnectAndListAcrossTwoServers)
{
    ScratchDir dir1;
    ScratchDir dir2;
    TestServer first(dir1);
    TestServer second(dir2);
    ASSERT_TRUE(first.up());
    ASSERT_TRUE(second.up());
    const std::string uri1 = first.uri();
    const std::string uri2 = second.uri();
    TestClient tool(
        dir1, "", 0,
        [&](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri1);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_proc_t *servers = nullptr;
            size_t n = 0;
            rep.v[1] = DUVa_tool_get_servers(&servers, &n);
            const duva_proc_t s1 = (1 == n) ? servers[0] : duva_proc_t{};
            free(servers);

            // Without attributes there is nothing to attach to.
            rep.v[2] = DUVa_tool_attach_to_server(nullptr, nullptr, nullptr, 0);
            std::vector<duva_info_t> more = {text(DUVA_SERVER_URI, uri2),
                                             flag(DUVA_PRIMARY_SERVER)};
            duva_proc_t mine;
            duva_proc_t s2;
            rep.v[3] = DUVa_tool_attach_to_server(&mine, &s2, more.data(), more.size());
            rep.v[4] = (0 == strcmp(mine.nspace, "tool")) ? 1 : 0;
            rep.v[5] = DUVa_tool_get_servers(&servers, &n);
            rep.v[6] = static_cast<int32_t>(n);
            rep.v[7] = (2 == n && s2.rank == servers[0].rank && s1.rank == servers[1].rank &&
                        s1.rank != s2.rank)
                           ? 1
                           : 0;
            free(servers);
            duva_value_t *val = nullptr;
            rep.v[8] = DUVa_Get(&me, DUVA_SERVER_NSPACE, nullptr, 0, &val);
            if (nullptr != val) {
                copy_text(rep, DUVA_STRING == val->type ? val->data.string : "");
                duva_value_destruct(val);
                free(val);
            }
            // A request goes to the active server: the second.
            duva_byte_object_t cred = {nullptr, 0};
            (void) DUVa_Get_credential(nullptr, 0, &cred);
            free(cred.bytes);
            // Back to the first by name, then its requests go there.
            rep.v[9] = DUVa_tool_set_server(&s1, nullptr, 0);
            (void) DUVa_Validate_credential(&cred, nullptr, 0, nullptr, nullptr);
            rep.v[10] = DUVa_tool_set_server(&s2, nullptr, 0);
            // The active server goes: the tool is its own server then.
            rep.v[11] = DUVa_tool_disconnect(&s2);
            rep.v[12] = DUVa_tool_disconnect(&s2);
            rep.v[13] = DUVa_Get_credential(nullptr, 0, &cred);
            rep.v[14] = DUVa_tool_get_servers(&servers, &n);
            rep.v[15] = (1 == n && s1.rank == servers[0].rank) ? 1 : 0;
            free(servers);
            DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
            for (duva_info_t &i : more) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(0, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]);
    EXPECT_EQ(1, rep.v[4]);
    EXPECT_EQ(0, rep.v[5]);
    EXPECT_EQ(2, rep.v[6]);
    EXPECT_EQ(1, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
    EXPECT_STREQ("duva-server", rep.text);
    EXPECT_EQ(0, rep.v[9]);
    EXPECT_EQ(0, rep.v[10]);
    EXPECT_EQ(0, rep.v[11]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[12]);
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[13]);
    EXPECT_EQ(0, rep.v[14]);
    EXPECT_EQ(1, rep.v[15]);
    // The second server, forked after the first, holds the first one's
    // control pipe open: it goes first, so the first sees its pipe close.
    second.stop();
    first.stop();
    EXPECT_EQ(1u, second.log(20).size());
    EXPECT_EQ(0u, second.log(21).size());
    EXPECT_EQ(0u, first.log(20).size());
    EXPECT_EQ(1u, first.log(21).size());
    // The disconnect closed the socket before the tool finalized: the
    // second server saw it leave without a goodbye.
    EXPECT_TRUE(contains(second.losses(), "tool:0"));
    // With its active server gone the tool is connected to none: its
    // finalize tells nobody.
    EXPECT_EQ(0u, second.log(5).size());
    EXPECT_EQ(0u, first.log(5).size());
}

TEST(ToolServers, SetServerRefusalsAndWaiting)
{
    ScratchDir dir;
    TestServer server(dir);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    TestClient tool(
        dir, "", 0,
        [&uri](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_proc_t nobody;
            memset(&nobody, 0, sizeof(nobody));
            snprintf(nobody.nspace, sizeof(nobody.nspace), "%s", "nobody");
            nobody.rank = 7;
            rep.v[1] = DUVa_tool_set_server(nullptr, nullptr, 0);
            rep.v[2] = DUVa_tool_set_server(&nobody, nullptr, 0);
            std::vector<duva_info_t> wait = {flag(DUVA_WAIT_FOR_CONNECTION)};
            int64_t t0 = now_ms();
            rep.v[3] = DUVa_tool_set_server(&nobody, wait.data(), wait.size());
            rep.v[4] = static_cast<int32_t>(now_ms() - t0);
            wait.push_back(int_of(DUVA_TIMEOUT, 1));
            t0 = now_ms();
            rep.v[5] = DUVa_tool_set_server(&nobody, wait.data(), wait.size());
            rep.v[6] = static_cast<int32_t>(now_ms() - t0);
            // The time limit is read from any number type.
            const uint16_t one = 1;
            wait.back() = info_of(DUVA_TIMEOUT, &one, DUVA_UINT16);
            t0 = now_ms();
            rep.v[13] = DUVa_tool_set_server(&nobody, wait.data(), wait.size());
            rep.v[14] = static_cast<int32_t>(now_ms() - t0);
            // The wildcard rank of the server's namespace matches it.
            duva_proc_t any;
            memset(&any, 0, sizeof(any));
            snprintf(any.nspace, sizeof(any.nspace), "%s", "duva-server");
            any.rank = DUVA_RANK_WILDCARD;
            rep.v[7] = DUVa_tool_set_server(&any, nullptr, 0);
            // An empty namespace and the wildcard rank name the tool itself.
            duva_proc_t self;
            memset(&self, 0, sizeof(self));
            self.rank = DUVA_RANK_WILDCARD;
            rep.v[8] = DUVa_tool_set_server(&self, nullptr, 0);
            duva_byte_object_t cred = {nullptr, 0};
            rep.v[9] = DUVa_Get_credential(nullptr, 0, &cred);
            rep.v[10] = DUVa_tool_disconnect(nullptr);
            rep.v[11] = DUVa_tool_finalize();
            rep.v[12] = DUVa_tool_set_server(&any, nullptr, 0);
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[2]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[3]);
    EXPECT_GT(1000, rep.v[4]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[5]);
    EXPECT_LE(900, rep.v[6]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[13]);
    EXPECT_LE(900, rep.v[14]);
    EXPECT_EQ(0, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
    // The tool's own peer cannot answer a request.
    EXPECT_NE(0, rep.v[9]);
    EXPECT_EQ(0, rep.v[10]);
    EXPECT_EQ(0, rep.v[11]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[12]);
}

// A host without credential operations: the request is answered -47.
TEST(ToolCredentials, WithoutTheHostsOperationTheAnswerIsNotSupported)
{
    ScratchDir dir;
    TestServer server(dir);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    TestClient tool(
        dir, "", 0,
        [&uri](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_byte_object_t cred = {nullptr, 0};
            rep.v[1] = DUVa_Get_credential(attrs.data(), 1, &cred);
            duva_byte_object_t some = {const_cast<char *>("abc"), 3};
            rep.v[2] = DUVa_Validate_credential(&some, nullptr, 0, nullptr, nullptr);
            rep.v[3] = DUVa_tool_finalize();
            rep.v[4] = DUVa_Get_credential(nullptr, 0, &cred);
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[4]);
}

} // namespace

namespace
{

// What a raw request's reply handler hands back: the status it read.
struct RawWait {
    duva_sync_lock_t lock;
    duva_status_t status = DUVA_ERROR;
};

void raw_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *w = static_cast<RawWait *>(cbdata);
    if (nullptr != buf && 0 < duva_bfrop_buffer_remaining(buf)) {
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &w->status, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            w->status = DUVA_ERROR;
        }
    }
    duva_sync_lock_wakeup(&w->lock);
}

// Sends a spawn request of made-up content to the active server and waits
// for its answer's status; the request's bytes go to *bytes.
duva_status_t raw_spawn(std::string *bytes)
{
    duva_peer_t *srv = duva_globals.myserver;
    duva_buffer_t *msg = DUVA_NEW(duva_buffer_t);
    msg->type = srv->nptr->buffer_type;
    uint8_t cmd = DUVA_SPAWN_CMD;
    const char *word = "relayed";
    size_t n = 0;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    DUVA_BFROPS_PACK(rc, srv, msg, &word, 1, DUVA_STRING);
    DUVA_BFROPS_PACK(rc, srv, msg, &n, 1, DUVA_SIZE);
    static const char hex[] = "0123456789abcdef";
    bytes->clear();
    for (const char *p = msg->base_ptr; p < msg->base_ptr + msg->bytes_used; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        *bytes += hex[b >> 4];
        *bytes += hex[b & 0xf];
    }
    RawWait w;
    duva_sync_lock_construct(&w.lock);
    DUVA_PTL_SEND_RECV(rc, srv, msg, raw_reply, &w);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_sync_lock_wait(&w.lock);
    duva_sync_lock_destruct(&w.lock);
    return w.status;
}

std::string read_line(int fd)
{
    std::string line;
    char c;
    while (duva_test::read_full(fd, &c, 1, 30000) && '\n' != c) {
        line += c;
    }
    return line;
}

// A launcher tool and a tool that connects to it, each in a process of its
// own, pass two words through pipes: the launcher's address to the client,
// and "done" to the launcher once it may go on.
class RelayPipes
{
  public:
    RelayPipes() { made_ = 0 == pipe(to_client_) && 0 == pipe(to_launcher_); }
    RelayPipes(const RelayPipes &) = delete;
    RelayPipes &operator=(const RelayPipes &) = delete;
    ~RelayPipes()
    {
        for (int fd : {to_client_[0], to_client_[1], to_launcher_[0], to_launcher_[1]}) {
            if (0 <= fd) {
                close(fd);
            }
        }
    }

    bool made() const { return made_; }

    // The launcher's side: starts as a launcher tool connected to the
    // server at uri, tells the client where it listens and waits for
    // "done". The start's status.
    int start_launcher(const std::string &uri)
    {
        std::vector<duva_info_t> attrs = tool_attrs(uri, "launcher");
        attrs.push_back(flag(DUVA_LAUNCHER));
        duva_proc_t me;
        const int rc = DUVa_tool_init(&me, attrs.data(), attrs.size());
        const std::string mine = (nullptr == duva_ptl_base.listener.uri)
                                     ? std::string()
                                     : std::string(duva_ptl_base.listener.uri);
        const std::string line = mine + "\n";
        (void) !write(to_client_[1], line.data(), line.size());
        (void) read_line(to_launcher_[0]);
        return rc;
    }

    // The client's side: starts as a tool connected to the launcher. The
    // start's status.
    int start_client()
    {
        const std::string luri = read_line(to_client_[0]);
        std::vector<duva_info_t> attrs = tool_attrs(luri, "client");
        duva_proc_t me;
        return DUVa_tool_init(&me, attrs.data(), attrs.size());
    }

    // Lets the launcher go on.
    void done() { (void) !write(to_launcher_[1], "done\n", 5); }

  private:
    int to_client_[2] = {-1, -1};
    int to_launcher_[2] = {-1, -1};
    bool made_ = false;
};

// A launcher tool serves a client of its own: the client's spawn request
// reaches the launcher's server unchanged and the answer comes back to the
// client on its own request's tag.
TEST(ToolRelay, ALaunchersClientsSpawnGoesToTheLaunchersServerAndTheAnswerComesBack)
{
    ScratchDir dir;
    TestServer server(dir);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    RelayPipes pipes;
    ASSERT_TRUE(pipes.made());
    TestClient launcher(
        dir, "", 0,
        [&](ClientReport &rep) {
            rep.v[0] = pipes.start_launcher(uri);
            // The same request sent by the launcher itself: the answer the
            // client must get through the relay.
            std::string bytes;
            rep.v[1] = raw_spawn(&bytes);
            rep.v[2] = DUVa_tool_finalize();
        },
        false);
    TestClient client(
        dir, "", 0,
        [&](ClientReport &rep) {
            rep.v[0] = pipes.start_client();
            std::string bytes;
            rep.v[1] = (0 == rep.v[0]) ? raw_spawn(&bytes) : DUVA_ERROR;
            copy_text(rep, bytes);
            rep.v[2] = DUVa_tool_finalize();
            pipes.done();
        },
        false);
    ClientReport crep;
    ClientReport lrep;
    ASSERT_TRUE(client.wait(&crep));
    ASSERT_TRUE(launcher.wait(&lrep));
    EXPECT_EQ(0, lrep.v[0]);
    EXPECT_EQ(0, crep.v[0]);
    // The server's answer, whatever it is, reached the client unchanged.
    EXPECT_NE(DUVA_ERROR, crep.v[1]);
    EXPECT_EQ(lrep.v[1], crep.v[1]);
    EXPECT_EQ(0, crep.v[2]);
    EXPECT_EQ(0, lrep.v[2]);
    server.stop();
    const std::vector<std::string> spawns = server.log(9);
    ASSERT_EQ(2u, spawns.size());
    EXPECT_EQ("cmd=9 bytes=" + std::string(crep.text), spawns[0]);
    EXPECT_EQ(spawns[0], spawns[1]);
}

} // namespace

namespace
{

// Losing a server that is not the active one leaves the tool connected to
// the active one.
TEST(ToolServers, LosingAnotherServerKeepsTheActiveOne)
{
    ScratchDir dir1;
    ScratchDir dir2;
    TestServer first(dir1);
    TestServer second(dir2);
    ASSERT_TRUE(first.up());
    ASSERT_TRUE(second.up());
    const std::string uri1 = first.uri();
    const std::string uri2 = second.uri();
    int go[2];
    ASSERT_EQ(0, pipe(go));
    TestClient tool(
        dir1, "", 0,
        [&](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri1);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_test::EventSeen seen;
            rep.v[1] = duva_test::wake_on(DUVA_ERR_LOST_CONNECTION, &seen);
            std::vector<duva_info_t> more = {text(DUVA_SERVER_URI, uri2)};
            rep.v[2] = DUVa_tool_connect_to_server(nullptr, more.data(), more.size());
            (void) !write(go[1], "x", 1);
            duva_sync_lock_wait(&seen.lock);
            duva_byte_object_t cred = {nullptr, 0};
            rep.v[3] = DUVa_Get_credential(nullptr, 0, &cred);
            rep.v[4] = DUVa_tool_finalize();
        },
        false);
    char c;
    ASSERT_TRUE(duva_test::read_full(go[0], &c, 1, 30000));
    second.kill_now();
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_LE(0, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    // Still connected: the first server answers (it has no host).
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    first.stop();
    EXPECT_EQ(1u, first.log(20).size());
    EXPECT_EQ(1u, first.log(5).size());
}

} // namespace

namespace
{

struct JobEndSeen {
    duva_sync_lock_t lock;
    duva_status_t status = 0;
    int exit_code = -1;
    std::string affected;
};

void job_end_handler(size_t, duva_status_t status, const duva_proc_t *, duva_info_t info[],
                     size_t ninfo, duva_info_t *, size_t,
                     duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    JobEndSeen *seen = nullptr;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_RETURN_OBJECT)) {
            seen = static_cast<JobEndSeen *>(info[n].value.data.ptr);
        }
    }
    for (size_t n = 0; nullptr != seen && n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC) && DUVA_PROC == info[n].value.type) {
            seen->affected = std::string(info[n].value.data.proc->nspace) + ":" +
                             std::to_string(info[n].value.data.proc->rank);
        } else if (0 == strcmp(info[n].key, DUVA_EXIT_CODE) && DUVA_INT == info[n].value.type) {
            seen->exit_code = info[n].value.data.integer;
        }
    }
    if (nullptr != seen) {
        seen->status = status;
        duva_sync_lock_wakeup(&seen->lock);
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Whether the end of job nspace waits in the tool's cache of events no
// handler took. Progress thread only.
bool job_end_cached(const char *nspace)
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    for (int room = 0; nullptr != hotel->rooms && room < hotel->num_rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        const auto *cd = static_cast<const duva_notify_caddy_t *>(occupant);
        if (nullptr != cd && DUVA_EVENT_JOB_END == cd->status && 1 == cd->naffected &&
            0 == strcmp(cd->affected[0].nspace, nspace)) {
            return true;
        }
    }
    return false;
}

// A launcher tool without a server starts a job itself. A job that ends
// before the tool registers for its end is not lost: the end waits in the
// cache and reaches the handler registered for that job's namespace, with
// the job's exit code.
TEST(ToolLaunch, AJobThatEndedBeforeItsHandlerWasRegisteredIsStillHeard)
{
    ScratchDir dir;
    TestClient tool(
        dir, "", 0,
        [](ClientReport &rep) {
            std::vector<duva_info_t> attrs = {flag(DUVA_TOOL_DO_NOT_CONNECT), flag(DUVA_LAUNCHER)};
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                            const_cast<char *>("exit 3"), nullptr};
            duva_app_t app;
            memset(&app, 0, sizeof(app));
            app.cmd = argv[0];
            app.argv = argv;
            app.maxprocs = 1;
            duva_nspace_t job;
            memset(job, 0, sizeof(job));
            rep.v[1] = DUVa_Spawn(nullptr, 0, &app, 1, job);
            // The job's end comes first: wait until it is in the cache.
            bool cached = false;
            while (0 == rep.v[1] && !cached) {
                duva_test::on_progress_thread([&] { cached = job_end_cached(job); });
            }
            JobEndSeen seen;
            duva_sync_lock_construct(&seen.lock);
            duva_proc_t all;
            memset(&all, 0, sizeof(all));
            snprintf(all.nspace, sizeof(all.nspace), "%s", job);
            all.rank = DUVA_RANK_WILDCARD;
            duva_info_t dirs[2];
            memset(dirs, 0, sizeof(dirs));
            snprintf(dirs[0].key, sizeof(dirs[0].key), "%s", DUVA_EVENT_RETURN_OBJECT);
            duva_value_load(&dirs[0].value, &seen, DUVA_POINTER);
            snprintf(dirs[1].key, sizeof(dirs[1].key), "%s", DUVA_EVENT_AFFECTED_PROC);
            duva_value_load(&dirs[1].value, &all, DUVA_PROC);
            duva_status_t code = DUVA_EVENT_JOB_END;
            rep.v[2] =
                DUVa_Register_event_handler(&code, 1, dirs, 2, job_end_handler, nullptr, nullptr);
            duva_sync_lock_wait(&seen.lock);
            rep.v[3] = seen.status;
            rep.v[4] = seen.exit_code;
            rep.v[5] =
                (seen.affected == std::string(job) + ":" + std::to_string(DUVA_RANK_WILDCARD)) ? 1
                                                                                               : 0;
            rep.v[6] = DUVa_tool_finalize();
            duva_value_destruct(&dirs[1].value);
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(0, rep.v[1]);
    EXPECT_LE(0, rep.v[2]);
    EXPECT_EQ(DUVA_EVENT_JOB_END, rep.v[3]);
    EXPECT_EQ(3, rep.v[4]);
    EXPECT_EQ(1, rep.v[5]);
    EXPECT_EQ(0, rep.v[6]);
}

} // namespace

namespace
{

std::string hex_of(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

struct IofFailureSeen {
    duva_sync_lock_t lock;
    // Each refused chunk raises the failure: the handler may run again
    // while the tool reads what it stored first.
    std::atomic<int> status{0};
};

void iof_failure_handler(size_t, duva_status_t status, const duva_proc_t *, duva_info_t info[],
                         size_t ninfo, duva_info_t *, size_t,
                         duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_RETURN_OBJECT)) {
            auto *seen = static_cast<IofFailureSeen *>(info[n].value.data.ptr);
            seen->status = status;
            duva_sync_lock_wakeup(&seen->lock);
        }
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// A tool started with "duva.fwd.stdin" reads its standard input and sends
// what it read to its server; the server here has no host to take it and
// refuses it, which the tool hears as an input-forwarding failure. Without
// the attribute nothing is read.
TEST(ToolIof, StandardInputGoesToTheServerOnlyWhenAskedFor)
{
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forwarding" : "not forwarding");
        ScratchDir dir;
        TestServer server(dir);
        ASSERT_TRUE(server.up());
        const std::string uri = server.uri();
        const std::string input = dir.join("input");
        {
            std::ofstream(input) << "typed text\n";
        }
        TestClient tool(
            dir, "", 0,
            [&](ClientReport &rep) {
                const int fd = open(input.c_str(), O_RDONLY);
                if (fd < 0 || 0 > dup2(fd, 0)) {
                    return;
                }
                close(fd);
                std::vector<duva_info_t> attrs = tool_attrs(uri);
                attrs.push_back(flag(DUVA_FWD_STDIN, forward));
                duva_proc_t me;
                rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
                if (forward) {
                    IofFailureSeen seen;
                    duva_sync_lock_construct(&seen.lock);
                    duva_info_t obj;
                    memset(&obj, 0, sizeof(obj));
                    snprintf(obj.key, sizeof(obj.key), "%s", DUVA_EVENT_RETURN_OBJECT);
                    duva_value_load(&obj.value, &seen, DUVA_POINTER);
                    duva_status_t code = DUVA_ERR_IOF_FAILURE;
                    rep.v[1] = DUVa_Register_event_handler(&code, 1, &obj, 1, iof_failure_handler,
                                                           nullptr, nullptr);
                    duva_sync_lock_wait(&seen.lock);
                    rep.v[2] = seen.status;
                    rep.v[3] = DUVa_tool_finalize();
                } else {
                    rep.v[3] = DUVa_tool_finalize();
                }
                for (duva_info_t &i : attrs) {
                    duva_value_destruct(&i.value);
                }
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        EXPECT_EQ(0, rep.v[0]);
        EXPECT_EQ(0, rep.v[3]);
        server.stop();
        const std::vector<std::string> pushes = server.log(23);
        if (forward) {
            EXPECT_LE(0, rep.v[1]);
            EXPECT_EQ(DUVA_ERR_IOF_FAILURE, rep.v[2]);
            ASSERT_FALSE(pushes.empty());
            EXPECT_NE(std::string::npos, pushes[0].find(hex_of("typed text\n"))) << pushes[0];
        } else {
            EXPECT_TRUE(pushes.empty());
        }
    }
}

// A tool whose launcher left its contact in DUVA_LAUNCHER_RNDZ_URI
// reports back to it: it attaches to the launcher, asks it for job data,
// stores its identity as the parent and makes its first server the active
// one again. A launcher that cannot be reached fails the start with -25,
// after the count rose, so finalize still tears down.
TEST(ToolInit, ReportsBackToTheLauncherThatStartedIt)
{
    ScratchDir dir1;
    ScratchDir dir2;
    TestServer first(dir1);
    TestServer launcher(dir2);
    ASSERT_TRUE(first.up());
    ASSERT_TRUE(launcher.up());
    const std::string uri1 = first.uri();
    const std::string uri2 = launcher.uri();
    TestClient tool(
        dir1, "", 0,
        [&](ClientReport &rep) {
            setenv("DUVA_LAUNCHER_RNDZ_URI", uri2.c_str(), 1);
            std::vector<duva_info_t> attrs = tool_attrs(uri1);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_proc_t parent;
            memset(&parent, 0, sizeof(parent));
            duva_value_t *val = nullptr;
            rep.v[1] = DUVa_Get(&me, DUVA_PARENT_ID, nullptr, 0, &val);
            if (nullptr != val) {
                if (DUVA_PROC == val->type && nullptr != val->data.proc) {
                    parent = *val->data.proc;
                }
                duva_value_destruct(val);
                free(val);
            }
            duva_proc_t *servers = nullptr;
            size_t n = 0;
            rep.v[2] = DUVa_tool_get_servers(&servers, &n);
            rep.v[3] = static_cast<int32_t>(n);
            // The first server is active again; the launcher is the other.
            rep.v[4] = (2 == n && 0 == strcmp(servers[1].nspace, parent.nspace) &&
                        servers[1].rank == parent.rank && servers[0].rank != parent.rank)
                           ? 1
                           : 0;
            free(servers);
            duva_byte_object_t cred = {nullptr, 0};
            (void) DUVa_Get_credential(nullptr, 0, &cred);
            free(cred.bytes);
            rep.v[5] = DUVa_tool_finalize();

            setenv("DUVA_LAUNCHER_RNDZ_URI", "ns.0;tcp4://127.0.0.1:1", 1);
            rep.v[6] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[7] = DUVa_Initialized();
            rep.v[8] = DUVa_tool_finalize();
            unsetenv("DUVA_LAUNCHER_RNDZ_URI");
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(0, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(2, rep.v[3]);
    EXPECT_EQ(1, rep.v[4]);
    EXPECT_EQ(0, rep.v[5]);
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[6]);
    EXPECT_EQ(1, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
    // The launcher, forked after the first server, holds its control pipe
    // open: it goes first.
    launcher.stop();
    first.stop();
    // Both were asked for job data; the tool's requests and its goodbye
    // went to the first only.
    EXPECT_EQ(2u, first.log(0).size());
    EXPECT_EQ(1u, launcher.log(0).size());
    EXPECT_EQ(1u, first.log(20).size());
    EXPECT_EQ(0u, launcher.log(20).size());
    EXPECT_EQ(2u, first.log(5).size());
    EXPECT_EQ(0u, launcher.log(5).size());
}

} // namespace

namespace
{

// Job data the tool's store cannot take fail the start: the answer to the
// init request is the store's failure, not 0. The count rose before the
// request, so finalize still tears down and a new start works.
TEST(ToolInit, JobDataTheStoreRefusesFailTheStart)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.bad_init = true;
    TestServer server(dir, opt);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    TestClient tool(
        dir, "", 0,
        [&uri](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            rep.v[1] = DUVa_Initialized();
            rep.v[2] = DUVa_tool_finalize();
            std::vector<duva_info_t> alone = {flag(DUVA_TOOL_DO_NOT_CONNECT)};
            rep.v[3] = DUVa_tool_init(&me, alone.data(), alone.size());
            rep.v[4] = DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_NE(0, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    server.stop();
    EXPECT_EQ(1u, server.log(0).size());
}

// The active server goes away: finalize tells nobody and does not wait
// for the timer, yet tears everything down, so a new start works.
TEST(ToolServers, LosingTheActiveServerStillTearsDownAtFinalize)
{
    ScratchDir dir;
    TestServer server(dir);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    int go[2];
    ASSERT_EQ(0, pipe(go));
    TestClient tool(
        dir, "", 0,
        [&](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_test::EventSeen seen;
            rep.v[1] = duva_test::wake_on(DUVA_ERR_LOST_CONNECTION, &seen);
            (void) !write(go[1], "x", 1);
            duva_sync_lock_wait(&seen.lock);
            const int64_t t0 = now_ms();
            rep.v[2] = DUVa_tool_finalize();
            rep.v[3] = static_cast<int32_t>(now_ms() - t0);
            rep.v[4] = DUVa_Initialized();
            std::vector<duva_info_t> alone = {flag(DUVA_TOOL_DO_NOT_CONNECT)};
            rep.v[5] = DUVa_tool_init(&me, alone.data(), alone.size());
            rep.v[6] = DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    char c;
    ASSERT_TRUE(duva_test::read_full(go[0], &c, 1, 30000));
    server.kill_now();
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_LE(0, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    // Well below the five seconds an unanswered goodbye would take.
    EXPECT_GT(4000, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    EXPECT_EQ(0, rep.v[5]);
    EXPECT_EQ(0, rep.v[6]);
}

// An attach given a rendezvous file that never appears waits for it on a
// timer of the progress thread, from the caller's thread, and then fails;
// the tool keeps the server it had.
TEST(ToolServers, AttachingToARendezvousFileThatNeverComesFailsAndKeepsTheServer)
{
    ScratchDir dir;
    TestServer server(dir);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    const std::string never = "file:" + dir.join("never");
    TestClient tool(
        dir, "", 0,
        [&](ClientReport &rep) {
            std::vector<duva_info_t> attrs = tool_attrs(uri);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            std::vector<duva_info_t> file = {text(DUVA_SERVER_URI, never),
                                             flag(DUVA_PRIMARY_SERVER)};
            rep.v[1] = DUVa_tool_attach_to_server(nullptr, nullptr, file.data(), file.size());
            duva_proc_t *servers = nullptr;
            size_t n = 0;
            rep.v[2] = DUVa_tool_get_servers(&servers, &n);
            rep.v[3] = static_cast<int32_t>(n);
            free(servers);
            rep.v[4] = DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
            for (duva_info_t &i : file) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    server.stop();
    // Still the active server: it heard the goodbye.
    EXPECT_EQ(1u, server.log(5).size());
}

// The launcher's server takes a relayed spawn and goes away without
// answering: the client is answered with the failure instead of waiting
// for ever.
TEST(ToolRelay, AClientIsAnsweredWhenTheLaunchersServerGoesAwayWithoutAnswering)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {9};
    TestServer server(dir, opt);
    ASSERT_TRUE(server.up());
    const std::string uri = server.uri();
    RelayPipes pipes;
    ASSERT_TRUE(pipes.made());
    TestClient launcher(
        dir, "", 0,
        [&](ClientReport &rep) {
            rep.v[0] = pipes.start_launcher(uri);
            rep.v[1] = DUVa_tool_finalize();
        },
        false);
    TestClient client(
        dir, "", 0,
        [&](ClientReport &rep) {
            rep.v[0] = pipes.start_client();
            std::string bytes;
            rep.v[1] = (0 == rep.v[0]) ? raw_spawn(&bytes) : DUVA_ERROR;
            rep.v[2] = DUVa_tool_finalize();
        },
        false);
    ASSERT_TRUE(duva_test::wait_for_request(server, 9));
    server.kill_now();
    ClientReport crep;
    ASSERT_TRUE(client.wait(&crep));
    pipes.done();
    ClientReport lrep;
    ASSERT_TRUE(launcher.wait(&lrep));
    EXPECT_EQ(0, lrep.v[0]);
    EXPECT_EQ(0, crep.v[0]);
    EXPECT_EQ(DUVA_ERR_UNREACH, crep.v[1]);
    EXPECT_EQ(0, crep.v[2]);
    EXPECT_EQ(0, lrep.v[1]);
}

} // namespace
