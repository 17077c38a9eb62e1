/*
 * The "prperror" propagation module: a failure is broadcast reliably to
 * every daemon (the collective's callback type registered for it), each
 * daemon raises one local event "duva.evproc" for it, and the master hears
 * the state of every process lost with a failed daemon. Names already
 * propagated are remembered until a "JOB ENDED" event.
 */
#ifndef VELK_MCA_PROPAGATE_PRPERROR_H
#define VELK_MCA_PROPAGATE_PRPERROR_H

#include <duva_types.h>

#include "velk/core/mca.h"
#include "velk/core/object.h"
#include "velk/mca/propagate/base/propagate_base.h"

typedef struct velk_propagate_prperror_component_t {
    velk_mca_base_component_t super;
    int priority;
} velk_propagate_prperror_component_t;

extern velk_propagate_prperror_component_t velk_propagate_prperror_component;
extern velk_propagate_base_module_t velk_propagate_prperror_module;

/* The names already propagated (velk_namelist_t items). */
extern velk_list_t velk_error_procs;
/* The collective's callback type of this module, -1 until registered. */
extern int velk_propagate_error_cb_type;

/* The collective's callback: 1 when the failure was new here and was
 * processed, 0 when it was known or its first fields could not be read. */
int velk_propagate_prperror_recv(duva_data_buffer_t *buffer);

#endif /* VELK_MCA_PROPAGATE_PRPERROR_H */
