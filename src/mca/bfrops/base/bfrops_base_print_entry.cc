/*
 * The print entry over a module's type table; the printers themselves live
 * with the text forms.
 */
#include "mca/bfrops/base/bfrops_base_internal.h"

extern "C" duva_status_t duva_bfrops_base_print(duva_pointer_array_t *regtypes, char **output,
                                                const char *prefix, const void *src,
                                                duva_data_type_t type) noexcept
{
    if (nullptr == output) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrop_type_info_t *info = duva::bfrops::lookup(regtypes, type);
    if (nullptr == info) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    if (nullptr == info->odti_print_fn) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return info->odti_print_fn(output, prefix, src, type);
}
