/*
 * Collectives of the runtime environment: the table of the selected
 * collective module (velk_grpcomm), broadcast signatures, and the core's
 * entry for a reliable broadcast, which frames the message and hands it to
 * the module's rbcast.
 */
#ifndef VELK_CORE_GRPCOMM_H
#define VELK_CORE_GRPCOMM_H

#include <stddef.h>

#include <duva_types.h>

#include "velk/core/constants.h"
#include "velk/core/mca.h"
#include "velk/core/object.h"

/* A callback of a reliable broadcast: gets the payload (its callback type
 * still first in it) and answers non-zero when the broadcast is new here
 * and is to be forwarded. */
typedef int (*velk_grpcomm_rbcast_cb_t)(duva_data_buffer_t *buffer);

typedef struct velk_grpcomm_base_module_t {
    int (*init)(void);
    void (*finalize)(void);
    void *xcast;     /* not offered by the modules of this runtime */
    void *allgather; /* not offered by the modules of this runtime */
    /* Sends a framed broadcast message (the buffer stays the caller's). */
    int (*rbcast)(duva_data_buffer_t *buffer);
    /* Gives a callback type (0 or more) or a negative status. */
    int (*register_cb)(velk_grpcomm_rbcast_cb_t callback);
    int (*unregister_cb)(int type);
} velk_grpcomm_base_module_t;

/* The selected module's table; the direct module until another is chosen. */
extern velk_grpcomm_base_module_t velk_grpcomm;
/* The core's own module: no reliable broadcast. */
extern velk_grpcomm_base_module_t velk_grpcomm_direct_module;

/* Who a broadcast is for. */
typedef struct velk_grpcomm_signature_t {
    velk_object_t super;
    velk_process_name_t *signature; /* owned */
    size_t sz;
} velk_grpcomm_signature_t;
VELK_CLASS_DECLARATION(velk_grpcomm_signature_t);

/* Broadcasts payload reliably: frames it as the compressed flag and the
 * body (signature count and names, tag, then payload's unread bytes),
 * compressing the body when that makes it smaller, and hands the message to
 * velk_grpcomm.rbcast. payload stays the caller's. 0 or a status; -13 when
 * the module offers no broadcast. */
int velk_grpcomm_API_rbcast(velk_grpcomm_signature_t *sig, velk_rml_tag_t tag,
                            duva_data_buffer_t *payload);

#endif /* VELK_CORE_GRPCOMM_H */
