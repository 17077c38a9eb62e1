/*
 * Stopping in start-up until a debugger lets the process go. The job data
 * may ask processes to wait in their initialisation ("duva.dbg.init"); such
 * a process registers a handler for DEBUGGER-RELEASE and blocks until the
 * event arrives. Clients and tools share the wait; each says in its own way
 * that it is waiting.
 */
#include "client/duva_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duva.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

// Runs on the progress thread when the release arrives: the event chain
// hands back the Wait registered with the handler, which is completed.
void debugger_release(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
                      duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
                      void *cbdata)
{
    duva_output_verbose(2, duva_client_globals.base_output, "[%s:%d] DEBUGGER RELEASE RECVD",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
    duva::ptl::Wait *release = nullptr;
    const char *name = nullptr;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_EVENT_RETURN_OBJECT) &&
            DUVA_POINTER == info[n].value.type) {
            release = duva::ptl::Wait::of(info[n].value.data.ptr);
        } else if (duva_key_is(info[n].key, DUVA_EVENT_HDLR_NAME) &&
                   DUVA_STRING == info[n].value.type) {
            name = info[n].value.data.string;
        }
    }
    duva_status_t status = DUVA_EVENT_ACTION_COMPLETE;
    if (nullptr != release) {
        release->complete(DUVA_SUCCESS);
    } else if (nullptr != info && 0 < ninfo) {
        duva_output_verbose(2, duva_client_globals.base_output,
                            "event handler %s failed to return object",
                            (nullptr == name) ? "NULL" : name);
        status = DUVA_SUCCESS;
    }
    if (nullptr != cbfunc) {
        cbfunc(status, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

} // namespace

extern "C" {

duva_client_stop_in_init_t duva_client_stop_in_init(void) noexcept
{
    duva_client_stop_in_init_t stop = {false, false, DUVA_RANK_UNDEF};
    duva_proc_t wild;
    memset(&wild, 0, sizeof(wild));
    memcpy(wild.nspace, duva_globals.myid.nspace, sizeof(wild.nspace));
    wild.rank = DUVA_RANK_WILDCARD;
    duva_info_t opt;
    memset(&opt, 0, sizeof(opt));
    snprintf(opt.key, sizeof(opt.key), "%s", DUVA_OPTIONAL);
    bool yes = true;
    duva_value_load(&opt.value, &yes, DUVA_BOOL);
    opt.flags |= DUVA_INFO_ARRAY_END;
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&wild, DUVA_DEBUG_STOP_IN_INIT, &opt, 1, &val)) {
        return stop;
    }
    stop.present = true;
    if (nullptr != val) {
        stop.has_rank = DUVA_SUCCESS == duva_value_get_uint32(val, &stop.rank);
        duva_value_destruct(val);
        free(val);
    }
    return stop;
}

void duva_client_wait_for_release(const char *handler_name, const char *waiting_line,
                                  void (*announce)(void)) noexcept
{
    // The event chain hands the release's Wait back to debugger_release,
    // which completes it.
    duva::ptl::Wait release;

    duva_info_t dirs[2];
    memset(dirs, 0, sizeof(dirs));
    snprintf(dirs[0].key, sizeof(dirs[0].key), "%s", DUVA_EVENT_RETURN_OBJECT);
    duva_value_load(&dirs[0].value, &release, DUVA_POINTER);
    snprintf(dirs[1].key, sizeof(dirs[1].key), "%s", DUVA_EVENT_HDLR_NAME);
    duva_value_load(&dirs[1].value, handler_name, DUVA_STRING);
    dirs[1].flags |= DUVA_INFO_ARRAY_END;
    duva_output_verbose(2, duva_client_globals.event_output, "[%s:%d] %s", duva_globals.myid.nspace,
                        static_cast<int>(duva_globals.myid.rank), waiting_line);
    duva_status_t code = DUVA_ERR_DEBUGGER_RELEASE;
    // Waits for the release once the handler is registered.
    (void) release.run([&](duva::ptl::Wait *) {
        duva::ptl::Wait reg;
        const duva_status_t rc = reg.run([&](duva::ptl::Wait *wp) {
            return DUVa_Register_event_handler(&code, 1, dirs, 2, debugger_release,
                                               duva::ptl::wait_reg_done, wp);
        });
        if (DUVA_SUCCESS == rc && nullptr != announce) {
            announce();
        }
        return rc;
    });
    duva_value_destruct(&dirs[0].value);
    duva_value_destruct(&dirs[1].value);
}

} // extern "C"
