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
 *     answer DUVA_ERR_NOT_SUPPORTED; an info travels without its directives, an application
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
 * integer. The data-type code alone has a printer here, one that refuses. */
DUVA_OLDWIRE_PRINT_DECL(duva12, datatype)

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V12_BFROPS_V12_H */
