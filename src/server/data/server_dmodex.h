/*
 * Direct modex for a host that passes a get of another node's process to
 * the node that runs it. DUVa_server_dmodex_request answers as soon as the
 * process has committed anything and never gives up; a get on the process's
 * own node waits for a key the process has not committed yet, until the
 * process commits again, leaves, or the get's time-out passes. The calls
 * here let the serving node's host hold the request that way, with the
 * asking get's own attributes, and let either side end it early.
 *
 * Threading: the calls may be made from any thread; they copy what they
 * need and shift to the progress thread. The hook runs on the progress
 * thread.
 */
#ifndef DUVA_SERVER_SERVER_DMODEX_H
#define DUVA_SERVER_SERVER_DMODEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "duva_common.h"
#include "duva_server.h"

/* The attribute a server adds to those it hands its host's direct_modex:
 * the process whose get made the request (DUVA_PROC; the first of the gets
 * that share it), so that a host holding requests for other nodes can
 * share out what it holds among the processes that asked. */
#define DUVA_SERVER_DMODEX_REQUESTER "duva.dmdx.requester"

/* DUVa_server_dmodex_request for a get whose attributes (as the asking
 * server handed them to its host's direct_modex) are info: "duva.req.key"
 * names the key it wants, "duva.timeout" how long it waits (0: no limit;
 * without one, as a get of a process of its own node waits: 2 s, or no
 * limit while the job is being registered or the process has not
 * connected yet). The answer comes at
 * once when the process has committed and holds the key among its data
 * for other nodes (or no key is named); otherwise the request is held
 * until the process commits again or leaves, or until the time-out, which
 * answers DUVA_ERR_TIMEOUT, unless may_hold is false: it is then answered
 * DUVA_ERR_OUT_OF_RESOURCE at once. tag (not 0, unique among the caller's
 * requests) names it for duva_server_dmodex_cancel. The answer always
 * comes through cbfunc, once. 0, -27 without proc or cbfunc, -31 when the
 * server is not running, -32. */
duva_status_t duva_server_dmodex_hold(const duva_proc_t *proc, const duva_info_t info[],
                                      size_t ninfo, uint64_t tag, bool may_hold,
                                      duva_dmodex_response_fn_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Ends the request held under tag, if it still waits: its cbfunc is
 * answered DUVA_ERR_NOT_FOUND, as for a process that left. */
void duva_server_dmodex_cancel(uint64_t tag) DUVA_NOEXCEPT;

/* Set by a host that holds direct_modex requests beyond this node (NULL:
 * none): called for each tracker of held gets that every get has left with
 * its requester, with the tracker, which is the completion data the server
 * gave the tracker's direct_modex requests (a host that was given none
 * ignores it). The host may then end what it holds for those requests; it
 * still completes each once, and the answer is dropped. */
extern std::atomic<void (*)(void *cbdata)> duva_server_dmodex_abandoned;

#endif /* DUVA_SERVER_SERVER_DMODEX_H */
