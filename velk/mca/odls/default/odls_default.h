/*
 * The default local-launch component: offers the core's local launch
 * service.
 */
#ifndef VELK_MCA_ODLS_DEFAULT_ODLS_DEFAULT_H
#define VELK_MCA_ODLS_DEFAULT_ODLS_DEFAULT_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_odls_default_component;

#endif /* VELK_MCA_ODLS_DEFAULT_ODLS_DEFAULT_H */
