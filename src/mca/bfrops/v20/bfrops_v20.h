/*
 * The "v20" buffer-operations module: the wire version spoken with peers of
 * protocol version 2.0.
 *
 * The module is complete in itself: its own table of the 44 data types it
 * knows (codes 1 to 44, DUVA_MODEX and DUVA_INFO_ARRAY among them), its own
 * pack, unpack, copy and print entries, its own value routines and its own
 * data-type names. What sets its wire form apart from the base form:
 *
 *   - integers are fixed-width and big-endian; DUVA_INT, DUVA_UINT, DUVA_SIZE
 *     and DUVA_PID always carry a tag naming the width they travel as, and
 *     inside that a described tag in fully described buffers;
 *   - DUVA_COMMAND travels as a 4-byte DUVA_UINT32 (tag 14);
 *   - the value type inside an info and a published-data record is a tagged
 *     DUVA_INT, and value bodies carry a described tag;
 *   - a buffer travels without its type byte, a process-information record
 *     without its exit code, a modex record without namespace and rank.
 *
 * Everything here runs on the caller's buffers and records; the type table
 * is written only by init and finalize.
 */
#ifndef DUVA_MCA_BFROPS_V20_BFROPS_V20_H
#define DUVA_MCA_BFROPS_V20_BFROPS_V20_H

#include "mca/bfrops/base/bfrops_base_oldwire_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component and its module table. */
DUVA_EXPORT extern duva_bfrops_base_component_t mca_bfrops_v20_component;
DUVA_EXPORT extern duva_bfrops_module_t duva_bfrops_duva20_module;

/* Module slots, type tags and typed dispatchers. */
DUVA_OLDWIRE_MODULE_SLOTS(duva20)

/* The code a type travels as: DUVA_COMMAND goes as DUVA_UINT32. */
static inline duva_data_type_t duva20_bfrop_wire_type(duva_data_type_t type)
{
    return (DUVA_COMMAND == type) ? (duva_data_type_t) DUVA_UINT32 : type;
}

/* Type tags are two bytes through the table's DUVA_DATA_TYPE routine. The
 * writer converts the code first; the reader converts nothing. */

/* Per-kind packers and unpackers (signatures of duva_bfrop_pack_fn_t and
 * duva_bfrop_unpack_fn_t). */
#define DUVA20_PACK_KIND_(kind)                                                                    \
    DUVA_OLDWIRE_PACK_DECL(duva20, kind) DUVA_OLDWIRE_UNPACK_DECL(duva20, kind)
// clang-format off
#define DUVA20_KINDS_(XX)                                                                          \
    XX(bool) XX(byte) XX(string) XX(sizet) XX(pid) XX(int) XX(int16) XX(int32) XX(int64)           \
    XX(float) XX(double) XX(timeval) XX(time) XX(status) XX(value) XX(proc) XX(app) XX(info)       \
    XX(pdata) XX(buf) XX(bo) XX(kval) XX(modex) XX(persist) XX(ptr) XX(scope) XX(range) XX(cmd)    \
    XX(info_directives) XX(datatype) XX(pstate) XX(pinfo) XX(darray) XX(rank) XX(query)            \
    XX(alloc_directive) XX(array)
// clang-format on
DUVA20_KINDS_(DUVA20_PACK_KIND_)
#undef DUVA20_PACK_KIND_

/* Copy routines (signature of duva_bfrop_copy_fn_t). */
// clang-format off
#define DUVA20_COPY_KINDS_(XX)                                                                     \
    XX(string) XX(value) XX(info) XX(buf) XX(app) XX(kval) XX(proc) XX(modex) XX(bo) XX(pdata)     \
    XX(pinfo) XX(darray) XX(query) XX(array)
// clang-format on
#define DUVA20_COPY_KIND_(kind) DUVA_OLDWIRE_COPY_DECL(duva20, kind)
DUVA20_COPY_KINDS_(DUVA20_COPY_KIND_)
#undef DUVA20_COPY_KIND_
duva_status_t duva20_bfrop_std_copy(void **dest, const void *src,
                                    duva_data_type_t type) DUVA_NOEXCEPT;

/* Print routines (signature of duva_bfrop_print_fn_t). */
// clang-format off
#define DUVA20_PRINT_KINDS_(XX)                                                                    \
    XX(bool) XX(byte) XX(string) XX(size) XX(pid) XX(int) XX(int8) XX(int16) XX(int32) XX(int64)   \
    XX(uint) XX(uint8) XX(uint16) XX(uint32) XX(uint64) XX(float) XX(double) XX(timeval)           \
    XX(time) XX(status) XX(value) XX(proc) XX(app) XX(info) XX(pdata) XX(buf) XX(bo) XX(kval)      \
    XX(modex) XX(persist) XX(ptr) XX(scope) XX(range) XX(cmd) XX(info_directives) XX(pstate)       \
    XX(pinfo) XX(darray) XX(rank) XX(query) XX(alloc_directive) XX(array)
// clang-format on
#define DUVA20_PRINT_KIND_(kind) DUVA_OLDWIRE_PRINT_DECL(duva20, kind)
DUVA20_PRINT_KINDS_(DUVA20_PRINT_KIND_)
#undef DUVA20_PRINT_KIND_

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V20_BFROPS_V20_H */
