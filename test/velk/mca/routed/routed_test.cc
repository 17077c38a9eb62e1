// The routing components: the radix component's parameter and the three
// components' priorities.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "velk/core/routed_modules.h"
#include "velk/mca/routed/binomial/routed_binomial.h"
#include "velk/mca/routed/direct/routed_direct.h"
#include "velk/mca/routed/radix/routed_radix.h"

namespace
{

// Queries the three routing components directly, without the framework's open or select. The radix
// test sets the environment variable, registers the parameter, then queries, in that order,
// because the query judges the value that registration stored. The other test needs no environment
// and only compares module, priority, type name and major version.
TEST(Routed, RadixParameterIsChecked)
{
    struct Case {
        const char *value; // VELK_MCA_routed_radix, NULL unset
        int rc;
        int priority;
        int radix;
    };
    const Case cases[] = {
        {nullptr, 0, 70, 64},
        {"8", 0, 70, 8},
        {"0", 0, 70, 0},
        {"-1", VELK_ERR_BAD_PARAM, -1, -1},
        // A malformed value keeps the default.
        {"eight", 0, 70, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (nullptr == c.value) {
            unsetenv("VELK_MCA_routed_radix");
        } else {
            setenv("VELK_MCA_routed_radix", c.value, 1);
        }
        velk_mca_base_component_t &comp = velk_routed_radix_component.super;
        testing::internal::CaptureStderr();
        // Registering again must start from the default: the "eight" row comes after "-1" and
        // still expects 64, not the value left by the row before.
        ASSERT_EQ(0, comp.mca_register_component_params());
        (void) testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.radix, velk_routed_radix_component.radix);
        velk_mca_base_module_t *module = nullptr;
        int priority = 0;
        EXPECT_EQ(c.rc, comp.mca_query_component(&module, &priority));
        EXPECT_EQ(c.priority, priority);
        // Compares two truth values: a successful query must hand out the radix module, and a
        // refused one must not.
        EXPECT_EQ(0 == c.rc,
                  module == reinterpret_cast<velk_mca_base_module_t *>(&velk_routed_radix_module));
        if (0 == c.rc) {
            // The width that the module works with is checked only after the query accepted the
            // value.
            EXPECT_EQ(c.radix, velk_routed_radix_width);
        }
    }
    unsetenv("VELK_MCA_routed_radix");
}

TEST(Routed, BinomialAndDirectOfferTheirModules)
{
    struct Case {
        velk_mca_base_component_t *component;
        velk_routed_module_t *module;
        int priority;
    };
    const Case cases[] = {
        {&velk_routed_binomial_component, &velk_routed_binomial_module, 30},
        {&velk_routed_direct_component, &velk_routed_direct_module, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component->mca_component_name);
        velk_mca_base_module_t *module = nullptr;
        // Neither expected priority is -5, so the direct component's 0 has to be written by the
        // query.
        int priority = -5;
        EXPECT_EQ(0, c.component->mca_query_component(&module, &priority));
        EXPECT_EQ(c.priority, priority);
        EXPECT_EQ(reinterpret_cast<velk_mca_base_module_t *>(c.module), module);
        EXPECT_STREQ("routed", c.component->mca_type_name);
        EXPECT_EQ(3, c.component->mca_type_major_version);
    }
}

} // namespace
