/*
 * The master's output-forwarding component: offers the core's master
 * module to the master.
 */
#ifndef VELK_MCA_IOF_HNP_IOF_HNP_H
#define VELK_MCA_IOF_HNP_IOF_HNP_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_iof_hnp_component;

#endif /* VELK_MCA_IOF_HNP_IOF_HNP_H */
