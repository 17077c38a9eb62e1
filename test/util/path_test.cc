/*
 * Runs file lookups along PATH, a caller's list or one directory, then queries on free space and
 * network mounts. The fixture builds a small tree whose names and modes are chosen so that each
 * expected path shows which directory won. Lookup results pass through one helper that frees them
 * and turns null into a comparable text. Tests change the process environment, so PATH is saved
 * before each fixture test and put back after it. The huge file system case forks and reports
 * through an exit status.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "util/argv.h"
#include "util/path.h"

namespace
{

using duva_test::ScratchDir;

std::string take(char *text)
{
    std::string s = nullptr == text ? "<none>" : text;
    free(text);
    return s;
}

// The executable "tool" exists in both bin and work, so the path returned reveals the search
// order. "data" has no execute bit, which separates X_OK from R_OK and 0.
class PathSearch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_.make_dir("usr/bin");
        dir_.make_dir("bin");
        dir_.make_dir("work");
        dir_.make_dir("home/bin");
        dir_.write_file("bin/ls", "#!/bin/sh\n", 0755);
        dir_.write_file("bin/tool", "#!/bin/sh\n", 0755);
        dir_.write_file("work/tool", "#!/bin/sh\n", 0755);
        dir_.write_file("home/bin/mine", "#!/bin/sh\n", 0755);
        dir_.write_file("usr/bin/data", "text", 0644);
        const char *old = getenv("PATH");
        // Copied at once, because a later setenv may invalidate the pointer getenv returned.
        old_path_ = nullptr == old ? "" : old;
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    std::string j(const std::string &name) const { return dir_.join(name); }

    ScratchDir dir_;
    std::string old_path_;
};

TEST_F(PathSearch, FindvOverPathTable)
{
    struct Case {
        const char *what;
        std::string path;
        const char *wrkdir_rel; // relative to the scratch dir, or null
        const char *fname;
        int mode;
        std::string expected;
    };
    // With work as the working directory, ".:bin" gives work/tool since the dot stands for it,
    // while plain "bin" gives bin/tool because work is then tried last. In the final row PATH is
    // the scratch root, where "bin" exists but is a directory, so even mode 0 finds nothing.
    const Case cases[] = {
        {"empty component ignored", j("usr/bin") + "::" + j("bin"), nullptr, "ls", X_OK,
         j("bin/ls")},
        {"dot is the working directory", ".:" + j("bin"), "work", "tool", X_OK, j("work/tool")},
        {"working directory searched last", j("bin"), "work", "tool", X_OK, j("bin/tool")},
        {"working directory alone", j("usr/bin"), "work", "tool", X_OK, j("work/tool")},
        {"not executable", j("usr/bin"), nullptr, "data", X_OK, "<none>"},
        {"readable without execute", j("usr/bin"), nullptr, "data", R_OK, j("usr/bin/data")},
        {"no flags", j("usr/bin"), nullptr, "data", 0, j("usr/bin/data")},
        {"absent", j("usr/bin") + ":" + j("bin"), nullptr, "nope", X_OK, "<none>"},
        {"directory never qualifies", dir_.path(), nullptr, "bin", 0, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PATH", c.path.c_str(), 1);
        // Named so that the pointer passed below stays valid during the call; rows without a
        // working directory pass null, not an empty string.
        std::string wrkdir = nullptr == c.wrkdir_rel ? "" : j(c.wrkdir_rel);
        EXPECT_EQ(c.expected, take(duva_path_findv(c.fname, c.mode, nullptr,
                                                   c.wrkdir_rel ? wrkdir.c_str() : nullptr)));
    }
}

TEST_F(PathSearch, PathFromTheGivenEnvironmentFirst)
{
    // The process PATH names a directory without ls, so finding bin/ls proves that the PATH in
    // envv was used.
    setenv("PATH", j("usr/bin").c_str(), 1);
    std::string entry = "PATH=" + j("bin");
    char *envv[] = {const_cast<char *>("OTHER=1"), const_cast<char *>(entry.c_str()), nullptr};
    EXPECT_EQ(j("bin/ls"), take(duva_path_findv("ls", X_OK, envv, nullptr)));
    unsetenv("PATH");
    EXPECT_EQ("<none>", take(duva_path_findv("ls", X_OK, nullptr, nullptr)));
}

TEST_F(PathSearch, VariableEntries)
{
    // The process value leads nowhere, so "mine" is found only while envv supplies the home
    // directory; the same lookup with a null array fails.
    setenv("DUVA_TEST_HOME", j("nowhere").c_str(), 1);
    unsetenv("DUVA_TEST_NOPE");
    std::string home = "DUVA_TEST_HOME=" + j("home");
    char *envv[] = {const_cast<char *>(home.c_str()), nullptr};
    std::string bin = j("bin");
    const char *pathv[] = {"$DUVA_TEST_NOPE", "$DUVA_TEST_HOME/bin", bin.c_str(), nullptr};
    char **list = const_cast<char **>(pathv);
    // $VAR/rest is expanded from the given array before the process
    // environment; an unset variable is skipped.
    EXPECT_EQ(j("home/bin/mine"), take(duva_path_find("mine", list, X_OK, envv)));
    EXPECT_EQ("<none>", take(duva_path_find("mine", list, X_OK, nullptr)));
    setenv("DUVA_TEST_NOPE", j("bin").c_str(), 1);
    EXPECT_EQ(j("bin/ls"), take(duva_path_find("ls", list, X_OK, nullptr)));
    // An absolute name is tested alone.
    EXPECT_EQ(j("bin/ls"), take(duva_path_find(j("bin/ls").c_str(), nullptr, X_OK, nullptr)));
}

TEST_F(PathSearch, AccessKinds)
{
    ScratchDir &d = dir_;
    EXPECT_EQ(j("bin/ls"), take(duva_path_access("ls", j("bin").c_str(), X_OK | R_OK)));
    EXPECT_EQ("<none>", take(duva_path_access("usr/bin/data", d.path().c_str(), X_OK)));
    EXPECT_EQ(j("usr/bin/data"), take(duva_path_access("usr/bin/data", d.path().c_str(), 0)));
    // A directory with its owner-execute bit set is still refused.
    EXPECT_EQ("<none>", take(duva_path_access("bin", d.path().c_str(), X_OK)));
    // A pipe is refused, a device and a socket qualify.
    ASSERT_EQ(0, mkfifo(j("fifo").c_str(), 0600));
    EXPECT_EQ("<none>", take(duva_path_access("fifo", d.path().c_str(), 0)));
    EXPECT_EQ("/dev/null", take(duva_path_access("null", "/dev", 0)));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock = j("sock");
    // sun_path is a fixed array: the strict comparison leaves room for the terminator copied
    // below.
    ASSERT_LT(sock.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(0, bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)));
    EXPECT_EQ(sock, take(duva_path_access("sock", d.path().c_str(), 0)));
    close(s);
    // A relative name without a directory is taken from the root.
    EXPECT_EQ("/dev/null", take(duva_path_access("dev/null", nullptr, 0)));
    EXPECT_TRUE(duva_path_is_absolute("/x"));
    EXPECT_FALSE(duva_path_is_absolute("x"));
}

TEST_F(PathSearch, FindAbsolutePath)
{
    ASSERT_EQ(0, symlink(j("bin/ls").c_str(), j("work/ls-link").c_str()));
    // The names starting with ./ and ../ below are resolved from work, and the change lasts for
    // the whole process.
    ASSERT_EQ(0, chdir(j("work").c_str()));
    setenv("PATH", j("bin").c_str(), 1);
    // The expected path is built from the resolved bin, since the scratch directory may itself be
    // reached through a symbolic link.
    char *real_bin = realpath(j("bin").c_str(), nullptr);
    ASSERT_NE(nullptr, real_bin);
    std::string expected = std::string(real_bin) + "/ls";
    free(real_bin);
    EXPECT_EQ(expected, take(duva_find_absolute_path("ls")));
    EXPECT_EQ(expected, take(duva_find_absolute_path("./ls-link")));
    EXPECT_EQ(expected, take(duva_find_absolute_path("../bin/ls")));
    EXPECT_EQ(expected, take(duva_find_absolute_path(j("work/ls-link").c_str())));
    EXPECT_EQ("<none>", take(duva_find_absolute_path("nope")));
    EXPECT_EQ("<none>", take(duva_find_absolute_path("./nope")));
}

TEST(PathFs, DfAndNfs)
{
    // A nonzero start shows that the failing call itself clears the result.
    uint64_t avail = 12345;
    EXPECT_EQ(DUVA_ERROR, duva_path_df("/no/such/path/anywhere", &avail));
    EXPECT_EQ(0u, avail);
    EXPECT_EQ(DUVA_ERROR, duva_path_df(nullptr, &avail));
    EXPECT_EQ(DUVA_ERROR, duva_path_df("/tmp", nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_path_df("/tmp", &avail));
    EXPECT_GT(avail, 0u);

    // A non-null marker, never dereferenced, so the null seen later must have been written by the
    // call.
    char *fstype = reinterpret_cast<char *>(1);
    // /proc is no network file system; a missing file is judged by its
    // nearest existing directory.
    EXPECT_FALSE(duva_path_nfs("/proc/self", &fstype));
    EXPECT_EQ(nullptr, fstype);
    EXPECT_FALSE(duva_path_nfs("/tmp/no/such/file", &fstype));
    EXPECT_EQ(nullptr, fstype);
}

// A file system with more free blocks than 32 bits hold: 12 TiB of 4 KiB
// blocks is 3 * 2^30 blocks, whose low 32 bits read as a negative number.
// Mounting needs privileges, so the test runs in a child with its own mount
// namespace and is skipped where that is not allowed.
TEST(PathFs, DfCountsEveryFreeBlockOfAHugeFileSystem)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports by exit status: 0 for the right size, 1 for a wrong one, 77 for a skip.
    // _exit keeps it from running the parent's exit handlers or flushing its copied buffers.
    if (0 == pid) {
        char dir[] = "/tmp/duva-df-XXXXXX";
        if (nullptr == mkdtemp(dir)) {
            _exit(77);
        }
        // Order matters: the new namespace comes first, then private propagation, without which
        // the tmpfs mount could spread to the parent's namespace.
        if (0 != unshare(CLONE_NEWNS) ||
            0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            0 != mount("tmpfs", dir, "tmpfs", 0, "size=12T")) {
            rmdir(dir);
            _exit(77);
        }
        uint64_t avail = 0;
        int rc = duva_path_df(dir, &avail);
        // A mount point cannot be removed while it is mounted, so this precedes rmdir.
        umount(dir);
        rmdir(dir);
        _exit(DUVA_SUCCESS == rc && avail == 12ull * 1024 * 1024 * 1024 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The exit status means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (77 == WEXITSTATUS(status)) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
