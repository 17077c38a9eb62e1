#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/prm/base/base.h"
#include "mca/prm/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_prm_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_prm_globals_t duva_prm_globals = {};

} // extern "C"

namespace
{

// A component whose query fails (the batch system's without a job of it) is
// passed over; nothing left is no error.
constexpr duva::mca::ActiveFrame<duva_prm_base_active_module_t> frame = {
    &duva_prm_base_framework,
    {"prm", &duva_prm_base_active_module_t_class, duva::mca::init_slot_of<duva_prm_module_t>,
     false},
    "Final prm priorities",
    "prm",
    &duva_prm_globals.actives,
    &duva_prm_globals.initialized,
    &duva_prm_globals.selected};

} // namespace

extern "C" {

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, prm, "DUVa Network Operations", nullptr,
                                duva::mca::open_of<frame>, duva::mca::close_of<frame>,
                                mca_prm_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_prm_base_select(void) noexcept
{
    (void) frame.select();
    return DUVA_SUCCESS;
}

} // extern "C"
