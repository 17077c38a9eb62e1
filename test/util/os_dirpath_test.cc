/*
 * Exercises creating, checking, and deleting directory trees inside a scratch directory. Each test
 * builds a small tree, calls one of the functions, and then looks at both the return code and what
 * is left on disk, since a failing delete may still have removed something. The delete tests vary
 * the recursion flag, the callback that can refuse an entry, symbolic links, and restricted modes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "util/os_dirpath.h"

namespace
{

using duva_test::path_exists;
using duva_test::ScratchDir;

// The mask 07777 drops the file type bits, so the result compares directly with a chmod value. A
// path that cannot be examined gives 0.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return 0 == stat(path.c_str(), &st) ? (st.st_mode & 07777) : 0;
}

TEST(DirpathCreate, MakesMissingComponents)
{
    ScratchDir dir;
    dir.make_dir("x");
    std::string target = dir.join("x/y/z");
    // Only x exists beforehand, so both y and z have to be made by the one call.
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_create(target.c_str(), 0755));
    EXPECT_TRUE(path_exists(dir.join("x/y")));
    EXPECT_TRUE(path_exists(target));
    // Existing: success, and missing mode bits are added.
    chmod(target.c_str(), 0700);
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_create(target.c_str(), 0750));
    // 0700 combined with the requested 0750 gives 0750: the group bits are added to the existing
    // directory.
    EXPECT_EQ(0750u, mode_of(target));
    // A relative path works too.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_create("rel/a/b", 0700));
    EXPECT_TRUE(path_exists(dir.join("rel/a/b")));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_os_dirpath_create(nullptr, 0700));
}

TEST(DirpathCreate, FailureShowsMkdirFailed)
{
    ScratchDir dir;
    // A plain file used as a path component makes mkdir fail with "Not a directory" whoever runs
    // the test, which a failure based on permissions would not do for root.
    dir.write_file("file", "x");
    std::string target = dir.join("file/sub/dir");
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_create(target.c_str(), 0700));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("could not be created")) << err;
    EXPECT_NE(std::string::npos, err.find(dir.join("file/sub"))) << err;
    EXPECT_NE(std::string::npos, err.find("Not a directory")) << err;
}

TEST(DirpathAccess, Table)
{
    ScratchDir dir;
    dir.make_dir("rwx", 0700);
    dir.make_dir("r", 0400);
    // A mode of 0 asks for a default set of owner bits, not for no check: the 0700 directory
    // passes with it, while the 0400 one fails and passes only when 0400 is asked for.
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_access(dir.join("rwx").c_str(), 0));
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_access(dir.join("r").c_str(), 0400));
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_access(dir.join("r").c_str(), 0));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_os_dirpath_access(dir.join("none").c_str(), 0));
}

TEST(DirpathIsEmpty, Table)
{
    ScratchDir dir;
    dir.make_dir("empty");
    dir.make_dir("full");
    dir.write_file("full/f", "x");
    // A null path counts as empty but a missing directory does not, so false does not prove that
    // there are entries.
    EXPECT_TRUE(duva_os_dirpath_is_empty(nullptr));
    EXPECT_TRUE(duva_os_dirpath_is_empty(dir.join("empty").c_str()));
    EXPECT_FALSE(duva_os_dirpath_is_empty(dir.join("full").c_str()));
    EXPECT_FALSE(duva_os_dirpath_is_empty(dir.join("missing").c_str()));
}

// Returning true lets the entry be deleted, false keeps it. The comparison works because the
// second argument is the bare entry name, without its directory.
bool refuse_keep_me(const char *, const char *name)
{
    return 0 != strcmp(name, "keep.me");
}

TEST(DirpathDestroy, RecursiveWithARefusingCallback)
{
    ScratchDir dir;
    dir.make_dir("t/a/b");
    dir.make_dir("t/c");
    dir.write_file("t/a/b/keep.me", "x");
    dir.write_file("t/a/b/other", "x");
    dir.write_file("t/c/f", "x");
    dir.write_file("t/top", "x");
    // Keeping t/a/b/keep.me also keeps b, a and t above it, as they are not empty, yet the call
    // reports success. t/c goes because its only file was removed.
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_destroy(dir.join("t").c_str(), true, refuse_keep_me));
    EXPECT_TRUE(path_exists(dir.join("t/a/b/keep.me")));
    EXPECT_FALSE(path_exists(dir.join("t/a/b/other")));
    EXPECT_FALSE(path_exists(dir.join("t/c")));
    EXPECT_FALSE(path_exists(dir.join("t/top")));

    // Without a callback nothing is refused, so the kept file and its parents go too.
    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_destroy(dir.join("t").c_str(), true, nullptr));
    EXPECT_FALSE(path_exists(dir.join("t")));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_os_dirpath_destroy(dir.join("t").c_str(), true, nullptr));
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_destroy(nullptr, true, nullptr));
}

TEST(DirpathDestroy, NonRecursiveLeavesSubdirectories)
{
    ScratchDir dir;
    dir.make_dir("t/sub");
    dir.write_file("t/f1", "x");
    dir.write_file("t/f2", "x");
    // The subdirectory stays and the result is an error, but f1 and f2 are gone; an error
    // therefore does not mean that nothing was deleted.
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_destroy(dir.join("t").c_str(), false, nullptr));
    EXPECT_TRUE(path_exists(dir.join("t/sub")));
    EXPECT_FALSE(path_exists(dir.join("t/f1")));
    EXPECT_FALSE(path_exists(dir.join("t/f2")));
}

TEST(DirpathDestroy, SymlinksAreUnlinkedNeverFollowed)
{
    ScratchDir dir;
    dir.make_dir("outside");
    dir.write_file("outside/precious", "x");
    dir.make_dir("t/sub");
    // One link sits directly in the tree and points to a directory, the second lies a level deeper
    // and points to a file, and the third is later passed as the tree itself.
    ASSERT_EQ(0, symlink(dir.join("outside").c_str(), dir.join("t/link-to-dir").c_str()));
    ASSERT_EQ(0, symlink(dir.join("outside/precious").c_str(), dir.join("t/sub/link").c_str()));
    ASSERT_EQ(0, symlink(dir.join("outside").c_str(), dir.join("top-link").c_str()));

    EXPECT_EQ(DUVA_SUCCESS, duva_os_dirpath_destroy(dir.join("t").c_str(), true, nullptr));
    EXPECT_FALSE(path_exists(dir.join("t")));
    // Following either link would have deleted this file, so its survival shows that only the
    // links were removed.
    EXPECT_TRUE(path_exists(dir.join("outside/precious")));

    // A link named as the tree itself is not a directory to empty.
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_destroy(dir.join("top-link").c_str(), true, nullptr));
    EXPECT_TRUE(path_exists(dir.join("outside/precious")));
}

TEST(DirpathDestroy, DirectoryWithoutOwnerAccessIsOnlyRemovedWhenEmpty)
{
    ScratchDir dir;
    dir.make_dir("closed", 0500);
    // Mode 0500 lacks owner write, which gives the error. The empty directory still disappears,
    // because rmdir needs write permission on the parent, not on the directory itself.
    EXPECT_EQ(DUVA_ERROR, duva_os_dirpath_destroy(dir.join("closed").c_str(), true, nullptr));
    EXPECT_FALSE(path_exists(dir.join("closed")));
}

} // namespace
