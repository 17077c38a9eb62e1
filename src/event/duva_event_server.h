/*
 * What the event code, and the client-side calls standing on it, need of
 * the server role of this process, filled by the server: the delivery of a
 * notification to the peers registered for it, the record of a completed
 * group, the server's registered peers, the host's notify_event,
 * register_events, query, allocate, job_control and monitor, the server's
 * event stream, and the hand-over of this process's own spawns to the
 * host. The event layer never
 * reads the server's records itself.
 *
 * The server fills the record when it constructs its records and empties it
 * when it destructs them; the two host slots follow the host's table each
 * time the server installs it. In a process without server records every
 * slot is empty and the event code acts as a client's.
 *
 * Threading: written by the server's start-up and finalisation; the slots
 * are called on the progress thread.
 */
#ifndef DUVA_EVENT_DUVA_EVENT_SERVER_H
#define DUVA_EVENT_DUVA_EVENT_SERVER_H

#include <stdbool.h>
#include <stddef.h>

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_event_server_t {
    /* Sends the notification once to every peer registered for its code (or
     * for every code, unless the event is non-default), except its source;
     * a tool's delivery ignores the targets. Borrows cd. */
    void (*deliver)(duva_notify_caddy_t *cd, bool tool);
    /* Records a group whose construction completed, with its members
     * (copied). */
    void (*record_group)(const char *grpid, const duva_proc_t *members, size_t nmembers);
    /* A peer of namespace nspace among the server's registered peers
     * (borrowed); none when no such peer is connected. */
    duva_peer_t *(*find_peer)(const char *nspace);
    /* The host's operations; empty when the host has none. */
    duva_server_notify_event_fn_t notify_event;
    duva_server_register_events_fn_t register_events;
    /* The host's operations that the query, allocation, job-control and
     * monitoring calls of a server process hand their requests to; empty
     * when the host has none. */
    duva_server_query_fn_t query;
    duva_server_alloc_fn_t allocate;
    duva_server_job_control_fn_t job_control;
    duva_server_monitor_fn_t monitor;
    /* The server's event stream id (-1 or 0: none); borrowed. */
    const int *output;
    /* Hands a spawn this process makes for itself (a server that is not a
     * launcher) to the host. Takes the job directives and the applications
     * over (freed whatever the result, each array with its contents);
     * parent, when given, names the registered client the spawn is made
     * for, otherwise it is this process's own. 0 when cbfunc follows once,
     * DUVA_OPERATION_SUCCEEDED when the host completed it at once, or a
     * failure. Any thread. */
    duva_status_t (*spawn)(duva_info_t *job_info, size_t ninfo, duva_app_t *apps, size_t napps,
                           const duva_proc_t *parent, duva_spawn_cbfunc_t cbfunc, void *cbdata);
} duva_event_server_t;

/* Every slot empty until a server fills it. */
extern duva_event_server_t duva_event_server;

/* Packs the tag-0 notification of cd (command, status, source, count,
 * entries) for peer and queues it; a failure is logged and the message
 * dropped. Progress thread. */
void duva_event_send_notification(duva_peer_t *peer, const duva_notify_caddy_t *cd) DUVA_NOEXCEPT;

/* Counts who as told of cd, a notification for a counted set of targets:
 * each process counts once, however many times it hears the notification
 * (its registration's replay and the delivery may both reach it). True
 * when cd has then told its last target and leaves the cache. Progress
 * thread. */
bool duva_event_count_told(duva_notify_caddy_t *cd, const duva_proc_t *who) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_EVENT_SERVER_H */
