// The component base: parameters from the environment, the selection
// parameter, and selection by priority.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "velk/core/mca.h"

namespace
{

// Query functions report these; b outranks a, so b wins whenever both components are allowed.
int prio_a = 10, prio_b = 20;
int query_a(velk_mca_base_module_t **m, int *p)
{
    // The selection only needs a non-null address that stays valid after the query returns. The
    // int behind it is no real module, so nothing may read it through the cast pointer.
    static int module;
    *m = reinterpret_cast<velk_mca_base_module_t *>(&module);
    *p = prio_a;
    return 0;
}
int query_b(velk_mca_base_module_t **m, int *p)
{
    static int module;
    *m = reinterpret_cast<velk_mca_base_module_t *>(&module);
    *p = prio_b;
    return 0;
}
// Declining means a null module together with a nonzero return. A component that does so can be
// opened but not chosen, even when it is the only one the user named.
int query_declines(velk_mca_base_module_t **m, int *p)
{
    *m = nullptr;
    *p = -1;
    return -1;
}

// The framework name "tfw" and the component name make up the variable names set below, as in
// VELK_MCA_tfw_a_period. Renaming either one means changing the setenv calls too.
const velk_mca_base_component_t comp_a = {VELK_MCA_COMPONENT_HEADER("tfw", "a"), nullptr, nullptr,
                                          query_a, nullptr};
const velk_mca_base_component_t comp_b = {VELK_MCA_COMPONENT_HEADER("tfw", "b"), nullptr, nullptr,
                                          query_b, nullptr};
const velk_mca_base_component_t comp_no = {VELK_MCA_COMPONENT_HEADER("tfw", "no"), nullptr, nullptr,
                                           query_declines, nullptr};

TEST(VelkMca, ParametersReadTheEnvironmentAndKeepTheDefaultOnBadValues)
{
    // The environment is set before registration because registering is what copies the value into
    // the caller's variable.
    setenv("VELK_MCA_tfw_a_period", "0.25", 1);
    // "12x" starts with digits but is not a whole integer, so registration returns -1 and count
    // keeps its 3.
    setenv("VELK_MCA_tfw_a_count", "12x", 1);
    double period = 5.0;
    int count = 3;
    int prio = 7;
    EXPECT_LE(0, velk_mca_base_component_var_register(&comp_a, "period", "the period",
                                                      VELK_MCA_VAR_DOUBLE, &period));
    EXPECT_EQ(-1, velk_mca_base_component_var_register(&comp_a, "count", "a count",
                                                       VELK_MCA_VAR_INT, &count));
    // No variable is set for the priority, which is not an error: registration succeeds and prio
    // stays 7.
    EXPECT_LE(0, velk_mca_base_component_var_register(&comp_a, "priority", "its priority",
                                                      VELK_MCA_VAR_INT, &prio));
    EXPECT_DOUBLE_EQ(0.25, period);
    EXPECT_EQ(3, count);
    EXPECT_EQ(7, prio);
    EXPECT_STREQ("its priority", velk_mca_base_var_description("tfw", "a", "priority"));
    unsetenv("VELK_MCA_tfw_a_period");
    unsetenv("VELK_MCA_tfw_a_count");
}

TEST(VelkMca, SelectionTakesTheHighestPriorityAmongTheAllowedComponents)
{
    // The list ends with a null pointer. The highest priority stands last, so taking the first
    // willing component would fail the unset case.
    const velk_mca_base_component_t *all[] = {&comp_a, &comp_no, &comp_b, nullptr};
    velk_mca_base_framework_t fw = {"velk", "tfw", "test framework", all, 0, nullptr};
    struct Case {
        const char *selection; // NULL: unset
        const char *best;      // NULL: none
    };
    // "^b" excludes b and leaves a and no; no declines, so a wins with 10. "a,b" allows both, and
    // 20 beats 10. "no" leaves a single component that declines, so nothing is selected.
    const Case cases[] = {{nullptr, "b"}, {"a", "a"}, {"^b", "a"}, {"no", nullptr}, {"a,b", "b"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selection ? c.selection : "(unset)");
        if (nullptr != c.selection) {
            setenv("VELK_MCA_tfw", c.selection, 1);
        } else {
            unsetenv("VELK_MCA_tfw");
        }
        // Each case sets the variable first, then opens, selects and closes, so no case works with
        // the components opened for the one before.
        ASSERT_EQ(0, velk_mca_base_framework_components_open(&fw));
        velk_mca_base_module_t *module = nullptr;
        const velk_mca_base_component_t *comp = nullptr;
        int rc = velk_mca_base_select("tfw", fw.framework_output, &fw, &module, &comp);
        if (nullptr == c.best) {
            EXPECT_NE(0, rc);
            EXPECT_EQ(nullptr, module);
        } else {
            ASSERT_EQ(0, rc);
            EXPECT_STREQ(c.best, comp->mca_component_name);
        }
        velk_mca_base_framework_components_close(&fw);
    }
    unsetenv("VELK_MCA_tfw");
}

} // namespace
