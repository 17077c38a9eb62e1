/*
 * What the client calls share: the entry checks under duva_global_lock,
 * attribute readers, and the one reply handler that only wakes a waiter.
 */
#ifndef DUVA_CLIENT_DUVA_CLIENT_H
#define DUVA_CLIENT_DUVA_CLIENT_H

#include <stdbool.h>
#include <stddef.h>

#include "include/duva_status.h"
#include "duva.h"
#include "include/duva_globals.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The server's version that first knew how to answer gets of one rank's
 * job data; earlier servers are asked at the wildcard rank. */
#define DUVA_CLIENT_GET_RANK_MAJOR 3
#define DUVA_CLIENT_GET_RANK_MINOR 1
#define DUVA_CLIENT_GET_RANK_RELEASE 100

/* Reads the initialised and connected flags under duva_global_lock. */
typedef struct duva_client_state_t {
    bool initialized;
    bool connected;
    bool singleton;
    bool is_server; /* the own peer record has the server bit */
} duva_client_state_t;
duva_client_state_t duva_client_state(void) DUVA_NOEXCEPT;

/* The status a request returns before it does anything: DUVA_ERR_INIT before
 * the library is initialised, DUVA_ERR_UNREACH without a server connection,
 * DUVA_SUCCESS otherwise. */
DUVA_NODISCARD duva_status_t duva_client_entry_state(void) DUVA_NOEXCEPT;

/* Stores the job data a start-up reply from peer carries (the namespace,
 * then the data) in ns's store. With check_nspace a namespace other than
 * this process's own (when both are known) is refused. 0, or DUVA_ERROR for
 * a reply that is empty (the server had no job data, or the connection is
 * gone) or cannot be read, or the store's failure: either is the start-up's,
 * so a process without its job data does not carry on as if it had them. */
duva_status_t duva_client_store_job_reply(duva_peer_t *peer, duva_namespace_t *ns,
                                          duva_buffer_t *buf, bool check_nspace) DUVA_NOEXCEPT;

/* Reply handler of the abort request, whose answer is a status alone:
 * cbdata is the caller's duva::ptl::Wait (send_and_wait), completed with
 * the status the server answered (the host's refusal included), or
 * DUVA_ERR_UNREACH for the empty reply of a lost connection. */
void duva_client_wait_cbfunc(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                             void *cbdata) DUVA_NOEXCEPT;

/* One forwarded-output message (tag 2): source, channel, the id of the
 * registration it answers, its entries (the last marked as the array's
 * end) and the output bytes. */
typedef struct duva_client_iof_msg_t {
    duva_proc_t source;
    duva_iof_channel_t channel;
    size_t refid;
    duva_info_t *info; /* owned */
    size_t ninfo;
    duva_byte_object_t payload; /* owned */
} duva_client_iof_msg_t;

/* Reads a forwarded-output message sent by peer. The entry count is checked
 * against the bytes left before anything is allocated for it. 0, or the
 * unpack failure with *msg left empty. */
DUVA_NODISCARD duva_status_t duva_client_iof_unpack(duva_peer_t *peer, duva_buffer_t *buf,
                                                    duva_client_iof_msg_t *msg) DUVA_NOEXCEPT;
/* Releases what a message owns and empties it. */
void duva_client_iof_msg_release(duva_client_iof_msg_t *msg) DUVA_NOEXCEPT;

/* The permanent receive of forwarded output (tag 2) of clients and tools,
 * on the progress thread: hands each message to the registration it names,
 * or, without one, writes its payload to this process's own output as the
 * output-format flags ask. A message that cannot be read or written is
 * reported here. */
void duva_client_iof_recv(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                          void *cbdata) DUVA_NOEXCEPT;

/* Starts forwarding this process's standard input, to no particular
 * targets and with no directives (a tool asked for it at start-up): the
 * reader that DUVa_IOF_push starts for "duva.iof.stdin", at most once a
 * process. 0, or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_client_iof_forward_stdin(void) DUVA_NOEXCEPT;

/* The job data's request to stop in start-up until a debugger releases the
 * process ("duva.dbg.init" for the own namespace): present, and the rank it
 * names when its value reads as a 32-bit number. */
