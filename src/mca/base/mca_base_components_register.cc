/*
 * Finds a framework's components and runs their register hooks through the shared component loop.
 * Components that stay, including those without a register hook, then have their three version
 * numbers published as parameters. Those parameters point into the component record, so they must
 * be deregistered before the record is unloaded.
 */
#include "mca/base/base.h"

#include "mca/base/mca_base_var.h"
#include "util/output.h"

namespace
{

// The three version numbers of a component that registered, as internal
// read-only parameters backed by the record itself.
void register_version_params(const duva_mca_base_component_t *component)
{
    // The cast is needed because the parameter storage is passed as a non-const pointer; the
    // default-only flag and constant scope mark the values as not to be changed.
    auto *record = const_cast<duva_mca_base_component_t *>(component);
    const struct {
        const char *name;
        int32_t *storage;
    } versions[] = {
        {"major_version", &record->duva_mca_component_major_version},
        {"minor_version", &record->duva_mca_component_minor_version},
        {"release_version", &record->duva_mca_component_release_version},
    };
    for (const auto &v : versions) {
        (void) duva_mca_base_component_var_register(
            component, v.name, nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
            DUVA_MCA_BASE_VAR_FLAG_INTERNAL | DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY, DUVA_INFO_LVL_9,
            DUVA_MCA_BASE_VAR_SCOPE_CONSTANT, v.storage);
    }
}

// Components that stay get their version parameters.
constexpr duva::mca::ComponentStep how = {
    "duva:mca: base: components_register",
    "register",
    "registering framework",
    &duva_mca_base_component_t::duva_mca_register_component_params,
    "has no register or open function",
    register_version_params,
    nullptr};

} // namespace

extern "C" int
duva_mca_base_framework_components_register(duva_mca_base_framework_t *framework,
                                            duva_mca_base_register_flag_t flags) noexcept
{
    // Registering all sets the selection aside, so unselected components get parameters too; the
    // filter run on opening removes them later.
    const bool ignore_requested = 0 != (flags & DUVA_MCA_BASE_REGISTER_ALL);
    const bool open_dso = 0 == (flags & DUVA_MCA_BASE_REGISTER_STATIC_ONLY);
    int ret = duva_mca_base_component_find(nullptr, framework, ignore_requested, open_dso);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    return duva::mca::run_components(framework, how);
}
