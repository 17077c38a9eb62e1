/*
 * The declarations every older wire version's module ("v20", "v12") makes,
 * spelled once: its module slots, its type tags and typed dispatchers, and
 * one line per per-type routine of its table. C-compatible.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H

#include "mca/bfrops/base/base.h"

/* The module slots (see duva_bfrops_module_t) of the module with prefix P,
 * then its type tags and its typed pack and unpack without the count
 * (convert the code, handle the described tag, dispatch through the table),
 * which composite routines use for their fields. */
#define DUVA_OLDWIRE_MODULE_SLOTS(P)                                                               \
    DUVA_EXPORT duva_status_t P##_bfrop_init(void) DUVA_NOEXCEPT;                                  \
    DUVA_EXPORT void P##_bfrop_finalize(void) DUVA_NOEXCEPT;                                       \
    DUVA_EXPORT duva_status_t P##_bfrop_pack(duva_buffer_t *buffer, const void *src,               \
                                             int32_t num_vals, duva_data_type_t type)              \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT duva_status_t P##_bfrop_unpack(duva_buffer_t *buffer, void *dest,                  \
                                               int32_t *num_vals, duva_data_type_t type)           \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT duva_status_t P##_bfrop_copy(void **dest, const void *src, duva_data_type_t type)  \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT duva_status_t P##_bfrop_print(char **output, const char *prefix, const void *src,  \
                                              duva_data_type_t type) DUVA_NOEXCEPT;                \
    DUVA_EXPORT duva_status_t P##_bfrop_copy_payload(duva_buffer_t *dest, duva_buffer_t *src)      \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT duva_status_t P##_bfrop_value_xfer(duva_value_t *dest, const duva_value_t *src)    \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT void P##_bfrop_value_load(duva_value_t *v, const void *data,                       \
                                          duva_data_type_t type) DUVA_NOEXCEPT;                    \
    DUVA_EXPORT duva_status_t P##_bfrop_value_unload(duva_value_t *kv, void **data, size_t *sz)    \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT duva_value_cmp_t P##_bfrop_value_cmp(duva_value_t *p1, duva_value_t *p2)           \
        DUVA_NOEXCEPT;                                                                             \
    DUVA_EXPORT const char *P##_bfrop_data_type_string(duva_data_type_t type) DUVA_NOEXCEPT;       \
    duva_status_t P##_bfrop_store_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, \
                                            duva_data_type_t type) DUVA_NOEXCEPT;                  \
    duva_status_t P##_bfrop_get_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,   \
                                          duva_data_type_t *type) DUVA_NOEXCEPT;                   \
    DUVA_OLDWIRE_PACK_DECL(P, buffer) DUVA_OLDWIRE_UNPACK_DECL(P, buffer)

/* A per-type packer and unpacker (duva_bfrop_pack_fn_t, duva_bfrop_unpack_fn_t). */
#define DUVA_OLDWIRE_PACK_DECL(P, kind)                                                            \
    duva_status_t P##_bfrop_pack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,     \
                                        const void *src, int32_t num_vals, duva_data_type_t type)  \
        DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_UNPACK_DECL(P, kind)                                                          \
    duva_status_t P##_bfrop_unpack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,   \
                                          void *dest, int32_t *num_vals, duva_data_type_t type)    \
        DUVA_NOEXCEPT;
/* A per-type copy routine (duva_bfrop_copy_fn_t) and printer
 * (duva_bfrop_print_fn_t). */
#define DUVA_OLDWIRE_COPY_DECL(P, kind)                                                            \
    duva_status_t P##_bfrop_copy_##kind(void **dest, const void *src, duva_data_type_t type)       \
        DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_PRINT_DECL(P, kind)                                                           \
    duva_status_t P##_bfrop_print_##kind(char **output, const char *prefix, const void *src,       \
                                         duva_data_type_t type) DUVA_NOEXCEPT;

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H */
