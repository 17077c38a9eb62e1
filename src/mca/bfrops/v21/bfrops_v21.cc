/*
 * The "v21" module: base functions for codes 1 to 44 over its own table,
 * with functions of its own for the two older records.
 */
#include "mca/bfrops/v21/bfrops_v21.h"

#include "mca/bfrops/base/base.h"

extern "C" {

static duva_pointer_array_t *types()
{
    return &mca_bfrops_v21_component.types;
}

static duva_status_t duva21_bfrop_pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             const void *src, int32_t num_vals,
                                             duva_data_type_t type)
{
    return duva_bfrops_base_pack_modex(regtypes, buffer, src, num_vals, type);
}

static duva_status_t duva21_bfrop_unpack_modex(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t type)
{
    return duva_bfrops_base_unpack_modex("duva21", regtypes, buffer, dest, num_vals, type);
}

static duva_status_t duva21_bfrop_copy_modex(void **dest, const void *src, duva_data_type_t type)
{
    return duva_bfrops_base_copy_modex(dest, src, type);
}

static duva_status_t duva21_bfrop_print_modex(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type)
{
    return duva_bfrops_base_print_modex(output, prefix, src, type);
}

static duva_status_t duva21_bfrop_pack_info_array(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, const void *src,
                                                  int32_t num_vals, duva_data_type_t type)
{
    return duva_bfrops_base_pack_info_array(regtypes, buffer, src, num_vals, type);
}

static duva_status_t duva21_bfrop_unpack_info_array(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, void *dest,
                                                    int32_t *num_vals, duva_data_type_t type)
{
    return duva_bfrops_base_unpack_info_array("duva21", regtypes, buffer, dest, num_vals, type);
}

static duva_status_t duva21_bfrop_copy_info_array(void **dest, const void *src,
                                                  duva_data_type_t type)
{
    return duva_bfrops_base_copy_info_array(dest, src, type);
}

static duva_status_t duva21_bfrop_print_info_array(char **output, const char *prefix,
                                                   const void *src, duva_data_type_t type)
{
    return duva_bfrops_base_print_info_array(output, prefix, src, type);
}

static duva_status_t init()
{
    const duva_bfrop_type_desc_t modex = {DUVA_MODEX, duva21_bfrop_pack_modex,
                                          duva21_bfrop_unpack_modex, duva21_bfrop_copy_modex,
                                          duva21_bfrop_print_modex};
    const duva_bfrop_type_desc_t info_array = {
        DUVA_INFO_ARRAY, duva21_bfrop_pack_info_array, duva21_bfrop_unpack_info_array,
        duva21_bfrop_copy_info_array, duva21_bfrop_print_info_array};
    for (duva_data_type_t code = DUVA_BOOL; code <= DUVA_INFO_ARRAY; ++code) {
        if (DUVA_MODEX == code || DUVA_INFO_ARRAY == code) {
            continue;
        }
        duva_status_t rc = duva_bfrops_base_register_type(types(), duva_bfrops_base_std_type(code));
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    duva_status_t rc = duva_bfrops_base_register_type(types(), &modex);
    if (DUVA_SUCCESS == rc) {
        rc = duva_bfrops_base_register_type(types(), &info_array);
    }
    return rc;
}

static void finalize()
{
    duva_bfrops_base_release_types(types());
}

static duva_status_t duva21_pack(duva_buffer_t *buffer, const void *src, int32_t num_vals,
                                 duva_data_type_t type)
{
    return duva_bfrops_base_pack(types(), buffer, src, num_vals, type);
}

static duva_status_t duva21_unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                   duva_data_type_t type)
{
    return duva_bfrops_base_unpack(types(), buffer, dest, num_vals, type);
}

static duva_status_t duva21_copy(void **dest, const void *src, duva_data_type_t type)
{
    return duva_bfrops_base_copy(types(), dest, src, type);
}

static duva_status_t duva21_print(char **output, const char *prefix, const void *src,
                                  duva_data_type_t type)
{
    return duva_bfrops_base_print(types(), output, prefix, src, type);
}

static const char *data_type_string(duva_data_type_t type)
{
    return duva_bfrops_base_data_type_string(types(), type);
}

duva_bfrops_module_t duva_bfrops_duva21_module = {"v21",
                                                  init,
                                                  finalize,
                                                  duva21_pack,
                                                  duva21_unpack,
                                                  duva21_copy,
                                                  duva21_print,
                                                  duva_bfrops_base_copy_payload,
                                                  duva_bfrops_base_value_xfer,
                                                  duva_bfrops_base_value_load,
                                                  duva_bfrops_base_value_unload,
                                                  duva_bfrops_base_value_cmp,
                                                  data_type_string};

} // extern "C"
