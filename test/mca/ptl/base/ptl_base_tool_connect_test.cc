// Tools finding their server: real servers in forked processes listen on
// loopback and write their rendezvous files into a private directory; this
// process then starts as a tool (with its own progress thread) and runs the
// tool connect, the directory search and the server listing against them.
// The servers are forked before this process starts any thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "server/core/server_records.h"
#include "support/child_io.h"
#include "support/scratch_dir.h"
#include "util/argv.h"
#include "util/environ.h"

namespace
{

using duva_test::Info;
using duva_test::read_all;

using duva_test::ScratchDir;

// How a forked server listens and which files it writes.
struct ServerSetup {
    std::string nspace;
    bool session_file = false; // "duva.<host>.tool"
    bool tool_files = false;   // "duva.<host>.tool.<pid>" and ".<nspace>"
    bool system_file = false;  // "duva.sys.<host>" in the system directory
    std::string if_include;
};

struct ServerProc {
    pid_t pid = -1;
    int hold = -1; // closing it ends the server
    std::string uri;
};

// Runs the server side of the library in a fresh child: starts the
// runtime as a server, listens with the setup's attributes and reports its
// contact text; it ends when hold closes (or after 60 s).
ServerProc start_server(const ServerSetup &setup, const std::string &session_dir,
                        const std::string &system_dir, std::vector<int> *holds)
{
    int res[2], hold[2];
    EXPECT_EQ(0, pipe(res));
    EXPECT_EQ(0, pipe(hold));
    ServerProc s;
    s.pid = fork();
    if (0 == s.pid) {
        close(res[0]);
        close(hold[1]);
        for (int fd : *holds) {
            close(fd);
        }
        alarm(60);
        setenv("DUVA_SYSTEM_TMPDIR", system_dir.c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", session_dir.c_str(), 1);
        char uri[512] = "";
        if (DUVA_SUCCESS == duva_runtime_init(DUVA_PROC_SERVER, nullptr, 0, nullptr)) {
            duva_progress_thread_pause(nullptr);
            snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s",
                     setup.nspace.c_str());
            duva_globals.myid.rank = 0;
            duva_namespace_t *own = duva_globals.mypeer->nptr;
            own->psec = duva_psec_base_assign_module(nullptr);
            own->bfrops = duva_bfrops_base_assign_module(nullptr);
            own->buffer_type = duva_bfrops_globals.default_type;
            own->gds = duva_gds_base_assign_module(nullptr, 0);
            duva_server_globals_construct();
            duva_ptl_base.accept_wait_time = 5;
            duva_progress_thread_resume(nullptr);
            const bool yes = true;
            std::vector<Info> attrs = {
                {DUVA_SERVER_SESSION_SUPPORT, &yes, DUVA_BOOL},
                {DUVA_SERVER_TOOL_SUPPORT, &yes, DUVA_BOOL},
                {DUVA_SERVER_SYSTEM_SUPPORT, &yes, DUVA_BOOL},
                {DUVA_SERVER_TMPDIR, session_dir.c_str(), DUVA_STRING},
                {DUVA_SYSTEM_TMPDIR, system_dir.c_str(), DUVA_STRING},
            };
            attrs[0].info.value.data.flag = setup.session_file;
            attrs[1].info.value.data.flag = setup.tool_files;
            attrs[2].info.value.data.flag = setup.system_file;
            if (!setup.if_include.empty()) {
                attrs.emplace_back(DUVA_TCP_IF_INCLUDE, setup.if_include.c_str(), DUVA_STRING);
            }
            std::vector<duva_info_t> info;
            for (Info &i : attrs) {
                info.push_back(i.info);
            }
            if (DUVA_SUCCESS == duva_ptl_base_start_listening(info.data(), info.size())) {
                snprintf(uri, sizeof(uri), "%s", duva_ptl_base.listener.uri);
            }
        }
        (void) !write(res[1], uri, sizeof(uri));
        char b;
        (void) !read(hold[0], &b, 1);
        duva_ptl_base_stop_listening();
        _exit(0);
    }
    close(res[1]);
    close(hold[0]);
    s.hold = hold[1];
    holds->push_back(s.hold);
    char uri[512] = "";
    if (!read_all(res[0], uri, sizeof(uri), 30000)) {
        ADD_FAILURE() << "the server reported nothing";
    }
    close(res[0]);
    s.uri = uri;
    EXPECT_FALSE(s.uri.empty()) << "server " << setup.nspace << " did not listen";
    return s;
}

// Servers forked first, then this process as a tool.
class ToolConnect : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *v : {"DUVA_SERVER_URI41", "DUVA_SERVER_URI4", "DUVA_SERVER_URI3",
                              "DUVA_SERVER_URI21", "DUVA_SERVER_URI2"}) {
            unsetenv(v);
        }
        session_ = dir_.join("session");
        dir_.make_dir("session", 0755);
    }

    void TearDown() override
    {
        if (started_) {
            duva_progress_thread_pause(nullptr);
            for (duva_peer_t *p : peers_) {
                DUVA_RELEASE(p);
            }
            duva_server_globals_destruct();
            duva_runtime_finalize();
        }
        for (ServerProc &s : servers_) {
            close(s.hold);
            int status;
            waitpid(s.pid, &status, 0);
        }
        unsetenv("DUVA_SYSTEM_TMPDIR");
        unsetenv("DUVA_SERVER_TMPDIR");
    }

    ServerProc server(const ServerSetup &setup)
    {
        EXPECT_FALSE(started_) << "servers must be forked before the tool starts";
        servers_.push_back(start_server(setup, session_, dir_.path(), &holds_));
        return servers_.back();
    }

    // Starts this process as a tool named "mytool" rank 0, with the
    // servers' system directory unless another is given.
    void become_tool(const std::string &system_dir = "")
    {
        setenv("DUVA_SYSTEM_TMPDIR", (system_dir.empty() ? dir_.path() : system_dir).c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", session_.c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_runtime_init(DUVA_PROC_TOOL, nullptr, 0, nullptr));
        started_ = true;
        duva_progress_thread_pause(nullptr);
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "mytool");
        duva_globals.myid.rank = 0;
        duva_namespace_t *own = duva_globals.mypeer->nptr;
        own->psec = duva_psec_base_assign_module(nullptr);
        own->bfrops = duva_bfrops_base_assign_module(nullptr);
        own->buffer_type = duva_bfrops_globals.default_type;
        own->gds = duva_gds_base_assign_module(nullptr, 0);
        ASSERT_NE(nullptr, own->bfrops);
        duva_server_globals_construct();
        duva_ptl_base.handshake_wait_time = 10; // the tools forked from here
        duva_ptl_base.accept_wait_time = 10;
        duva_ptl_base.wait_to_connect = 0;
        duva_ptl_base.max_retries = 0;
        duva_progress_thread_resume(nullptr);
        host_ = duva_globals.hostname;
    }

    struct Result {
        duva_status_t rc;
        std::string server; // the namespace the handshake reported
        int sd = -1;
    };

    // Runs the tool connect with a fresh server record.
    Result connect(std::vector<Info> attrs = {})
    {
        std::vector<duva_info_t> info;
        for (Info &i : attrs) {
            info.push_back(i.info);
        }
        duva_peer_t *srv = DUVA_NEW(duva_peer_t);
        srv->nptr = DUVA_NEW(duva_namespace_t);
        srv->nptr->gds = duva_globals.mypeer->nptr->gds;
        peers_.push_back(srv);
        Result r;
        r.rc = duva_ptl.connect_to_peer(srv, info.data(), info.size());
        if (nullptr != srv->info && nullptr != srv->info->pname.nspace) {
            r.server = srv->info->pname.nspace;
        }
        r.sd = srv->sd;
        return r;
    }

    std::string tool_file(const std::string &tail) const
    {
        return session_ + "/duva." + host_ + ".tool" + tail;
    }

    std::string own_owner_line() const
    {
        return std::to_string(geteuid()) + ":" + std::to_string(getegid());
    }

    ScratchDir dir_;
    std::string session_;
    std::string host_;
    std::vector<ServerProc> servers_;
    std::vector<int> holds_;
    std::vector<duva_peer_t *> peers_;
    bool started_ = false;
};

