/*
 * Opens, selects and closes the pgpu framework through one frame object bound to the shared
 * globals. The framework record names the open and close wrappers, which add the environment
 * caches to the frame's own work, while selection goes straight to the frame.
 */
#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pgpu/base/base.h"
#include "mca/pgpu/base/static_components.h"
#include "mca/pnet/base/pnet_base_envcache.h"

namespace
{

constexpr auto frame = duva::mca::active_frame<duva_pgpu_base_active_module_t>(
    duva_pgpu_base_framework, duva_pgpu_globals, &duva_pgpu_globals_t::opened, "pgpu",
    &duva_pgpu_base_active_module_t_class, duva::mca::init_slot_of<duva_pgpu_module_t>);

int duva_pgpu_open(duva_mca_base_open_flag_t flags) noexcept
{
    // The frame gets the cache set-up as a callback, so its status reaches the frame.
    return frame.open(flags, [] { return duva::pnet::make_caches(&duva_pgpu_globals.caches); });
}

int duva_pgpu_close() noexcept
{
    return frame.close([] { return duva::pnet::delete_caches(&duva_pgpu_globals.caches); });
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pgpu_base_active_module_t, duva_list_item_t, nullptr, nullptr);
// Starts zeroed: not opened, not selected and with no caches.
duva_pgpu_globals_t duva_pgpu_globals = {};

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pgpu, "DUVa GPU Operations", nullptr, duva_pgpu_open,
                                duva_pgpu_close, mca_pgpu_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pgpu_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
