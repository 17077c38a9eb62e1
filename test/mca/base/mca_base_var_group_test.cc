/*
 * Checks the table of groups that parameters belong to: how groups are registered, found, filled,
 * flagged and deregistered. A group is known by its index, and a component group hangs below its
 * framework group, which lists it as a subgroup. The tests register groups directly or through a
 * parameter, then read the group record and its index arrays. Several depend on the table order
 * and on the stamp, which grows when the groups change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_var_group.h"
#include "util/alloc_seam.h"
#include "var_fixture.h"

namespace duva::test
{
namespace
{

// Copies a value array of ints into a vector, so that contents and order can be compared in one
// step.
std::vector<int> Indexes(const duva_value_array_t *array)
{
    std::vector<int> out;
    for (size_t i = 0; i < duva_value_array_get_size(array); ++i) {
        out.push_back(DUVA_VALUE_ARRAY_GET_ITEM(array, int, i));
    }
    return out;
}

// Opens the system before each test, because the tests call group functions directly and compare
// counts and stamps with a table that init has already filled.
class VarGroupTest : public VarTest
{
  protected:
    void SetUp() override
    {
        VarTest::SetUp();
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    }

    // Fetches a group by index. The last argument asks for groups that were deregistered too,
    // which the plain getter refuses.
    duva_mca_base_var_group_t *Group(int index)
    {
        duva_mca_base_var_group_t *group = nullptr;
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_group_get_internal(index, &group, true));
        return group;
    }
};

TEST_F(VarGroupTest, ComponentGroupRegistersItsFrameworkGroupFirst)
{
    const int count = duva_mca_base_var_group_get_count();
    int tool = duva_mca_base_var_group_register("duva", "ptl", "tool", "the tool");
    ASSERT_GE(tool, 0);
    // Two groups are added by one call: the framework group duva_ptl and the component group
    // duva_ptl_tool. The framework comes first and so has the lower index.
    EXPECT_EQ(count + 2, duva_mca_base_var_group_get_count());
    int ptl = duva_mca_base_var_group_find("duva", "ptl", nullptr);
    ASSERT_GE(ptl, 0);
    EXPECT_LT(ptl, tool);
    EXPECT_STREQ("duva_ptl", Group(ptl)->group_full_name);
    EXPECT_STREQ("duva_ptl_tool", Group(tool)->group_full_name);
    EXPECT_STREQ("the tool", Group(tool)->group_description);
    EXPECT_EQ(std::vector<int>{tool}, Indexes(&Group(ptl)->group_subgroups));

    // Registering the same names again returns the old index and adds neither a group nor a second
    // subgroup entry.
    EXPECT_EQ(tool, duva_mca_base_var_group_register("duva", "ptl", "tool", nullptr));
    EXPECT_EQ(count + 2, duva_mca_base_var_group_get_count());
    EXPECT_EQ(std::vector<int>{tool}, Indexes(&Group(ptl)->group_subgroups));
    int by_name = -1;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_group_find_by_name("duva_ptl_tool", &by_name));
    EXPECT_EQ(tool, by_name);
    // A group needs at least one name part.
    EXPECT_EQ(DUVA_ERROR, duva_mca_base_var_group_register(nullptr, nullptr, nullptr, nullptr));
}

// Registering a parameter creates the groups it needs. Its index is entered in the component group
// alone, and the framework group's own list stays empty.
TEST_F(VarGroupTest, ParameterRegistrationFillsItsGroup)
{
    int value = 0;
    int idx = duva_mca_base_var_register("duva", "pnet", "nvd", "level", nullptr,
                                         DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0, DUVA_INFO_LVL_1,
                                         DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &value);
    ASSERT_GE(idx, 0);
    int framework = duva_mca_base_var_group_find("duva", "pnet", nullptr);
    int component = duva_mca_base_var_group_find("duva", "pnet", "nvd");
    ASSERT_GE(framework, 0);
    ASSERT_GT(component, framework);
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    EXPECT_EQ(component, var->mbv_group_index);
    EXPECT_EQ(std::vector<int>{idx}, Indexes(&Group(component)->group_vars));
    EXPECT_TRUE(Indexes(&Group(framework)->group_vars).empty());
}

// With project and framework alike the project is dropped, so the full name is duva_x and not
// duva_duva_x. A lookup must then leave the project out: the one that names it finds nothing.
TEST_F(VarGroupTest, ProjectNamedLikeTheFrameworkIsDropped)
{
    int idx = duva_mca_base_var_group_register("duva", "duva", "x", nullptr);
    ASSERT_GE(idx, 0);
    EXPECT_STREQ("duva_x", Group(idx)->group_full_name);
    EXPECT_EQ(nullptr, Group(idx)->group_project);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_group_find("duva", "duva", "x"));
    EXPECT_EQ(idx, duva_mca_base_var_group_find(nullptr, "duva", "x"));
}

TEST_F(VarGroupTest, WildcardSearchInTableOrder)
{
    // Gives the table order ptl, ptl/tool, gds, gds/tool, because each framework group is made
    // just before its component. The expected results below depend on that order.
    int ptl_tool = duva_mca_base_var_group_register("duva", "ptl", "tool", nullptr);
    int ptl = duva_mca_base_var_group_find("duva", "ptl", nullptr);
    int gds_tool = duva_mca_base_var_group_register("duva", "gds", "tool", nullptr);
    ASSERT_GE(gds_tool, 0);
    struct Case {
        const char *p, *f, *c;
        int expected;
    } cases[] = {
        {"*", "ptl", nullptr, ptl},
        {"duva", "*", "tool", ptl_tool},
        {"*", "gds", "*", duva_mca_base_var_group_find("duva", "gds", nullptr)},
        {"*", "*", "none", DUVA_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.f) + "/" + (c.c ? c.c : "-"));
        EXPECT_EQ(c.expected, duva_mca_base_var_group_find(c.p, c.f, c.c));
    }
}

// Deregistering the framework reaches its component group as well. Parameters with the
// DEREGISTER_WITH_GROUP flag disappear in both groups, while kept, which lacks the flag, can still
// be found.
TEST_F(VarGroupTest, DeregisteringAFrameworkDropsFlaggedParametersOfItsComponents)
{
    int owned = 0;
    int kept = 0;
    int fw = 0;
    int owned_idx = duva_mca_base_var_register(
        "duva", "ptl", "tool", "owned", nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
        DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &owned);
    int kept_idx = duva_mca_base_var_register(
        "duva", "ptl", "tool", "kept", nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0,
        DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &kept);
    int fw_idx = duva_mca_base_var_register("duva", "ptl", nullptr, "level", nullptr,
                                            DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
                                            DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP,
                                            DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &fw);
    ASSERT_GE(owned_idx, 0);
    ASSERT_GE(kept_idx, 0);
    ASSERT_GE(fw_idx, 0);
    int ptl = duva_mca_base_var_group_find("duva", "ptl", nullptr);
    int tool = duva_mca_base_var_group_find("duva", "ptl", "tool");
    const int stamp = duva_mca_base_var_group_get_stamp();

    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_group_deregister(ptl));
    EXPECT_GT(duva_mca_base_var_group_get_stamp(), stamp);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find("duva", "ptl", "tool", "owned"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find("duva", "ptl", nullptr, "level"));
    EXPECT_EQ(kept_idx, duva_mca_base_var_find("duva", "ptl", "tool", "kept"));

    duva_mca_base_var_group_t *group = nullptr;
    // A deregistered group keeps its slot. The plain getter reports it as not found and leaves the
    // pointer null, while the internal one still returns the record.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_group_get(tool, &group));
    EXPECT_EQ(nullptr, group);
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_group_get_internal(tool, &group, true));
    EXPECT_NE(nullptr, group);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_group_find("duva", "ptl", "tool"));
    // The component group already went with its framework, so a second attempt finds nothing to
    // do.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_group_deregister(tool));

    // Registering a parameter again re-validates its group with its old
    // members.
    EXPECT_EQ(owned_idx, duva_mca_base_var_register(
                             "duva", "ptl", "tool", "owned", nullptr, DUVA_MCA_BASE_VAR_TYPE_INT,
                             nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP,
                             DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &owned));
    EXPECT_EQ(tool, duva_mca_base_var_group_find("duva", "ptl", "tool"));
    // The list still has both members in their first order, so registering owned again did not
    // enter it twice.
    EXPECT_EQ((std::vector<int>{owned_idx, kept_idx}), Indexes(&Group(tool)->group_vars));
}

// Groups and their texts are made in shared blocks: many groups, with their
// framework groups made in between and texts longer than a block, keep
// their own names; a registration that runs out of memory at any of its
// allocations fails cleanly and the same group can be registered after it;
// closing and opening the system again starts afresh (ASan catches a block
// freed twice, leaked or written past, and a lookup reading a freed name).
TEST_F(VarGroupTest, ManyGroupsKeepTheirTextsAndOutOfMemoryFailsCleanly)
{
    constexpr int kCount = 150;
    // The second round runs after finalize and init, so it checks that nothing from the first
    // round is left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> index;
        std::vector<std::string> frameworks;
        std::vector<std::string> components;
        // The 150 groups share seven frameworks, fw0 to fw6. Components 0, 40, 80 and 120 get
        // names of 5000 characters and more, the others short ones such as comp41.
        for (int i = 0; i < kCount; ++i) {
            frameworks.push_back("fw" + std::to_string(i % 7));
            components.push_back(0 == i % 40 ? std::string(5000 + i, 'c')
                                             : "comp" + std::to_string(i));
            index.push_back(duva_mca_base_var_group_register("duva", frameworks[i].c_str(),
                                                             components[i].c_str(), nullptr));
            ASSERT_GE(index.back(), 0);
        }
        // Checked in a separate pass after the last registration, so a text that a later group
        // overwrote would show up here.
        for (int i = 0; i < kCount; ++i) {
            duva_mca_base_var_group_t *group = Group(index[i]);
            ASSERT_NE(nullptr, group);
            EXPECT_EQ("duva_" + frameworks[i] + "_" + components[i], group->group_full_name);
            EXPECT_EQ(frameworks[i], group->group_framework);
            EXPECT_EQ(components[i], group->group_component);
            EXPECT_EQ(index[i], duva_mca_base_var_group_find("duva", frameworks[i].c_str(),
                                                             components[i].c_str()));
        }
        int failures = 0;
        for (long nth = 1; nth < 16; ++nth) {
            SCOPED_TRACE(nth);
            // A new framework name for each attempt makes the call create both groups again. The
            // names differ between rounds too: attempt 3 of the second round uses late103.
            const std::string framework = "late" + std::to_string(round * 100 + nth);
            duva_alloc_seam_fail_nth(nth);
            int rc = duva_mca_base_var_group_register("duva", framework.c_str(), "comp", nullptr);
            duva_alloc_seam_fail_nth(0);
            if (rc >= 0) {
                break;
            }
            ++failures;
            // The find functions return a negative code when nothing matches, so the failed group
            // must not be visible.
            EXPECT_GT(0, duva_mca_base_var_group_find("duva", framework.c_str(), "comp"));
            // The same names are used again with failures switched off, so whatever the failed
            // call left behind must not stand in the way.
            rc = duva_mca_base_var_group_register("duva", framework.c_str(), "comp", nullptr);
            ASSERT_GE(rc, 0);
            EXPECT_EQ(rc, duva_mca_base_var_group_find("duva", framework.c_str(), "comp"));
        }
        // At least one allocation must really have failed, or the loop has proved nothing.
        EXPECT_GT(failures, 0);
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_finalize());
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    }
}

// The return value is the place in the group's list. Adding 17 a second time gives place 0 again
// and leaves the stamp alone, since nothing changed; 3 then gets place 1. A group index outside
// the table is reported as not found.
TEST_F(VarGroupTest, AddVarTwiceKeepsOnePlace)
{
    int group = duva_mca_base_var_group_register("duva", "pnet", nullptr, nullptr);
    ASSERT_GE(group, 0);
    int stamp = duva_mca_base_var_group_get_stamp();
    EXPECT_EQ(0, duva_mca_base_var_group_add_var(group, 17));
    EXPECT_EQ(stamp + 1, duva_mca_base_var_group_get_stamp());
    EXPECT_EQ(0, duva_mca_base_var_group_add_var(group, 17));
    EXPECT_EQ(stamp + 1, duva_mca_base_var_group_get_stamp());
    EXPECT_EQ(1, duva_mca_base_var_group_add_var(group, 3));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_group_add_var(9999, 3));
}

TEST_F(VarGroupTest, SetVarFlagTouchesOnlyTheGroupsOwnParameters)
{
    int selection = 0;
    int verbose = 0;
    // This parameter has neither component nor variable name, so it belongs to the framework group
    // gds itself. The next one belongs to the component group below it.
    int sel_idx = duva_mca_base_var_register("duva", "gds", nullptr, nullptr, nullptr,
                                             DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
                                             DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_2,
                                             DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ, &selection);
    int verb_idx = duva_mca_base_var_register(
        "duva", "gds", "base", "verbose", nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
        DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_8, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &verbose);
    ASSERT_GE(sel_idx, 0);
    ASSERT_GE(verb_idx, 0);
    int gds = duva_mca_base_var_group_find("duva", "gds", nullptr);
    // Clearing the flag stops at the group's own list. Unlike deregistering it does not go down to
    // subgroups, so selection can no longer be set while verbose still can.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_group_set_var_flag(gds, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, false));
    const int one = 1;
    EXPECT_EQ(DUVA_ERR_PERM, duva_mca_base_var_set_value(sel_idx, &one, sizeof(one),
                                                         DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(verb_idx, &one, sizeof(one),
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
}

} // namespace
} // namespace duva::test
