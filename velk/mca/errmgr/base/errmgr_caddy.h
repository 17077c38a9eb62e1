/*
 * What the error managers' handlers share: a guard that releases the state
 * caddy on every path out of a handler, and the per-job process-state
 * update of a daemon.
 */
#ifndef VELK_MCA_ERRMGR_CADDY_H
#define VELK_MCA_ERRMGR_CADDY_H

#include "velk/core/plm_update.h"
#include "velk/core/state.h"

struct velk_caddy_guard {
    velk_state_caddy_t *caddy;
    ~velk_caddy_guard() { VELK_RELEASE(caddy); }
};

/* Calls fn for every local child (borrowed) whose namespace matches nspace
 * (an empty namespace on either side matches). */
template <typename Fn> void velk_foreach_local_child(const char *nspace, Fn fn)
{
    for (int i = 0; i < velk_pointer_array_get_size(velk_local_children); ++i) {
        auto *p = static_cast<velk_proc_t *>(velk_pointer_array_get_item(velk_local_children, i));
        if (nullptr != p && velk_nspace_match(nspace, p->name.nspace)) {
            fn(i, p);
        }
    }
}

/* The per-job update of job: every matching local child, then the end
 * marker. NULL after a failed pack (reported with file and line). */
inline duva_data_buffer_t *velk_errmgr_job_update(const char *nspace, const char *file, int line)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return nullptr;
    }
    duva_status_t rc = velk_plm_update_pack_header(buf, nspace);
    velk_foreach_local_child(nspace, [&](int, velk_proc_t *p) {
        if (DUVA_SUCCESS == rc) {
            rc = velk_plm_update_pack_proc(buf, p->name.rank, p->pid, p->state, p->exit_code);
        }
    });
    if (DUVA_SUCCESS == rc) {
        rc = velk_plm_update_pack_end(buf);
    }
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", file, line, DUVa_Error_string(rc));
        velk_buffer_free(buf);
        return nullptr;
    }
    return buf;
}

inline bool velk_proc_completed(const velk_proc_t *p)
{
    return VELK_PROC_COMPLETE_VALUE == (p->flags & VELK_PROC_COMPLETE_MASK);
}

#endif /* VELK_MCA_ERRMGR_CADDY_H */