TEST_F(ToolConnect, ModulesOfferTheConnectAndForkSetUp)
{
    become_tool();
    EXPECT_EQ(&duva_ptl_base_connect_to_peer, duva_ptl.connect_to_peer);
    EXPECT_EQ(&duva_ptl_base_setup_fork, duva_ptl.setup_fork);

    char **env = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_setenv("DUVA_SYSTEM_TMPDIR", "/old", true, &env));
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl.setup_fork(nullptr, &env));
    std::set<std::string> got(env, env + duva_argv_count(env));
    EXPECT_EQ(2u, got.size());
    EXPECT_TRUE(got.count("DUVA_SYSTEM_TMPDIR=" + dir_.path()));
    EXPECT_TRUE(got.count("DUVA_SERVER_TMPDIR=" + session_));
    duva_argv_free(env);
}

// Pid 12 must not find pid 123's file: the name is matched whole.
TEST_F(ToolConnect, ByPidMatchesTheWholeFileName)
{
    const ServerProc a = server({"srv-a", false, true});
    const ServerProc b = server({"srv-b", false, true});
    const std::string pid_a = std::to_string(a.pid);
    const std::string uri_b = b.uri;
    // The tool's system directory holds nothing: the pid files are found
    // in the session directory, where the servers write them.
    ScratchDir empty;
    become_tool(empty.path());
    // A file for a longer pid that begins with a's pid names server b.
    dir_.write_file("session/duva." + host_ + ".tool." + pid_a + "3",
                    uri_b + "\n5.1.0a1\n1\n" + own_owner_line() + "\n", 0600);

    Result r = connect({{"duva.srvr.pidinfo", &a.pid, DUVA_PID}});
    ASSERT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ("srv-a", r.server);
    EXPECT_LE(0, r.sd);

    // A pid that is only a prefix of a's finds nothing, and falls back to
    // nothing else.
    const uint32_t prefix = static_cast<uint32_t>(a.pid / 10);
    Result none = connect({{"duva.srvr.pidinfo", &prefix, DUVA_UINT32}});
    EXPECT_EQ(DUVA_ERR_UNREACH, none.rc);
    EXPECT_EQ(-1, none.sd);
}

