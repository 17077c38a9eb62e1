/*
 * Supplies a storage module that logs its start and end and has no answer to a query.
 */
#include "mca/pstrg/vfs/pstrg_vfs.h"

#include "mca/pstrg/base/base.h"
#include "util/output.h"

namespace
{

int out()
{
    return duva_pstrg_base_framework.framework_output;
}

duva_status_t vfs_init(void)
{
    duva_output_verbose(2, out(), "pstrg: vfs init");
    return DUVA_SUCCESS;
}

void vfs_finalize(void)
{
    duva_output_verbose(2, out(), "pstrg: vfs finalize");
}

duva_status_t vfs_query(duva_query_t[], size_t, duva_list_t *, duva_pstrg_query_cbfunc_t, void *)
{
    // The base query counts this status as nothing to add and goes on to the next module.
    return DUVA_ERR_NOT_FOUND;
}

} // namespace

extern "C" {

duva_pstrg_base_module_t duva_pstrg_vfs_module = {"vfs", vfs_init, vfs_finalize, vfs_query};

} // extern "C"
