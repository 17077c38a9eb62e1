/*
 * The "v12" buffer-operations module: the oldest wire version the framework
 * still serves. It is chosen only when a list of version names handed to the
 * module assignment names it (priority 5).
 *
 * What sets it apart from the current encoding:
 *   - integers are fixed-width and big-endian; DUVA_INT, DUVA_UINT, DUVA_SIZE
 *     and DUVA_PID always carry a width tag of their own;
 *   - type tags are 32-bit and use the older numbering of the type codes
 *     (duva12_bfrop_wire_type / duva12_bfrop_local_type);
 *   - it knows the codes 1 to 41 and 44 only, several of them as stubs that
 *     answer -47; an info travels without its directives, an application
 *     without its working directory, a buffer without its type, a modex
 *     record without namespace and rank.
 */
#ifndef DUVA_MCA_BFROPS_V12_BFROPS_V12_H
#define DUVA_MCA_BFROPS_V12_BFROPS_V12_H

#include "mca/bfrops/base/bfrops_base_oldwire_module.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_EXPORT extern duva_bfrops_base_component_t mca_bfrops_v12_component;
DUVA_EXPORT extern duva_bfrops_module_t duva_bfrops_duva12_module;

DUVA_OLDWIRE_MODULE_SLOTS(duva12)

/* The renumbering between this system's codes and the wire's older codes. */
DUVA_EXPORT duva_data_type_t duva12_bfrop_wire_type(duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_EXPORT duva_data_type_t duva12_bfrop_local_type(duva_data_type_t type) DUVA_NOEXCEPT;

/* Data-type tags are the code renumbered outward as a 4-byte signed
 * integer. */
#define DUVA12_PACK_KIND_(kind) DUVA_OLDWIRE_PACK_DECL(duva12, kind)
#define DUVA12_UNPACK_KIND_(kind) DUVA_OLDWIRE_UNPACK_DECL(duva12, kind)
// clang-format off
#define DUVA12_WIRE_KINDS_(XX)                                                                     \
    XX(bool) XX(byte) XX(string) XX(sizet) XX(pid) XX(int) XX(int16) XX(int32) XX(int64)          \
    XX(float) XX(double) XX(timeval) XX(time) XX(value) XX(proc) XX(app) XX(info) XX(pdata)        \
    XX(buf) XX(bo) XX(kval) XX(modex) XX(array)
// clang-format on
DUVA12_WIRE_KINDS_(DUVA12_PACK_KIND_)
DUVA12_WIRE_KINDS_(DUVA12_UNPACK_KIND_)
#undef DUVA12_PACK_KIND_
#undef DUVA12_UNPACK_KIND_

// clang-format off
#define DUVA12_COPY_KINDS_(XX)                                                                     \
    XX(string) XX(value) XX(info) XX(buf) XX(app) XX(kval) XX(array) XX(proc) XX(modex) XX(bo)    \
    XX(pdata) XX(darray) XX(pinfo) XX(query)
// clang-format on
#define DUVA12_COPY_KIND_(kind) DUVA_OLDWIRE_COPY_DECL(duva12, kind)
DUVA12_COPY_KINDS_(DUVA12_COPY_KIND_)
#undef DUVA12_COPY_KIND_
duva_status_t duva12_bfrop_std_copy(void **dest, const void *src,
                                    duva_data_type_t type) DUVA_NOEXCEPT;

// clang-format off
#define DUVA12_PRINT_KINDS_(XX)                                                                    \
    XX(bool) XX(byte) XX(string) XX(size) XX(pid) XX(int) XX(int8) XX(int16) XX(int32) XX(int64)  \
    XX(uint) XX(uint8) XX(uint16) XX(uint32) XX(uint64) XX(float) XX(double) XX(time) XX(timeval)  \
    XX(value) XX(info) XX(pdata) XX(proc) XX(array) XX(persist) XX(bo) XX(buf) XX(app) XX(kval)    \
    XX(modex) XX(scope) XX(status) XX(ptr) XX(cmd) XX(info_directives) XX(datatype) XX(pstate)    \
    XX(darray) XX(pinfo) XX(query) XX(rank)
// clang-format on
#define DUVA12_PRINT_KIND_(kind) DUVA_OLDWIRE_PRINT_DECL(duva12, kind)
DUVA12_PRINT_KINDS_(DUVA12_PRINT_KIND_)
#undef DUVA12_PRINT_KIND_

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V12_BFROPS_V12_H */