TEST_F(ToolConnect, ByNamespaceMatchesTheWholeFileName)
{
    server({"ns", false, true});
    server({"ns2", false, true});
    become_tool();
    for (const char *ns : {"ns", "ns2"}) {
        SCOPED_TRACE(ns);
        Result r = connect({{"duva.srv.nspace", ns, DUVA_STRING}});
        ASSERT_EQ(DUVA_SUCCESS, r.rc);
        EXPECT_EQ(ns, r.server);
    }
    Result none = connect({{"duva.srv.nspace", "n", DUVA_STRING}});
    EXPECT_EQ(DUVA_ERR_UNREACH, none.rc);
    // Two different namespaces are refused before anything is read.
    Result two =
        connect({{"duva.srv.nspace", "ns", DUVA_STRING}, {"duva.srv.nspace", "ns2", DUVA_STRING}});
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, two.rc);
}

// "file:" names a rendezvous file; a contact text given once is not used
// again by the next connect, which names its server another way.
TEST_F(ToolConnect, FileUriContactTextAndAttachmentFileEachServeOneConnect)
{
    const ServerProc a = server({"srv.a", false, true});
    server({"srv-b", false, true});
    const std::string uri_a = a.uri;
    become_tool();
    const std::string file_a = "file:" + tool_file("." + std::to_string(a.pid));

    Result byfile = connect({{DUVA_SERVER_URI, file_a.c_str(), DUVA_STRING}});
    ASSERT_EQ(DUVA_SUCCESS, byfile.rc);
    EXPECT_EQ("srv.a", byfile.server);
    EXPECT_EQ(nullptr, duva_ptl_base.uri);

    Result next = connect({{"duva.srv.nspace", "srv-b", DUVA_STRING}});
    ASSERT_EQ(DUVA_SUCCESS, next.rc);
    EXPECT_EQ("srv-b", next.server);

    // A contact text whose namespace holds a dot keeps it whole.
    Result bytext = connect({{"duva.tcp.uri", uri_a.c_str(), DUVA_STRING}});
    ASSERT_EQ(DUVA_SUCCESS, bytext.rc);
    EXPECT_EQ("srv.a", bytext.server);

    Result attached = connect({{"duva.tool.attach", tool_file(".srv-b").c_str(), DUVA_STRING}});
    ASSERT_EQ(DUVA_SUCCESS, attached.rc);
    EXPECT_EQ("srv-b", attached.server);

    Result bad = connect({{"duva.tcp.uri", "no-separator", DUVA_STRING}});
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, bad.rc);
    Result missing =
        connect({{DUVA_SERVER_URI, ("file:" + dir_.join("nothing")).c_str(), DUVA_STRING}});
    EXPECT_EQ(DUVA_ERR_UNREACH, missing.rc);

    // A file of ours that says its server runs as another user: the server
    // listening there runs as us, so nothing is sent to it.
    dir_.write_file("claims", uri_a + "\n5.1.0a1\n1\n" + std::to_string(geteuid() + 4242) + ":0\n",
                    0600);
    Result claims =
        connect({{DUVA_SERVER_URI, ("file:" + dir_.join("claims")).c_str(), DUVA_STRING}});
    EXPECT_EQ(DUVA_ERR_UNREACH, claims.rc);
    EXPECT_EQ(-1, claims.sd);
}

