// Run-time control: selection by priority, once per process, skipping
// components that offer nothing or fail to initialise; the selected
// modules' finalize at close; the resource class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/core/records.h"
#include "velk/mca/rtc/base/base.h"

namespace
{

// Builds six small components around static modules whose init and finalize only count their
// calls, and gives them to the rtc framework as its component list. Open, select and close then
// run on that list: a query yields module and priority, init decides whether the module stays, and
// close finalizes those that stayed. The counters are global and not reset, so the expected totals
// hold for one run of the selection test per process. The resource test stands apart and uses none
// of this.
int inits = 0;
int finalizes = 0;
int init_ok()
{
    ++inits;
    return 0;
}
int init_fails()
{
    ++inits;
    return -1;
}
void finalize()
{
    ++finalizes;
}

velk_rtc_base_module_t mod_low = {init_ok, finalize, nullptr, nullptr, nullptr};
// Without an init the module still counts as working; it is selected and adds nothing to inits.
velk_rtc_base_module_t mod_high = {nullptr, finalize, nullptr, nullptr, nullptr};
velk_rtc_base_module_t mod_bad = {init_fails, finalize, nullptr, nullptr, nullptr};
// Without a finalize, close has to pass over this module, which is why two of the three selected
// ones are counted there.
velk_rtc_base_module_t mod_equal = {init_ok, nullptr, nullptr, nullptr, nullptr};

// The module and priority are template arguments because the component's query slot holds a plain
// function pointer, which cannot carry data of its own.
template <velk_rtc_base_module_t *M, int P> int query(velk_mca_base_module_t **m, int *p)
{
    *m = reinterpret_cast<velk_mca_base_module_t *>(M);
    *p = P;
    return 0;
}
// Returns success and a priority but no module, so a selection that looked at the return code
// alone would take it.
int query_none(velk_mca_base_module_t **m, int *p)
{
    *m = nullptr;
    *p = 50;
    return 0;
}

velk_mca_base_component_t low = {VELK_MCA_COMPONENT_HEADER("rtc", "low"), nullptr, nullptr,
                                 query<&mod_low, 10>, nullptr};
velk_mca_base_component_t high = {VELK_MCA_COMPONENT_HEADER("rtc", "high"), nullptr, nullptr,
                                  query<&mod_high, 40>, nullptr};
velk_mca_base_component_t bad = {VELK_MCA_COMPONENT_HEADER("rtc", "bad"), nullptr, nullptr,
                                 query<&mod_bad, 90>, nullptr};
velk_mca_base_component_t equal = {VELK_MCA_COMPONENT_HEADER("rtc", "equal"), nullptr, nullptr,
                                   query<&mod_equal, 10>, nullptr};
velk_mca_base_component_t none = {VELK_MCA_COMPONENT_HEADER("rtc", "none"), nullptr, nullptr,
                                  query_none, nullptr};
velk_mca_base_component_t noquery = {VELK_MCA_COMPONENT_HEADER("rtc", "noquery"), nullptr, nullptr,
                                     nullptr, nullptr};
// The list ends at the null entry. "low" stands before "equal" with the same priority 10, and the
// result keeps that order.
const velk_mca_base_component_t *components[] = {&low,  &noquery, &bad,   &high,
                                                 &none, &equal,   nullptr};

std::vector<std::string> selected()
{
    std::vector<std::string> out;
    velk_rtc_base_selected_module_t *s;
    VELK_LIST_FOREACH(s, &velk_rtc_base.actives, velk_rtc_base_selected_module_t)
    {
        out.push_back(std::string(s->component->mca_component_name) + ":" + std::to_string(s->pri));
    }
    return out;
}

TEST(Rtc, SelectionKeepsWorkingModulesByPriorityOnce)
{
    // Has to be set before the open below, so that the framework works with these components.
    velk_rtc_base_framework.framework_static_components = components;
    setenv("VELK_MCA_rtc_base_verbose", "5", 1);
    ASSERT_EQ(0, velk_rtc_base_open());
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, velk_rtc_base_select());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<std::string>{"high:40", "low:10", "equal:10"}), selected());
    // Three calls: low, equal and bad. The one of "bad" fails, so its priority of 90 earns it no
    // place.
    EXPECT_EQ(3, inits);
    for (const char *line : {"Skipping component [noquery]. It does not implement a query function",
                             "Skipping component [none]. Query failed to return a module",
                             "Skipping component [bad]. Failed to init", "Final RTC priorities",
                             "\tModule: high Priority: 40"}) {
        EXPECT_NE(std::string::npos, err.find(line)) << line << "\n" << err;
    }
    // A second selection leaves the list as the first made it.
    ASSERT_EQ(0, velk_rtc_base_select());
    EXPECT_EQ((std::vector<std::string>{"high:40", "low:10", "equal:10"}), selected());
    EXPECT_EQ(3, inits);
    EXPECT_EQ(0, velk_rtc_base_close());
    // The modules with a finalize ran it (the failed one ran it nowhere).
    EXPECT_EQ(2, finalizes);
    unsetenv("VELK_MCA_rtc_base_verbose");
}

TEST(Rtc, ResourceOwnsItsTexts)
{
    auto *r = VELK_NEW(velk_rtc_resource_t);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(nullptr, r->component);
    EXPECT_EQ(nullptr, r->category);
    EXPECT_EQ(nullptr, r->control.key);
    r->component = strdup("hwloc");
    r->category = strdup("binding");
    r->control.key = strdup("cpus");
    r->control.type = 3;
    r->control.data.string = strdup("0-3");
    // The four strdup copies are not freed here; releasing the object is the test's only cleanup.
    VELK_RELEASE(r);
}

} // namespace
