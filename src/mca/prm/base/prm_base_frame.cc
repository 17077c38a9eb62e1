#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/prm/base/base.h"
#include "mca/prm/base/static_components.h"

namespace
{

// A component whose query fails (the batch system's without a job of it) is
// passed over; nothing left is no error.
constexpr auto frame = duva::mca::active_frame<duva_prm_base_active_module_t>(
    duva_prm_base_framework, duva_prm_globals, &duva_prm_globals_t::initialized, "prm",
    &duva_prm_base_active_module_t_class, duva::mca::init_slot_of<duva_prm_module_t>);

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_prm_base_active_module_t, duva_list_item_t, nullptr, nullptr);
duva_prm_globals_t duva_prm_globals = {};

DUVA_MCA_ACTIVE_FRAMEWORK_DECLARE(prm, "DUVa Network Operations", nullptr, frame);

duva_status_t duva_prm_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
