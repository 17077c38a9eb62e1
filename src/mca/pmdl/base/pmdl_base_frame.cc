#include "mca/base/base.h"
#include "mca/base/mca_base_alias.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pmdl/base/base.h"
#include "mca/pmdl/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_pmdl_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_pmdl_globals_t duva_pmdl_globals = {};

} // extern "C"

namespace
{

// Modules that fail to initialise are passed over; with none left the base
// functions have nobody to offer items to and answer 0.
constexpr duva::mca::ActiveFrame<duva_pmdl_base_active_module_t> frame = {
    &duva_pmdl_base_framework,
    {"pmdl", &duva_pmdl_base_active_module_t_class, duva::mca::init_slot_of<duva_pmdl_module_t>,
     false},
    "Final pmdl priorities",
    "pmdl",
    &duva_pmdl_globals.actives,
    &duva_pmdl_globals.opened,
    &duva_pmdl_globals.selected};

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

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pmdl, "DUVa Programming Model Support", duva_pmdl_register,
                                duva::mca::open_of<frame>, duva::mca::close_of<frame>,
                                mca_pmdl_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pmdl_base_select(void) noexcept
{
    (void) frame.select();
    return DUVA_SUCCESS;
}

} // extern "C"
