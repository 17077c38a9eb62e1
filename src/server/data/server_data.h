/*
 * Internals shared by the server's commit, fence and get handlers: the
 * attribute keys they read, name comparisons, the release of held get
 * requests, and the fence's hand-over to the host that the registration
 * and lost-connection paths reuse.
 *
 * Threading: everything here runs on the progress thread.
 */
#ifndef DUVA_SERVER_SERVER_DATA_H
#define DUVA_SERVER_SERVER_DATA_H

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "server/core/server_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packs the node's collected data of a fence tracker into buffer: one
 * DUVA_BYTE_OBJECT holding the flags byte, the key map when it is the
 * smaller form, and one record per participant whose data is held (its rank
 * in the combined rank space of the tracker's namespaces and its remote
 * key-values). Nothing for a tracker that does not collect data. */
DUVA_NODISCARD duva_status_t duva_server_fence_assemble(duva_server_trkr_t *trk,
                                                        duva_buffer_t *buffer) DUVA_NOEXCEPT;

/* Ends the local part of a fence tracker whose local participants have all
 * arrived: disarms its time-out, then completes it on this node (every
 * participant local and fence_localonly_opt set) or hands the node's
 * collected data to the host's fence_nb. On a failure the tracker's
 * completion answers every participant still listed with it; completing,
 * when given, is first taken off the list (its requester is answered by the
 * caller with the returned status). A tracker no longer among the open
 * collectives, or already with the host, is left alone (DUVA_ERR_NOT_FOUND). */
DUVA_NODISCARD duva_status_t duva_server_fence_locally_complete(
    duva_server_trkr_t *trk, duva_server_caddy_t *completing) DUVA_NOEXCEPT;

/* The same for a connect or disconnect tracker: completes it on this node
 * when every participant is local, or hands it to the host's connect or
 * disconnect operation. A failure answers every participant still listed
 * through the tracker's completion, completing first taken off the list
 * when given; a tracker no longer open, or with the host, is left alone
 * (DUVA_ERR_NOT_FOUND). */
DUVA_NODISCARD duva_status_t duva_server_connect_locally_complete(
    duva_server_trkr_t *trk, duva_server_caddy_t *completing) DUVA_NOEXCEPT;

/* The same for a group construct or destruct tracker: a construct whose
 * members this server all holds completes here (as its first request's
 * directives allow), any other construct and every destruct goes to the
 * host's group operation, once. A failure answers every member still
 * listed and retires the tracker, completing first taken off the list
 * when given; a tracker no longer open, or handed on already, is left
 * alone (DUVA_ERR_NOT_FOUND). */
DUVA_NODISCARD duva_status_t duva_server_group_locally_complete(
    duva_server_trkr_t *trk, duva_server_caddy_t *completing) DUVA_NOEXCEPT;

/* Answers the local get requests waiting for (ns, rank), or those of trk
 * when given, with status (0: each with the data now held, packed for its
 * own requester), and removes their tracker. Always 0. */
DUVA_NODISCARD duva_status_t resolve_local_requests(duva_namespace_t *ns, duva_rank_t rank,
                                                    duva_status_t status,
                                                    duva_dmdx_local_t *trk) DUVA_NOEXCEPT;

/* Packs the answer to one get request for (ns, rank) from the data held
 * and hands it to cbfunc. cd is the request's caddy: its peer decides the
 * encoding and its attributes qualify the fetch. 0 when handed over, DUVA_ERR_NOT_FOUND
 * when nothing is held for the process, or a packing failure. */
DUVA_NODISCARD duva_status_t answer_get_request(duva_namespace_t *ns, duva_rank_t rank,
                                                duva_server_caddy_t *cd, bool diffnspace,
                                                duva_scope_t scope, duva_modex_cbfunc_t cbfunc,
                                                void *cbdata) DUVA_NOEXCEPT;

/* Once a namespace's local processes are known: asks the host for the
 * data of every held request naming a process of ns that is not one of
 * them. Requests the host cannot serve are answered DUVA_ERR_NOT_FOUND. */
