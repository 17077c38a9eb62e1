/*
 * Events: registering handlers for event codes, raising events, and the
 * callbacks through which handlers report back.
 *
 * A handler is called with the event and the results gathered from the
 * handlers that ran before it; it must call the completion callback it is
 * given exactly once, from any thread. Handlers of one event run one at a
 * time in a fixed order (first overall, single-code, multi-code, default,
 * last overall); a handler that completes with DUVA_EVENT_ACTION_COMPLETE
 * (-334) ends the walk.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_EVENTS_H
#define DUVA_EVENTS_H

#include <stddef.h>

#include <duva_common.h>
#include <duva_attributes.h>
#include <duva_server.h>
#include <duva_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The keys of the directives of a registration and of the entries of a
 * notification are in duva_attributes.h. */

/* A handler's report: its status, results it hands on (borrowed until
 * cbfunc(cbdata) is called), and the release callback of those results. */
typedef void (*duva_event_notification_cbfunc_fn_t)(duva_status_t status, duva_info_t *results,
                                                    size_t nresults, duva_op_cbfunc_t cbfunc,
                                                    void *thiscbdata, void *notification_cbdata);

/* An event handler: its registration reference, the event's status and
 * source, its entries (with "duva.evname" and "duva.evobject" of this
 * handler added), the results so far, and the completion callback with its
 * data. Everything handed in is borrowed for the call. */
typedef void (*duva_notification_fn_t)(size_t evhdlr_registration_id, duva_status_t status,
                                       const duva_proc_t *source, duva_info_t info[], size_t ninfo,
                                       duva_info_t *results, size_t nresults,
                                       duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata);

/* Completion of a registration: status and, on success, the reference. */
typedef void (*duva_hdlr_reg_cbfunc_t)(duva_status_t status, size_t refid, void *cbdata);

/* Registers handler for the given codes (none: every code). With cbfunc the
 * call returns 0 and reports through cbfunc; the directives must then stay
 * valid until it runs. Without cbfunc it blocks and returns the reference
 * (0 or more) or a negative status: -31 before initialisation, -32, -27 for
 * a bad "duva.evrange", -144 for a placement that cannot be honoured, -10
 * when the server or host refuses. */
DUVA_EXPORT duva_status_t DUVa_Register_event_handler(duva_status_t codes[], size_t ncodes,
                                                      duva_info_t info[], size_t ninfo,
                                                      duva_notification_fn_t evhdlr,
                                                      duva_hdlr_reg_cbfunc_t cbfunc,
                                                      void *cbdata) DUVA_NOEXCEPT;

/* Removes the handler of that reference (an unknown reference succeeds).
 * With cbfunc it returns 0 and reports through cbfunc; without, it blocks
 * and returns the outcome (-25 when the server can no longer be told). */
DUVA_EXPORT duva_status_t DUVa_Deregister_event_handler(size_t evhdlr_ref, duva_op_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;

/* Raises an event. source NULL means this process. Returns 0 when the
 * notification was accepted; the outcome of telling the server arrives in
 * cbfunc (called once). -31 before initialisation, -25 when the server is
 * needed but not connected, -29 when the notification cache is full and
 * nothing can be evicted, -32. */
DUVA_EXPORT duva_status_t DUVa_Notify_event(duva_status_t status, const duva_proc_t *source,
                                            duva_data_range_t range, const duva_info_t info[],
                                            size_t ninfo, duva_op_cbfunc_t cbfunc,
                                            void *cbdata) DUVA_NOEXCEPT;

/* The host declares the attributes one of its functions supports (a
 * NULL-terminated name list or NULL). 0, -31 before initialisation, -171
 * when the function is already registered. */
DUVA_EXPORT duva_status_t DUVa_Register_attributes(char *function, char *attrs[]) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENTS_H */
