/*
 * Offers the core's master module at priority 100 when this process is the master, and declines
 * otherwise. Open and close hold no state.
 */
#include "velk/core/iof_master.h"
#include "velk/core/records.h"
#include "velk/mca/iof/hnp/iof_hnp.h"

namespace
{

int hnp_open()
{
    return VELK_SUCCESS;
}

int hnp_close()
{
    return VELK_SUCCESS;
}

int hnp_query(velk_mca_base_module_t **module, int *priority)
{
    // The type is tested as a bit, so a process that also carries other type bits still qualifies.
    if (0 != (velk_process_info.proc_type & VELK_PROC_TYPE_MASTER)) {
        *priority = 100;
        *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_iof_master_module);
        return VELK_SUCCESS;
    }
    *priority = -1;
    *module = nullptr;
    return VELK_ERROR;
}

} // namespace

velk_mca_base_component_t velk_iof_hnp_component = {
    2, 1,     0, "velk", 3, 0,        0,         "iof",     2,      0,
    0, "hnp", 3, 0,      0, hnp_open, hnp_close, hnp_query, nullptr};
