// Linked against the shared libcomparch, libevloop and libprocmgmt (and not
// the static library): the names each library holds are found in it, and
// the component options of libcomparch work over libprocmgmt's parameter
// names and environment helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/duva_globals.h"
#include "mca/base/mca_base_cmd_line.h"
#include "mca/base/mca_base_component_compare.h"
#include "mca/base/mca_base_var.h"

namespace
{

void FreeArray(char **array)
{
    for (char **e = array; nullptr != e && nullptr != *e; ++e) {
        free(*e);
    }
    free(array);
}

// File name of the shared object holding an address.
std::string HolderOf(const void *address)
{
    Dl_info info{};
    if (0 == dladdr(address, &info) || nullptr == info.dli_fname) {
        return "";
    }
    std::string path = info.dli_fname;
    return path.substr(path.rfind('/') + 1);
}

TEST(SeparateLibraries, EachNameComesFromOneLibrary)
{
    EXPECT_EQ(0u, HolderOf(reinterpret_cast<void *>(&duva_mca_base_cmd_line_process_args))
                      .find("libcomparch.so"));
    EXPECT_EQ(0u, HolderOf(reinterpret_cast<void *>(&duva_mca_base_component_to_string))
                      .find("libcomparch.so"));
    EXPECT_EQ(
        0u, HolderOf(reinterpret_cast<void *>(&duva_mca_base_var_env_name)).find("libprocmgmt.so"));
    EXPECT_EQ(0u, HolderOf(reinterpret_cast<void *>(&duva_event_new)).find("libprocmgmt.so"));
    // The same name looked up in the whole process and in each library gives
    // one address.
    void *everywhere = dlsym(RTLD_DEFAULT, "duva_mca_base_var_env_name");
    void *comparch = dlopen("libcomparch.so.5", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, comparch);
    EXPECT_EQ(everywhere, dlsym(comparch, "duva_mca_base_var_env_name"));
    dlclose(comparch);
}

TEST(SeparateLibraries, CommandLineOptionsOverTheSharedLibrary)
{
    duva_cmd_line_t *cmd = duva_cmd_line_create();
    ASSERT_NE(nullptr, cmd);
    ASSERT_EQ(0, duva_mca_base_cmd_line_setup(cmd));
    std::vector<std::string> args = {"prog", "-pmca", "a", "\"x\"", "-gpmca", "b", "2"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    ASSERT_EQ(0, duva_cmd_line_parse(cmd, static_cast<int>(argv.size()), argv.data()));
    char **context = nullptr;
    char **global = nullptr;
    ASSERT_EQ(0, duva_mca_base_cmd_line_process_args(cmd, &context, &global));
    ASSERT_NE(nullptr, context);
    EXPECT_STREQ("DUVA_MCA_a=x", context[0]);
    ASSERT_NE(nullptr, global);
    EXPECT_STREQ("DUVA_MCA_b=2", global[0]);
    FreeArray(context);
    FreeArray(global);
    duva_cmd_line_free(cmd);
}

void Fired(int, short, void *arg)
{
    *static_cast<int *>(arg) += 1;
}

TEST(SeparateLibraries, EventWrappersRunOnTheEventLibrary)
{
    duva_event_base_t *base = event_base_new();
    ASSERT_NE(nullptr, base);
    int fired = 0;
    duva_event_t *ev = duva_event_new(base, -1, EV_WRITE, Fired, &fired);
    ASSERT_NE(nullptr, ev);
    event_active(ev, EV_WRITE, 1);
    event_base_loop(base, EVLOOP_ONCE);
    EXPECT_EQ(1, fired);
    event_free(ev);
    event_base_free(base);
}

} // namespace
