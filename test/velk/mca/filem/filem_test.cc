// File movement: the "none" operations until a module is selected, the raw
// component's selection and parameter, and close putting "none" back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "velk/mca/filem/base/base.h"
#include "velk/mca/filem/raw/filem_raw.h"

namespace
{

// Adds 100 so that a call with status 0 can be told from no call at all, which would leave the
// caller's variable at 0.
void done(int status, void *cbdata)
{
    *static_cast<int *>(cbdata) = 100 + status;
}

// Calls every operation of the table once; the count of calls.
int call_all()
{
    int cb = 0;
    EXPECT_EQ(0, velk_filem.put(nullptr));
    EXPECT_EQ(0, velk_filem.put_nb(nullptr));
    EXPECT_EQ(0, velk_filem.get(nullptr));
    EXPECT_EQ(0, velk_filem.get_nb(nullptr));
    EXPECT_EQ(0, velk_filem.rm(nullptr));
    EXPECT_EQ(0, velk_filem.rm_nb(nullptr));
    EXPECT_EQ(0, velk_filem.wait(nullptr));
    EXPECT_EQ(0, velk_filem.wait_all(nullptr));
    EXPECT_EQ(0, velk_filem.preposition_files(nullptr, done, &cb));
    EXPECT_EQ(100, cb);
    EXPECT_EQ(0, velk_filem.link_local_files(nullptr, nullptr));
    // Must match the number of operations called above, since a test compares it with the growth
    // of the call counter.
    return 10;
}

TEST(Filem, WithoutAComponentEveryCallReachesTheNoneOperations)
{
    // The leading caret excludes the named component, so selection finds no raw module and the
    // default table stays.
    setenv("VELK_MCA_filem", "^raw", 1);
    ASSERT_EQ(0, velk_filem_base_open());
    ASSERT_EQ(0, velk_filem_base_select());
    // The counter is global and keeps its value between tests, so only the difference is
    // meaningful.
    const int before = velk_filem_base_none_calls;
    const int calls = call_all();
    EXPECT_EQ(before + calls, velk_filem_base_none_calls);
    EXPECT_EQ(0, velk_filem_raw_inits);
    EXPECT_EQ(0, velk_filem_base_close());
    unsetenv("VELK_MCA_filem");
}

TEST(Filem, RawIsSelectedAndInitialised)
{
    // Set before the open, so the value is there when the component's parameter is read.
    setenv("VELK_MCA_filem_raw_flatten_directory_trees", "1", 1);
    ASSERT_EQ(0, velk_filem_base_open());
    ASSERT_EQ(0, velk_filem_base_select());
    EXPECT_TRUE(velk_filem_raw_component.flatten_trees);
    EXPECT_EQ(1, velk_filem_raw_inits);
    EXPECT_EQ(velk_filem_raw_module.put, velk_filem.put);
    const int before = velk_filem_base_none_calls;
    (void) call_all();
    // An unchanged counter proves that none of the ten calls fell through to the defaults.
    EXPECT_EQ(before, velk_filem_base_none_calls);
    EXPECT_EQ(0, velk_filem_base_close());
    EXPECT_EQ(velk_filem_base_none_put, velk_filem.put);
    unsetenv("VELK_MCA_filem_raw_flatten_directory_trees");
}

} // namespace