void send_pending_to_host(duva_namespace_t *ns) DUVA_NOEXCEPT;

/* A group formed by invitation, as the events the server relays show it:
 * the leader's DUVA_GROUP_INVITED and DUVA_GROUP_CONSTRUCT_COMPLETE
 * carry the group's name ("duva.grp.id") and its processes
 * ("duva.evrange"). The group is recorded with those members (a
 * completion replaces the members an invitation gave), as a constructed
 * group is. Other codes, and events without both, are ignored. */
void duva_server_group_from_event(duva_status_t code, const duva_info_t *info,
                                  size_t ninfo) DUVA_NOEXCEPT;

/* Records the group id with these members (copied), replacing the members
 * of a group already recorded under that id, so that one id is one record
 * whichever way the group became known; formed marks a completed
 * construction. Nothing (logged) when out of memory. */
void duva_server_record_group(const char *id, const duva_proc_t *members, size_t nmembers,
                              bool formed) DUVA_NOEXCEPT;

/* A group construct or destruct whose every gathered request went with its
 * requester's connection: the tracker is retired, and a construct's group
 * that never formed is forgotten with it, so that a later construct of the
 * same id starts afresh. */
void duva_server_group_abandoned(duva_server_trkr_t *trk) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <cstring>
#include <functional>

#include "include/duva_globals_internal.h"

