// Finding a server: contact texts, server-address variables, the
// rendezvous-file reader with its waits on the progress thread, and the
// client's connect against a real server listening on loopback, with the
// clients in forked processes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "mca/ptl/client/ptl_client.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "server/core/server_records.h"
#include "support/child_io.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::Info;
using duva_test::read_all;

using duva_test::ScratchDir;

// Feeds contact texts to the parsers and then lets a client find a server through them. The PtlUri
// tests run tables through the parsing functions with no runtime started. The Rendezvous tests get
// a server runtime for each test and write their own contact files into a private directory. For a
// connect, listen() runs first and leaves the server's contact in uri_; run() then forks a child,
// client_connect() turns that child into the client, and a ChildResult comes back through a pipe.
// Tests that wait for a file call the reader or the connect in the parent, where the progress
// thread lives.
struct Parsed {
    const char *text;
    duva_status_t rc;
    const char *nspace;
    duva_rank_t rank;
    const char *addr;
};

TEST(PtlUri, ContactTextSplitsAtTheSemicolonAndTheLastDot)
{
    const Parsed cases[] = {
        {"a.b.2;tcp4://127.0.0.1:5000", DUVA_SUCCESS, "a.b", 2, "tcp4://127.0.0.1:5000"},
        {"ns.0;tcp6://[::1]:7", DUVA_SUCCESS, "ns", 0, "tcp6://[::1]:7"},
        {"ns.4294967294;tcp4://1.2.3.4:1", DUVA_SUCCESS, "ns", 4294967294u, "tcp4://1.2.3.4:1"},
        {"x", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.1;a;b", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.1;", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {".1;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.1x;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.-1;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
        {"ns.4294967296;tcp4://1.2.3.4:1", DUVA_ERR_NOT_SUPPORTED, nullptr, 0, nullptr},
    };
    for (const Parsed &c : cases) {
        SCOPED_TRACE(c.text);
        // Both pointers start as non-null junk, so the null checks below prove that a refused
        // parse clears its outputs and does not merely leave them alone.
        char *nspace = reinterpret_cast<char *>(1);
        char *addr = reinterpret_cast<char *>(1);
        // No row expects 99, so a rank that matches was written by the parser.
        duva_rank_t rank = 99;
        ASSERT_EQ(c.rc, duva_ptl_base_parse_uri(c.text, &nspace, &rank, &addr));
        if (DUVA_SUCCESS != c.rc) {
            EXPECT_EQ(nullptr, nspace);
            EXPECT_EQ(nullptr, addr);
            continue;
        }
        EXPECT_STREQ(c.nspace, nspace);
        EXPECT_EQ(c.rank, rank);
        EXPECT_STREQ(c.addr, addr);
        // The two strings belong to the caller after a successful parse and are released with
        // free.
        free(nspace);
        free(addr);
    }
    // A namespace longer than the records hold is refused.
    const std::string longer = std::string(DUVA_MAX_NSLEN + 1, 'n') + ".1;tcp4://1.2.3.4:1";
    // One character over DUVA_MAX_NSLEN is enough; the rest of the text is well formed, so the
    // length alone causes the refusal.
    char *nspace = nullptr;
    duva_rank_t rank;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
              duva_ptl_base_parse_uri(longer.c_str(), &nspace, &rank, nullptr));
}

// At most five lines are kept: of "a" to "f" the sixth is dropped. A final newline ends a line
// without starting another, so "a\n\n" yields "a" and one empty line. The text fails when its
// first line is empty, when a line holds a NUL byte, or when a line has 1024 characters; 1023
// still pass.
TEST(PtlUri, RendezvousLinesLoseOnlyTheirNewline)
{
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ns.0;tcp4://127.0.0.1:5001", true, {"ns.0;tcp4://127.0.0.1:5001"}},
        {"ns.0;tcp4://127.0.0.1:5001\n5.1.0a1", true, {"ns.0;tcp4://127.0.0.1:5001", "5.1.0a1"}},
        {"a\nb\nc\nd\ne\nf\n", true, {"a", "b", "c", "d", "e"}},
        {"a\n\n", true, {"a", ""}},
        {"", false, {}},
        {"\nb\n", false, {}},
        {std::string("a\0b\n", 4), false, {}},
        {std::string(1024, 'x') + "\n", false, {}},
        {std::string(1023, 'x') + "\n", true, {std::string(1023, 'x')}},
    };
    for (const Case &c : cases) {
        // The cut keeps the trace readable for the rows with about a thousand characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        std::vector<std::string> lines;
        EXPECT_EQ(c.ok, duva_ptl_base_split_rendezvous(c.text, &lines));
        // What the vector holds after a refusal is left open, so it is compared for accepted texts
        // alone.
        if (c.ok) {
            EXPECT_EQ(c.lines, lines);
        }
    }
    // Starts at a value other than 1000, so the check below shows that the uid was really stored.
    uid_t uid = 7;
    EXPECT_TRUE(duva_ptl_base_parse_owner_line("1000:100", &uid));
    EXPECT_EQ(1000u, uid);
    // Both sides of the colon must be plain digits with nothing after them. The last text is well
    // formed but its uid does not fit in 32 bits.
    for (const char *bad : {"1000", ":1", "1:", "a:1", "1:1x", "99999999999:1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(duva_ptl_base_parse_owner_line(bad, &uid));
    }
}

// A leading "v" is skipped and a number ends at the first character that is no digit, so "5.1.0a1"
// gives 5, 1, 0. A text without a third number leaves the release byte untouched, and a null text
// means 2.0.
TEST(PtlUri, VersionTextGivesThreeBytes)
{
    struct Case {
        const char *text;
        uint8_t major, minor, release;
    };
    const Case cases[] = {
        {"5.1.0a1", 5, 1, 0}, {"v3.2.1", 3, 2, 1}, {"4.2", 4, 2, 255}, {nullptr, 2, 0, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(nullptr == c.text ? "none" : c.text);
        duva_peer_t peer = {};
        // The preset 255 makes an untouched release visible: "4.2" must leave it in place, while
        // "5.1.0a1" must replace it with 0.
        peer.proc_type.release = 255;
        duva_ptl_base_set_peer_version(&peer, c.text);
        EXPECT_EQ(c.major, peer.proc_type.major);
        EXPECT_EQ(c.minor, peer.proc_type.minor);
        EXPECT_EQ(c.release, peer.proc_type.release);
    }
}

// What a forked client reports back.
struct ChildResult {
    // Holds 999 until client_connect() stores the connect's result.
    int rc = 999;
    int pindex = -1;
    uint32_t type = 0;
    // Names are copied into fixed arrays because the struct crosses the pipe as raw bytes; a
    // pointer or a std::string would refer to the child's memory.
    char bfrops[16] = "";
    uint8_t major = 0;
    uint8_t minor = 0;
    char server[DUVA_MAX_NSLEN + 1] = "";
};

// Runs fn in a forked process (killed after 25 s) and returns its result.
ChildResult run(const std::function<void(ChildResult &)> &fn)
{
    int res[2];
    EXPECT_EQ(0, pipe(res));
    ChildResult r;
    // The child starts with a copy of the fixture's runtime state, so whatever fn changes there
    // stays invisible to the parent. Threads are not copied, so fn must not depend on the progress
    // thread.
    pid_t pid = fork();
    if (0 == pid) {
        close(res[0]);
        // Ends the child by itself if the parent is no longer there to kill it; the parent's own
        // limit of 25 s comes first.
        alarm(30);
        duva_ptl_base.handshake_wait_time = 10;
        fn(r);
        (void) !write(res[1], &r, sizeof(r));
        // Leaves without running destructors or exit handlers, so the child does not tear down the
        // fixture or carry on with the remaining tests.
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below meets end of file as soon as
    // a child dies without reporting, and need not sit out the time limit.
    close(res[1]);
    if (!read_all(res[0], &r, sizeof(r), 25000)) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the child reported nothing";
    }
    close(res[0]);
    int status;
    // Collects the child on both paths, killed or not, so that no zombie remains.
    waitpid(pid, &status, 0);
    return r;
}

// A server runtime with its progress thread, and a private temporary
// directory that serves as the system and session directory.
class Rendezvous : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A contact variable inherited from the caller's environment would be used ahead of the
        // files these tests write.
        for (const char *v : kVars) {
            unsetenv(v);
        }
        unsetenv("DUVA_VERSION");
        // Both directories are set before duva_runtime_init so that they are already in the
        // environment when the runtime starts.
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_runtime_init(DUVA_PROC_SERVER, nullptr, 0, nullptr));
        // The globals below are changed without a lock, so the progress thread stands still until
        // everything is in place.
        duva_progress_thread_pause(nullptr);
        // The client tests expect this name back as the server they reached.
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "srv-ns");
        duva_globals.myid.rank = 0;
        duva_namespace_t *own = duva_globals.mypeer->nptr;
        own->psec = duva_psec_base_assign_module(nullptr);
        own->bfrops = duva_bfrops_base_assign_module(nullptr);
        own->buffer_type = duva_bfrops_globals.default_type;
        own->gds = duva_gds_base_assign_module(nullptr, 0);
        ASSERT_NE(nullptr, own->bfrops);
        duva_server_globals_construct();
        // Matches the identity that client_connect() takes on, so the server has a record of the
        // client that will call.
        register_rank("ns", 3);
        duva_ptl_base.accept_wait_time = 1;
        // The old string is freed first because the field owns its text; the replacement is a
        // strdup copy for the same reason.
        free(duva_ptl_base.system_tmpdir);
        duva_ptl_base.system_tmpdir = strdup(dir_.path().c_str());
        // No waiting and no retries by default; the tests about waiting raise these themselves.
        duva_ptl_base.wait_to_connect = 0;
        duva_ptl_base.max_retries = 0;
        duva_progress_thread_resume(nullptr);
    }

    void TearDown() override
    {
        duva_ptl_base_stop_listening();
        // Listening has stopped and the progress thread is paused before the server's records go,
        // so nothing is working on them while they are destroyed.
        duva_progress_thread_pause(nullptr);
        duva_server_globals_destruct();
        duva_runtime_finalize();
        unsetenv("DUVA_SYSTEM_TMPDIR");
        unsetenv("DUVA_SERVER_TMPDIR");
        // Tests set these in this process, so they are cleared here as well, or they would leak
        // into the next test.
        for (const char *v : kVars) {
            unsetenv(v);
        }
        unsetenv("DUVA_VERSION");
    }

    static void register_rank(const char *nspace, duva_rank_t rank)
    {
        duva_namespace_t *ns = DUVA_NEW(duva_namespace_t);
        ns->nspace = strdup(nspace);
        duva_rank_info_t *info = DUVA_NEW(duva_rank_info_t);
        info->pname.nspace = strdup(nspace);
        info->pname.rank = rank;
        // The forked clients run as the same user and group as this process, so these are the ids
        // they will have.
        info->uid = geteuid();
        info->gid = getegid();
        duva_list_append(&ns->ranks, &info->super);
        duva_list_append(&duva_globals.nspaces, &ns->super);
    }

    // Listens, writing the system rendezvous file when asked to.
    void listen(bool system_file)
    {
        bool yes = true;
        Info sys(DUVA_SERVER_SYSTEM_SUPPORT, &yes, DUVA_BOOL);
        Info dir(DUVA_SYSTEM_TMPDIR, dir_.path().c_str(), DUVA_STRING);
        duva_info_t info[2] = {sys.info, dir.info};
        // With a count of 0 the two attributes are not passed on, so no system file is requested
        // and a test can put its own under that name.
        ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_listening(info, system_file ? 2 : 0));
        // Kept as the complete contact text, so tests can place it in a variable, an attribute or
        // a file.
        uri_ = duva_ptl_base.listener.uri;
    }

    std::string system_file() const { return dir_.path() + "/duva.sys." + duva_globals.hostname; }

    // In a child: becomes client "ns" rank 3 and runs the client's connect.
    static void client_connect(ChildResult &r, duva_info_t *info, size_t ninfo)
    {
        // Changes the runtime's own role and identity in place, which is harmless because run()
        // gives the child its own copy of them.
        duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "ns");
        duva_globals.myid.rank = 3;
        // Any other value afterwards was set during the connect; a client that gave up still
        // reports -1.
        duva_globals.pindex = -1;
        duva_peer_t *srv = DUVA_NEW(duva_peer_t);
        srv->nptr = DUVA_NEW(duva_namespace_t);
        // The new server record borrows this process's own gds module, as nothing else here
        // assigns one.
        srv->nptr->gds = duva_globals.mypeer->nptr->gds;
        r.rc = duva_ptl_client_module.connect_to_peer(srv, info, ninfo);
        r.pindex = duva_globals.pindex;
        r.type = duva_globals.mypeer->proc_type.type;
        // The module and the server's name may still be null after a failed connect, so each is
        // copied only when present and the result otherwise keeps its empty string.
        if (nullptr != srv->nptr->bfrops) {
            snprintf(r.bfrops, sizeof(r.bfrops), "%s", srv->nptr->bfrops->version);
        }
        r.major = srv->proc_type.major;
        r.minor = srv->proc_type.minor;
        if (nullptr != srv->info && nullptr != srv->info->pname.nspace) {
            snprintf(r.server, sizeof(r.server), "%s", srv->info->pname.nspace);
        }
    }

    duva_status_t read_file(const std::string &path, duva_list_t *list)
    {
        return duva_ptl_base_parse_uri_file(path.c_str(), list);
    }

    static constexpr const char *kVars[] = {"DUVA_SERVER_URI41", "DUVA_SERVER_URI4",
                                            "DUVA_SERVER_URI3", "DUVA_SERVER_URI21",
                                            "DUVA_SERVER_URI2"};
    ScratchDir dir_;
    std::string uri_;
};