TEST_F(ToolConnect, TwoSessionServersAreAmbiguousOneIsNot)
{
    const ServerProc a = server({"srv-a", true, true});
    server({"srv-b", true, false});
    const pid_t pid_a = a.pid;
    become_tool();
    // Server a's three files name one address; with b's file there are two.
    Result two = connect();
    EXPECT_EQ(DUVA_ERR_UNREACH, two.rc);
    EXPECT_EQ(-1, two.sd);

    // Naming one of them settles it.
    Result one = connect({{"duva.srvr.pidinfo", &pid_a, DUVA_PID}});
    ASSERT_EQ(DUVA_SUCCESS, one.rc);
    EXPECT_EQ("srv-a", one.server);
}

TEST_F(ToolConnect, OneSessionServerWithAllItsFilesIsFound)
{
    server({"srv-a", true, true});
    become_tool();
    Result r = connect();
    ASSERT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ("srv-a", r.server);
}

// A server-address variable comes after the named sources and before the
// session search; the tool then also counts as a client of that server.
TEST_F(ToolConnect, ServerAddressVariableComesBeforeTheSessionSearch)
{
    server({"srv-a", true, false});
    const ServerProc b = server({"srv-b", false, false});
    setenv("DUVA_SERVER_URI4", b.uri.c_str(), 1);
    become_tool();
    Result r = connect();
    unsetenv("DUVA_SERVER_URI4");
    EXPECT_EQ(0x20000005u, duva_globals.mypeer->proc_type.type & 0x20000005u);
    ASSERT_NE(nullptr, peers_.back()->nptr->bfrops);
    EXPECT_STREQ("v4", peers_.back()->nptr->bfrops->version);
    EXPECT_EQ(4, peers_.back()->proc_type.major);
    ASSERT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ("srv-b", r.server);
}

TEST_F(ToolConnect, SystemServerFirstFallsBackOnlyWhenAskedTo)
{
    server({"srv-a", true, false});
    become_tool();
    const bool yes = true;
    Result only = connect({{"duva.cnct.sys", &yes, DUVA_BOOL}});
    EXPECT_EQ(DUVA_ERR_UNREACH, only.rc);
    Result first = connect({{"duva.cnct.sys.first", &yes, DUVA_BOOL}});
    ASSERT_EQ(DUVA_SUCCESS, first.rc);
    EXPECT_EQ("srv-a", first.server);
}

