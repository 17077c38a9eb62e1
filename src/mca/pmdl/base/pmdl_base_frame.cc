#include "mca/base/base.h"
#include "mca/base/mca_base_alias.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pmdl/base/base.h"
#include "mca/pmdl/base/static_components.h"

namespace
{

// Modules that fail to initialise are passed over; with none left the base
// functions have nobody to offer items to and answer 0.
constexpr auto frame = duva::mca::active_frame<duva_pmdl_base_active_module_t>(
    duva_pmdl_base_framework, duva_pmdl_globals, &duva_pmdl_globals_t::opened, "pmdl",
    &duva_pmdl_base_active_module_t_class, duva::mca::init_slot_of<duva_pmdl_module_t>);

// The zena component also answers to the names of its library's releases.
int duva_pmdl_register(duva_mca_base_register_flag_t flags) noexcept
{
    if (DUVA_MCA_BASE_REGISTER_STATIC_ONLY != flags) {
        (void) duva_mca_base_alias_register("duva", "pmdl", "zena", "zena5", 0);
        (void) duva_mca_base_alias_register("duva", "pmdl", "zena", "zena4", 0);
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pmdl_base_active_module_t, duva_list_item_t, nullptr, nullptr);
duva_pmdl_globals_t duva_pmdl_globals = {};

DUVA_MCA_ACTIVE_FRAMEWORK_DECLARE(pmdl, "DUVa Programming Model Support", duva_pmdl_register,
                                  frame);

duva_status_t duva_pmdl_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
