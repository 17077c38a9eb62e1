// The zlib component loaded as a plug-in beside its built-in form: the
// plug-in is found on the component path, loaded through the repository,
// works against the library state of the program that loaded it, produces
// what the built-in form produces, and is unloaded when released.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mca/base/base.h"
#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var.h"
#include "mca/pcompress/base/base.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "support/scratch_dir.h"
#include "util/sanitizer.h"

#if DUVA_SANITIZE_ADDRESS
// The program holds the component twice on purpose, built in and as the
// plug-in, each with its own exported record of the same name.
extern "C" const char *__asan_default_options()
{
    return "detect_odr_violation=0";
}
#endif

namespace
{

using Bytes = std::vector<uint8_t>;

class ZlibPluginTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::filesystem::copy_file(std::string(PCOMPRESS_PLUGIN_DIR) + "/mca_pcompress_zlib.so",
                                   dir.join("mca_pcompress_zlib.so"));
        setenv("DUVA_MCA_mca_base_component_path", dir.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pcompress_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        // A framework record of the same name without built-in components,
        // so that the repository loads the plug-in although the library has
        // a component of that name.
        plugin_fw.framework_project = "duva";
        plugin_fw.framework_name = "pcompress";
        plugin_fw.framework_output = -1;
        DUVA_CONSTRUCT(&plugin_fw.framework_components, duva_list_t);
        DUVA_CONSTRUCT(&plugin_fw.framework_failed_components, duva_list_t);
    }

    void TearDown() override
    {
        duva_mca_base_components_close(-1, &plugin_fw.framework_components, nullptr);
        DUVA_DESTRUCT(&plugin_fw.framework_components);
        DUVA_DESTRUCT(&plugin_fw.framework_failed_components);
        duva_mca_base_framework_close(&duva_pcompress_base_framework);
        duva_mca_base_close();
        duva_mca_base_var_finalize();
    }

    // Loads the plug-in's item of the repository; its record, or null.
    const duva_mca_base_component_t *load_plugin()
    {
        duva_list_t *items = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_component_repository_get_components(&plugin_fw, &items)) {
            return nullptr;
        }
        for (duva_list_item_t *it = duva_list_get_first(items); it != duva_list_get_end(items);
             it = duva_list_get_next(it)) {
            auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
            if (std::string("zlib") == ri->ri_name &&
                DUVA_SUCCESS == duva_mca_base_component_repository_open(&plugin_fw, ri)) {
                return ri->ri_component_struct;
            }
        }
        return nullptr;
    }

    bool plugin_loaded() const
    {
        void *h = dlopen(dir.join("mca_pcompress_zlib.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (nullptr != h) {
            dlclose(h);
        }
        return nullptr != h;
    }

    duva_test::ScratchDir dir;
    duva_mca_base_framework_t plugin_fw = {};
};

Bytes compress(const duva_compress_base_module_t *m, const std::string &text)
{
    uint8_t *out = nullptr;
    size_t n = 0;
    if (!m->compress_block(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &out, &n)) {
        return {};
    }
    Bytes b(out, out + n);
    free(out);
    return b;
}

std::string decompress(const duva_compress_base_module_t *m, const Bytes &block)
{
    uint8_t *out = nullptr;
    size_t n = 0;
    if (!m->decompress_block(&out, &n, block.data(), block.size())) {
        return "<refused>";
    }
    std::string s(reinterpret_cast<char *>(out), n);
    free(out);
    return s;
}

TEST_F(ZlibPluginTest, PluginWorksBesideTheBuiltinAndUnloadsOnRelease)
{
    const duva_mca_base_component_t *record = load_plugin();
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(plugin_loaded());

    // The record and the code it leads to are the plug-in's own, not the
    // program's built-in copies.
    const duva_mca_base_component_t *builtin = &mca_pcompress_zlib_component;
    EXPECT_NE(builtin, record);
    Dl_info where = {};
    ASSERT_NE(0, dladdr(record, &where));
    EXPECT_NE(std::string::npos, std::string(where.dli_fname).find(dir.path()));
    EXPECT_STREQ("pcompress", record->duva_mca_type_name);
    EXPECT_STREQ("zlib", record->duva_mca_component_name);

    duva_mca_base_module_t *module = nullptr;
    int priority = 0;
    ASSERT_NE(nullptr, record->duva_mca_query_component);
    ASSERT_EQ(DUVA_SUCCESS, record->duva_mca_query_component(&module, &priority));
    EXPECT_EQ(50, priority);
    const auto *plugin = reinterpret_cast<const duva_compress_base_module_t *>(module);
    ASSERT_NE(&duva_pcompress_zlib_module, plugin);
    ASSERT_NE(0, dladdr(reinterpret_cast<void *>(plugin->compress_block), &where));
    EXPECT_NE(std::string::npos, std::string(where.dli_fname).find(dir.path()));

    // Both forms write the same blocks and read each other's.
    std::string text;
    for (int i = 0; text.size() < 20000; ++i) {
        text += "rank " + std::to_string(i % 97) + " on node-" + std::to_string(i % 13) + "; ";
    }
    Bytes from_plugin = compress(plugin, text);
    ASSERT_FALSE(from_plugin.empty());
    EXPECT_EQ(compress(&duva_pcompress_zlib_module, text), from_plugin);
    EXPECT_EQ(text, decompress(&duva_pcompress_zlib_module, from_plugin));
    EXPECT_EQ(text, decompress(plugin, compress(&duva_pcompress_zlib_module, text)));

    // The plug-in reads the program's framework state: the compression
    // limit the program sets applies to it.
    const size_t limit = duva_compress_base.compress_limit;
    duva_compress_base.compress_limit = text.size() + 1;
    EXPECT_TRUE(compress(plugin, text).empty());
    duva_compress_base.compress_limit = limit;

    // Releasing the last user unloads the object.
    EXPECT_EQ(DUVA_SUCCESS,
              duva_mca_base_components_close(-1, &plugin_fw.framework_components, nullptr));
    EXPECT_FALSE(plugin_loaded());
}

} // namespace
