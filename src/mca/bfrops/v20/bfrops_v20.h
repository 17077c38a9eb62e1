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

/* The kinds only this version carries (signatures of duva_bfrop_pack_fn_t
 * and duva_bfrop_unpack_fn_t), and its printers of the data range and the
 * allocation directive. */
// clang-format off
#define DUVA20_OWN_KINDS_(XX, P)                                                                   \
    XX(P, status) XX(P, persist) XX(P, ptr) XX(P, scope) XX(P, range) XX(P, cmd)                   \
    XX(P, info_directives) XX(P, datatype) XX(P, pstate) XX(P, pinfo) XX(P, darray) XX(P, rank)    \
    XX(P, query) XX(P, alloc_directive)
// clang-format on
DUVA20_OWN_KINDS_(DUVA_OLDWIRE_WIRE_DECL, duva20)
#undef DUVA20_OWN_KINDS_
DUVA_OLDWIRE_PRINT_DECL(duva20, range)
DUVA_OLDWIRE_PRINT_DECL(duva20, alloc_directive)

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V20_BFROPS_V20_H */
