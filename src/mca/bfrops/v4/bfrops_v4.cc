/*
 * The "v4" module: the base entries over its own type table.
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/base/base.h"

extern "C" {

static duva_pointer_array_t *types()
{
    return &mca_bfrops_v4_component.types;
}

static duva_status_t init()
{
    return duva4_register_types(types());
}

static void finalize()
{
    duva_bfrops_base_release_types(types());
}

duva_status_t duva4_pack(duva_buffer_t *buffer, const void *src, int32_t num_vals,
                         duva_data_type_t type)
{
    return duva_bfrops_base_pack(types(), buffer, src, num_vals, type);
}

duva_status_t duva4_unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                           duva_data_type_t type)
{
    return duva_bfrops_base_unpack(types(), buffer, dest, num_vals, type);
}

duva_status_t duva4_copy(void **dest, const void *src, duva_data_type_t type)
{
    return duva_bfrops_base_copy(types(), dest, src, type);
}

duva_status_t duva4_print(char **output, const char *prefix, const void *src, duva_data_type_t type)
{
    return duva_bfrops_base_print(types(), output, prefix, src, type);
}

static const char *data_type_string(duva_data_type_t type)
{
    return duva_bfrops_base_data_type_string(types(), type);
}

duva_bfrops_module_t duva_bfrops_duva4_module = {"v4",
                                                 init,
                                                 finalize,
                                                 duva4_pack,
                                                 duva4_unpack,
                                                 duva4_copy,
                                                 duva4_print,
                                                 duva_bfrops_base_copy_payload,
                                                 duva_bfrops_base_value_xfer,
                                                 duva_bfrops_base_value_load,
                                                 duva_bfrops_base_value_unload,
                                                 duva_bfrops_base_value_cmp,
                                                 data_type_string};

} // extern "C"
