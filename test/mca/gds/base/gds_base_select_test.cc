/*
 * The data-store framework: selection of the active modules by priority,
 * the choice of a module for a namespace, the fan-out of fork set-up and
 * the list of available modules, with the real "hash" component and fake
 * modules added beside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/gds/base/base.h"
#include "mca/gds/hash/gds_hash.h"

namespace
{

// What a fake module answers and what was asked of it.
struct FakeBehaviour {
    duva_status_t init_rc = DUVA_SUCCESS;
    // A negative answer makes the framework use the module's selection priority instead.
    int assign_priority = -1;
    duva_status_t fork_rc = DUVA_SUCCESS;
    int fork_calls = 0;
    int finalize_calls = 0;
};

// The fakes' state is global because module entry points are plain function pointers with no
// argument for user data. Each template below takes the address of one of these objects as its
// parameter, which yields a separate set of functions per fake.
FakeBehaviour fake_a, fake_b;
// Shared by both fakes, so that it records the order of calls across modules, which the separate
// counters cannot show.
std::vector<std::string> fork_order;

template <FakeBehaviour *B> duva_status_t fake_init(duva_info_t *, size_t)
{
    return B->init_rc;
}
template <FakeBehaviour *B> void fake_finalize()
{
    ++B->finalize_calls;
}
// Always succeeds, so the outcome of an assignment depends on the priority alone.
template <FakeBehaviour *B> duva_status_t fake_assign(duva_info_t *, size_t, int *priority)
{
    *priority = B->assign_priority;
    return DUVA_SUCCESS;
}
template <FakeBehaviour *B> duva_status_t fake_fork(const duva_proc_t *, char ***)
{
    ++B->fork_calls;
    fork_order.emplace_back(B == &fake_a ? "a" : "b");
    return B->fork_rc;
}

// Zeroing the struct first leaves the entry points that are not set here null. The name is kept as
// a pointer, so it must be a string that outlives the module.
template <FakeBehaviour *B> duva_gds_base_module_t make_module(const char *name)
{
    duva_gds_base_module_t m;
    memset(&m, 0, sizeof(m));
    m.name = name;
    m.init = fake_init<B>;
    m.finalize = fake_finalize<B>;
    m.assign_module = fake_assign<B>;
    m.setup_fork = fake_fork<B>;
    return m;
}

duva_gds_base_module_t module_a = make_module<&fake_a>("fakea");
duva_gds_base_module_t module_b = make_module<&fake_b>("fakeb");
// These selection priorities are read when the framework queries the components, so a test must
// set them before duva_gds_base_select. SetUp does not reset them.
int priority_a = 0, priority_b = 0;

// Hands out the address of the static module, so the framework receives no memory of its own to
// free.
int query_a(duva_mca_base_module_t **module, int *priority)
{
    *module = reinterpret_cast<duva_mca_base_module_t *>(&module_a);
    *priority = priority_a;
    return DUVA_SUCCESS;
}
int query_b(duva_mca_base_module_t **module, int *priority)
{
    *module = reinterpret_cast<duva_mca_base_module_t *>(&module_b);
    *priority = priority_b;
    return DUVA_SUCCESS;
}

duva_mca_base_component_t make_component(const char *name, duva_mca_base_query_component_fn_t q)
{
    duva_mca_base_component_t c;
    memset(&c, 0, sizeof(c));
    snprintf(c.duva_mca_project_name, sizeof(c.duva_mca_project_name), "duva");
    snprintf(c.duva_mca_type_name, sizeof(c.duva_mca_type_name), "gds");
    snprintf(c.duva_mca_component_name, sizeof(c.duva_mca_component_name), "%s", name);
    c.duva_mca_query_component = q;
    return c;
}

duva_mca_base_component_t component_a = make_component("fakea", query_a);
duva_mca_base_component_t component_b = make_component("fakeb", query_b);

// Walks the framework's global list from front to back, so the result also shows the order of
// priority that selection produced.
std::vector<std::string> active_names()
{
    std::vector<std::string> names;
    duva_gds_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        names.emplace_back(a->module->name);
    }
    return names;
}

std::string available()
{
    char *names = duva_gds_base_get_available_modules();
    std::string out = (nullptr == names) ? "<none>" : names;
    free(names);
    return out;
}

// The name of the module assigned for a "duva.gds.mod" value (none: no
// info at all).
std::string assigned(const char *mods)
{
    duva_gds_base_module_t *m;
    if (nullptr == mods) {
        m = duva_gds_base_assign_module(nullptr, 0);
    } else {
        duva_info_t info;
        memset(&info, 0, sizeof(info));
        snprintf(info.key, sizeof(info.key), "%s", DUVA_GDS_MODULE);
        duva_value_load(&info.value, mods, DUVA_STRING);
        m = duva_gds_base_assign_module(&info, 1);
        // The loaded string can be released before the name is read, because the name belongs to
        // the module and not to the info.
        duva_value_destruct(&info.value);
    }
    return (nullptr == m) ? "<none>" : m->name;
}

// The framework is global to the process, so each test starts with fresh fake behaviour and ends
// by closing whatever it opened. The usual order is to set the fakes' priorities, call open(),
// select, and only then assign modules or set up forks.
class GdsFramework : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fake_a = FakeBehaviour();
        fake_b = FakeBehaviour();
        fork_order.clear();
    }
    void TearDown() override
    {
        // Closing also succeeds when the framework is not open, so this suits tests that have
        // already closed it themselves.
        duva_mca_base_framework_close(&duva_gds_base_framework);
        duva_mca_base_var_finalize();
    }
    // Opens the framework and lists the fakes after the found components,
    // as if they had been found there.
    void open(std::vector<duva_mca_base_component_t *> fakes = {})
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_gds_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        for (auto *c : fakes) {
            // Only the list item is allocated; it points to a static fake component. It has to be
            // added between open and select, since selection goes through this list.
            auto *cli = DUVA_NEW(duva_mca_base_component_list_item_t);
            cli->cli_component = c;
            duva_list_append(&duva_gds_base_framework.framework_components, &cli->super);
        }
    }
};

TEST_F(GdsFramework, HashAloneIsSelectedAndAssignedToEveryNamespace)
{
    EXPECT_EQ("<none>", assigned(nullptr)) << "not open";
    EXPECT_EQ("<none>", available());
    {
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        // Before the framework is open, fork set-up reports DUVA_ERR_INIT, whereas the two lookups
        // above just return nothing.
        EXPECT_EQ(DUVA_ERR_INIT, duva_gds_base_setup_fork(&p, nullptr));
    }
    open();
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"hash"}, active_names());
    EXPECT_EQ("hash", available());
    EXPECT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"hash"}, active_names()) << "a second select does nothing";
    // With a single active module the requested name changes nothing: even "other" ends up with
    // hash.
    for (const char *mods : {(const char *) nullptr, "hash", "hashy", "", "x,hash", "other"}) {
        SCOPED_TRACE(nullptr == mods ? "no info" : mods);
        EXPECT_EQ("hash", assigned(mods));
    }
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    char **env = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_gds_base_setup_fork(&p, &env));
    // The hash module adds nothing to the environment, so the array is not even created.
    EXPECT_EQ(nullptr, env);
}

TEST_F(GdsFramework, HashPriorityFollowsTheFirstModuleAttribute)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> infos;
        int priority;
    };
    // The priority is 100 if the module attribute lists "hash" as a whole comma-separated name,
    // and 10 otherwise. "x,hash" splits into x and hash and matches; "xhash,hash2" holds the
    // letters but no such name. In the last case the first module attribute says x, and the second
    // one is not consulted.
    const Case cases[] = {
        {{}, 10},
        {{{DUVA_GDS_MODULE, "x,hash"}}, 100},
        {{{DUVA_GDS_MODULE, "hash"}}, 100},
        {{{DUVA_GDS_MODULE, "hashy"}}, 10},
        {{{DUVA_GDS_MODULE, "xhash,hash2"}}, 10},
        {{{DUVA_GDS_MODULE, ""}}, 10},
        {{{"duva.other", "hash"}, {DUVA_GDS_MODULE, "hash"}}, 100},
        {{{DUVA_GDS_MODULE, "x"}, {DUVA_GDS_MODULE, "hash"}}, 10},
    };
    for (const Case &c : cases) {
        std::vector<duva_info_t> infos(c.infos.size());
        std::string trace;
        for (size_t i = 0; i < infos.size(); ++i) {
            memset(&infos[i], 0, sizeof(duva_info_t));
            snprintf(infos[i].key, sizeof(infos[i].key), "%s", c.infos[i].first);
            duva_value_load(&infos[i].value, c.infos[i].second, DUVA_STRING);
            trace += std::string(c.infos[i].first) + "=" + c.infos[i].second + " ";
        }
        SCOPED_TRACE(trace);
        // The start value is neither 10 nor 100, so a call that left the priority unset would be
        // noticed.
        int pri = -5;
        // An empty case passes an explicit null, as data() of an empty vector need not be null.
        EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.assign_module(
                                    infos.empty() ? nullptr : infos.data(), infos.size(), &pri));
        EXPECT_EQ(c.priority, pri);
        for (auto &i : infos) {
            duva_value_destruct(&i.value);
        }
    }
}

TEST_F(GdsFramework, SecondModuleOrderTiesAndAssignment)
{
    // fakea ties with hash (10) and is found after it; fakeb outranks both.
    priority_a = 10;
    priority_b = 50;
    fake_a.assign_priority = 10;
    fake_b.assign_priority = -1; // takes its selection priority, 50
    // Fakea is listed before fakeb, so fakeb's first place below comes from its priority and not
    // from the order of discovery.
    open({&component_a, &component_b});
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"fakeb", "hash", "fakea"}), active_names());
    EXPECT_EQ("fakeb,hash,fakea", available());

    // Naming hash raises it to 100, above fakeb's 50; "hashy" does not.
    EXPECT_EQ("hash", assigned("x,hash"));
    EXPECT_EQ("fakeb", assigned("hashy"));
    EXPECT_EQ("fakeb", assigned(nullptr));
    // With fakeb at 10 too, the tie goes to the earliest module: fakeb.
    fake_b.assign_priority = 10;
    EXPECT_EQ("fakeb", assigned("hashy"));
    // A module that declines is skipped; ties among the rest keep list
    // order (hash before fakea).
    fake_b.assign_priority = 3;
    // Fakeb's 3 is below the 10 of both others, and hash precedes fakea in the list.
    EXPECT_EQ("hash", assigned("hashy"));
}

TEST_F(GdsFramework, ModuleWhoseInitFailsIsLeftOut)
{
    // At 80 fakea would come before hash, so its absence from the list is due to the failed init
    // alone.
    priority_a = 80;
    fake_a.init_rc = DUVA_ERROR;
    open({&component_a});
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"hash"}, active_names());
}

TEST_F(GdsFramework, ForkSetUpGoesOnOnlyAfterSuccessAndNotAvailable)
{
    // These priorities put fakea before fakeb, which fixes the expected order of the calls.
    priority_a = 90;
    priority_b = 80;
    struct Case {
        duva_status_t a, b;
        duva_status_t result;
        std::vector<std::string> asked;
    };
    // Success and DUVA_ERR_NOT_AVAILABLE let the loop go on, and even two unavailable modules add
    // up to success. Any other code listed here ends it and is returned: DUVA_ERR_TAKE_NEXT_OPTION
    // from fakea means that fakeb is not asked, in spite of the code's name.
    const Case cases[] = {
        {DUVA_SUCCESS, DUVA_SUCCESS, DUVA_SUCCESS, {"a", "b"}},
        {DUVA_ERR_NOT_AVAILABLE, DUVA_SUCCESS, DUVA_SUCCESS, {"a", "b"}},
        {DUVA_ERR_NOT_AVAILABLE, DUVA_ERR_NOT_AVAILABLE, DUVA_SUCCESS, {"a", "b"}},
        {DUVA_ERR_TAKE_NEXT_OPTION, DUVA_SUCCESS, DUVA_ERR_TAKE_NEXT_OPTION, {"a"}},
        {DUVA_ERR_BAD_PARAM, DUVA_SUCCESS, DUVA_ERR_BAD_PARAM, {"a"}},
        {DUVA_SUCCESS, DUVA_ERR_NOMEM, DUVA_ERR_NOMEM, {"a", "b"}},
    };
    open({&component_a, &component_b});
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
        // The record grows with every call, so it is emptied for each case. The return codes can
        // change after selection because the fakes read them when called.
        fork_order.clear();
        fake_a.fork_rc = c.a;
        fake_b.fork_rc = c.b;
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        char **env = nullptr;
        EXPECT_EQ(c.result, duva_gds_base_setup_fork(&p, &env));
        EXPECT_EQ(c.asked, fork_order);
    }
}

TEST_F(GdsFramework, CloseFinalizesModulesAndAReopenStartsAfresh)
{
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_gds_base_framework))
        << "close before open";
    priority_a = 20;
    open({&component_a});
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_gds_base_framework));
    // The count is taken after the one close that follows selection, so each active module is
    // finalized exactly once.
    EXPECT_EQ(1, fake_a.finalize_calls);
    EXPECT_FALSE(duva_gds_globals.selected);
    EXPECT_EQ("<none>", available());
    // Reopened without fakes: the item added to the earlier component list went with the close,
    // and only hash is found again.
    open();
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_select(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"hash"}, active_names());
}

TEST_F(GdsFramework, NoUsableModuleFailsSilently)
{
    // The caret excludes the named component. The variable must be set before open(), so that the
    // framework comes up without hash.
    setenv("DUVA_MCA_gds", "^hash", 1);
    open();
    EXPECT_EQ(DUVA_ERR_SILENT, duva_gds_base_select(nullptr, 0));
    EXPECT_TRUE(active_names().empty());
    EXPECT_EQ("<none>", assigned("hash"));
    // The environment outlives the test, and later tests in the same process need hash again.
    unsetenv("DUVA_MCA_gds");
}

} // namespace