// Releases the entries on every way out of a test, including the early return of a failed ASSERT.
struct ConnList {
    duva_list_t list;
    ConnList() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~ConnList() { duva::records::release_and_destruct_list(&list); }
    // Call this only after checking that the list has an entry, since the result is cast without a
    // test.
    duva_connection_t *first()
    {
        return reinterpret_cast<duva_connection_t *>(duva_list_get_first(&list));
    }
    size_t size() { return duva_list_get_size(&list); }
};

// The first file stops right after the port. Losing its last character would turn 5001 into 500,
// which still looks like a valid port, so the whole address is compared.
TEST_F(Rendezvous, FileWithoutLastNewlineKeepsItsPortDigit)
{
    dir_.write_file("r1", "srv.a.7;tcp4://127.0.0.1:5001", 0600);
    dir_.write_file("r2",
                    "srv.7;tcp4://127.0.0.1:5002\n5.1.0a1\n42\n" + std::to_string(geteuid()) +
                        ":0\nnow\n",
                    0600);
    ConnList l1, l2;
    ASSERT_EQ(DUVA_SUCCESS, read_file(dir_.join("r1"), &l1.list));
    ASSERT_EQ(1u, l1.size());
    EXPECT_STREQ("srv.a", l1.first()->nspace);
    EXPECT_EQ(7u, l1.first()->rank);
    EXPECT_STREQ("tcp4://127.0.0.1:5001", l1.first()->uri);
    EXPECT_EQ(nullptr, l1.first()->version);
    // Without an owner line the entry carries our uid, which is also the owner of the file.
    EXPECT_EQ(geteuid(), l1.first()->server_uid);
    ASSERT_EQ(DUVA_SUCCESS, read_file(dir_.join("r2"), &l2.list));
    EXPECT_STREQ("tcp4://127.0.0.1:5002", l2.first()->uri);
    EXPECT_STREQ("5.1.0a1", l2.first()->version);

    // A file that can be read but holds no contact gives DUVA_ERR_NOT_SUPPORTED, unlike the
    // refused files in the next test, and adds nothing to the list.
    dir_.write_file("bad", "x\n", 0600);
    ConnList l3;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, read_file(dir_.join("bad"), &l3.list));
    EXPECT_EQ(0u, l3.size());
}

