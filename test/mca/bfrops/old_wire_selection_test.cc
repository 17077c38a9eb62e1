/*
 * The older wire versions in the framework: opened and selected with the
 * others, each at its priority, "v12" reached only when a list names it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"

namespace
{

class OldWireSelection : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Opening comes before selection, which works on the components that were opened. A fatal
        // failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_bfrops_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    }
    void TearDown() override
    {
        // Undoes SetUp after each test, so the next one opens and selects from the start.
        duva_mca_base_framework_close(&duva_bfrops_base_framework);
        duva_mca_base_var_finalize();
    }
};

TEST_F(OldWireSelection, BothAreActiveAtTheEndOfThePriorityOrder)
{
    // The caller owns the returned text, so it is copied and freed before the size check, which
    // can end the test early.
    char *names = duva_bfrops_base_get_available_modules();
    ASSERT_NE(nullptr, names);
    std::string list(names);
    free(names);
    ASSERT_GE(list.size(), strlen("v20,v12"));
    // The leading comma requires at least one other module ahead of v20. The priorities below give
    // the same order, 20 before 5.
    EXPECT_EQ(",v20,v12", list.substr(list.size() - strlen(",v20,v12")));
    EXPECT_EQ(20, mca_bfrops_v20_component.priority);
    EXPECT_EQ(5, mca_bfrops_v12_component.priority);
}

TEST_F(OldWireSelection, V12OnlyWhenNamed)
{
    // A null list names nothing, and the default choice must not fall on v12 even though it is
    // active.
    EXPECT_NE(&duva_bfrops_duva12_module, duva_bfrops_base_assign_module(nullptr));
    EXPECT_EQ(&duva_bfrops_duva12_module, duva_bfrops_base_assign_module("v12"));
    EXPECT_EQ(&duva_bfrops_duva20_module, duva_bfrops_base_assign_module("v20"));
    /* Priority, not list order, decides between names. */
    EXPECT_EQ(&duva_bfrops_duva20_module, duva_bfrops_base_assign_module("v12,v20"));
}

TEST_F(OldWireSelection, TypeNamesFromTheOlderTables)
{
    EXPECT_STREQ("DUVA_MODEX", DUVa_Data_type_string(DUVA_MODEX));
    EXPECT_STREQ("DUVA_INFO_ARRAY", DUVa_Data_type_string(DUVA_INFO_ARRAY));
    /* Selection filled both tables. */
    EXPECT_STREQ("DUVA_INFO_ARRAY", duva20_bfrop_data_type_string(DUVA_INFO_ARRAY));
    // The v12 table has a name for this type although its module refuses to pack it.
    EXPECT_STREQ("DUVA_QUERY", duva12_bfrop_data_type_string(DUVA_QUERY));
}

} // namespace
