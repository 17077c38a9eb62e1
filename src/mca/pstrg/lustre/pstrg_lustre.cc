#include "mca/pstrg/lustre/pstrg_lustre.h"

#include "mca/pstrg/base/base.h"
#include "util/output.h"

namespace
{

int out()
{
    return duva_pstrg_base_framework.framework_output;
}

duva_status_t lustre_init(void)
{
    duva_output_verbose(2, out(), "pstrg: lustre init");
    return DUVA_SUCCESS;
}

void lustre_finalize(void)
{
    duva_output_verbose(2, out(), "pstrg: lustre finalize");
}

// Nothing of a lustre file system is read yet, so no query has an answer
// here; the qualifiers that would select one are not looked at.
duva_status_t lustre_query(duva_query_t[], size_t, duva_list_t *, duva_pstrg_query_cbfunc_t, void *)
{
    duva_output_verbose(2, out(), "pstrg: lustre query");
    return DUVA_ERR_NOT_FOUND;
}

} // namespace

extern "C" {

duva_pstrg_base_module_t duva_pstrg_lustre_module = {"lustre", lustre_init, lustre_finalize,
                                                     lustre_query};

} // extern "C"