typedef struct duva_client_stop_in_init_t {
    bool present;
    bool has_rank;
    uint32_t rank;
} duva_client_stop_in_init_t;
duva_client_stop_in_init_t duva_client_stop_in_init(void) DUVA_NOEXCEPT;

/* Waits for the DEBUGGER-RELEASE event: registers a handler for it under
 * handler_name (waiting_line goes to the event debug stream first), calls
 * announce (when given) once the handler is registered, and returns when
 * the event has arrived. A failed registration returns at once. */
void duva_client_wait_for_release(const char *handler_name, const char *waiting_line,
                                  void (*announce)(void)) DUVA_NOEXCEPT;

/* Sends msg (taken) to srv to say the process leaves, and waits for the
 * answer or for wait_seconds, whichever comes first; who names the caller
 * ("client", "tool") in the debug lines written to output. first, when
 * given, runs on the progress thread in the same hand-off just before the
 * message leaves; when it returns false the message is dropped unsent and
 * DUVA_ERR_UNREACH returned. 0 once answered or timed out, or
 * DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_client_finalize_wait(duva_peer_t *srv, duva_buffer_t *msg,
                                                       int wait_seconds, int output,
                                                       const char *who,
                                                       bool (*first)(void)) DUVA_NOEXCEPT;

/* Answers every request of this process still waiting for its reply
 * (duva_ptl_base_abandon_replies) on the progress thread, after what was
 * queued there before, or on the calling thread when no progress thread of
 * the library's runs; returns once they are answered. A leaving process
 * calls it before it pauses the progress thread: no reply reaches it after
 * that, so each callback runs now, once, and each request's record is
 * freed. */
void duva_client_answer_requests_left(void) DUVA_NOEXCEPT;

/* Reply handlers of the fabric requests (commands 30 and 31) and the
 * device-distance request (command 32), progress thread. cbdata is the
 * call's duva_cb_t: for a fabric reply its fabric member names the
 * caller's fabric record, which receives the description (replacing the
 * one it held; the last entry marked as the array's end); a distance reply
 * stores the distances in the record. Each then completes the call: its
 * callback, or, without one, the waiter is woken (fabric) or the record
 * released (distances). The entry and distance counts are checked against
 * the bytes left before anything is allocated for them. */
void duva_client_fabric_reply(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                              void *cbdata) DUVA_NOEXCEPT;
void duva_client_dist_reply(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                            void *cbdata) DUVA_NOEXCEPT;

/* Notes which thread is the progress thread (a get made there runs its
 * local step directly instead of waiting for it); start-up calls it once
 * the thread runs, finalisation forgets it. Returns once the progress
 * thread has noted itself and, in the same hand-off, run step(-1, 0,
 * cbdata) when step is given. */
void duva_client_get_init(duva_event_cbfunc_t step, void *cbdata) DUVA_NOEXCEPT;

/* Files the default forwarded-output request at index 0 of the request
 * table: standard output, standard error and diagnostics, no callback.
 * 0, or DUVA_ERR_NOMEM with nothing filed. */
duva_status_t duva_client_default_iof_request(void) DUVA_NOEXCEPT;

/* Posts the receive of forwarded output (tag IOF, duva_client_iof_recv) on
 * the progress thread: in the hand-off in which that thread notes itself for
 * the get path, or on its own when the caller drives progress. Returns once
 * it is posted, or DUVA_ERR_NOMEM. */
duva_status_t duva_client_start_progress(void) DUVA_NOEXCEPT;

void duva_client_get_finalize(void) DUVA_NOEXCEPT;

/* Forgets what was put since the last commit; at finalize, after the
 * progress thread stopped. */
void duva_client_put_finalize(void) DUVA_NOEXCEPT;

/* Closes the programming-model framework a spawn opened; at finalize. */
void duva_client_spawn_finalize(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_CLIENT_H */
