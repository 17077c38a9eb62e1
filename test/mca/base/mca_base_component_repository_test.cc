/*
 * Follows plug-in components from files in a directory to loaded code and back, including the
 * files that are passed over or refused. A test first fills its directories and sets its
 * environment, then calls start(), during which the component path is walked and the items are
 * recorded. Opening the ftest framework loads plug-ins, and closing it gives them up. items()
 * shows what the repository recorded while is_loaded() asks the dynamic loader, so the two views
 * can be checked apart from each other.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "ftest_framework.h"
#include "mca/base/base.h"
#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var.h"
#include "mca/pdl/base/base.h"
#include "support/scratch_dir.h"

namespace
{

// Each test installs the plug-ins it needs into a scratch directory, points
// the component path at it and starts the component architecture.
class RepositoryTest : public ::testing::Test
{
  protected:
    // Also runs after tests that have already closed the framework or the whole architecture, so
    // these calls are repeated there. The framework goes first because its plug-ins are held by
    // the repository, which duva_mca_base_close() shuts down.
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_ftest_base_framework);
        duva_mca_base_close();
        duva_mca_base_var_finalize();
    }

    // Takes directories separated by colons, in search order. The variable has to be set before
    // duva_mca_base_open(), because the path is walked during that call.
    void start(const std::string &path)
    {
        setenv("DUVA_MCA_mca_base_component_path", path.c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    }

    // The repository's items of a framework, as "name@path", sorted (a
    // directory lists its files in no fixed order).
    static std::string items(const char *framework_name)
    {
        // Filling in the name is enough for the lookup, so the tests can ask for frameworks such
        // as "ptl" that are declared nowhere here.
        duva_mca_base_framework_t fw = {};
        fw.framework_name = framework_name;
        duva_list_t *list = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_component_repository_get_components(&fw, &list)) {
            // Tells a failed lookup from a list without items, which would give an empty string.
            return "none";
        }
        std::set<std::string> found;
        for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
             it = duva_list_get_next(it)) {
            // The cast relies on the list item sitting at the very start of the repository item.
            auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
            found.insert(std::string(ri->ri_name) + "@" + ri->ri_path);
        }
        std::string out;
        for (const auto &f : found) {
            out += (out.empty() ? "" : ",") + f;
        }
        return out;
    }

    static bool is_loaded(const std::string &so)
    {
        // RTLD_NOLOAD yields a handle only if the object is already in the process. That handle
        // counts as a further reference, so it has to be closed again, or the check itself would
        // keep the plug-in loaded.
        void *h = dlopen(so.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (nullptr != h) {
            dlclose(h);
        }
        return nullptr != h;
    }

    // As a member it is new for each test and still exists while TearDown() runs.
    duva_test::ScratchDir dir;
};

TEST_F(RepositoryTest, PluginIsLoadedCheckedAndSelectedOverBuiltin)
{
    // The file name stands for framework "ftest" and component "plug", and has to agree with the
    // record inside the file.
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    start(dir.path());

    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ("builtin,plug", ftest::component_names(&duva_ftest_base_framework));
    EXPECT_TRUE(is_loaded(dir.join("mca_ftest_plug.so")));

    duva_mca_base_module_t *module = nullptr;
    const duva_mca_base_component_t *component = nullptr;
    int priority = 0;
    // Both components are open at this point. The plug-in wins with priority 50, and the selection
    // takes the built-in one off the framework's list, as the last name check shows.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_select("ftest", duva_ftest_base_framework.framework_output,
                                   &duva_ftest_base_framework.framework_components, &module,
                                   &component, &priority));
    EXPECT_STREQ("plug", component->duva_mca_component_name);
    EXPECT_EQ(50, priority);
    EXPECT_STREQ("plug", reinterpret_cast<ftest_module_t *>(module)->name);
    EXPECT_EQ("plug", ftest::component_names(&duva_ftest_base_framework));

    // Closing the framework releases the last user of the plug-in, which
    // unloads it.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_ftest_base_framework));
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_plug.so")));
}

TEST_F(RepositoryTest, RefusedRecordsAreNamedWithTheirReasons)
{
    // The first record states MCA v2.0.0 where v2.1.0 is supported; the second calls itself
    // "other" although its file name says "wrong". Neither makes the framework's open fail.
    ftest::copy_in(dir, ftest::plugin("old"), "mca_ftest_old.so");
    ftest::copy_in(dir, ftest::plugin("wrong"), "mca_ftest_wrong.so");
    setenv("DUVA_MCA_mca_base_component_show_load_errors", "1", 1);
    start(dir.path());

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ("builtin", ftest::component_names(&duva_ftest_base_framework));
    // The leading bracket ends a prefix whose content is not checked. Passing err to the failure
    // message shows the whole output when the search finds nothing.
    EXPECT_NE(std::string::npos,
              err.find("] duva_mca_base_component_repository_open: ftest \"" + dir.path() +
                       "/mca_ftest_old\" uses an MCA interface that is not recognized "
                       "(component MCA v2.0.0 != supported MCA v2.1.0) -- ignored\n"))
        << err;
    EXPECT_NE(std::string::npos,
              err.find("] Component file data does not match filename: " + dir.path() +
                       "/mca_ftest_wrong (ftest / wrong) != ftest other -- ignored\n"))
        << err;
    // A refused plug-in is unloaded again.
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_old.so")));
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_wrong.so")));
}

TEST_F(RepositoryTest, OnlyPluginFileNamesBecomeItems)
{
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    // The next five entries each miss the pattern: no component part, a "lib" in front, another
    // suffix, an unrelated name, and a directory without the suffix.
    dir.write_file("mca_ptl.so", "");
    dir.write_file("libmca_x.so", "");
    dir.write_file("mca_ftest_plug.la", "");
    dir.write_file("readme.txt", "");
    dir.make_dir("mca_ftest_subdir");
    // An empty file still becomes an item, so the content plays no part at this stage. Only the
    // component name is cut; the recorded path keeps all 70 characters and so still leads to the
    // file.
    dir.write_file("mca_ftest_" + std::string(70, 'n') + ".so", "");
    start(dir.path());

    EXPECT_EQ("none", items("ptl"));
    EXPECT_EQ("none", items("x"));
    // A component name is cut to 63 characters.
    EXPECT_EQ(std::string(63, 'n') + "@" + dir.join("mca_ftest_" + std::string(70, 'n')) +
                  ",plug@" + dir.join("mca_ftest_plug"),
              items("ftest"));
}

TEST_F(RepositoryTest, FirstDirectoryOfThePathWins)
{
    duva_test::ScratchDir second;
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    ftest::copy_in(second, ftest::plugin("plug"), "mca_ftest_plug.so");
    // Both directories hold a file of the same name. The item must point into dir, which stands
    // first, and the copy in second must add no item of its own.
    start(dir.path() + ":" + second.path());
    EXPECT_EQ("plug@" + dir.join("mca_ftest_plug"), items("ftest"));
}

TEST_F(RepositoryTest, PathEntryThatIsNoDirectoryIsNamedAndSkipped)
{
    dir.write_file("not-a-dir", "x");
    duva_test::ScratchDir good;
    ftest::copy_in(good, ftest::plugin("plug"), "mca_ftest_plug.so");

    ::testing::internal::CaptureStderr();
    // The output is captured around start() because the complaints come from the walk. Both bad
    // entries stand before the good one, so finding the plug-in there proves that the walk went
    // on.
    start(dir.join("not-a-dir") + ":" + dir.join("missing") + ":" + good.path());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(std::string::npos, err.find(dir.join("not-a-dir"))) << err;
    EXPECT_NE(std::string::npos, err.find(dir.join("missing"))) << err;
    EXPECT_EQ("plug@" + good.join("mca_ftest_plug"), items("ftest"));
}

// The loader's error text belongs to the caller, the fixed texts do not: a
// file that is no shared object, and a plug-in that vanished after the
// path was walked, are both refused, remembered and printed, and nothing is
// freed twice or leaked (checked under the sanitizers).
TEST_F(RepositoryTest, LoadFailureTextsAreOwnedSafely)
{
    dir.write_file("mca_ftest_junk.so", "this is not a shared object");
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    setenv("DUVA_MCA_mca_base_component_show_load_errors", "true", 1);
    // The two settings go with the two results checked below: the printed messages and the
    // framework's list of failed components.
    setenv("DUVA_MCA_mca_base_component_track_load_errors", "true", 1);
    start(dir.path());
    // The item was recorded by start(), so the open below still tries to load a file that no
    // longer exists.
    ASSERT_EQ(0, unlink(dir.join("mca_ftest_plug.so").c_str()));

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ("builtin", ftest::component_names(&duva_ftest_base_framework));
    const std::string junk = "duva_mca_base_component_repository_open: unable to open "
                             "mca_ftest_junk: perhaps a missing symbol, or compiled for a "
                             "different version of Corvane (ignored)\n";
    // The missing file is reported with the suffix .sl, not with the .so under which it was
    // installed.
    const std::string gone = "duva_mca_base_component_repository_open: unable to open "
                             "mca_ftest_plug: File " +
                             dir.join("mca_ftest_plug.sl") + " not found (ignored)\n";
    EXPECT_NE(std::string::npos, err.find(junk)) << err;
    EXPECT_NE(std::string::npos, err.find(gone)) << err;

    // Joins name and message as "name:message;", so the checks tie a text to its component and do
    // not depend on the order of the list.
    std::string failed;
    duva_list_t *list = &duva_ftest_base_framework.framework_failed_components;
    for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
         it = duva_list_get_next(it)) {
        auto *fc = reinterpret_cast<duva_mca_base_failed_component_t *>(it);
        failed += std::string(fc->comp->ri_name) + ":" + fc->error_msg + ";";
    }
    EXPECT_NE(std::string::npos,
              failed.find("junk:perhaps a missing symbol, or compiled for a different version "
                          "of Corvane;"))
        << failed;
    EXPECT_NE(std::string::npos,
              failed.find("plug:File " + dir.join("mca_ftest_plug.sl") + " not found;"))
        << failed;
}

TEST_F(RepositoryTest, DisabledLoadingLeavesOnlyBuiltins)
{
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    // The file is the same one that the first test loads, so its absence here comes from this
    // setting.
    setenv("DUVA_MCA_mca_base_component_disable_dlopen", "1", 1);
    start(dir.path());
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ("builtin", ftest::component_names(&duva_ftest_base_framework));
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_plug.so")));
}

TEST_F(RepositoryTest, BuiltinOfTheSameNameKeepsThePluginUnloaded)
{
    // A plug-in file for a component the framework already has built in.
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_builtin.so");
    start(dir.path());
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // One "builtin" and not two: the file that claims the same name adds no component.
    EXPECT_EQ("builtin", ftest::component_names(&duva_ftest_base_framework));
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_builtin.so")));
    // Closing the built-in component neither finds nor counts down the
    // plug-in's item.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND,
              duva_mca_base_component_repository_release(&mca_ftest_builtin_component));
}

TEST_F(RepositoryTest, RetainKeepsAPluginLoadedUntilTheLastRelease)
{
    ftest::copy_in(dir, ftest::plugin("plug"), "mca_ftest_plug.so");
    start(dir.path());
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_ftest_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // Adds a second user next to the open framework. Closing the framework takes away one of the
    // two, so the plug-in has to remain loaded.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_component_repository_retain_component("ftest", "plug"));
    // A name without an item is answered with an error code.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND,
              duva_mca_base_component_repository_retain_component("ftest", "nosuch"));
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_ftest_base_framework));
    EXPECT_TRUE(is_loaded(dir.join("mca_ftest_plug.so")));
    // The repository's finalisation unloads whatever is still loaded.
    duva_mca_base_close();
    EXPECT_FALSE(is_loaded(dir.join("mca_ftest_plug.so")));
}

} // namespace
