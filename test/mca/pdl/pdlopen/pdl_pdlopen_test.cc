/*
 * Tests the dynamic-loading framework through its public wrappers, using real files and the
 * system's math library. The fixture opens the framework and selects a component before each test,
 * then closes it and finalizes the variable system afterwards, so the wrappers act on global state
 * that is set up afresh per test. The tests cover directory listing, opening, symbol lookup, error
 * texts, and the answers once the framework is closed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/pdl/base/base.h"
#include "support/scratch_dir.h"

namespace
{

class PdlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pdl_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_pdl_base_select());
    }
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_pdl_base_framework);
        duva_mca_base_var_finalize();
    }

    // Callback for duva_pdl_foreachfile: data is the vector given as its last argument. The name
    // is copied into a string, and returning DUVA_SUCCESS lets the listing go on.
    static int collect(const char *name, void *data)
    {
        static_cast<std::vector<std::string> *>(data)->emplace_back(name);
        return DUVA_SUCCESS;
    }
};

TEST_F(PdlTest, PdlopenIsSelectedWithItsPriority)
{
    ASSERT_NE(nullptr, duva_pdl_base_selected_component);
    EXPECT_STREQ("pdlopen", duva_pdl_base_selected_component->base.duva_mca_component_name);
    EXPECT_EQ(80, duva_pdl_base_selected_component->priority);
}

// Names come back as full paths without suffix, so a.so and a.la in one directory give a single
// entry, while the a.so of another directory counts again. c.lo, the directory d.so and the
// dangling link are left out: 2 + 1 + 1 = 4 names.
TEST_F(PdlTest, ForeachfileListsEachLoadableNameOnce)
{
    duva_test::ScratchDir one, two;
    one.write_file("a.so", "");
    one.write_file("a.la", "");
    one.write_file("b", "");
    one.write_file("c.lo", "");
    one.make_dir("d.so");
    ASSERT_EQ(0, symlink(one.join("nowhere").c_str(), one.join("dangling.so").c_str()));
    duva_test::ScratchDir dotted;
    // The dot is in the directory's name: cutting at the last dot of the whole path would turn
    // x.y/e into x.
    dotted.make_dir("x.y");
    dotted.write_file("x.y/e", "");
    two.write_file("a.so", "");

    std::vector<std::string> names;
    const std::string path = one.path() + ":" + dotted.join("x.y") + ":" + two.path();
    ASSERT_EQ(DUVA_SUCCESS, duva_pdl_foreachfile(path.c_str(), collect, &names));
    // Must stop the test on a mismatch, since the checks below index up to names[3].
    ASSERT_EQ(4u, names.size());
    // Within a directory the order is the directory's own.
    EXPECT_EQ((std::set<std::string>{one.join("a"), one.join("b")}),
              std::set<std::string>(names.begin(), names.begin() + 2));
    EXPECT_EQ(dotted.join("x.y/e"), names[2]);
    EXPECT_EQ(two.join("a"), names[3]);
}

TEST_F(PdlTest, ForeachfileStopsAtAMissingDirectoryOrAFailingCallback)
{
    duva_test::ScratchDir dir;
    dir.write_file("a.so", "");
    dir.write_file("b.so", "");
    std::vector<std::string> names;
    const std::string path = dir.path() + ":" + dir.join("missing");
    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_pdl_foreachfile(path.c_str(), collect, &names));
    // The readable directory comes first in the path, yet no name was delivered: the callback runs
    // only after the whole path has been scanned.
    EXPECT_TRUE(names.empty());

    int calls = 0;
    // The callback's own code is passed through unchanged, and the second file is not offered.
    EXPECT_EQ(-99, duva_pdl_foreachfile(
                       dir.path().c_str(),
                       [](const char *, void *data) {
                           ++*static_cast<int *>(data);
                           return -99;
                       },
                       &calls));
    EXPECT_EQ(1, calls);
}

TEST_F(PdlTest, OpenLookupClose)
{
    duva_pdl_handle_t *handle = nullptr;
    char *err = nullptr;
    // The name already carries its full suffix, so the extension search is off here.
    ASSERT_EQ(DUVA_SUCCESS, duva_pdl_open("libm.so.6", false, true, &handle, &err));
    EXPECT_EQ(nullptr, err);
    void *fn = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_pdl_lookup(handle, "cos", &fn, &err));
    EXPECT_DOUBLE_EQ(1.0, reinterpret_cast<double (*)(double)>(fn)(0.0));

    EXPECT_EQ(DUVA_ERROR, duva_pdl_lookup(handle, "no_such_symbol_anywhere", &fn, &err));
    ASSERT_NE(nullptr, err);
    EXPECT_NE(nullptr, strstr(err, "no_such_symbol_anywhere"));
    EXPECT_EQ(DUVA_SUCCESS, duva_pdl_close(handle));
}

TEST_F(PdlTest, OpenWithExtensionsNamesTheLastSuffixTried)
{
    duva_test::ScratchDir dir;
    duva_pdl_handle_t *handle = nullptr;
    char *err = nullptr;
    const std::string name = dir.join("nothing");
    EXPECT_EQ(DUVA_ERROR, duva_pdl_open(name.c_str(), true, false, &handle, &err));
    EXPECT_EQ(nullptr, handle);
    ASSERT_NE(nullptr, err);
    EXPECT_EQ("File " + name + ".sl not found", std::string(err));
    // The text belongs to the caller; it is released before err is reused below.
    free(err);

    // A file that exists but is no shared object: the loader's own text,
    // handed over as the caller's copy.
    dir.write_file("junk.so", "not an object");
    const std::string junk = dir.join("junk");
    EXPECT_EQ(DUVA_ERROR, duva_pdl_open(junk.c_str(), true, false, &handle, &err));
    ASSERT_NE(nullptr, err);
    EXPECT_NE(nullptr, strstr(err, "junk.so"));
    free(err);
}

TEST_F(PdlTest, WrappersAnswerNotSupportedWithoutAModule)
{
    // Closing drops the selected module, so each wrapper answers before using its arguments, even
    // null ones. TearDown then closes the framework a second time.
    duva_mca_base_framework_close(&duva_pdl_base_framework);
    duva_pdl_handle_t *handle = nullptr;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pdl_open("libm.so.6", false, false, &handle, nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pdl_foreachfile("/", nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_pdl_close(nullptr));
}

} // namespace
