/*
 * The buffer-operations ("bfrops") framework: one module per wire version,
 * each a table of 13 operations over its own type table.
 *
 * A peer is given one module by name ("v41", "v4", "v3", "v21", "v20",
 * "v12"), recorded in its namespace record; every pack, unpack, copy and
 * print for that peer goes through that module. After selection the module
 * tables and their type tables are only read, from any thread.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BFROPS_BFROPS_H
#define DUVA_MCA_BFROPS_BFROPS_H

#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_object.h"
#include "class/duva_pointer_array.h"
#include "mca/mca.h"
#include "mca/bfrops/bfrops_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Per-type functions, held by the entries of a type table. Each reaches the
 * handling of other types only through the table it is given, so a composite
 * packed by one module uses that module's rules for its inner integers.
 */

/* Writes num_vals elements read from the src array. */
typedef duva_status_t (*duva_bfrop_pack_fn_t)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              const void *src, int32_t num_vals,
                                              duva_data_type_t type);

/* Reads *num_vals elements into the dest array. What the unpacker allocates
 * belongs to the caller, reached through the elements, also on failure. */
typedef duva_status_t (*duva_bfrop_unpack_fn_t)(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, void *dest,
                                                int32_t *num_vals, duva_data_type_t type);

/* Allocates a deep copy of one element into *dest; the caller owns it. */
typedef duva_status_t (*duva_bfrop_copy_fn_t)(void **dest, const void *src, duva_data_type_t type);

/* Allocates the text form of one element into *output; the caller frees it. */
typedef duva_status_t (*duva_bfrop_print_fn_t)(char **output, const char *prefix, const void *src,
                                               duva_data_type_t type);

/* One entry of a type table: how one module handles one data-type code. */
typedef struct duva_bfrop_type_info_t {
    duva_object_t super;
    duva_data_type_t odti_type;
    const char *odti_name; /* constant text that outlives the table */
    duva_bfrop_pack_fn_t odti_pack_fn;
    duva_bfrop_unpack_fn_t odti_unpack_fn;
    duva_bfrop_copy_fn_t odti_copy_fn;
    duva_bfrop_print_fn_t odti_print_fn;
} duva_bfrop_type_info_t;
DUVA_EXPORT DUVA_CLASS_DECLARATION(duva_bfrop_type_info_t);

/* The module table: 13 slots in this order. */
typedef duva_status_t (*duva_bfrop_init_fn_t)(void);
typedef void (*duva_bfrop_finalize_fn_t)(void);
typedef duva_status_t (*duva_bfrop_pack_slot_fn_t)(duva_buffer_t *buffer, const void *src,
                                                   int32_t num_vals, duva_data_type_t type);
typedef duva_status_t (*duva_bfrop_unpack_slot_fn_t)(duva_buffer_t *buffer, void *dest,
                                                     int32_t *max_num_values,
                                                     duva_data_type_t type);
typedef duva_status_t (*duva_bfrop_copy_slot_fn_t)(void **dest, const void *src,
                                                   duva_data_type_t type);
typedef duva_status_t (*duva_bfrop_print_slot_fn_t)(char **output, const char *prefix,
                                                    const void *src, duva_data_type_t type);
typedef duva_status_t (*duva_bfrop_copy_payload_fn_t)(duva_buffer_t *dest, duva_buffer_t *src);
typedef duva_status_t (*duva_bfrop_value_xfer_fn_t)(duva_value_t *dest, const duva_value_t *src);
typedef void (*duva_bfrop_value_load_fn_t)(duva_value_t *value, const void *data,
                                           duva_data_type_t type);
typedef duva_status_t (*duva_bfrop_value_unload_fn_t)(duva_value_t *value, void **data, size_t *sz);
typedef duva_value_cmp_t (*duva_bfrop_value_cmp_fn_t)(duva_value_t *p1, duva_value_t *p2);
typedef const char *(*duva_bfrop_data_type_string_fn_t)(duva_data_type_t type);

typedef struct duva_bfrops_module_t {
    const char *version;
    duva_bfrop_init_fn_t init;
    duva_bfrop_finalize_fn_t finalize;
    duva_bfrop_pack_slot_fn_t pack;
    duva_bfrop_unpack_slot_fn_t unpack;
    duva_bfrop_copy_slot_fn_t copy;
    duva_bfrop_print_slot_fn_t print;
    duva_bfrop_copy_payload_fn_t copy_payload;
    duva_bfrop_value_xfer_fn_t value_xfer;
    duva_bfrop_value_load_fn_t value_load;
    duva_bfrop_value_unload_fn_t value_unload;
    duva_bfrop_value_cmp_fn_t value_cmp;
    duva_bfrop_data_type_string_fn_t data_type_string;
} duva_bfrops_module_t;

/* Hands out the component's module table. */
typedef duva_bfrops_module_t *(*duva_bfrop_base_component_assign_module_fn_t)(void);

/* The component record of a wire version: the generic record, then the
 * priority, the component's own type table and its module hand-out. */
typedef struct duva_bfrops_base_component_t {
    duva_mca_base_component_t base;
    int32_t priority;
    duva_pointer_array_t types;
    duva_bfrop_base_component_assign_module_fn_t assign_module;
} duva_bfrops_base_component_t;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_BFROPS_H */
