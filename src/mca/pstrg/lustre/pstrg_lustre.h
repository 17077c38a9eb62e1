/*
 * The lustre storage module. It knows no storage system yet and answers -46
 * to every query.
 */
#ifndef DUVA_MCA_PSTRG_LUSTRE_PSTRG_LUSTRE_H
#define DUVA_MCA_PSTRG_LUSTRE_PSTRG_LUSTRE_H

#include "mca/pstrg/pstrg.h"

#ifdef __cplusplus
extern "C" {
#endif /* guard */

DUVA_EXPORT extern duva_pstrg_base_module_t duva_pstrg_lustre_module;

#ifdef __cplusplus
}
#endif /* guard */

#endif /* guard */
