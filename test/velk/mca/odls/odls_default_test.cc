// The default local-launch component offers the core's launch service.
#include <gtest/gtest.h>

#include "velk/core/runtime.h"
#include "velk/mca/odls/default/odls_default.h"

namespace
{

// Takes the component through open, query and close, expecting 0 from each, and checks that the
// query hands out the address of the core's velk_odls table itself, cast to the generic module
// type, at priority 10.
TEST(OdlsDefault, OffersTheCoreModuleAtPriorityTen)
{
    EXPECT_STREQ("odls", velk_odls_default_component.mca_type_name);
    EXPECT_EQ(2, velk_odls_default_component.mca_type_major_version);
    EXPECT_EQ(0, velk_odls_default_component.mca_open_component());
    velk_mca_base_module_t *module = nullptr;
    int priority = 0;
    EXPECT_EQ(0, velk_odls_default_component.mca_query_component(&module, &priority));
    EXPECT_EQ(10, priority);
    EXPECT_EQ(reinterpret_cast<velk_mca_base_module_t *>(&velk_odls), module);
    EXPECT_EQ(0, velk_odls_default_component.mca_close_component());
}

} // namespace
