/*
 * The declarations every older wire version's module ("v20", "v12") makes,
 * spelled once: its module slots, its type tags and typed dispatchers, and
 * one line per per-type routine of its table. C-compatible.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H

#include "mca/bfrops/base/base.h"

/* The module slots (see duva_bfrops_module_t) of the module with prefix P,
 * then its type tags, the payload of a value after its type as the version
 * writes and reads it, its typed pack and unpack without the count (convert
 * the code, handle the described tag, dispatch through the table), which
 * composite routines use for their fields, and the per-type routines both
 * versions have. */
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
    duva_status_t P##_bfrop_pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, \
                                            const duva_value_t *v) DUVA_NOEXCEPT;                  \
    duva_status_t P##_bfrop_unpack_value_body(                                                     \
        duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *v) DUVA_NOEXCEPT;     \
    DUVA_OLDWIRE_WIRE_DECL(P, buffer)                                                              \
    DUVA_OLDWIRE_SHARED_KINDS(DUVA_OLDWIRE_WIRE_DECL, P)                                           \
    DUVA_OLDWIRE_COPY_KINDS(DUVA_OLDWIRE_COPY_DECL, P)                                             \
    DUVA_OLDWIRE_PLAIN_PRINTS(DUVA_OLDWIRE_PLAIN_PRINT_DECL, P)                                    \
    DUVA_OLDWIRE_RECORD_PRINTS(DUVA_OLDWIRE_PRINT_DECL, P)                                         \
    duva_status_t P##_bfrop_std_copy(void **dest, const void *src, duva_data_type_t type)          \
        DUVA_NOEXCEPT;

/* The per-type routines both versions have, each list applied as XX(P, kind):
 * the kinds both pack and unpack (the info array in its own form each), the
 * records with a copy routine of their own (the other types copy as plain
 * cells through std_copy), and the printers of records and codes beside
 * the plain forms. A version's header declares the kinds only it has. */
// clang-format off
#define DUVA_OLDWIRE_SHARED_KINDS(XX, P)                                                           \
    XX(P, bool) XX(P, byte) XX(P, string) XX(P, sizet) XX(P, pid) XX(P, int) XX(P, int16)          \
    XX(P, int32) XX(P, int64) XX(P, float) XX(P, double) XX(P, timeval) XX(P, time) XX(P, value)   \
    XX(P, proc) XX(P, app) XX(P, info) XX(P, pdata) XX(P, buf) XX(P, bo) XX(P, kval) XX(P, modex)  \
    XX(P, array)
#define DUVA_OLDWIRE_COPY_KINDS(XX, P)                                                             \
    XX(P, string) XX(P, value) XX(P, info) XX(P, buf) XX(P, app) XX(P, kval) XX(P, array)          \
    XX(P, proc) XX(P, modex) XX(P, bo) XX(P, pdata) XX(P, darray) XX(P, pinfo) XX(P, query)
#define DUVA_OLDWIRE_RECORD_PRINTS(XX, P)                                                          \
    XX(P, value) XX(P, info) XX(P, pdata) XX(P, proc) XX(P, array) XX(P, bo) XX(P, buf) XX(P, app) \
    XX(P, kval) XX(P, modex) XX(P, scope) XX(P, status) XX(P, ptr) XX(P, cmd)                      \
    XX(P, info_directives) XX(P, pstate) XX(P, darray) XX(P, pinfo) XX(P, query) XX(P, rank)

/* The plain forms both versions print, as (P, kind, code, name). */
#define DUVA_OLDWIRE_PLAIN_PRINTS(XX, P)                                                           \
    XX(P, bool, DUVA_BOOL, "DUVA_BOOL") XX(P, byte, DUVA_BYTE, "DUVA_BYTE")                        \
    XX(P, string, DUVA_STRING, "DUVA_STRING") XX(P, size, DUVA_SIZE, "DUVA_SIZE")                  \
    XX(P, pid, DUVA_PID, "DUVA_PID") XX(P, int, DUVA_INT, "DUVA_INT")                              \
    XX(P, int8, DUVA_INT8, "DUVA_INT8") XX(P, int16, DUVA_INT16, "DUVA_INT16")                     \
    XX(P, int32, DUVA_INT32, "DUVA_INT32") XX(P, int64, DUVA_INT64, "DUVA_INT64")                  \
    XX(P, uint, DUVA_UINT, "DUVA_UINT") XX(P, uint8, DUVA_UINT8, "DUVA_UINT8")                     \
    XX(P, uint16, DUVA_UINT16, "DUVA_UINT16") XX(P, uint32, DUVA_UINT32, "DUVA_UINT32")            \
    XX(P, uint64, DUVA_UINT64, "DUVA_UINT64") XX(P, float, DUVA_FLOAT, "DUVA_FLOAT")               \
    XX(P, double, DUVA_DOUBLE, "DUVA_DOUBLE") XX(P, timeval, DUVA_TIMEVAL, "DUVA_TIMEVAL")         \
    XX(P, time, DUVA_TIME, "DUVA_TIME") XX(P, persist, DUVA_PERSIST, "DUVA_PERSIST")
// clang-format on

/* A per-type packer and unpacker (duva_bfrop_pack_fn_t, duva_bfrop_unpack_fn_t). */
#define DUVA_OLDWIRE_PACK_DECL(P, kind)                                                            \
    duva_status_t P##_bfrop_pack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,     \
                                        const void *src, int32_t num_vals, duva_data_type_t type)  \
        DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_UNPACK_DECL(P, kind)                                                          \
    duva_status_t P##_bfrop_unpack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,   \
                                          void *dest, int32_t *num_vals, duva_data_type_t type)    \
        DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_WIRE_DECL(P, kind)                                                            \
    DUVA_OLDWIRE_PACK_DECL(P, kind) DUVA_OLDWIRE_UNPACK_DECL(P, kind)
/* A per-type copy routine (duva_bfrop_copy_fn_t) and printer
 * (duva_bfrop_print_fn_t). */
#define DUVA_OLDWIRE_COPY_DECL(P, kind)                                                            \
    duva_status_t P##_bfrop_copy_##kind(void **dest, const void *src, duva_data_type_t type)       \
        DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_PRINT_DECL(P, kind)                                                           \
    duva_status_t P##_bfrop_print_##kind(char **output, const char *prefix, const void *src,       \
                                         duva_data_type_t type) DUVA_NOEXCEPT;
#define DUVA_OLDWIRE_PLAIN_PRINT_DECL(P, kind, code, name) DUVA_OLDWIRE_PRINT_DECL(P, kind)

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_MODULE_H */
