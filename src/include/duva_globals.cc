/*
 * The process-wide record and the event-library wrappers.
 */
#include "include/duva_globals.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

// Only the values that must hold before any code runs are given; all other
// fields start zeroed and the embedded objects are constructed by the
// runtime initialisation. A designated initialiser keeps this a constant
// initialisation, so no static constructor can observe it half set.
duva_globals_t duva_globals = {
    .init_cntr = 0,
    .myid = {{0}, DUVA_RANK_INVALID},
    .pindex = -1,
    .debug_output = -1,
};

int duva_event_assign(duva_event_t *ev, duva_event_base_t *evbase, int fd, short flags,
                      duva_event_cbfunc_t cbfunc, void *cbdata) noexcept
{
    event_assign(ev, evbase, fd, flags, cbfunc, cbdata);
    return 0;
}

duva_namespace_t *duva_find_nspace(const char *name) noexcept
{
    if (nullptr == name) {
        return nullptr;
    }
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, name)) {
            return ns;
        }
    }
    return nullptr;
}

duva_event_t *duva_event_new(duva_event_base_t *evbase, int fd, short flags,
                             duva_event_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return event_new(evbase, fd, flags, cbfunc, cbdata);
}

} // extern "C"