TEST_F(Rendezvous, LinksFifosAndForeignFilesAreRefused)
{
    // The link's target is a proper rendezvous file, so the refusal is due to the link and not to
    // the content.
    dir_.write_file("real", "srv.1;tcp4://127.0.0.1:5001\n", 0600);
    ASSERT_EQ(0, symlink(dir_.join("real").c_str(), dir_.join("link").c_str()));
    // A plain blocking open of a FIFO with no writer would hang, so this also shows that the
    // reader returns.
    ASSERT_EQ(0, mkfifo(dir_.join("fifo").c_str(), 0600));
    dir_.make_dir("dir");
    // An owner line naming someone else is acceptable only on a file that
    // user owns.
    const uid_t other = geteuid() + 4242;
    dir_.write_file("claims",
                    "srv.1;tcp4://127.0.0.1:5001\nv4\n1\n" + std::to_string(other) + ":0\n", 0600);
    dir_.write_file("garbled", "srv.1;tcp4://127.0.0.1:5001\nv4\n1\nroot\n", 0600);
    for (const char *name : {"link", "fifo", "dir", "garbled"}) {
        SCOPED_TRACE(name);
        ConnList l;
        EXPECT_EQ(DUVA_ERR_UNREACH, read_file(dir_.join(name), &l.list));
        EXPECT_EQ(0u, l.size());
    }
    // Our own file may name another user; the server must then run as that
    // user, which the connect checks.
    ConnList mine;
    ASSERT_EQ(DUVA_SUCCESS, read_file(dir_.join("claims"), &mine.list));
    EXPECT_EQ(other, mine.first()->server_uid);

    // The skip comes after the checks that work for any user, so those have run in either case.
    if (0 != geteuid()) {
        GTEST_SKIP() << "files of another owner need root to create";
    }
    // A file planted by another user that names root (or us) is not trusted.
    for (const char *owner_line : {"0:0", "1234:1234"}) {
        SCOPED_TRACE(owner_line);
        dir_.write_file("planted",
                        std::string("srv.1;tcp4://127.0.0.1:5001\nv4\n1\n") + owner_line + "\n",
                        0644);
        // Uid 4321 is neither 0 nor 1234, so in both rounds the owner line names someone other
        // than the file's owner.
        ASSERT_EQ(0, chown(dir_.join("planted").c_str(), 4321, 4321));
        ConnList l;
        EXPECT_EQ(DUVA_ERR_UNREACH, read_file(dir_.join("planted"), &l.list));
    }
}

