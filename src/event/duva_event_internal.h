/*
 * Helpers shared by the event files.
 */
#ifndef DUVA_EVENT_DUVA_EVENT_INTERNAL_H
#define DUVA_EVENT_DUVA_EVENT_INTERNAL_H

#include <cstdlib>
#include <cstring>

#include "event/duva_event.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "util/string_copy.h"
#include "util/keys.h"

namespace duva::events
{

// The client event stream (debug output of the event code in every role).
inline int event_output()
{
    return duva_client_globals.event_output;
}

// Marks the stretch in which this thread runs a handler, a host callback
// or other library work on the progress thread: a public call made from
// there does its work in place instead of shifting it and waiting for
// itself.
struct HandlerScope {
    static thread_local int depth;
    HandlerScope() { ++depth; }
    ~HandlerScope() { --depth; }
    HandlerScope(const HandlerScope &) = delete;
    HandlerScope &operator=(const HandlerScope &) = delete;
    static bool active() { return 0 < depth; }
};

// The processes a value names: one DUVA_PROC, or a DUVA_DATA_ARRAY of
// them. A new array the caller frees; DUVA_ERR_BAD_PARAM for a missing process, a missing
// array or other contents, DUVA_ERR_NOMEM.
inline duva_status_t procs_of(const duva_value_t *v, duva_proc_t **procs, size_t *nprocs)
{
    *procs = nullptr;
    *nprocs = 0;
    const duva_proc_t *src = nullptr;
    size_t n = 0;
    if (DUVA_PROC == v->type) {
        if (nullptr == v->data.proc) {
            return DUVA_ERR_BAD_PARAM;
        }
        src = v->data.proc;
        n = 1;
    } else if (DUVA_DATA_ARRAY == v->type) {
        if (nullptr == v->data.darray || nullptr == v->data.darray->array ||
            DUVA_PROC != v->data.darray->type) {
            return DUVA_ERR_BAD_PARAM;
        }
        src = static_cast<const duva_proc_t *>(v->data.darray->array);
        n = v->data.darray->size;
    } else {
        return DUVA_ERR_BAD_PARAM;
    }
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    *procs = static_cast<duva_proc_t *>(malloc(n * sizeof(duva_proc_t)));
    if (nullptr == *procs) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(*procs, src, n * sizeof(duva_proc_t));
    *nprocs = n;
    return DUVA_SUCCESS;
}

// A copy of n processes (none for none); false when memory runs out.
inline bool copy_procs(const duva_proc_t *src, size_t n, duva_proc_t **out)
{
    *out = nullptr;
    if (0 == n || nullptr == src) {
        return true;
    }
    *out = static_cast<duva_proc_t *>(malloc(n * sizeof(duva_proc_t)));
    if (nullptr == *out) {
        return false;
    }
    memcpy(*out, src, n * sizeof(duva_proc_t));
    return true;
}

// The process type of this process.
inline uint32_t own_type()
{
    return (nullptr == duva_globals.mypeer) ? 0u : duva_globals.mypeer->proc_type.type;
}

} // namespace duva::events

#endif /* DUVA_EVENT_DUVA_EVENT_INTERNAL_H */
