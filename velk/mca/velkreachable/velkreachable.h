/*
 * Reachability: how well each local interface reaches each interface of a
 * remote host, as a matrix of weights (0: not at all), computed by one
 * selected module.
 */
#ifndef VELK_MCA_VELKREACHABLE_VELKREACHABLE_H
#define VELK_MCA_VELKREACHABLE_VELKREACHABLE_H

#include <stdint.h>

#include "velk/core/mca.h"
#include "velk/core/object.h"

typedef struct velk_reachable_t {
    velk_object_t super;
    int num_local;
    int num_remote;
    /* weights[i][j]: local interface i to remote interface j. The row
     * pointers and the rows are one allocation, freed by the destructor. */
    int **weights;
    void *memory;
} velk_reachable_t;
VELK_CLASS_DECLARATION(velk_reachable_t);

/* A new matrix of zero weights with one reference; NULL when memory runs
 * out. */
velk_reachable_t *velk_reachable_allocate(unsigned int num_local, unsigned int num_remote);

typedef int (*velk_reachable_base_module_init_fn_t)(void);
typedef int (*velk_reachable_base_module_fini_fn_t)(void);
/* The weights from each interface of local_ifs to each of remote_ifs (both
 * lists of velk_if_t); a new object, NULL on failure. */
typedef velk_reachable_t *(*velk_reachable_base_module_reachable_fn_t)(velk_list_t *local_ifs,
                                                                       velk_list_t *remote_ifs);

typedef struct {
    velk_reachable_base_module_init_fn_t init;
    velk_reachable_base_module_fini_fn_t fini;
    velk_reachable_base_module_reachable_fn_t reachable;
} velk_reachable_base_module_t;

/* A copy of the selected module. */
extern velk_reachable_base_module_t velk_reachable;

#endif /* VELK_MCA_VELKREACHABLE_VELKREACHABLE_H */
