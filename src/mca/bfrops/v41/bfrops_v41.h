/*
 * Wire version "v41": the base encoding of every data type (codes 1 to 28,
 * 30 to 43 and 45 to 69), except that the integer codes DUVA_SIZE, DUVA_INT,
 * DUVA_UINT, DUVA_INT16, DUVA_INT32, DUVA_INT64, DUVA_UINT16, DUVA_UINT32 and
 * DUVA_UINT64, and with them every count, length and type tag, go through
 * the selected integer squash codec (duva_psquash).
 */
#ifndef DUVA_MCA_BFROPS_V41_BFROPS_V41_H
#define DUVA_MCA_BFROPS_V41_BFROPS_V41_H

#include "include/duva_status.h"
#include "mca/bfrops/bfrops.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_EXPORT extern duva_bfrops_base_component_t mca_bfrops_v41_component;
DUVA_EXPORT extern duva_bfrops_module_t duva_bfrops_duva41_module;

/* Fills a type table as the module's init does. 0, or DUVA_ERR_OUT_OF_RESOURCE when memory runs
 * out. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva41_register_types(duva_pointer_array_t *regtypes)
    DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V41_BFROPS_V41_H */