// Planted in the shared directory: a symbolic-link loop, a link to a
// rendezvous file elsewhere, a tree deeper than the search goes, and a file
// of another user that claims to be ours. None of them may hang the search
// or send the tool elsewhere.
TEST_F(ToolConnect, PlantedLinksDeepTreesAndForeignFilesDoNotRedirect)
{
    server({"srv-a", true, false});
    const ServerProc b = server({"srv-b", false, false});
    const std::string uri_b = b.uri;
    become_tool();
    const std::string decoy = uri_b + "\n5.1.0a1\n1\n" + own_owner_line() + "\n";
    dir_.make_dir("session/loop");
    ASSERT_EQ(0, symlink("..", dir_.join("session/loop/up").c_str()));
    ASSERT_EQ(0, symlink(".", dir_.join("session/loop/self").c_str()));
    dir_.write_file("elsewhere", decoy, 0600);
    ASSERT_EQ(0, symlink(dir_.join("elsewhere").c_str(),
                         (session_ + "/duva." + host_ + ".tool.linked").c_str()));
    std::string deep = "session";
    for (int i = 0; i <= DUVA_PTL_SEARCH_MAX_DEPTH; ++i) {
        deep += "/d";
        dir_.make_dir(deep);
    }
    dir_.write_file(deep + "/duva." + host_ + ".tool.deep", decoy, 0600);
    const bool root = 0 == geteuid();
    if (root) {
        for (const char *who : {"0:0", "1234:1234"}) {
            const std::string name = std::string("session/duva.") + host_ + ".tool.planted" + who;
            dir_.write_file(name, uri_b + "\n5.1.0a1\n1\n" + who + "\n", 0644);
            ASSERT_EQ(0, chown(dir_.join(name).c_str(), 4321, 4321));
        }
    }

    const auto start = std::chrono::steady_clock::now();
    Result r = connect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ("srv-a", r.server);

    // Within the depth limit the same decoy is found and makes it ambiguous.
    dir_.write_file("session/d/duva." + host_ + ".tool.shallow", decoy, 0600);
    EXPECT_EQ(DUVA_ERR_UNREACH, connect().rc);
    if (!root) {
        GTEST_SKIP() << "files of another owner need root to create";
    }
}

// Collects the answer of the server listing.
struct Listing {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = DUVA_ERROR;
    std::vector<std::map<std::string, std::string>> servers;

    static void cb(duva_status_t status, duva_info_t *info, size_t ninfo, void *cbdata,
                   duva_release_cbfunc_t release, void *release_data)
    {
        auto *self = static_cast<Listing *>(cbdata);
        std::vector<std::map<std::string, std::string>> servers;
        for (size_t n = 0; n < ninfo; ++n) {
            EXPECT_STREQ("duva.srv.arr", info[n].key);
            EXPECT_EQ(n + 1 == ninfo, 0 != (info[n].flags & DUVA_INFO_ARRAY_END));
            const duva_value_t &v = info[n].value;
            if (DUVA_DATA_ARRAY != v.type || DUVA_INFO != v.data.darray->type) {
                ADD_FAILURE() << "not an array of infos";
                continue;
            }
            std::map<std::string, std::string> fields;
            const auto *desc = static_cast<const duva_info_t *>(v.data.darray->array);
            for (size_t i = 0; i < v.data.darray->size; ++i) {
                const duva_value_t &f = desc[i].value;
                std::string text;
                if (DUVA_STRING == f.type) {
                    text = f.data.string;
                } else if (DUVA_UINT32 == f.type) {
                    text = std::to_string(f.data.uint32);
                } else if (DUVA_PROC_RANK == f.type) {
                    text = std::to_string(f.data.rank);
                } else {
                    text = "type " + std::to_string(f.type);
                }
                fields[desc[i].key] = text;
            }
            servers.push_back(fields);
        }
        if (nullptr != release) {
            release(release_data);
        }
        std::lock_guard<std::mutex> g(self->mu);
        self->status = status;
        self->servers = servers;
        self->done = true;
        self->cv.notify_all();
    }

