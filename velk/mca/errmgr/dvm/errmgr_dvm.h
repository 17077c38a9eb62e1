/*
 * Declares the dvm error manager: its module and its component, which joins the base component
 * record to a configurable priority.
 */
#ifndef VELK_MCA_ERRMGR_DVM_H
#define VELK_MCA_ERRMGR_DVM_H

#include "velk/mca/errmgr/base/errmgr_base.h"

typedef struct velk_errmgr_dvm_component_t {
    velk_mca_base_component_t super;
    int priority;
} velk_errmgr_dvm_component_t;

extern velk_errmgr_dvm_component_t velk_errmgr_dvm_component;
extern velk_errmgr_base_module_t velk_errmgr_dvm_module;

#endif
