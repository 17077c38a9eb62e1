/*
 * The error-propagation framework "propagate": with fault tolerance on, it
 * spreads the news of a failed process to every daemon and to the local
 * clients of each, once per failed process.
 */
#ifndef VELK_MCA_PROPAGATE_BASE_H
#define VELK_MCA_PROPAGATE_BASE_H

#include "velk/core/constants.h"
#include "velk/core/mca.h"

typedef struct velk_propagate_base_module_t {
    int (*init)(void);
    int (*finalize)(void);
    /* Spreads the failure of errorproc (state: the failure code) in job;
     * source is the event's source, or NULL when the failure was detected
     * here. */
    int (*prp)(const char *job, const velk_process_name_t *source,
               const velk_process_name_t *errorproc, int state);
    int (*register_callback)(void);
} velk_propagate_base_module_t;

/* The selected module's table; empty until selection. */
extern velk_propagate_base_module_t velk_propagate;
extern velk_mca_base_framework_t velk_propagate_base_framework;

int velk_propagate_base_open();
/* Nothing (0) without fault tolerance; otherwise selects the module, copies
 * it into velk_propagate and calls its init: -1 when there is no module or
 * init fails. */
int velk_propagate_base_select();
/* Finalises the module and closes the components. */
int velk_propagate_base_close();

#endif /* VELK_MCA_PROPAGATE_BASE_H */