    void run()
    {
        duva_query_caddy_t *cd = DUVA_NEW(duva_query_caddy_t);
        cd->cbfunc = cb;
        cd->cbdata = this;
        DUVA_THREADSHIFT(cd, duva_ptl_base_query_servers);
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [this] { return done; }));
    }
};

TEST_F(ToolConnect, ListingNamesEachServerOnceWithItsFields)
{
    const ServerProc a = server({"srv-a", true, true, true});
    const ServerProc b = server({"srv-b", false, true});
    const std::map<std::string, pid_t> pids = {{"srv-a", a.pid}, {"srv-b", b.pid}};
    become_tool();
    // A file with only a contact line, a copy of a's file elsewhere, and a
    // file that is still empty.
    dir_.write_file("duva.short", "old.4;tcp4://127.0.0.1:9\n", 0600);
    dir_.make_dir("other");
    dir_.write_file("other/duva.copy", duva_test::read_file(tool_file(".srv-a")), 0600);
    dir_.write_file("duva.empty", "", 0600);
    ASSERT_EQ(0, symlink(".", dir_.join("other/loop").c_str()));

    Listing l;
    l.run();
    ASSERT_EQ(DUVA_SUCCESS, l.status);
    ASSERT_EQ(3u, l.servers.size());
    std::map<std::string, std::map<std::string, std::string>> by_ns;
    for (auto &s : l.servers) {
        by_ns[s["duva.srv.nspace"]] = s;
    }
    for (const char *ns : {"srv-a", "srv-b"}) {
        SCOPED_TRACE(ns);
        auto &s = by_ns[ns];
        EXPECT_EQ("0", s["duva.srv.rank"]);
        EXPECT_EQ("5.1.0a1", s["duva.version"]);
        EXPECT_EQ(std::to_string(pids.at(ns)), s["duva.srvr.pidinfo"]);
        EXPECT_EQ(std::to_string(geteuid()), s["duva.euid"]);
        EXPECT_EQ(std::to_string(getegid()), s["duva.egid"]);
        EXPECT_FALSE(s["duva.srv.strtime"].empty());
    }
    auto &old = by_ns["old"];
    EXPECT_EQ("4", old["duva.srv.rank"]);
    EXPECT_EQ("v2.0", old["duva.version"]);
    EXPECT_EQ(3u, old.size());
}

TEST_F(ToolConnect, ListingWithoutServersAnswersNotFound)
{
    become_tool();
    Listing l;
    l.run();
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, l.status);
    EXPECT_TRUE(l.servers.empty());
}

// A server told to listen on "127.0.0.0/8" listens on the loopback address.
TEST_F(ToolConnect, NetworkInIncludeListSelectsItsInterface)
{
    const ServerProc a = server({"srv-a", false, false, false, "127.0.0.0/8"});
    EXPECT_NE(std::string::npos, a.uri.find(";tcp4://127.")) << a.uri;
}

// True when an IPv4 interface of this node lies on net/24.
bool network_in_use(const char *net)
{
    struct in_addr want;
    inet_pton(AF_INET, net, &want);
    struct ifaddrs *all = nullptr;
    if (0 != getifaddrs(&all)) {
        return true;
    }
    bool used = false;
    for (struct ifaddrs *i = all; nullptr != i; i = i->ifa_next) {
        if (nullptr != i->ifa_addr && AF_INET == i->ifa_addr->sa_family &&
            (reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr &
             htonl(0xFFFFFF00u)) == want.s_addr) {
            used = true;
        }
    }
    freeifaddrs(all);
    return used;
}

std::string loopback_name()
{
    struct ifaddrs *all = nullptr;
    std::string name;
    if (0 != getifaddrs(&all)) {
        return name;
    }
    for (struct ifaddrs *i = all; nullptr != i; i = i->ifa_next) {
        if (nullptr != i->ifa_addr && AF_INET == i->ifa_addr->sa_family &&
            htonl(INADDR_LOOPBACK) ==
                reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr) {
            name = i->ifa_name;
            break;
        }
    }
    freeifaddrs(all);
    return name;
}

