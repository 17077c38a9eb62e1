/*
 * Checks which psec modules become active when the framework is opened and selected, and which one
 * is then handed out for a client's list of names. The tests that need a particular selection set
 * DUVA_MCA_ environment variables before they open the framework. Two helpers of the fixture turn
 * a null answer into the text "(null)", so that expectations compare plain strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mca/base/mca_base_var.h"
#include "mca/psec/base/base.h"

namespace
{

class PsecFramework : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // This also runs when a test never opened the framework or has closed it already, so the
        // result of the close is not looked at.
        duva_mca_base_framework_close(&duva_psec_base_framework);
        duva_mca_base_var_finalize();
    }

    void open_and_select()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_psec_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_psec_base_select());
    }

    static std::string available()
    {
        // The list is the caller's to free, so it is copied into a string first.
        char *names = duva_psec_base_get_available_modules();
        std::string out = (nullptr == names) ? "(null)" : names;
        free(names);
        return out;
    }

    static std::string assigned(const char *options)
    {
        duva_psec_module_t *m = duva_psec_base_assign_module(options);
        return (nullptr == m) ? "(null)" : m->name;
    }
};

TEST_F(PsecFramework, NothingIsAssignedBeforeSelection)
{
    EXPECT_EQ("(null)", available());
    EXPECT_EQ("(null)", assigned(nullptr));
}

TEST_F(PsecFramework, NoneStaysClosedUnlessTheSelectionNamesIt)
{
    open_and_select();
    EXPECT_EQ("native", available());
    EXPECT_EQ("native", assigned(nullptr));
    // Asking by name does not activate a module that selection left out.
    EXPECT_EQ("(null)", assigned("none")) << "a client asking for none gets nothing";
}

// The module's priority decides, not the order of the names asked for.
TEST_F(PsecFramework, PriorityWinsOverTheOrderOfTheNamesAskedFor)
{
    setenv("DUVA_MCA_psec", "native,none", 1);
    open_and_select();
    EXPECT_EQ("native,none", available());
    // With both active, "none,native" gives native because its priority 10 beats 0. Unknown names
    // are skipped: "nonexistent,none" still finds none, while "munge" alone finds nothing.
    const struct {
        const char *options;
        const char *module;
    } cases[] = {
        {"none,native", "native"}, {"native", "native"}, {"none", "none"},
        {nullptr, "native"},       {"munge", "(null)"},  {"nonexistent,none", "none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nullptr == c.options ? "(null)" : c.options);
        EXPECT_EQ(c.module, assigned(c.options));
    }
}

TEST_F(PsecFramework, NoModuleFailsSelectionWithTheHelpTopic)
{
    // Excluding native leaves nothing, since none takes part only when named. Opening still
    // succeeds; it is the selection that fails.
    setenv("DUVA_MCA_psec", "^native", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_psec_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_SILENT, duva_psec_base_select());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("PSEC")) << err;
    EXPECT_EQ("(null)", available());
}

TEST_F(PsecFramework, SelectionAtVerbosityFiveListsTheFinalPriorities)
{
    setenv("DUVA_MCA_psec", "native,none", 1);
    setenv("DUVA_MCA_psec_base_verbose", "5", 1);
    // Capture starts before the open, so output of both steps is collected.
    testing::internal::CaptureStderr();
    open_and_select();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Final psec priorities")) << err;
    EXPECT_NE(std::string::npos, err.find("\tpsec: native Priority: 10")) << err;
    EXPECT_NE(std::string::npos, err.find("\tpsec: none Priority: 0")) << err;
    EXPECT_NE(std::string::npos, err.find("psec: native init")) << err;
}

TEST_F(PsecFramework, CloseEmptiesTheActiveList)
{
    open_and_select();
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_psec_base_framework));
    EXPECT_FALSE(duva_psec_globals.selected);
    EXPECT_EQ("(null)", available());
}

} // namespace
