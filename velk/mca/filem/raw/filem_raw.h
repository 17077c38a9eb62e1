/*
 * The raw file-movement component: offers the core's raw module.
 */
#ifndef VELK_MCA_FILEM_RAW_FILEM_RAW_H
#define VELK_MCA_FILEM_RAW_FILEM_RAW_H

#include "velk/core/mca.h"

typedef struct {
    velk_mca_base_component_t super;
    /* Parameter filem_raw_flatten_directory_trees, default false. */
    bool flatten_trees;
} velk_filem_raw_component_t;

extern velk_filem_raw_component_t velk_filem_raw_component;

#endif /* VELK_MCA_FILEM_RAW_FILEM_RAW_H */
