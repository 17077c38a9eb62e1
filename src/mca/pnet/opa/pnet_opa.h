/*
 * The opa component of the pnet framework: the Omni-Path fabric. It passes the fabric library's
 * variables to the job's processes and gives each job a fresh key for the fabric's transports,
 * stored as the job's credential.
 */
#ifndef DUVA_MCA_PNET_OPA_PNET_OPA_H
#define DUVA_MCA_PNET_OPA_PNET_OPA_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pnet_opa_family;
extern duva_pnet_module_t duva_opa_module;
/* The component's record, defined in pnet_opa_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pnet_opa_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_OPA_PNET_OPA_H */