// The file appears at 1.5 s and each wait lasts 1 s. With two retries the reader looks again after
// 2 s and finds it; with one or none it gives up after the first wait, before the file exists.
TEST_F(Rendezvous, FileCreatedDuringTheSecondWaitIsReadOnlyWithTwoRetries)
{
    duva_ptl_base.wait_to_connect = 1;
    struct Case {
        int max_retries;
        duva_status_t rc;
    };
    for (const Case c :
         {Case{2, DUVA_SUCCESS}, Case{1, DUVA_ERR_UNREACH}, Case{0, DUVA_ERR_UNREACH}}) {
        SCOPED_TRACE(c.max_retries);
        // A name for each case keeps a file written for one from satisfying the next.
        const std::string name = "late" + std::to_string(c.max_retries);
        duva_ptl_base.max_retries = c.max_retries;
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            dir_.write_file(name, "srv.1;tcp4://127.0.0.1:5001\n", 0600);
        });
        ConnList l;
        const auto start = std::chrono::steady_clock::now();
        const duva_status_t rc = read_file(dir_.join(name), &l.list);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before any check, because the lambda uses locals by reference and destroying an
        // unjoined std::thread ends the program.
        writer.join();
        EXPECT_EQ(c.rc, rc);
        // The bounds sit 100 ms below two waits and one wait. The case with 0 retries must still
        // wait once.
        EXPECT_GE(took, std::chrono::milliseconds(c.max_retries == 2 ? 1900 : 900));
    }
}

