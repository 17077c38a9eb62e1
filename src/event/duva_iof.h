/*
 * Forwarded output once it exists in a process: the output-format flags,
 * the hand-over of a chunk to every process that registered for it (a
 * one-way message on tag 2), and the local writer that formats a chunk
 * (tags, ranks, time stamps, XML) and queues it on a sink: standard output,
 * standard error, or a per-rank file.
 *
 * Threading: everything here runs on the progress thread, except
 * duva_iof_finalize_sinks, which a role's finalisation calls on its own
 * thread once the progress thread is paused. Sinks, write events and their
 * queues have no locks.
 */
#ifndef DUVA_EVENT_DUVA_IOF_H
#define DUVA_EVENT_DUVA_IOF_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>

#include "class/duva_list.h"
#include "duva_common.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "include/duva_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel bits. */
#define DUVA_IOF_STDIN 0x1
#define DUVA_IOF_STDOUT 0x2
#define DUVA_IOF_STDERR 0x4
#define DUVA_IOF_STDDIAG 0x8

/* Bytes of one output chunk. */
#define DUVA_IOF_CHUNK 16384

/* One chunk of output waiting on a sink. A chunk of 0 bytes carries
 * nothing and is skipped. */
typedef struct duva_iof_write_output_t {
    duva_list_item_t super;
    char data[DUVA_IOF_CHUNK];
    int32_t numbytes;
} duva_iof_write_output_t;
DUVA_CLASS_DECLARATION(duva_iof_write_output_t);

/* The write side of a sink. An always-writable descriptor (a regular file,
 * a character device that is not a terminal, a block device) is written on
 * a zero timeout; any other is watched for writability. The destructor
 * deletes a pending event, closes a descriptor of 3 or more (0, 1 and 2
 * are never closed) and releases every queued chunk. */
typedef struct duva_iof_write_event_t {
    duva_list_item_t super;
    bool pending; /* the event is added */
    bool always_writable;
    bool bound; /* ev is assigned to the progress thread's base */
    int32_t numtries;
    duva_event_t ev;
    struct timeval tv;   /* zero */
    int fd;              /* -1 after construction */
    duva_list_t outputs; /* duva_iof_write_output_t */
} duva_iof_write_event_t;
DUVA_CLASS_DECLARATION(duva_iof_write_event_t);

/* A place forwarded output goes: named after the process whose output it
 * takes, and filed under channel 0x2 (standard output) or 0x4 (standard
 * error). */
typedef struct duva_iof_sink_t {
    duva_list_item_t super;
    duva_proc_t name;
    duva_iof_channel_t tag;
    duva_iof_write_event_t wev;
} duva_iof_sink_t;
DUVA_CLASS_DECLARATION(duva_iof_sink_t);

/* Examines one attribute and sets at most one field of flags: the tag,
 * rank, time-stamp, XML, file, directory, no-copy, merge, local-output and
 * pattern attributes, under their own keys and their older aliases. */
void duva_iof_check_flags(const duva_info_t *info, duva_iof_flags_t *flags) DUVA_NOEXCEPT;

/* Whether the registration asks for output of source on channel: its
 * channels share a bit with channel and it names a process source
 * matches. */
bool duva_iof_req_wants(const duva_iof_req_t *req, duva_iof_channel_t channel,
                        const duva_proc_t *source) DUVA_NOEXCEPT;

/* Offers one chunk to one registration: when the registration's channels
 * share a bit with channel, it names a process the source matches, and its
 * requester is connected and is neither the source nor this process, a
 * tag-2 message carrying the registration's remote id is queued for the
 * requester and the result is DUVA_OPERATION_SUCCEEDED. 0 when the
 * registration does not take the chunk, also when more than the
 * transport's bound (ptl_base_max_queued_size) waits to be written to the
 * requester already; a packing failure is reported and returned. Nothing
 * passed is kept. */
