/*
 * The component record of the "velk" personality.
 */
#ifndef VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_COMPONENT_H
#define VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_COMPONENT_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_schizo_velk_component;

#endif /* VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_COMPONENT_H */
