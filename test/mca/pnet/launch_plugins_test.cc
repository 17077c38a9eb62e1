// The programming-model, fabric and GPU components built as plug-ins: each
// is found on the component path, loaded through the repository, carries
// its own record and module, and runs against the library state of the
// program that loaded it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mca/base/base.h"
#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var.h"
#include "mca/pgpu/pgpu.h"
#include "mca/pmdl/pmdl.h"
#include "mca/pnet/pnet.h"
#include "support/scratch_dir.h"
#include "util/sanitizer.h"

#if DUVA_SANITIZE_ADDRESS
// The program holds each component twice on purpose, built in and as the
// plug-in, each with its own exported record of the same name.
extern "C" const char *__asan_default_options()
{
    return "detect_odr_violation=0";
}
#endif

namespace
{

struct PluginCase {
    const char *framework;
    const char *component;
    int priority;
};

void PrintTo(const PluginCase &c, std::ostream *os)
{
    *os << c.framework << "_" << c.component;
}

class LaunchPlugins : public ::testing::TestWithParam<PluginCase>
{
  protected:
    void SetUp() override
    {
        const PluginCase &c = GetParam();
        file_ = std::string("mca_") + c.framework + "_" + c.component + ".so";
        std::filesystem::copy_file(std::string(LAUNCH_PLUGIN_DIR) + "/" + file_, dir_.join(file_));
        setenv("DUVA_MCA_mca_base_component_path", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
        // A framework record without built-in components, so that the
        // repository loads the plug-in beside the built-in copy.
        fw_.framework_project = "duva";
        fw_.framework_name = c.framework;
        fw_.framework_output = -1;
        DUVA_CONSTRUCT(&fw_.framework_components, duva_list_t);
        DUVA_CONSTRUCT(&fw_.framework_failed_components, duva_list_t);
    }

    void TearDown() override
    {
        duva_mca_base_components_close(-1, &fw_.framework_components, nullptr);
        DUVA_DESTRUCT(&fw_.framework_components);
        DUVA_DESTRUCT(&fw_.framework_failed_components);
        duva_mca_base_close();
        duva_mca_base_var_finalize();
    }

    const duva_mca_base_component_t *load()
    {
        duva_list_t *items = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_component_repository_get_components(&fw_, &items)) {
            return nullptr;
        }
        for (duva_list_item_t *it = duva_list_get_first(items); it != duva_list_get_end(items);
             it = duva_list_get_next(it)) {
            auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
            if (std::string(GetParam().component) == ri->ri_name &&
                DUVA_SUCCESS == duva_mca_base_component_repository_open(&fw_, ri)) {
                return ri->ri_component_struct;
            }
        }
        return nullptr;
    }

    // Whether addr lies in the plug-in's file.
    bool in_plugin(const void *addr)
    {
        Dl_info where = {};
        return 0 != dladdr(addr, &where) &&
               std::string::npos != std::string(where.dli_fname).find(dir_.path());
    }

    duva_test::ScratchDir dir_;
    std::string file_;
    duva_mca_base_framework_t fw_ = {};
};

TEST_P(LaunchPlugins, LoadsFromTheComponentPathAndRuns)
{
    const PluginCase &c = GetParam();
    const duva_mca_base_component_t *record = load();
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(in_plugin(record));
    EXPECT_STREQ(c.framework, record->duva_mca_type_name);
    EXPECT_STREQ(c.component, record->duva_mca_component_name);

    duva_mca_base_module_t *module = nullptr;
    int priority = -1;
    ASSERT_EQ(DUVA_SUCCESS, record->duva_mca_query_component(&module, &priority));
    EXPECT_EQ(c.priority, priority);
    ASSERT_TRUE(in_plugin(module));
    if (0 == strcmp("pmdl", c.framework)) {
        // The plug-in's module recognises its model's jobs, with the
        // library's shared operations behind it.
        auto *m = reinterpret_cast<duva_pmdl_module_t *>(module);
        EXPECT_STREQ(c.component, m->name);
        ASSERT_EQ(DUVA_SUCCESS, m->init());
        auto *ns = DUVA_NEW(duva_namespace_t);
        ns->nspace = strdup("job-1");
        duva_info_t info;
        memset(&info, 0, sizeof(info));
        snprintf(info.key, sizeof(info.key), "%s", "duva.pgm.model");
        info.value.type = DUVA_STRING;
        info.value.data.string = const_cast<char *>(c.component);
        EXPECT_EQ(DUVA_SUCCESS, m->setup_nspace(ns, &info));
        info.value.data.string = const_cast<char *>("oshmem");
        EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m->setup_nspace(ns, &info));
        m->deregister_nspace(ns);
        m->finalize();
        DUVA_RELEASE(ns);
    } else {
        // Without a topology showing its device the component stays shut.
        EXPECT_NE(DUVA_SUCCESS, record->duva_mca_open_component());
        const char *name = (0 == strcmp("pnet", c.framework))
                               ? reinterpret_cast<duva_pnet_module_t *>(module)->name
                               : reinterpret_cast<duva_pgpu_module_t *>(module)->name;
        EXPECT_STREQ(c.component, name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delivered, LaunchPlugins,
    ::testing::Values(PluginCase{"pmdl", "zena", 55}, PluginCase{"pmdl", "mpich", 40},
                      PluginCase{"pnet", "nvd", 10}, PluginCase{"pnet", "usnic", 10},
                      PluginCase{"pgpu", "amd", 20}, PluginCase{"pgpu", "intel", 20},
                      PluginCase{"pgpu", "nvd", 10}),
    [](const auto &info) {
        return std::string(info.param.framework) + "_" + info.param.component;
    });

} // namespace