TEST(PtlCidr, NetworksResolveToInterfaceNamesAndBadEntriesAreDropped)
{
    const std::string lo = loopback_name();
    if (lo.empty()) {
        GTEST_SKIP() << "no IPv4 loopback here";
    }
    // A documentation network no interface of this node lies on.
    std::string unused;
    for (const char *net : {"192.0.2.0", "198.51.100.0", "203.0.113.0"}) {
        if (!network_in_use(net)) {
            unused = std::string("eth9,") + net + "/24";
            break;
        }
    }
    struct Case {
        std::string list;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"lo,127.0.0.0/8", {"lo", lo}},
        {"127.0.0.1/32", {lo}},
        {unused.empty() ? "eth9" : unused, {"eth9"}}, // no interface on that network
        {"127.0.0.1,300.0.0.1/8,127.0.0.0/40", {}},   // no "/", bad address, bad prefix
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        char *text = strdup(c.list.c_str());
        char **argv = duva_ptl_base_split_and_resolve(&text, "include");
        std::vector<std::string> got;
        for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
            got.emplace_back(*p);
        }
        EXPECT_EQ(c.names, got);
        if (c.names.empty()) {
            EXPECT_EQ(nullptr, text);
        } else {
            std::string joined;
            for (const std::string &n : c.names) {
                joined += (joined.empty() ? "" : ",") + n;
            }
            EXPECT_STREQ(joined.c_str(), text);
        }
        duva_argv_free(argv);
        free(text);
    }
    char *none = nullptr;
    EXPECT_EQ(nullptr, duva_ptl_base_split_and_resolve(&none, "exclude"));
}

// The directives' numeric conversions, and that a bad one stops the walk
// with the directives before it applied.
TEST(PtlDirectives, NumbersConvertAndABadOneStopsTheRest)
{
    struct Case {
        duva_data_type_t type;
        const void *data;
        int want;
    };
    const int8_t i8 = -1;
    const uint16_t u16 = 65535;
    const int64_t i64 = 0x100000007LL;
    const double dbl = 2.9;
    const float flt = -3.7f;
    const size_t sz = 5;
    const Case cases[] = {{DUVA_INT8, &i8, -1},   {DUVA_UINT16, &u16, 65535}, {DUVA_INT64, &i64, 7},
                          {DUVA_DOUBLE, &dbl, 2}, {DUVA_FLOAT, &flt, -3},     {DUVA_SIZE, &sz, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        duva_ptl_base.max_retries = 99;
        Info i("duva.tool.mretries", c.data, c.type);
        EXPECT_EQ(DUVA_SUCCESS, duva_ptl_base_check_directives(&i.info, 1));
        EXPECT_EQ(c.want, duva_ptl_base.max_retries);
    }
    duva_ptl_base.wait_to_connect = 0;
    duva_ptl_base.max_retries = 0;
    const int32_t three = 3;
    Info d[] = {{"duva.tool.retry", &three, DUVA_INT32},
                {"duva.sys.tmpdir", "/sys-dir", DUVA_STRING},
                {"duva.tool.mretries", "four", DUVA_STRING},
                {"duva.srvr.tmpdir", "/never", DUVA_STRING}};
    duva_info_t arr[] = {d[0].info, d[1].info, d[2].info, d[3].info};
    char *keep_session = duva_ptl_base.session_tmpdir;
    duva_ptl_base.session_tmpdir = nullptr;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_ptl_base_check_directives(arr, 4));
    EXPECT_EQ(3, duva_ptl_base.wait_to_connect);
    EXPECT_STREQ("/sys-dir", duva_ptl_base.system_tmpdir);
    EXPECT_EQ(nullptr, duva_ptl_base.session_tmpdir);
    EXPECT_EQ(0, duva_ptl_base.max_retries);
    free(duva_ptl_base.system_tmpdir);
    duva_ptl_base.system_tmpdir = nullptr;
    duva_ptl_base.session_tmpdir = keep_session;
}

} // namespace
