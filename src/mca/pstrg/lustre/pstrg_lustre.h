/*
 * The lustre storage module. It knows no storage system yet and answers DUVA_ERR_NOT_FOUND
 * to every query.
 */
#ifndef DUVA_MCA_PSTRG_LUSTRE_PSTRG_LUSTRE_H
#define DUVA_MCA_PSTRG_LUSTRE_PSTRG_LUSTRE_H

#include "mca/mca.h"
#include "mca/pstrg/pstrg.h"

#ifdef __cplusplus
extern "C" {
#endif /* guard */

extern duva_pstrg_base_module_t duva_pstrg_lustre_module;

/* The component's record, defined in pstrg_lustre_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pstrg_lustre_component;

#ifdef __cplusplus
}
#endif /* guard */

#endif /* guard */
