/*
 * Runs duva_mca_base_select_active() over a hand-built framework and checks which components end
 * up active and in which order. Each query function reports a module and a priority, init_of()
 * supplies the init operation, and the module's own init_result decides whether that operation
 * fails. The actives come out by falling priority, and both lists are emptied with
 * duva_mca_base_release_active() before they are destructed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"

namespace
{

// A module whose first word tells the init operation whether to fail.
struct FakeModule {
    int init_result;
};

FakeModule mod_a{0}, mod_b{0}, mod_c{0}, mod_bad{-1};

// Each instantiation is a plain function with its own module and priority built in, since a C
// function pointer cannot carry state.
template <FakeModule *M, int P> int query(duva_mca_base_module_t **module, int *priority)
{
    *module = reinterpret_cast<duva_mca_base_module_t *>(M);
    *priority = P;
    return DUVA_SUCCESS;
}

int query_none(duva_mca_base_module_t **module, int *priority)
{
    *module = nullptr;
    *priority = 0;
    return DUVA_ERR_NOT_AVAILABLE;
}

int fake_init(void *module)
{
    return static_cast<FakeModule *>(module)->init_result;
}
duva_mca_base_module_init_fn_t init_of(void *)
{
    return fake_init;
}

struct item_t {
    duva_mca_base_active_module_t super;
};

duva_mca_base_component_t make_component(const char *name, duva_mca_base_query_component_fn_t q)
{
    duva_mca_base_component_t c;
    // Clearing everything first keeps the name terminated, as the copy stops one byte short of the
    // field.
    memset(&c, 0, sizeof(c));
    strncpy(c.duva_mca_component_name, name, sizeof(c.duva_mca_component_name) - 1);
    c.duva_mca_query_component = q;
    return c;
}

} // namespace

extern "C" {
DUVA_CLASS_INSTANCE(item_t, duva_list_item_t, nullptr, nullptr);
}

TEST(SelectActive, OrdersByPriorityKeepsTiesInOrderAndDropsFailures)
{
    // Found in this order: low, none (no module), tie1, noquery, tie2,
    // badinit, high.
    duva_mca_base_component_t comps[] = {
        make_component("low", query<&mod_a, 10>),  make_component("none", query_none),
        make_component("tie1", query<&mod_b, 20>), make_component("noquery", nullptr),
        make_component("tie2", query<&mod_c, 20>), make_component("badinit", query<&mod_bad, 99>),
        make_component("high", query<&mod_a, 30>),
    };
    duva_mca_base_framework_t fw;
    memset(&fw, 0, sizeof(fw));
    fw.framework_output = -1;
    DUVA_CONSTRUCT(&fw.framework_components, duva_list_t);
    for (auto &c : comps) {
        auto *cli = DUVA_NEW(duva_mca_base_component_list_item_t);
        // The list items only point into comps, which therefore has to outlive the list.
        cli->cli_component = &c;
        duva_list_append(&fw.framework_components, &cli->super);
    }
    duva_list_t actives;
    DUVA_CONSTRUCT(&actives, duva_list_t);
    const duva_mca_base_active_select_t how = {"test", &item_t_class, init_of, true};
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_select_active(&fw, &how, &actives));

    std::vector<std::string> order;
    duva_mca_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &actives, duva_mca_base_active_module_t)
    {
        order.push_back(a->component->duva_mca_component_name + std::string(":") +
                        std::to_string(a->pri));
    }
    // badinit has the highest priority, 99, but its init returns -1, so high leads with 30. none
    // and noquery offer no module, and tie1 stays ahead of tie2 because it was found first.
    EXPECT_EQ((std::vector<std::string>{"high:30", "tie1:20", "tie2:20", "low:10"}), order);

    duva_mca_base_release_active(&actives);
    EXPECT_EQ(0u, duva_list_get_size(&actives));
    DUVA_DESTRUCT(&actives);
    duva_mca_base_release_active(&fw.framework_components);
    DUVA_DESTRUCT(&fw.framework_components);
}
