/*
 * The usnic component of the pnet framework: the usNIC fabric. By default it harvests nothing; it
 * keeps the static ports given for daemons.
 */
#ifndef DUVA_MCA_PNET_USNIC_PNET_USNIC_H
#define DUVA_MCA_PNET_USNIC_PNET_USNIC_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pnet_usnic_family;
extern duva_pnet_module_t duva_pnet_usnic_module;
/* The component's record, defined in pnet_usnic_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pnet_usnic_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_USNIC_PNET_USNIC_H */