TEST_F(Rendezvous, ServerAddressVariableConfiguresThePeer)
{
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    // The lookup replaces our own module as well, as the comparison in the loop shows, so the one
    // from SetUp is saved and put back at the end.
    duva_bfrops_module_t *keep = own->bfrops;
    struct Case {
        std::vector<const char *> set;
        const char *version;
        const char *module;
        uint8_t major, minor, release;
    };
    // The variable's name selects the module, and DUVA_VERSION, when set, supplies the version. So
    // DUVA_SERVER_URI2 with "5.1.0a1" gives module "v20" but version 5.1.0, while DUVA_SERVER_URI3
    // alone gives 3.0. In the first row both variables are set and DUVA_SERVER_URI4 wins.
    const Case cases[] = {
        {{"DUVA_SERVER_URI4", "DUVA_SERVER_URI2"}, nullptr, "v4", 4, 0, 0},
        {{"DUVA_SERVER_URI3"}, nullptr, "v3", 3, 0, 0},
        {{"DUVA_SERVER_URI2"}, "5.1.0a1", "v20", 5, 1, 0},
        {{"DUVA_SERVER_URI41"}, "v3.2.1", "v41", 3, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set.front());
        for (const char *v : c.set) {
            // Each variable holds its own name as its value, so the returned text tells which one
            // was read.
            setenv(v, v, 1);
        }
        if (nullptr != c.version) {
            setenv("DUVA_VERSION", c.version, 1);
        }
        duva_peer_t *peer = DUVA_NEW(duva_peer_t);
        peer->nptr = DUVA_NEW(duva_namespace_t);
        const char *uri = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_check_server_uris(peer, &uri));
        EXPECT_STREQ(c.set.front(), uri);
        EXPECT_NE(0u, peer->proc_type.type & DUVA_PROC_SERVER);
        EXPECT_EQ(c.major, peer->proc_type.major);
        EXPECT_EQ(c.minor, peer->proc_type.minor);
        // Without a version text the release is not checked, and the 0 in those rows is mere
        // filler.
        if (nullptr != c.version) {
            EXPECT_EQ(c.release, peer->proc_type.release);
        }
        ASSERT_NE(nullptr, peer->nptr->bfrops);
        EXPECT_STREQ(c.module, peer->nptr->bfrops->version);
        EXPECT_EQ(peer->nptr->bfrops, own->bfrops);
        DUVA_RELEASE(peer);
        for (const char *v : c.set) {
            unsetenv(v);
        }
        unsetenv("DUVA_VERSION");
    }
    // With every variable cleared there is nothing to find, and a name outside the known set is
    // refused as well.
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    const char *uri = nullptr;
    EXPECT_EQ(DUVA_ERR_UNREACH, duva_ptl_base_check_server_uris(peer, &uri));
    EXPECT_EQ(nullptr, uri);
    EXPECT_EQ(DUVA_ERR_UNREACH, duva_ptl_base_set_peer(peer, "DUVA_SERVER_URI5"));
    DUVA_RELEASE(peer);
    own->bfrops = keep;
}

