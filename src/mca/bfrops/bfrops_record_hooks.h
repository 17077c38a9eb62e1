/*
 * The data types whose records another module makes and understands: the
 * topology module's processor sets (DUVA_PROC_CPUSET) and topologies
 * (DUVA_TOPO). The encoding holds one row of handlers for each; the module
 * fills its rows at start-up, so that the encoding never calls up into it.
 *
 * Until a row is filled, packing, unpacking, copying and printing such data
 * answer DUVA_ERR_NOT_SUPPORTED and releasing a record leaves it alone, as
 * for a record of another library.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BFROPS_BFROPS_RECORD_HOOKS_H
#define DUVA_MCA_BFROPS_BFROPS_RECORD_HOOKS_H

#include <stdbool.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_pointer_array.h"
#include "include/duva_buffer.h"
#include "include/duva_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_bfrops_record_hooks {
    /* Write or read one element; regtypes is the type table of the wire
     * version in use. A failed read leaves dest owning nothing. */
    duva_status_t (*pack)(duva_buffer_t *buf, const void *src, duva_pointer_array_t *regtypes);
    duva_status_t (*unpack)(duva_buffer_t *buf, void *dest, duva_pointer_array_t *regtypes);
    /* Deep copy into dest; on failure dest owns nothing. */
    duva_status_t (*copy)(void *dest, const void *src);
    /* The record's text, which the caller frees; NULL when it has none. */
    char *(*print)(const void *src);
    /* Whether the module made the record (it then owns what it holds). */
    bool (*made_here)(const void *rec);
    /* Releases what a record the module made holds; the record's own
     * storage stays with the caller. */
    void (*release)(void *rec);
} duva_bfrops_record_hooks_t;

/* Fills the row of type (DUVA_PROC_CPUSET or DUVA_TOPO) with hooks, which
 * must stay valid for the life of the process; a row may be filled again
 * with the same or other hooks. DUVA_ERR_BAD_PARAM for any other type.
 * Called during start-up, before the rows are used. */
DUVA_NODISCARD duva_status_t duva_bfrops_base_register_record_hooks(
    duva_data_type_t type, const duva_bfrops_record_hooks_t *hooks) DUVA_NOEXCEPT;

/* The row of type, or NULL while it is empty (or for any other type). */
const duva_bfrops_record_hooks_t *
duva_bfrops_base_record_hooks(duva_data_type_t type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_BFROPS_RECORD_HOOKS_H */