DUVA_NODISCARD duva_status_t duva_iof_deliver_output(duva_iof_channel_t channel,
                                                     const duva_proc_t *source,
                                                     const duva_byte_object_t *bo,
                                                     const duva_info_t *info, size_t ninfo,
                                                     duva_iof_req_t *req) DUVA_NOEXCEPT;

/* Formats one chunk of the source's output as the flags of its namespace
 * (or the process-wide ones) ask and queues it on the sink it belongs to.
 * A payload that does not fit one chunk is split over as many as it needs.
 * Returns the number of chunks queued on the sink (0 when local output is
 * off), DUVA_ERR_VALUE_OUT_OF_BOUNDS for a channel without a stream name
 * or a start tag of 1024 characters or more, DUVA_ERR_IOF_FAILURE when the
 * per-rank file cannot be opened. Nothing passed is kept. */
int duva_iof_write_formatted(const duva_proc_t *source, duva_iof_channel_t channel,
                             const duva_byte_object_t *bo) DUVA_NOEXCEPT;

/* Opens the file the output of rank of namespace ns on channel goes to
 * (under the namespace's directory or file name), appends a sink for it to
 * the namespace's sink list and returns its write event; NULL (with an
 * error report) when the file cannot be made, or when the namespace's name
 * would lead the path out of the directory it names. */
duva_iof_write_event_t *duva_iof_open_rank_sink(duva_namespace_t *ns, duva_rank_t rank,
                                                duva_iof_channel_t channel) DUVA_NOEXCEPT;

/* Write-event callback; cbdata is the sink's write event. Writes queued
 * chunks without blocking until the queue is empty or the descriptor
 * would block. */
void duva_iof_drain_sink(int fd, short flags, void *cbdata) DUVA_NOEXCEPT;

/* Writes every chunk queued on wev synchronously, each to its end (a
 * descriptor that would block is waited for), and releases them. Runs on
 * the progress thread or, once it is paused, on the finalising thread. */
void duva_iof_flush_pending_output(duva_iof_write_event_t *wev) DUVA_NOEXCEPT;

/* The default sinks (standard output and standard error), made on first
 * use on the progress thread. */
duva_iof_sink_t *duva_iof_default_sink(duva_iof_channel_t channel) DUVA_NOEXCEPT;

/* Flushes the default sinks and every namespace's per-rank sinks, then
 * releases the default sinks, and stops and frees this process's
 * standard-input reader (duva_iof_stdin_release). Called by each role's
 * finalisation after the progress thread is paused. */
void duva_iof_finalize_sinks(void) DUVA_NOEXCEPT;

/* Stops and frees this process's standard-input reader; installed by the
 * code that starts the reader (src/client), NULL until then. */
extern void (*duva_iof_stdin_release)(void);

/* Flushes the default sinks on the progress thread (a namespace's
 * deregistration at the server). */
void duva_iof_flush_default_sinks(void) DUVA_NOEXCEPT;

/* The text duva_iof_write_formatted would queue for one payload under
 * flags, in one malloc'ed block (*text, freed by the caller; *len bytes).
 * 0 or the failure, with nothing handed back. */
DUVA_NODISCARD duva_status_t duva_iof_format_text(const duva_iof_flags_t *flags,
                                                  const duva_proc_t *source,
                                                  duva_iof_channel_t channel,
                                                  const duva_byte_object_t *bo, char **text,
                                                  size_t *len) DUVA_NOEXCEPT;

/* The host's push_stdin as a server installs it (DUVA_ERR_NOT_SUPPORTED
 * when the host has none); NULL in a process that is no server. */
typedef duva_status_t (*duva_iof_push_stdin_fn_t)(const duva_proc_t *source,
                                                  const duva_proc_t targets[], size_t ntargets,
                                                  const duva_info_t directives[], size_t ndirs,
                                                  const duva_byte_object_t *bo,
                                                  duva_op_cbfunc_t cbfunc, void *cbdata);
extern duva_iof_push_stdin_fn_t duva_iof_host_push_stdin;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_IOF_H */
