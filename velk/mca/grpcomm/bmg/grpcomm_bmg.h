/*
 * The "bmg" collective module: a reliable broadcast among the daemons
 * along a binomial-graph overlay. Every daemon that receives a broadcast
 * hands its payload to the callback registered for the payload's callback
 * type and forwards the whole message to its own overlay neighbours only
 * when the callback says the payload was new, so the broadcast reaches
 * every live daemon and ends by itself.
 */
#ifndef VELK_MCA_GRPCOMM_BMG_H
#define VELK_MCA_GRPCOMM_BMG_H

#include <stdint.h>
#include <vector>

#include "velk/core/grpcomm.h"
#include "velk/core/mca.h"
#include "velk/core/object.h"

typedef struct velk_grpcomm_bmg_component_t {
    velk_mca_base_component_t super;
    int priority;
} velk_grpcomm_bmg_component_t;

extern velk_grpcomm_bmg_component_t velk_grpcomm_bmg_component;
extern velk_grpcomm_base_module_t velk_grpcomm_bmg_module;

/* The callback table, indexed by callback type. Types 0 to 6 are handed
 * out by registration; 7 can only be cleared. */
#define VELK_GRPCOMM_BMG_NUM_CB 8
extern velk_grpcomm_rbcast_cb_t velk_grpcomm_rbcast_cb[VELK_GRPCOMM_BMG_NUM_CB];

/* The list the module keeps while it is initialised. */
extern velk_list_t velk_grpcomm_bmg_tracker;

/* The ranks daemon r of num_daemons sends a broadcast to, in the order of
 * its passes (two per pass; a rank may repeat). */
std::vector<uint32_t> velk_grpcomm_bmg_targets(uint32_t num_daemons, uint32_t rank);

#endif /* VELK_MCA_GRPCOMM_BMG_H */
