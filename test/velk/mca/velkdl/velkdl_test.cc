// The runtime environment's dynamic loading: the wrappers without a module,
// the file walk over a plug-in directory, and opening objects with and
// without suffixes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "velk/core/constants.h"
#include "velk/mca/velkdl/base/base.h"
#include "velk/mca/velkdl/dlopen/velkdl_dlopen.h"

namespace
{

// Each test gets its own scratch directory. No module is chosen in SetUp, so a test sees the
// wrappers in their unselected state until it calls select(). TearDown closes the framework in
// both cases and ignores the result.
class VelkDl : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velkdl.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(0, system(cmd.c_str()));
        (void) velk_dl_base_close();
    }
    std::string touch(const std::string &name)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the byte is written out
        // before the path is returned.
        std::ofstream(path) << "x";
        return path;
    }
    void select()
    {
        ASSERT_EQ(0, velk_dl_base_open());
        ASSERT_EQ(0, velk_dl_base_select());
        ASSERT_EQ(&velk_velkdl_dlopen_module, velk_velkdl);
    }
    std::string dir_;
};

int collect(const char *filename, void *data)
{
    static_cast<std::vector<std::string> *>(data)->emplace_back(filename);
    return 0;
}

int stop_at_second(const char *filename, void *data)
{
    auto *seen = static_cast<std::vector<std::string> *>(data);
    seen->emplace_back(filename);
    // The non-zero value comes back from the walk itself, which lets the caller tell a callback's
    // stop from a completed walk.
    return 2 == seen->size() ? 17 : 0;
}

TEST_F(VelkDl, WrappersWithoutAModuleAreNotSupported)
{
    // Starting from a non-null junk value makes the later null check prove that a failed open
    // clears the handle.
    velk_dl_handle_t *handle = reinterpret_cast<velk_dl_handle_t *>(1);
    EXPECT_EQ(VELK_ERR_NOT_SUPPORTED, velk_dl_open("x", 1, 0, &handle, nullptr));
    EXPECT_EQ(nullptr, handle);
    void *ptr = nullptr;
    EXPECT_EQ(VELK_ERR_NOT_SUPPORTED, velk_dl_lookup(nullptr, "x", &ptr, nullptr));
    EXPECT_EQ(VELK_ERR_NOT_SUPPORTED, velk_dl_close(nullptr));
    EXPECT_EQ(VELK_ERR_NOT_SUPPORTED, velk_dl_foreachfile(dir_.c_str(), collect, nullptr));
}

TEST_F(VelkDl, FileWalkListsEachLoadableFileOnce)
{
    select();
    touch("a.so");
    touch("a.la");
    touch("b");
    touch("c.lo");
    touch("d.so.1");
    ASSERT_EQ(0, mkdir((dir_ + "/e.so").c_str(), 0700));
    ASSERT_EQ(0, symlink((dir_ + "/missing").c_str(), (dir_ + "/f.so").c_str()));
    const std::string other = dir_ + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    std::ofstream(other + "/a.so") << "x";

    std::vector<std::string> seen;
    ASSERT_EQ(0, velk_dl_foreachfile((dir_ + ":" + other).c_str(), collect, &seen));
    // Order within a directory is unspecified, so those entries are sorted. The last stays in
    // place to show that the second directory is walked after the first.
    std::sort(seen.begin(), seen.end() - 1);
    // One suffix is cut: a.so and a.la merge into a, and d.so.1 becomes d.so. The .lo file, the
    // directories and the dangling link are left out. The a in the second directory still counts
    // separately.
    EXPECT_EQ((std::vector<std::string>{dir_ + "/a", dir_ + "/b", dir_ + "/d.so", other + "/a"}),
              seen);

    // The first non-zero answer ends the walk.
    seen.clear();
    EXPECT_EQ(17, velk_dl_foreachfile(dir_.c_str(), stop_at_second, &seen));
    EXPECT_EQ(2u, seen.size());

    // A directory that cannot be read ends it before any callback.
    seen.clear();
    // The readable directory comes first, yet its files are not reported either.
    EXPECT_EQ(-11, velk_dl_foreachfile((dir_ + ":" + dir_ + "/nope").c_str(), collect, &seen));
    EXPECT_TRUE(seen.empty());
}

TEST_F(VelkDl, OpenTriesTheSuffixesAndLooksSymbolsUp)
{
    select();
    velk_dl_handle_t *handle = nullptr;
    char *err = nullptr;
    const std::string base = dir_ + "/none";
    EXPECT_EQ(VELK_ERROR, velk_dl_open(base.c_str(), 1, 0, &handle, &err));
    EXPECT_EQ(nullptr, handle);
    ASSERT_NE(nullptr, err);
    // The last suffix tried names the error.
    EXPECT_EQ("File " + base + ".sl not found", std::string(err));
    free(err);

    // A file that exists but is no shared object: the loader's error.
    touch("bad.so");
    // The old message was just freed, so the pointer is reset to keep the next check from passing
    // on it.
    err = nullptr;
    EXPECT_EQ(VELK_ERROR, velk_dl_open((dir_ + "/bad").c_str(), 1, 1, &handle, &err));
    ASSERT_NE(nullptr, err);
    // The name was passed without a suffix, so finding "bad.so" shows that one was appended.
    EXPECT_NE(std::string::npos, std::string(err).find("bad.so")) << err;
    free(err);

    // The running program itself.
    err = reinterpret_cast<char *>(1);
    ASSERT_EQ(0, velk_dl_open(nullptr, 0, 0, &handle, &err));
    EXPECT_EQ(nullptr, err);
    void *ptr = nullptr;
    // A handle for the program also searches the libraries loaded with it, which is how malloc is
    // found.
    EXPECT_EQ(0, velk_dl_lookup(handle, "malloc", &ptr, nullptr));
    EXPECT_NE(nullptr, ptr);
    char *lookup_err = nullptr;
    EXPECT_EQ(VELK_ERROR, velk_dl_lookup(handle, "velk_no_such_symbol", &ptr, &lookup_err));
    EXPECT_NE(nullptr, lookup_err);
    EXPECT_EQ(0, velk_dl_close(handle));
}

} // namespace
