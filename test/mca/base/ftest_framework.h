// The test framework "ftest": one built-in component ("builtin", priority
// 10) and whatever plug-ins the component path offers.
#ifndef DUVA_TEST_MCA_BASE_FTEST_FRAMEWORK_H
#define DUVA_TEST_MCA_BASE_FTEST_FRAMEWORK_H

#include <filesystem>
#include <string>

#include "ftest_component.h"
#include "mca/base/mca_base_framework.h"
#include "support/scratch_dir.h"

extern "C" {
extern duva_mca_base_framework_t duva_ftest_base_framework;
extern duva_mca_base_component_t mca_ftest_builtin_component;
}

namespace ftest
{

// Where the build put the test plug-ins: mca_ftest_plug.so (priority 50),
// mca_ftest_old.so (interface 2.0), mca_ftest_wrong.so (record names the
// component "other").
inline std::string plugin(const std::string &name)
{
    return std::string(FTEST_PLUGIN_DIR) + "/mca_ftest_" + name + ".so";
}

// Installs a file into a scratch directory under another name.
inline void copy_in(const duva_test::ScratchDir &dir, const std::string &from,
                    const std::string &name)
{
    std::filesystem::copy_file(from, dir.join(name),
                               std::filesystem::copy_options::overwrite_existing);
}

// Names of the components on the framework's list, in list order.
std::string component_names(duva_mca_base_framework_t *framework);

} // namespace ftest

#endif
