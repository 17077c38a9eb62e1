/*
 * Checks the life of the library's reference-counted records: the values a new one holds, what its
 * release closes, frees or hands back, and how an epilog deletes registered files and directories.
 * The record tests create an object, attach owned or shared things to it, release it, and then
 * look at descriptors, reference counts or the heap. The epilog tests share a fixture that makes a
 * scratch tree, queues paths on the epilog's lists, runs the clean-up and compares what is left on
 * disk. Paths must be queued anew for each run, because a run consumes the file and directory
 * entries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "include/duva_globals.h"
#include "support/heap_count.h"
#include "util/output.h"

namespace
{

// ---- constructor values ----

TEST(GlobalRecordsTest, ConstructorValues)
{
    duva::ObjRef<duva_peer_t> peer(DUVA_NEW(duva_peer_t));
    ASSERT_TRUE(peer);
    EXPECT_EQ(nullptr, peer->nptr);
    EXPECT_EQ(nullptr, peer->info);
    EXPECT_EQ(0u, peer->proc_type.type);
    EXPECT_EQ(255, peer->proc_type.major);
    EXPECT_EQ(255, peer->proc_type.minor);
    EXPECT_EQ(255, peer->proc_type.release);
    EXPECT_EQ(-1, peer->sd);
    EXPECT_FALSE(peer->finalized);
    EXPECT_EQ(nullptr, duva_peer_next_send(peer.get()));
    EXPECT_EQ(nullptr, peer->epilog.lists); // made when a clean-up is first added
    EXPECT_EQ(nullptr, peer->send_ev);      // made when a write first has to wait

    duva::ObjRef<duva_namespace_t> ns(DUVA_NEW(duva_namespace_t));
    ASSERT_TRUE(ns);
    // SIZE_MAX stands apart from 0, so a namespace whose local count has not been set differs from
    // one with no local processes.
    EXPECT_EQ(SIZE_MAX, ns->nlocalprocs);
    EXPECT_EQ(0u, ns->nprocs);
    EXPECT_EQ(0, ns->version.major);
    EXPECT_FALSE(ns->all_registered);
    EXPECT_EQ(nullptr, ns->jobbkt);
    EXPECT_TRUE(duva_list_is_empty(&ns->ranks));
    EXPECT_FALSE(ns->iof_flags.set);

    duva::ObjRef<duva_rank_info_t> info(DUVA_NEW(duva_rank_info_t));
    ASSERT_TRUE(info);
    EXPECT_EQ(-1, info->peerid);
    EXPECT_EQ(DUVA_RANK_UNDEF, info->pname.rank);

    duva::ObjRef<duva_notify_caddy_t> note(DUVA_NEW(duva_notify_caddy_t));
    ASSERT_TRUE(note);
    EXPECT_EQ(-1, note->room); // never cached
    EXPECT_EQ(SIZE_MAX, note->nleft);
    EXPECT_EQ(DUVA_RANK_UNDEF, note->source.rank);
    EXPECT_STREQ("", note->source.nspace);

    duva::ObjRef<duva_shift_caddy_t> cd(DUVA_NEW(duva_shift_caddy_t));
    ASSERT_TRUE(cd);
    EXPECT_EQ(DUVA_RANK_UNDEF, cd->rank);

    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    ASSERT_TRUE(cb);
    EXPECT_EQ(DUVA_RANK_UNDEF, cb->pname.rank);
    EXPECT_TRUE(duva_list_is_empty(&cb->kvs));
    EXPECT_EQ(nullptr, cb->info);

    duva::ObjRef<duva_events_t> events(DUVA_NEW(duva_events_t));
    ASSERT_TRUE(events);
    EXPECT_TRUE(duva_list_is_empty(&events->single_events));
    EXPECT_EQ(0u, events->nhdlrs);

    duva::ObjRef<duva_get_logic_t> lg(DUVA_NEW(duva_get_logic_t));
    ASSERT_TRUE(lg);
    EXPECT_FALSE(lg->optional);
    EXPECT_EQ(0, lg->scope);

    // These fields belong to the one shared duva_globals, not to a new object, so they hold only
    // while no earlier test has left them changed. The test that opens a debug stream puts
    // debug_output back to -1 for that reason.
    EXPECT_EQ(-1, duva_globals.pindex);
    EXPECT_EQ(-1, duva_globals.debug_output);
    EXPECT_EQ(DUVA_RANK_INVALID, duva_globals.myid.rank);
}

TEST(GlobalRecordsTest, ReleasingAPeerClosesItsSocket)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    // From here the peer owns this end of the pair, so the test closes only sv[1] itself.
    peer->sd = sv[0];
    DUVA_RELEASE(peer);
    // Cleared first so that the EBADF checked below can come only from the fcntl call and not from
    // an earlier failure.
    errno = 0;
    EXPECT_EQ(-1, fcntl(sv[0], F_GETFD));
    EXPECT_EQ(EBADF, errno);
    char c;
    // A read returns 0 at end of stream, which needs the last descriptor of the other end to be
    // closed. Were sv[0] still open, this call would block instead.
    EXPECT_EQ(0, read(sv[1], &c, 1)); // the other end sees the close
    close(sv[1]);

    // A peer without a socket closes nothing.
    int keep = dup(0);
    // This needs descriptor 0 to be open, or dup returns -1 and the test stops. As dup picks the
    // lowest free number, keep can land on the one sv[0] gave up, and a stray close of that number
    // would show below.
    ASSERT_LE(0, keep);
    DUVA_RELEASE(DUVA_NEW(duva_peer_t));
    EXPECT_NE(-1, fcntl(keep, F_GETFD));
    close(keep);
}

TEST(GlobalRecordsTest, PeerReleasesWhatItReferences)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    duva_namespace_t *ns = DUVA_NEW(duva_namespace_t);
    duva_rank_info_t *info = DUVA_NEW(duva_rank_info_t);
    // Plain pointer assignment takes no reference, so each object is retained for the peer by
    // hand. Both counts are then 2, one for the test and one for the peer, and the peer's release
    // must bring them back to 1.
    DUVA_RETAIN(ns);
    DUVA_RETAIN(info);
    peer->nptr = ns;
    peer->info = info;
    // Queued sends leave first to last, unlinked, and those still queued are
    // released with the peer (a leak would show under ASan).
    duva_list_item_t *sends[3];
    for (duva_list_item_t *&s : sends) {
        s = DUVA_NEW(duva_list_item_t);
        duva_peer_queue_send(peer, s);
    }
    duva_list_item_t *first = duva_peer_next_send(peer);
    EXPECT_EQ(sends[0], first);
    // Both links are cleared when an item leaves the queue, so it can be released or queued again
    // without pointing into the old list.
    EXPECT_EQ(nullptr, first->duva_list_next);
    EXPECT_EQ(nullptr, first->duva_list_prev);
    // Taking an item off the queue passes its reference to the caller, who has to release it or
    // queue it again.
    DUVA_RELEASE(first);
    duva_list_item_t *second = duva_peer_next_send(peer);
    EXPECT_EQ(sends[1], second);
    DUVA_RELEASE(second);
    duva_list_item_t *third = duva_peer_next_send(peer);
    EXPECT_EQ(sends[2], third);
    EXPECT_EQ(nullptr, duva_peer_next_send(peer));
    // The third item returns to the queue with its reference, next to a new one, so the peer is
    // released with two sends waiting. The test must not release either of them itself.
    duva_peer_queue_send(peer, third);
    duva_peer_queue_send(peer, DUVA_NEW(duva_list_item_t));
    DUVA_RELEASE(peer);
    EXPECT_EQ(1, ns->super.super.obj_reference_count);
    EXPECT_EQ(1, info->super.super.obj_reference_count);
    DUVA_RELEASE(ns);
    DUVA_RELEASE(info);
}

TEST(GlobalRecordsTest, NamespaceCaddiesLeaveTheJobInformationToTheNamespace)
{
    // Nothing retains the namespace's job-information buffer for a caddy,
    // so the caddies' end must not release it: the buffer stays the
    // namespace's, with its one reference, for the clients still to come.
    duva_namespace_t *ns = DUVA_NEW(duva_namespace_t);
    ns->jobbkt = DUVA_NEW(duva_buffer_t);
    // The address is kept apart so the check below can tell the same buffer from a cleared or
    // replaced pointer.
    duva_buffer_t *kept = ns->jobbkt;
    duva_nspace_caddy_t *caddies[2];
    for (auto &c : caddies) {
        c = DUVA_NEW(duva_nspace_caddy_t);
        // Each caddy needs its own reference to the namespace, since its release gives one back.
        // The count goes from 1 to 3 here and must be 1 again once both caddies are gone.
        DUVA_RETAIN(ns);
        c->ns = ns;
    }
    DUVA_RELEASE(caddies[0]);
    DUVA_RELEASE(caddies[1]);
    EXPECT_EQ(kept, ns->jobbkt);
    EXPECT_EQ(1, ns->jobbkt->super.obj_reference_count);
    EXPECT_EQ(1, ns->super.super.obj_reference_count);
    DUVA_RELEASE(ns); // the namespace lets its buffer go
}

// Every array and text below is gone after the release: the heap counter
// of the plain build sees no block kept (the sanitizer build's leak checker
// judges there).
TEST(GlobalRecordsTest, DestructorsFreeWhatTheRecordsOwn)
{
    EXPECT_EQ(0, duva_test::heap_kept([] {
                  duva_cb_t *cb = DUVA_NEW(duva_cb_t);
                  cb->pname.nspace = strdup("job");
                  // The count is set together with the array and matches its length, as a
                  // destructor that frees entry by entry has only the count to go by. The zeroed
                  // memory from calloc means unused entries hold null pointers and not garbage.
                  cb->ninfo = 2;
                  cb->info = static_cast<duva_info_t *>(calloc(2, sizeof(duva_info_t)));
                  cb->ndist = 2;
                  cb->dist = static_cast<duva_device_distance_t *>(
                      calloc(2, sizeof(duva_device_distance_t)));
                  // The strings belong to the entries, so freeing only the array would leave four
                  // blocks behind: two entries with two strings each.
                  for (size_t i = 0; i < cb->ndist; ++i) {
                      cb->dist[i].uuid = strdup("uuid");
                      cb->dist[i].osname = strdup("osname");
                  }
                  // The arrow binds tighter than the ampersand, so this passes the address of the
                  // new object's list part. The list takes over the only reference, as no pointer
                  // to the object is kept here.
                  duva_list_append(&cb->kvs, &DUVA_NEW(duva_kval_t)->super);
                  DUVA_RELEASE(cb);

                  duva_query_caddy_t *qc = DUVA_NEW(duva_query_caddy_t);
                  qc->nspace = strdup("job");
                  qc->ninfo = 1;
                  qc->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
                  qc->ninfo_results = 3;
                  qc->info_results = static_cast<duva_info_t *>(calloc(3, sizeof(duva_info_t)));
                  duva_list_append(&qc->results, DUVA_NEW(duva_list_item_t));
                  DUVA_RELEASE(qc);

                  duva_shift_caddy_t *sc = DUVA_NEW(duva_shift_caddy_t);
                  sc->nspace = strdup("job");
                  sc->kv = DUVA_NEW(duva_kval_t);
                  // The field holds a plain object pointer, so the release has to reach the right
                  // destructor through the object's class and not through the pointer's type.
                  sc->obj = &DUVA_NEW(duva_list_item_t)->super;
                  DUVA_RELEASE(sc);

                  duva_notify_caddy_t *nc = DUVA_NEW(duva_notify_caddy_t);
                  nc->ntargets = 1;
                  nc->targets = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
                  nc->naffected = 1;
                  nc->affected = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
                  nc->ninfo = 1;
                  nc->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
                  DUVA_RELEASE(nc);

                  duva_iof_req_t *req = DUVA_NEW(duva_iof_req_t);
                  // The request receives the peer's only reference, so releasing the request must
                  // also end the peer.
                  req->requestor = DUVA_NEW(duva_peer_t);
                  req->nprocs = 2;
                  req->procs = static_cast<duva_proc_t *>(calloc(2, sizeof(duva_proc_t)));
                  DUVA_RELEASE(req);

                  // The array is the registration's whatever its count says.
                  duva_iof_req_t *uncounted = DUVA_NEW(duva_iof_req_t);
                  uncounted->procs = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
                  DUVA_RELEASE(uncounted);

                  duva_events_t *events = DUVA_NEW(duva_events_t);
                  duva_list_append(&events->actives, DUVA_NEW(duva_list_item_t));
                  DUVA_RELEASE(events);

                  duva_rank_info_t *ri = DUVA_NEW(duva_rank_info_t);
                  ri->pname.nspace = strdup("job");
                  DUVA_RELEASE(ri);

                  duva_nspace_env_cache_t *ec = DUVA_NEW(duva_nspace_env_cache_t);
                  // Ownership runs three levels deep here: the cache owns its list, the list its
                  // items, and an item its two strings. One release at the top has to free them
                  // all.
                  auto *ev = DUVA_NEW(duva_envar_list_item_t);
                  ev->variable = strdup("PATH");
                  ev->value = strdup("/bin");
                  duva_list_append(&ec->envars, &ev->super);
                  DUVA_RELEASE(ec);
              }));
}

// ---- the epilog ----

class EpilogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/duva-epilog-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array
        // and root is copied from it only afterwards.
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
        duva_epilog_construct(&epi);
        // The epilog removes only what belongs to these ids. With the process's own effective ids,
        // the files the tests create qualify, and a file given to another user does not.
        epi.uid = geteuid();
        epi.gid = getegid();
    }
    void TearDown() override
    {
        duva_epilog_destruct(&epi);
        // The quotes keep the shell from splitting the path. The root comes from the fixed
        // template above, so it holds no quote of its own.
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
    }

    std::string Path(const std::string &rel) const { return root + "/" + rel; }
    // A failed assertion returns from this helper only, which is why it must be void. The test is
    // marked as failed, but its body goes on.
    void MakeFile(const std::string &rel) const
    {
        FILE *f = fopen(Path(rel).c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("x", f);
        fclose(f);
    }
    void MakeDir(const std::string &rel) const { ASSERT_EQ(0, mkdir(Path(rel).c_str(), 0700)); }
    bool Exists(const std::string &rel) const
    {
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link counts as present even when its
        // target is gone. The link test relies on this.
        return 0 == lstat(Path(rel).c_str(), &st);
    }
    // One entry may name several files, separated by commas.
    void AddFile(const std::string &paths)
    {
        auto *cf = DUVA_NEW(duva_cleanup_file_t);
        cf->path = strdup(paths.c_str());
        // The lists are made on first use, so they must be reached through duva_epilog_lists.
        // Reading epi.lists directly is valid only after something has been added.
        duva_list_append(&duva_epilog_lists(&epi)->cleanup_files, &cf->super);
    }
    void AddDir(const std::string &paths, bool recurse, bool leave_topdir)
    {
        auto *cd = DUVA_NEW(duva_cleanup_dir_t);
        cd->path = strdup(paths.c_str());
        cd->recurse = recurse;
        cd->leave_topdir = leave_topdir;
        duva_list_append(&duva_epilog_lists(&epi)->cleanup_dirs, &cd->super);
    }
    void AddIgnore(const std::string &path)
    {
        // An ignore uses the same element type as a file to remove; only the list it is put on
        // gives it the opposite meaning.
        auto *ig = DUVA_NEW(duva_cleanup_file_t);
        ig->path = strdup(path.c_str());
        duva_list_append(&duva_epilog_lists(&epi)->ignores, &ig->super);
    }

    std::string root;
    duva_epilog_t epi;
};

TEST_F(EpilogTest, FilesOfTheOwnerGoAndFilesOfAnotherOwnerStay)
{
    MakeFile("a");
    MakeFile("b");
    MakeFile("foreign");
    // Giving a file away normally needs root rights. Without them the file stays the test's own
    // and would be removed like the others, so its survival is checked only when this call worked.
    bool can_chown = 0 == chown(Path("foreign").c_str(), epi.uid + 4242, epi.gid);
    AddFile(Path("a") + "," + Path("b"));
    AddFile(Path("foreign"));
    AddFile(Path("missing"));
    duva_execute_epilog(&epi);
    EXPECT_FALSE(Exists("a"));
    EXPECT_FALSE(Exists("b"));
    if (can_chown) {
        EXPECT_TRUE(Exists("foreign"));
    }
    // The list ends empty although one file was refused and another never existed: an entry is
    // used up whatever its outcome.
    EXPECT_TRUE(duva_list_is_empty(&epi.lists->cleanup_files)); // elements consumed
}

TEST_F(EpilogTest, DirectoryRemovalFollowsTheFlags)
{
    struct Case {
        const char *name;
        bool recurse;
        bool leave_topdir;
        // The last two fields are the expected results: whether the top directory, and the file
        // two levels below it, are still there after the run.
        bool top_left;
        bool nested_left;
    };
    const Case cases[] = {
        {"recursive", true, false, false, false},
        {"not recursive", false, false, true, true},
        {"recursive, keep top", true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, t-r, t-n and t-rk, because the second and third leave
        // theirs behind and a shared name would make the next MakeDir fail.
        const std::string top =
            std::string("t-") + (c.recurse ? "r" : "n") + (c.leave_topdir ? "k" : "");
        MakeDir(top);
        MakeDir(top + "/sub");
        MakeDir(top + "/sub/deeper");
        MakeFile(top + "/file");
        MakeFile(top + "/sub/deeper/file");
        AddDir(Path(top), c.recurse, c.leave_topdir);
        duva_execute_epilog(&epi);
        // Files directly inside the registered directory go in every case; the recurse flag
        // decides only about what lies in subdirectories.
        EXPECT_FALSE(Exists(top + "/file"));
        // Without recursion sub is not entered, so the top directory still has content and stays
        // even though leave_topdir is false. With recursion it is emptied, and only leave_topdir
        // keeps it.
        EXPECT_EQ(c.top_left, Exists(top));
        EXPECT_EQ(c.nested_left, Exists(top + "/sub/deeper/file"));
    }
    EXPECT_TRUE(duva_list_is_empty(&epi.lists->cleanup_dirs));
}

TEST_F(EpilogTest, IgnoredPathsAreNeitherEnteredNorRemoved)
{
    MakeDir("top");
    MakeDir("top/keep");
    MakeFile("top/keep/file");
    MakeFile("top/keepfile");
    MakeFile("top/gone");
    // Ignoring a directory shields what is below it too: top/keep/file is never named on any list,
    // yet it must survive a recursive run.
    AddIgnore(Path("top/keep"));
    AddIgnore(Path("top/keepfile"));
    AddDir(Path("top"), true, false);
    duva_execute_epilog(&epi);
    EXPECT_TRUE(Exists("top/keep/file"));
    EXPECT_TRUE(Exists("top/keepfile"));
    EXPECT_FALSE(Exists("top/gone"));
    EXPECT_TRUE(Exists("top")); // not empty
}

TEST_F(EpilogTest, RefusalsAreReportedOnTheDebugStreamAtVerbosity10)
{
    MakeFile("foreign");
    if (0 != chown(Path("foreign").c_str(), epi.uid + 4242, epi.gid)) {
        // Skipping leaves the test at once, so this comes before the debug stream is opened and
        // there is nothing to restore.
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    MakeDir("locked");
    // Mode 0500 takes write permission from the owner. A process that got past the chown above
    // usually has root rights, which mode bits do not stop, so the refusal has to come from the
    // epilog's own look at the mode.
    ASSERT_EQ(0, chmod(Path("locked").c_str(), 0500));
    duva_output_stream_t lds;
    DUVA_CONSTRUCT(&lds, duva_output_stream_t);
    lds.lds_want_stderr = true;
    lds.lds_verbose_level = 10;
    duva_globals.debug_output = duva_output_open(&lds);
    ASSERT_LE(0, duva_globals.debug_output);

    AddFile(Path("foreign"));
    AddFile(Path("missing"));
    AddDir(Path("locked"), true, false);
    // Capturing starts after the entries are queued and ends right after the run, so the text
    // holds only what the clean-up printed.
    testing::internal::CaptureStderr();
    duva_execute_epilog(&epi);
    const std::string err = testing::internal::GetCapturedStderr();
    // The file's actual owner comes first and the expected one follows in parentheses. For an
    // epilog uid of 1000 the text reads "uid 5242(1000)". It is searched for, not compared whole,
    // because the other refusals are in the same output.
    EXPECT_NE(std::string::npos,
              err.find("File " + Path("foreign") + " uid/gid doesn't match: uid " +
                       std::to_string(epi.uid + 4242) + "(" + std::to_string(epi.uid) + ")"))
        << err;
    EXPECT_NE(std::string::npos, err.find("File " + Path("missing") + " failed to stat")) << err;
    EXPECT_NE(std::string::npos, err.find("Directory " + Path("locked") + " lacks permissions"))
        << err;
    EXPECT_TRUE(Exists("foreign"));
    EXPECT_TRUE(Exists("locked"));

    // Below verbosity 10 the same refusals are silent.
    duva_output_set_verbosity(duva_globals.debug_output, 9);
    // The first run consumed the earlier entry, so the file must be queued again to be refused a
    // second time.
    AddFile(Path("foreign"));
    testing::internal::CaptureStderr();
    duva_execute_epilog(&epi);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    duva_output_close(duva_globals.debug_output);
    // The id is dead once the stream is closed, and duva_globals outlives this test, so it goes
    // back to -1, the value for no stream.
    duva_globals.debug_output = -1;
    DUVA_DESTRUCT(&lds);
}

TEST_F(EpilogTest, EntriesOfAnotherOwnerStay)
{
    MakeDir("top");
    MakeFile("top/foreign");
    MakeFile("top/mine");
    if (0 != chown(Path("top/foreign").c_str(), epi.uid + 4242, epi.gid)) {
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    // Only the directory is registered, and it belongs to the right user. The foreign file can
    // therefore be spared only if ownership is checked again for each entry inside.
    AddDir(Path("top"), true, false);
    duva_execute_epilog(&epi);
    EXPECT_TRUE(Exists("top/foreign"));
    EXPECT_FALSE(Exists("top/mine"));
}

TEST_F(EpilogTest, SymbolicLinksAreNeverFollowedOutOfTheTree)
{
    MakeDir("outside");
    MakeFile("outside/precious");
    MakeDir("outside/sub");
    MakeFile("outside/sub/precious");
    MakeDir("tree");
    // The three links cover the ways out of the tree: one met while walking a directory, one
    // registered as a directory itself, and one registered as a file.
    ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("tree/link").c_str()));
    ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("toplink").c_str()));
    ASSERT_EQ(0, symlink(Path("outside/precious").c_str(), Path("filelink").c_str()));

    AddDir(Path("tree"), true, false);
    AddDir(Path("toplink"), true, false); // a registered link to a directory
    AddFile(Path("filelink"));            // a registered link to a file
    duva_execute_epilog(&epi);

    // Both files lie outside every registered tree and can be reached only through a link, so
    // their survival shows that no link was followed. What becomes of toplink itself is not
    // checked.
    EXPECT_TRUE(Exists("outside/precious"));
    EXPECT_TRUE(Exists("outside/sub/precious"));
    EXPECT_FALSE(Exists("tree")); // the link inside was removed as a link
    EXPECT_FALSE(Exists("filelink"));
}

TEST_F(EpilogTest, ReleasingANamespaceRunsItsEpilog)
{
    MakeDir("nsdir");
    MakeFile("nsdir/f");
    duva_namespace_t *ns = DUVA_NEW(duva_namespace_t);
    ns->nspace = strdup("job");
    // The namespace has an epilog of its own, separate from the fixture's, so it needs the owner
    // ids set as well before its entries can qualify for removal.
    ns->epilog.uid = epi.uid;
    ns->epilog.gid = epi.gid;
    auto *cd = DUVA_NEW(duva_cleanup_dir_t);
    cd->path = strdup(Path("nsdir").c_str());
    cd->recurse = true;
    duva_list_append(&duva_epilog_lists(&ns->epilog)->cleanup_dirs, &cd->super);
    // This drops the only reference, so the destructor runs. No call to duva_execute_epilog is
    // made here, so the directory can vanish only through the release.
    DUVA_RELEASE(ns);
    EXPECT_FALSE(Exists("nsdir"));
}

} // namespace