namespace duva_server_data
{

using duva::records::free_info_array;

/* Namespaces name the same job when either is empty or the first 255
 * characters agree. */
inline bool same_nspace(const char *a, const char *b)
{
    if (nullptr == a || nullptr == b || '\0' == a[0] || '\0' == b[0]) {
        return true;
    }
    return 0 == strncmp(a, b, DUVA_MAX_NSLEN);
}

/* The rank record of rank among ns's registered clients, or none. */
duva_rank_info_t *find_rank(duva_namespace_t *ns, duva_rank_t rank);

/* The open collective of that type for those participants (compared
 * exactly, in any order), or with id given the one of that id and type;
 * none when there is none. */
duva_server_trkr_t *get_tracker(const char *id, const duva_proc_t *procs, size_t nprocs,
                                duva_cmd_t type);

/* A new collective of that type for the participants (copied), appended to
 * the server's list of collectives, which holds its one reference: the
 * local participants it waits for are counted, and whether all are local
 * and whether that count is complete are noted. None on failure. */
duva_server_trkr_t *new_tracker(const char *id, const duva_proc_t *procs, size_t nprocs,
                                duva_cmd_t type);

/* Counts again which of trk's participants are local to this server
 * and whether that count is complete (def_complete), as for a new tracker:
 * sets nlocal, local and the namespaces involved. False when out of
 * memory, with the count left incomplete. */
bool count_participants(duva_server_trkr_t *trk);

/* Whether peer may add its request to the collective over procs, whose
 * tracker trk is open already (NULL when none is): the requester must be
 * a client (a tool never is a participant), named among procs (a wildcard
 * rank names its whole namespace), and must not have a request in trk yet.
 * 0, or DUVA_ERR_BAD_PARAM; nothing is changed either way, so a refused
 * request leaves the collective as it was. Every collective (fence,
 * connect, disconnect, group construct and destruct) asks this before it
 * records a request. */
duva_status_t admit_participant(duva_peer_t *peer, const duva_proc_t *procs, size_t nprocs,
                                const duva_server_trkr_t *trk);

/* Whether trk is still among the server's open collectives. */
bool is_open_collective(const duva_server_trkr_t *trk);

/* Stops trk's time-out when it is armed. */
void disarm_tracker(duva_server_trkr_t *trk);

/* A collective's time-out: trk leaves the open collectives and answer
 * tells its participants DUVA_ERR_TIMEOUT. One the host still holds keeps
 * the list's reference until the host's late completion, which then finds
 * it with take_expired; any other is released. Progress thread. */
void expire_tracker(duva_server_trkr_t *trk, void (*answer)(duva_server_trkr_t *, duva_status_t));

/* Whether trk timed out while the host held it (taking it off that list):
 * the host's completion then only drops the reference kept for it. */
bool take_expired(duva_server_trkr_t *trk);

/* Gives trk the attributes of its first request; those of a later request
 * are freed. Either way the caller no longer owns info. */
void keep_first_info(duva_server_trkr_t *trk, duva_info_t *info, size_t ninfo);

/* The status the tracker's "duva.loc.col.st" attribute holds (what a
 * participant that left did to the collective), 0 without one. The entry
 * is found by its key: a construct handed on with its members' endpoint
 * data carries that data after it. */
duva_status_t local_status(const duva_server_trkr_t *trk);

/* Sets the tracker's "duva.loc.col.st" attribute to -52 (partial
 * success) when a participant it names had left without finalizing before
 * it began and nothing else set it: on the progress thread, before the
 * tracker is completed or handed to the host. */
void note_departed(duva_server_trkr_t *trk);

/* Sets the tracker's "duva.loc.col.st" attribute to status in place (every
 * other entry is left as it is). Every tracker's attributes carry that
 * entry (unpack_collective_info). Only an array the host no longer borrows
 * may be changed: on the progress thread, never during a call to the host.
 * False, and nothing changed, when the tracker has no such entry. */
bool set_local_status(duva_server_trkr_t *trk, duva_status_t status);

/* Hands the data gathered by collective trk (ndata bytes, which stay the
 * caller's) to the data store of each distinct module among its local
 * participants' namespaces, with collect_type. 0, or the first failure
 * (reported), with the stores after it not reached. */
duva_status_t store_gathered(duva_server_trkr_t *trk, const char *data, size_t ndata,
                             int32_t collect_type);

/* Reads the participants of a collective request: the counted read of
 * processes (unpack_counted), where none at all is DUVA_ERR_BAD_PARAM. On
 * success the caller owns *procs (free); on failure, reported, nothing. */
duva_status_t unpack_participants(duva_peer_t *peer, duva_buffer_t *msg, duva_proc_t **procs,
                                  size_t *nprocs);

/* Reads the attributes of a collective request (unpack_infos), drops any
 * "duva.loc.col.st" (DUVA_LOCAL_COLLECTIVE_STATUS) the requester sent (the
 * entry is the server's own) and appends "duva.loc.col.st" = 0, marked as
 * the array's end: it is the array's only such entry. On success the
 * caller owns *info, whose *ninfo counts the appended entry; on failure,
 * reported, nothing. */
duva_status_t unpack_collective_info(duva_peer_t *peer, duva_buffer_t *msg, duva_info_t **info,
                                     size_t *ninfo);

/* This server's own data-store module, or none before start-up. */
duva_gds_base_module_t *own_gds();

/* Release function for bytes handed to a completion. */
void free_bytes(void *bytes);

/* Answers the host's request cd for a process's data: with the data the
 * process committed for other nodes when status is 0 (or the failure to
 * gather it), otherwise with the failure and no data. */
void answer_host_request(duva_setup_caddy_t *cd, duva_status_t status);

/* Answers the host's queued requests for the data of the processes matches
 * accepts: with the data now held when status is 0, otherwise with the
 * failure (and no data). */
void serve_remote_pending(const std::function<bool(const duva_proc_t &)> &matches,
                          duva_status_t status);

/* Bytes the host hands a completion without a release function are the
 * host's only until that call returns: they are replaced by a copy, which
 * free_bytes releases. When no copy can be had, status becomes
 * DUVA_ERR_NOMEM and no bytes are kept. */
void keep_host_bytes(duva_status_t &status, const char *&data, size_t &ndata,
                     duva_release_cbfunc_t &relfn, void *&relcbd);

} // namespace duva_server_data
#endif

#endif /* DUVA_SERVER_SERVER_DATA_H */
