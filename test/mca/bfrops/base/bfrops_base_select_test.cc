/*
 * The buffer-operations framework: selection of the six wire versions by
 * priority, the choice of one for a peer, the names of data types, and the
 * buffer parameters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"

namespace
{

std::vector<std::string> active_names()
{
    std::vector<std::string> names;
    duva_bfrops_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        names.emplace_back(a->component->base.duva_mca_component_name);
    }
    return names;
}

std::string available()
{
    char *names = duva_bfrops_base_get_available_modules();
    std::string out = (nullptr == names) ? "<none>" : names;
    free(names);
    return out;
}

std::string assigned(const char *list)
{
    duva_bfrops_module_t *m = duva_bfrops_base_assign_module(list);
    return (nullptr == m) ? "<none>" : m->version;
}

class BfropsFramework : public ::testing::Test
{
  protected:
    void open()
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_bfrops_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    }
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_bfrops_base_framework);
        duva_mca_base_var_finalize();
    }
};

TEST_F(BfropsFramework, AllSixRankedByPriority)
{
    EXPECT_EQ(nullptr, duva_bfrops_base_assign_module(nullptr)) << "not open yet";
    EXPECT_EQ("<none>", available());
    open();
    EXPECT_EQ((std::vector<std::string>{"v41", "v4", "v3", "v21", "v20", "v12"}), active_names());
    EXPECT_EQ("v41,v4,v3,v21,v20,v12", available());
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    EXPECT_EQ(6u, active_names().size()) << "a second select does nothing";
}

TEST_F(BfropsFramework, AssignmentFollowsPriorityNotListOrder)
{
    open();
    EXPECT_EQ("v41", assigned(nullptr));
    EXPECT_EQ("v41", assigned(""));
    EXPECT_EQ("v4", assigned("v20,v4"));
    EXPECT_EQ("v41", assigned("v3,v41"));
    EXPECT_EQ("v21", assigned("v21"));
    EXPECT_EQ("v12", assigned(",v12,"));
    EXPECT_EQ("<none>", assigned("v5"));
}

TEST_F(BfropsFramework, SelectionParameterLimitsTheActives)
{
    setenv("DUVA_MCA_bfrops", "v3,v12", 1);
    open();
    unsetenv("DUVA_MCA_bfrops");
    EXPECT_EQ((std::vector<std::string>{"v3", "v12"}), active_names());
    EXPECT_EQ("v3,v12", available());
    EXPECT_EQ("v3", assigned(nullptr));
    EXPECT_EQ("<none>", assigned("v41"));
}

TEST_F(BfropsFramework, DataTypeNamesBeforeAndAfterSelection)
{
    EXPECT_STREQ("DUVA_STRING", DUVa_Data_type_string(DUVA_STRING));
    for (duva_data_type_t t : {0, 29, 44, 58, 59, 66, 69}) {
        SCOPED_TRACE(t);
        EXPECT_STREQ("NOT INITIALIZED", DUVa_Data_type_string(t));
    }
    open();
    EXPECT_STREQ("DUVA_MODEX", DUVa_Data_type_string(DUVA_MODEX));
    EXPECT_STREQ("DUVA_INFO_ARRAY", DUVa_Data_type_string(DUVA_INFO_ARRAY));
    EXPECT_STREQ("DUVA_STOR_ACCESS_TYPE", DUVa_Data_type_string(DUVA_STOR_ACCESS_TYPE));
    EXPECT_STREQ("UNKNOWN", DUVa_Data_type_string(70));
}

TEST_F(BfropsFramework, CloseEmptiesEveryTypeTableAndMayRepeat)
{
    open();
    duva_bfrops_base_active_module_t *first = reinterpret_cast<duva_bfrops_base_active_module_t *>(
        duva_list_get_first(&duva_bfrops_globals.actives));
    duva_bfrops_module_t *v41 = first->module;
    ASSERT_NE(nullptr, v41->data_type_string(DUVA_BOOL));
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_close());
    EXPECT_FALSE(duva_bfrops_globals.initialized);
    EXPECT_EQ(nullptr, v41->data_type_string(DUVA_BOOL)) << "its table is empty";
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_close());
}

TEST_F(BfropsFramework, BufferParametersComeFromTheEnvironment)
{
    setenv("DUVA_MCA_bfrops_base_initial_size", "16", 1);
    setenv("DUVA_MCA_bfrops_base_threshold_size", "64", 1);
    setenv("DUVA_MCA_bfrops_base_default_type", "2", 1);
    open();
    unsetenv("DUVA_MCA_bfrops_base_initial_size");
    unsetenv("DUVA_MCA_bfrops_base_threshold_size");
    unsetenv("DUVA_MCA_bfrops_base_default_type");
    EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC, duva_bfrops_globals.default_type);
    duva_buffer_t b;
    DUVA_CONSTRUCT(&b, duva_buffer_t);
    duva_bfrop_buffer_extend(&b, 10);
    EXPECT_EQ(16u, b.bytes_allocated);
    b.bytes_used = 10;
    b.pack_ptr += 10;
    duva_bfrop_buffer_extend(&b, 100);
    EXPECT_EQ(128u, b.bytes_allocated) << "110 rounded up to a multiple of 64";
    DUVA_DESTRUCT(&b);
}

} // namespace