TEST_F(Rendezvous, ClientFindsTheSystemServerThroughItsFile)
{
    listen(true);
    // No attributes are passed and SetUp cleared the variables, which leaves the system file as
    // the way to the server.
    ChildResult r = run([](ChildResult &r) { client_connect(r, nullptr, 0); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ(0x9u, r.type & 0x9u);
    EXPECT_STREQ("srv-ns", r.server);
    EXPECT_EQ(5, r.major);
    EXPECT_EQ(1, r.minor);
}

// Runs in this process: the wait for the rendezvous file needs the
// progress thread, which a forked child lacks.
TEST_F(Rendezvous, ClientWithoutServerIsSingletonAfterOneWait)
{
    duva_peer_t *own = duva_globals.mypeer;
    // The role and module are saved because this connect runs on the fixture's real state, which
    // TearDown still needs.
    const uint32_t type = own->proc_type.type;
    duva_bfrops_module_t *keep = own->nptr->bfrops;
    own->proc_type.type = DUVA_PROC_CLIENT;
    duva_peer_t *srv = DUVA_NEW(duva_peer_t);
    srv->nptr = DUVA_NEW(duva_namespace_t);
    duva_ptl_base.wait_to_connect = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DUVA_ERR_UNREACH, duva_ptl_client_module.connect_to_peer(srv, nullptr, 0));
    const auto took = std::chrono::steady_clock::now() - start;
    // One wait of 1 s must fall between the bounds: no wait would end near 0 s, a second one near
    // 2 s.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(1900));
    EXPECT_EQ(0x9u, own->proc_type.type & 0x9u);
    EXPECT_EQ(-1, srv->sd);
    DUVA_RELEASE(srv);
    own->proc_type.type = type;
    own->nptr->bfrops = keep;
}

TEST_F(Rendezvous, ServerAddressVariableWinsOverTheSystemFile)
{
    listen(false);
    // A system file naming a port nobody listens on must not be read.
    dir_.write_file(std::string("duva.sys.") + duva_globals.hostname,
                    "dead.0;tcp4://127.0.0.1:1\n5.1.0a1\n1\n" + std::to_string(geteuid()) + ":0\n",
                    0600);
    // Set after listen(), which fills uri_, and before run(), so that the child inherits it
    // through the fork.
    setenv("DUVA_SERVER_URI4", uri_.c_str(), 1);
    ChildResult r = run([](ChildResult &r) { client_connect(r, nullptr, 0); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_STREQ("v4", r.bfrops);
    EXPECT_EQ(4, r.major);
    // The flag for a system server must be absent, since the contact did not come from the system
    // file.
    EXPECT_EQ(0u, r.type & DUVA_PROC_CLIENT_SYSTEM);
    EXPECT_STREQ("srv-ns", r.server);
}

TEST_F(Rendezvous, ServerUriAttributeNamesTheVariableAndContact)
{
    listen(false);
    // Variable names stand before the first semicolon, separated by colons, and the contact
    // follows with a semicolon of its own. DUVA_SERVER_URI5 is unknown and passed over, so
    // DUVA_SERVER_URI3 decides and the module is "v3".
    const std::string good = "DUVA_SERVER_URI5:DUVA_SERVER_URI3;" + uri_;
    ChildResult r = run([&](ChildResult &r) {
        Info attr(DUVA_SERVER_URI, good.c_str(), DUVA_STRING);
        client_connect(r, &attr.info, 1);
    });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_STREQ("v3", r.bfrops);
    EXPECT_EQ(3, r.major);

    // The first text has no contact and the second no variable name. Both must give
    // DUVA_ERR_BAD_PARAM, so a malformed attribute is reported and not treated as a missing
    // server.
    for (const char *bad : {"DUVA_SERVER_URI3", ";srv-ns.0;tcp4://127.0.0.1:1"}) {
        SCOPED_TRACE(bad);
        ChildResult b = run([&](ChildResult &r) {
            Info attr(DUVA_SERVER_URI, bad, DUVA_STRING);
            client_connect(r, &attr.info, 1);
        });
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, b.rc);
    }
}

// A rendezvous file that says its server runs as another user while the
// server listening there runs as us: the client gives up before sending
// anything and runs as a singleton.
TEST_F(Rendezvous, ServerRunByAnotherUserThanTheFileNamesIsRefused)
{
    listen(false);
    // The contact is the real, reachable one; the owner line alone is false, so it must be what
    // stops the connect.
    dir_.write_file(std::string("duva.sys.") + duva_globals.hostname,
                    uri_ + "\n5.1.0a1\n1\n" + std::to_string(geteuid() + 4242) + ":0\n", 0600);
    ChildResult r = run([](ChildResult &r) { client_connect(r, nullptr, 0); });
    EXPECT_EQ(DUVA_ERR_UNREACH, r.rc);
    EXPECT_EQ(-1, r.pindex);
}

} // namespace
