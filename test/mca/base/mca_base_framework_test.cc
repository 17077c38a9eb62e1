/*
 * Takes whole frameworks through registration, opening and closing, and checks component
 * selection, use counts, the debug stream and the parameters that come with registration. The
 * framework fsel has three built-in components whose callbacks answer from the global behaviour
 * array; ffail shares those components but has an open function that fails. Tests steer the run
 * through environment variables and behaviour, then read the framework's fields and names(). A
 * successful register or open adds a use that a close must take back, and the framework records
 * outlive a test, so the fixture closes what is left over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_var_group.h"
#include "util/output.h"

namespace
{

// The framework "fsel" with three built-in components whose open and
// register answers each test chooses.
struct Behaviour {
    int open_result = DUVA_SUCCESS;
    int register_result = DUVA_SUCCESS;
    // Tells a component that was closed from one that was merely dropped, which the list of names
    // cannot show.
    int closes = 0;
};
Behaviour behaviour[3];

// The callback has no argument that could say which component it belongs to, so the index is a
// template parameter and each component gets a function of its own.
template <int I> int comp_open()
{
    return behaviour[I].open_result;
}
template <int I> int comp_register()
{
    return behaviour[I].register_result;
}
template <int I> int comp_close()
{
    ++behaviour[I].closes;
    return DUVA_SUCCESS;
}

duva_mca_base_component_t comp_a = DUVA_MCA_BASE_COMPONENT_INIT(
    fsel, 1, 0, 0, a, comp_open<0>, comp_close<0>, nullptr, comp_register<0>);
duva_mca_base_component_t comp_b = DUVA_MCA_BASE_COMPONENT_INIT(
    fsel, 1, 0, 0, b, comp_open<1>, comp_close<1>, nullptr, comp_register<1>);
duva_mca_base_component_t comp_c = DUVA_MCA_BASE_COMPONENT_INIT(
    fsel, 1, 0, 0, c, comp_open<2>, comp_close<2>, nullptr, comp_register<2>);
// The null entry ends the list. The order here is also the order of the selected components:
// asking for "c,a" gives "a,c".
const duva_mca_base_component_t *fsel_components[] = {&comp_a, &comp_b, &comp_c, nullptr};

} // namespace

namespace
{
// This is the open function of a framework, not of a component; it fails whatever flags it is
// given.
int failing_open(duva_mca_base_open_flag_t)
{
    return DUVA_ERR_OUT_OF_RESOURCE;
}
} // namespace

extern "C" {
// The first two arguments make up the name of the record, duva_ffail_base_framework, through which
// the tests reach it.
DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, ffail, "Framework whose open fails", nullptr, failing_open,
                                nullptr, fsel_components, DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);
DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, fsel, "Selection test framework", nullptr, nullptr, nullptr,
                                fsel_components, DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);
}

namespace
{

// Joins the names in list order without sorting, so comparisons check the order too. A framework
// without components gives an empty string.
std::string names(duva_mca_base_framework_t *framework)
{
    std::string out;
    duva_list_t *list = &framework->framework_components;
    for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
         it = duva_list_get_next(it)) {
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
        // The explicit std::string is needed because adding the two C strings directly would not
        // compile.
        out += std::string(out.empty() ? "" : ",") + cli->cli_component->duva_mca_component_name;
    }
    return out;
}

class FrameworkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The array is global, so answers and close counts from an earlier test have to be wiped.
        for (auto &b : behaviour) {
            b = Behaviour();
        }
        unsetenv("DUVA_MCA_fsel");
    }
    void TearDown() override
    {
        // A single close takes back one use only. A test that opened twice, registered before
        // opening, or stopped early at a failed assertion may leave several, so this repeats until
        // the framework is no longer registered.
        while (duva_mca_base_framework_is_registered(&duva_fsel_base_framework)) {
            duva_mca_base_framework_close(&duva_fsel_base_framework);
        }
        duva_mca_base_var_finalize();
    }
};

TEST_F(FrameworkTest, SelectionParameterFiltersComponents)
{
    // A leading ^ excludes and covers the whole list, so "^a,c" leaves just b, and doubling it as
    // in "^^a" changes nothing. A further ^ later in the list, as in "^a,^b", is an error. An
    // unknown name is none: "nosuch" opens the framework with no components.
    const struct {
        const char *selection;
        int result;
        const char *components;
    } cases[] = {
        {nullptr, DUVA_SUCCESS, "a,b,c"}, {"b", DUVA_SUCCESS, "b"},    {"c,a", DUVA_SUCCESS, "a,c"},
        {"^b", DUVA_SUCCESS, "a,c"},      {"^a,c", DUVA_SUCCESS, "b"}, {"^^a", DUVA_SUCCESS, "b,c"},
        {"nosuch", DUVA_SUCCESS, ""},     {"^a,^b", DUVA_ERROR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nullptr == c.selection ? "(unset)" : c.selection);
        if (nullptr == c.selection) {
            unsetenv("DUVA_MCA_fsel");
        } else {
            setenv("DUVA_MCA_fsel", c.selection, 1);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, duva_mca_base_framework_open(&duva_fsel_base_framework,
                                                         DUVA_MCA_BASE_OPEN_DEFAULT));
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (DUVA_SUCCESS == c.result) {
            EXPECT_EQ(c.components, names(&duva_fsel_base_framework));
            EXPECT_TRUE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
        } else {
            EXPECT_NE(std::string::npos, err.find("^a,^b")) << err;
            EXPECT_FALSE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
        }
        // Takes the framework back to the unregistered state, so that the next case registers it
        // afresh under its own selection.
        while (duva_mca_base_framework_is_registered(&duva_fsel_base_framework)) {
            duva_mca_base_framework_close(&duva_fsel_base_framework);
        }
    }
}

// A registration that fails is not counted: once the selection is
// repaired, one open and one close take the framework through its life.
TEST_F(FrameworkTest, FailedRegistrationIsNotCounted)
{
    setenv("DUVA_MCA_fsel", "^a,^b", 1);
    // A verbosity of 10 asks for a debug stream, so the -1 checked below shows that the failed
    // registration left none behind.
    setenv("DUVA_MCA_fsel_base_verbose", "10", 1);
    ::testing::internal::CaptureStderr();
    // Tried twice, so that a count growing with each failure would show up as more than 0.
    EXPECT_EQ(DUVA_ERROR,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ(DUVA_ERROR,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, duva_fsel_base_framework.framework_refcnt);
    EXPECT_EQ(-1, duva_fsel_base_framework.framework_output);

    setenv("DUVA_MCA_fsel", "a", 1);
    unsetenv("DUVA_MCA_fsel_base_verbose");
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ("a", names(&duva_fsel_base_framework));
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
    EXPECT_FALSE(duva_mca_base_framework_is_registered(&duva_fsel_base_framework));
    // One close call shows that a single close was enough to bring the count down to zero.
    EXPECT_EQ(1, behaviour[0].closes);
}

// A failed first open leaves the framework registered with the count it had
// before (0); closing it then still releases what registration set up.
TEST_F(FrameworkTest, CloseAfterAFailedOpenCleansUp)
{
    // The fixture cleans up fsel only, so this test has to close ffail itself.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE,
              duva_mca_base_framework_open(&duva_ffail_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_TRUE(duva_mca_base_framework_is_registered(&duva_ffail_base_framework));
    EXPECT_FALSE(duva_mca_base_framework_is_open(&duva_ffail_base_framework));
    EXPECT_EQ(0, duva_ffail_base_framework.framework_refcnt);
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_ffail_base_framework));
    EXPECT_FALSE(duva_mca_base_framework_is_registered(&duva_ffail_base_framework));
    EXPECT_EQ(0, duva_ffail_base_framework.framework_refcnt);
}

TEST_F(FrameworkTest, MissingRequestedComponentIsNamedWhenAsked)
{
    setenv("DUVA_MCA_fsel", "a,nosuch", 1);
    // This switch is a global that is set directly here. It must be put back below, since neither
    // SetUp() nor TearDown() touches it.
    duva_mca_base_component_show_load_errors = true;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    const std::string err = ::testing::internal::GetCapturedStderr();
    duva_mca_base_component_show_load_errors = false;

    EXPECT_EQ("a", names(&duva_fsel_base_framework));
    // Only the framework and the component are looked for, which leaves the wording of the message
    // free to change.
    EXPECT_NE(std::string::npos, err.find("fsel")) << err;
    EXPECT_NE(std::string::npos, err.find("nosuch")) << err;
}

TEST_F(FrameworkTest, OpenTwiceCloseOnceStaysOpen)
{
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // The count goes from 2 to 1 here, so the components keep running; their close functions are
    // called when it reaches 0.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
    EXPECT_TRUE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
    EXPECT_EQ("a,b,c", names(&duva_fsel_base_framework));
    EXPECT_EQ(0, behaviour[0].closes);

    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
    EXPECT_FALSE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
    EXPECT_FALSE(duva_mca_base_framework_is_registered(&duva_fsel_base_framework));
    for (const auto &b : behaviour) {
        EXPECT_EQ(1, b.closes);
    }
    // A close too many changes nothing.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
}

TEST_F(FrameworkTest, FailingComponentsAreDroppedAndTheRestOpen)
{
    // The first two components fail to open, with different codes that are treated alike here, and
    // the third already fails to register. The framework itself still opens, with an empty list.
    behaviour[0].open_result = DUVA_ERR_NOT_AVAILABLE;
    behaviour[1].open_result = DUVA_ERROR;
    behaviour[2].register_result = DUVA_ERROR;
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ("", names(&duva_fsel_base_framework));
    // A failed open closes the component; a failed registration only drops
    // it (it was never opened).
    EXPECT_EQ(1, behaviour[0].closes);
    EXPECT_EQ(1, behaviour[1].closes);
    EXPECT_EQ(0, behaviour[2].closes);
    EXPECT_TRUE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
}

TEST_F(FrameworkTest, VerbosityOpensTheDebugStream)
{
    // The value may be a word or a number: "debug" means 80 and "none" means -1. Among these cases
    // a stream exists exactly where the level is above 0; an unset value behaves like "0".
    const struct {
        const char *value;
        int verbose;
        bool has_stream;
    } cases[] = {
        {"debug", 80, true}, {"5", 5, true},      {"0", 0, false},
        {nullptr, 0, false}, {"none", -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nullptr == c.value ? "(unset)" : c.value);
        if (nullptr == c.value) {
            unsetenv("DUVA_MCA_fsel_base_verbose");
        } else {
            setenv("DUVA_MCA_fsel_base_verbose", c.value, 1);
        }
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_fsel_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        EXPECT_EQ(c.verbose, duva_fsel_base_framework.framework_verbose);
        if (c.has_stream) {
            // Has to stop the test on failure, because the next check uses the value as a stream
            // number.
            ASSERT_LE(0, duva_fsel_base_framework.framework_output);
            EXPECT_EQ(c.verbose,
                      duva_output_get_verbosity(duva_fsel_base_framework.framework_output));
        } else {
            EXPECT_EQ(-1, duva_fsel_base_framework.framework_output);
        }
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
        // Holds for all the cases: a stream that was opened is given up, and the field returns to
        // its mark for "no stream".
        EXPECT_EQ(-1, duva_fsel_base_framework.framework_output);
    }
}

TEST_F(FrameworkTest, OpenFixesTheSelectionButNotTheVerbosity)
{
    // Registering without opening gives a state in which the parameters exist but the selection is
    // not yet fixed.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_register(&duva_fsel_base_framework,
                                                             DUVA_MCA_BASE_REGISTER_DEFAULT));
    // The selection parameter bears the bare name of the framework, hence the two nulls. The
    // verbosity has the further parts "base" and "verbose", as in DUVA_MCA_fsel_base_verbose.
    const int selection = duva_mca_base_var_find("duva", "fsel", nullptr, nullptr);
    const int verbose = duva_mca_base_var_find("duva", "fsel", "base", "verbose");
    ASSERT_LE(0, selection);
    ASSERT_LE(0, verbose);
    const char *text = "a";
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(selection, text, 0,
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));

    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_fsel_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // The same value was accepted before the open, so it is the state of the framework and not the
    // text that brings the refusal.
    EXPECT_EQ(DUVA_ERR_PERM, duva_mca_base_var_set_value(selection, text, 0,
                                                         DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    // An integer is passed by its address, while the string above is passed as the character
    // pointer itself.
    const int level = 20;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(verbose, &level, 0,
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    // The new level appears in the framework's own field without any further call on the
    // framework.
    EXPECT_EQ(20, duva_fsel_base_framework.framework_verbose);
    // Registered, then opened: two closes to go.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
    // One use is left on purpose, and the loop in TearDown() takes it back.
    EXPECT_TRUE(duva_mca_base_framework_is_open(&duva_fsel_base_framework));
}

TEST_F(FrameworkTest, RegisteredComponentsGetVersionParameters)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_register(&duva_fsel_base_framework,
                                                             DUVA_MCA_BASE_REGISTER_DEFAULT));
    int idx = -1;
    // The name is put together from framework, component and parameter. It can already be found
    // although nothing has been opened.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("fsel_b_major_version", &idx));
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    // The settable flag is in the mask but not in the expected value, so it has to be clear. Flags
    // outside the mask are not checked.
    EXPECT_EQ(DUVA_MCA_BASE_VAR_FLAG_INTERNAL | DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY |
                  DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP,
              var->mbv_flags &
                  (DUVA_MCA_BASE_VAR_FLAG_INTERNAL | DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY |
                   DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP | DUVA_MCA_BASE_VAR_FLAG_SETTABLE));
    // Receives a pointer and not a copy of the number, so it is read before the close below
    // removes the parameter.
    int *value = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, &value, nullptr, nullptr));
    // The expected number is the project's major version, not the 1 written in the component's
    // declaration.
    EXPECT_EQ(DUVA_MCA_PROJECT_MAJOR_VERSION, *value);

    // Only registered: the last close unloads the components without
    // calling their close functions, and takes their parameters along.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_fsel_base_framework));
    EXPECT_EQ(0, behaviour[1].closes);
    // A negative result means that the name is no longer known.
    EXPECT_GT(0, duva_mca_base_var_find_by_name("fsel_b_major_version", &idx));
}

} // namespace
