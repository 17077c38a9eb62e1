/*
 * Offers the iof module to selection in daemon processes alone: the query tests the daemon bit of
 * the process type and answers every other process with priority -1, no module and an error.
 */
#include "velk/core/records.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

int velkd_open()
{
    return VELK_SUCCESS;
}

int velkd_close()
{
    return VELK_SUCCESS;
}

int velkd_query(velk_mca_base_module_t **module, int *priority)
{
    if (0 != (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON)) {
        *priority = 80;
        *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_iof_velkd_module);
        return VELK_SUCCESS;
    }
    *priority = -1;
    *module = nullptr;
    return VELK_ERROR;
}

} // namespace

// Filled by position: open, close and query, then a null register hook, since there are no
// parameters.
velk_iof_velkd_component_t velk_iof_velkd_component = {{2, 1, 0, "velk", 3, 0, 0, "iof", 2, 0, 0,
                                                        "velkd", 3, 0, 0, velkd_open, velkd_close,
                                                        velkd_query, nullptr},
                                                       {},
                                                       false};
