/*
 * Runs the heartbeat ring of one daemon and keeps its list of failed ranks. A persistent timer
 * event drives tick, which sends the daemon's own heartbeat when a period has passed and checks
 * how old the watched daemon's last one is. The two receive handlers change the same state from
 * the other side: a heartbeat renews the receive stamp, and a request makes its sender the new
 * observer. init has to run before enable_detector, because it supplies the event base the timer
 * is assigned to. Failed local processes reported by the library take a separate path through
 * event_handler and event_work.
 */
#include "velk/mca/errmgr/detector/errmgr_detector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <duva_data.h>
#include <duva_events.h>

#include "velk/core/errmgr_fns.h"
#include "velk/core/output.h"
#include "velk/core/plm_update.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"
#include "velk/mca/errmgr/base/errmgr_caddy.h"
#include "velk/mca/errmgr/base/errmgr_event.h"
#include "velk/mca/propagate/base/propagate_base.h"

// The resting state. An infinite receive stamp makes tick skip the time-out check, and an infinite
// period makes its send check false, so neither needs a separate on/off flag.
velk_errmgr_detector_t velk_errmgr_world_detector = {
    nullptr, VELK_DETECTOR_NONE, VELK_DETECTOR_NONE, INFINITY, 10.0, INFINITY, 0.0, 0, 0, nullptr,
    nullptr};

namespace
{

const char *kFile = "errmgr_detector.cc";
constexpr int kListStep = 8;
// Remembers that this module counted itself in velk_errmgr_event_users, so finalize takes back
// only its own count.
bool registered_handler = false;

// Nothing here locks this state. event_handler, which the library calls on its own thread, does
// not touch it and shifts its work to the core's event base.
velk_errmgr_detector_t &det = velk_errmgr_world_detector;

int output()
{
    return velk_errmgr_base_framework.framework_output;
}

bool is_daemon()
{
    return 0 != (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON);
}

int my_rank()
{
    return static_cast<int>(velk_process_info.my_name.rank);
}

// Searches only the counted entries, so the -1 filler behind them is not looked at and an
// unallocated list answers false.
bool failed(int rank)
{
    for (int i = 0; i < det.failed_node_count; ++i) {
        if (det.failed_node_list[i] == rank) {
            return true;
        }
    }
    return false;
}

// Appends rank to the failed list, growing it by 8 entries whenever the
// count has reached its room.
void append_failed(int rank)
{
    if (failed(rank)) {
        return;
    }
    // With 8 entries in a room of 8 the list grows to 16, and slots 8 to 15 are set to -1. It also
    // works from a null list, since realloc then allocates, so ranks can be recorded before
    // enable_detector has run.
    if (det.failed_node_count >= det.failed_node_capacity) {
        int room = det.failed_node_capacity + kListStep;
        auto *list = static_cast<int *>(
            realloc(det.failed_node_list, sizeof(int) * static_cast<size_t>(room)));
        // The old list is still valid after a failed realloc. Pointer and capacity are changed
        // only after success, so here just the new rank is lost.
        if (nullptr == list) {
            VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
            return;
        }
        for (int i = det.failed_node_capacity; i < room; ++i) {
            list[i] = -1;
        }
        det.failed_node_list = list;
        det.failed_node_capacity = room;
    }
    det.failed_node_list[det.failed_node_count++] = rank;
}

void reset_failed_list()
{
    free(det.failed_node_list);
    det.failed_node_list = nullptr;
    det.failed_node_count = 0;
    det.failed_node_capacity = 0;
    // If this allocation fails the capacity stays 0, and append_failed tries again when the first
    // rank is recorded.
    det.failed_node_list = static_cast<int *>(malloc(sizeof(int) * kListStep));
    if (nullptr != det.failed_node_list) {
        det.failed_node_capacity = kListStep;
        for (int i = 0; i < kListStep; ++i) {
            det.failed_node_list[i] = -1;
        }
    }
}

// Sends our name on tag (41: heartbeat, 70: heartbeat request) to rank.
void send_name(int rank, velk_rml_tag_t tag)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return;
    }
    // The namespace goes in first and the rank second; unpack_name reads them in the same order,
    // so both must change together.
    duva_nspace_t ns;
    snprintf(ns, sizeof(ns), "%s", velk_process_info.my_name.nspace);
    duva_rank_t me = velk_process_info.my_name.rank;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &ns, 1, DUVA_PROC_NSPACE);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &me, 1, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", kFile, __LINE__, DUVa_Error_string(rc));
        velk_buffer_free(buf);
        return;
    }
    // Starting from our own name keeps the peer in the daemons' namespace; only the rank differs.
    velk_process_name_t peer = velk_process_info.my_name;
    peer.rank = static_cast<velk_vpid_t>(rank);
    int src = velk_rml_send_buffer_nb(&peer, buf, tag, velk_rml_send_callback, nullptr);
    // Only a refused send frees the buffer here. After an accepted one it belongs to the send and
    // must not be touched.
    if (VELK_SUCCESS != src) {
        VELK_ERROR_LOG(src);
        velk_buffer_free(buf);
    }
}

// Ends both directions: no daemon is watched any more, and without an observer or a finite period
// no heartbeat is sent either.
void stop_watching()
{
    det.hb_observing = VELK_DETECTOR_NONE;
    det.hb_observer = VELK_DETECTOR_NONE;
    det.hb_rstamp = INFINITY;
    det.hb_period = INFINITY;
}

void send_heartbeat(double now)
{
    if (VELK_DETECTOR_NONE == det.hb_observer) {
        return;
    }
    // Stamped before the send and whatever its result, so a failed heartbeat is tried again after
    // a full period and not on the next tick.
    det.hb_sstamp = now;
    send_name(det.hb_observer, VELK_RML_TAG_HEARTBEAT);
}

// Timer callback, run ten times per heartbeat period. Sending comes first, so our own observer is
// served even when the check of the watched daemon ends the call early.
void tick(int, short, void *)
{
    const double now = velk_now();
    if (now - det.hb_sstamp >= det.hb_period) {
        send_heartbeat(now);
    }
    // A stamp in the future gives a negative age and passes as alive, which is how the grace
    // periods work. An age of exactly the time-out is still accepted.
    if (isinf(det.hb_rstamp) || now - det.hb_rstamp <= det.hb_timeout) {
        return;
    }
    const int lost = det.hb_observing;
    if (failed(lost)) {
        return;
    }
    velk_output_verbose(1, output(), "detector %s: daemon %d failed",
                        velk_util_print_name_args(&velk_process_info.my_name), lost);
    velk_process_name_t name = velk_process_info.my_name;
    name.rank = static_cast<velk_vpid_t>(lost);
    // The propagation module may be absent; the loss is then still recorded and the ring still
    // closes locally.
    if (nullptr != velk_propagate.prp) {
        velk_propagate.prp(velk_process_info.my_name.nspace, nullptr, &name, VELK_ERR_PROC_FAILED);
    }
    append_failed(lost);
    // Close the ring: watch the next live daemon below the lost one.
    const int d = static_cast<int>(velk_process_info.num_daemons) - 1;
    int next = lost;
    do {
        // Steps down and wraps from 1 to the highest rank, so rank 0 is not picked. With ranks 1
        // to 4, daemon 2 losing 1 goes on to 4; if 4 has failed too it takes 3, and if that is
        // gone as well it arrives at itself and stops.
        next = (1 == next) ? d : next - 1;
    } while (next != my_rank() && failed(next));
    if (next == my_rank()) {
        velk_output_verbose(1, output(), "detector %s: no daemon left to watch",
                            velk_util_print_name_args(&velk_process_info.my_name));
        stop_watching();
        return;
    }
    det.hb_observing = next;
    velk_output_verbose(1, output(), "detector %s: now observing daemon %d",
                        velk_util_print_name_args(&velk_process_info.my_name), next);
    // The new neighbour still sends to its old observer, so it has to be told to send its
    // heartbeats here.
    send_name(next, VELK_RML_TAG_HEARTBEAT_REQUEST);
    // Set one time-out ahead to give the request time to take effect. With a time-out of 10
    // seconds, the new neighbour is declared failed only after more than 20 seconds of silence.
    det.hb_rstamp = now + det.hb_timeout;
}

bool unpack_name(duva_data_buffer_t *buffer, duva_rank_t *rank)
{
    duva_nspace_t ns;
    int32_t cnt = 1;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &ns, &cnt, DUVA_PROC_NSPACE);
    if (DUVA_SUCCESS == rc) {
        // The count is both input and output of the unpack call, so it is set again before the
        // second one.
        cnt = 1;
        rc = DUVa_Data_unpack(nullptr, buffer, rank, &cnt, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", kFile, __LINE__, DUVa_Error_string(rc));
        return false;
    }
    return true;
}

void heartbeat_request_recv(int, velk_process_name_t *, duva_data_buffer_t *buffer, velk_rml_tag_t,
                            void *)
{
    duva_rank_t requester = VELK_VPID_INVALID;
    if (!unpack_name(buffer, &requester)) {
        return;
    }
    velk_job_t *daemons = velk_get_job_data_object(velk_process_info.my_name.nspace);
    const int m = (nullptr == daemons) ? 0 : static_cast<int>(daemons->num_procs);
    // Rejects a zero process count, which would otherwise be the divisor below, and ranks outside
    // the daemons' job.
    if (0 == m || requester >= static_cast<duva_rank_t>(m)) {
        return;
    }
    const int r = my_rank();
    // Both distances are counted upwards from our rank, modulo the job size. With m = 5, rank 2
    // and observer 3, the current distance is 1; a request from 4 has distance 2 and is accepted.
    // A requester nearer than the present observer is turned away, since the observer only moves
    // outward as daemons between are lost.
    const int theirs = (m - r + static_cast<int>(requester)) % m;
    const int current = (m - r + det.hb_observer) % m;
    if (theirs < current) {
        return;
    }
    det.hb_observer = static_cast<int>(requester);
    velk_output_verbose(1, output(), "detector %s: daemon %d is now our observer",
                        velk_util_print_name_args(&velk_process_info.my_name), det.hb_observer);
    det.hb_sstamp = 0;
    // Sent at once and not at the next period, so the requester soon has a real receive stamp.
    send_heartbeat(velk_now());
}

void heartbeat_recv(int, velk_process_name_t *, duva_data_buffer_t *buffer, velk_rml_tag_t, void *)
{
    duva_rank_t from = VELK_VPID_INVALID;
    if (!unpack_name(buffer, &from)) {
        return;
    }
    // Our own rank as sender ends the watching. This happens in a ring of one daemon: with d = 1
    // and r = 1 both neighbours come out as 1, so its first heartbeat comes back to itself.
    if (static_cast<int>(from) == my_rank()) {
        stop_watching();
        return;
    }
    // Heartbeats from other ranks are dropped, such as a late one from a daemon that is no longer
    // watched.
    if (static_cast<int>(from) == det.hb_observing) {
        det.hb_rstamp = velk_now();
    }
}

// A local process announced as failed by a library event: the first one
// this daemon hosts is reported to the master and propagated.
void event_work(velk_errmgr_event_t *ev)
{
    for (const duva_proc_t &affected : ev->affected) {
        // Processes of other daemons are skipped, as are those without a local record below.
        if (velk_get_proc_daemon_vpid(&affected) != velk_process_info.my_name.rank) {
            continue;
        }
        velk_job_t *job = velk_get_job_data_object(affected.nspace);
        auto *proc = (nullptr == job) ? nullptr
                                      : static_cast<velk_proc_t *>(velk_pointer_array_get_item(
                                            job->procs, static_cast<int>(affected.rank)));
        if (nullptr == proc) {
            continue;
        }
        proc->state = VELK_PROC_STATE_ABORTED_BY_SIG;
        velk_plm_update_send_proc(proc, kFile, __LINE__);
        if (velk_proc_completed(proc)) {
            velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_TERMINATED);
        }
        if (nullptr != velk_propagate.prp) {
            velk_propagate.prp(ev->source.nspace, ev->has_source ? &ev->source : nullptr, &affected,
                               VELK_ERR_PROC_FAILED);
        }
        break;
    }
    // Reached whether or not a process matched, because the shift frees the event without
    // completing it.
    velk_errmgr_event_complete(ev);
}

void event_handler(size_t, duva_status_t, const duva_proc_t *source, duva_info_t info[],
                   size_t ninfo, duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
                   void *cbdata)
{
    velk_errmgr_event_shift(source, info, ninfo, cbfunc, cbdata, event_work);
}

void registered(duva_status_t, size_t, void *) {}

// Only posts the receives and stores the event base. The ring itself stands still until
// enable_detector is called.
int init()
{
    if (!is_daemon()) {
        return VELK_SUCCESS;
    }
    det.fd_event_base = velk_event_base;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_HEARTBEAT_REQUEST, true,
                            heartbeat_request_recv, nullptr);
    velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_HEARTBEAT, true, heartbeat_recv,
                            nullptr);
    return VELK_SUCCESS;
}

void enable_detector(bool enable)
{
    // Passing false does nothing; a running detector is stopped by finalize.
    if (!is_daemon() || !enable) {
        return;
    }
    // The registration completes later: its code stays where the library
    // can read it until then.
    static duva_status_t code;
    code = velk_duva_convert_rc(VELK_ERR_PROC_FAILED);
    // Raised before the registration, because velk_errmgr_event_shift drops events while the count
    // is 0 and one may arrive as soon as the handler is known.
    ++velk_errmgr_event_users;
    registered_handler = true;
    duva_status_t rc =
        DUVa_Register_event_handler(&code, 1, nullptr, 0, event_handler, registered, nullptr);
    // A failed registration is only logged, and the heartbeat ring is still started.
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", kFile, __LINE__, DUVa_Error_string(rc));
    }
    if (nullptr != velk_propagate.register_callback) {
        velk_propagate.register_callback();
    }
    const int d = static_cast<int>(velk_process_info.num_daemons) - 1;
    const int r = my_rank();
    if (d < 1) {
        return;
    }
    // With four daemons (d = 4), rank 1 watches 4 and is observed by 2, while rank 4 watches 3 and
    // is observed by (8 % 4) + 1 = 1.
    det.hb_observing = (1 == r) ? d : r - 1;
    det.hb_observer = ((d + r) % d) + 1;
    det.hb_period = velk_errmgr_detector_component.heartbeat_period;
    det.hb_timeout = velk_errmgr_detector_component.heartbeat_timeout;
    // The stamp set next lies d seconds ahead, so with four daemons and a time-out of 10 seconds
    // the first failure is declared after 14 seconds at the earliest.
    det.hb_sstamp = 0;
    // A grace of one second per daemon before the first heartbeat is due.
    det.hb_rstamp = velk_now() + d;
    reset_failed_list();
    det.fd_event = velk_event_new();
    if (nullptr == det.fd_event || 0 != velk_event_assign(det.fd_event, det.fd_event_base, -1,
                                                          VELK_EV_PERSIST, tick, nullptr)) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        velk_event_free(det.fd_event);
        det.fd_event = nullptr;
        return;
    }
    // A tenth of the period keeps sends and time-out checks close to their due time. A period of 5
    // seconds gives 0.5, that is 0 seconds and 500000 microseconds.
    const double interval = det.hb_period / 10.0;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(interval);
    tv.tv_usec = static_cast<suseconds_t>((interval - static_cast<double>(tv.tv_sec)) * 1e6);
    velk_event_add(det.fd_event, &tv);
}

int finalize()
{
    if (is_daemon() && VELK_DETECTOR_NONE != det.hb_observer) {
        det.hb_observer = my_rank();
        send_heartbeat(velk_now());
        det.hb_period = INFINITY;
    }
    velk_event_free(det.fd_event);
    det.fd_event = nullptr;
    velk_rml_recv_cancel(&velk_name_wildcard, VELK_RML_TAG_HEARTBEAT_REQUEST);
    velk_rml_recv_cancel(&velk_name_wildcard, VELK_RML_TAG_HEARTBEAT);
    det.fd_event_base = nullptr;
    det.hb_observer = VELK_DETECTOR_NONE;
    det.hb_observing = VELK_DETECTOR_NONE;
    det.hb_period = INFINITY;
    det.hb_rstamp = INFINITY;
    free(det.failed_node_list);
    det.failed_node_list = nullptr;
    det.failed_node_count = 0;
    det.failed_node_capacity = 0;
    // The library handler itself stays registered; lowering the count makes later events complete
    // without any work.
    if (registered_handler) {
        --velk_errmgr_event_users;
        registered_handler = false;
    }
    return VELK_SUCCESS;
}

} // namespace

// Compares the rank alone, so the name is expected to be a daemon's; its namespace is not checked.
bool errmgr_get_daemon_status(const velk_process_name_t *name)
{
    return !failed(static_cast<int>(name->rank));
}

void errmgr_set_daemon_status(const velk_process_name_t *name, bool)
{
    append_failed(static_cast<int>(name->rank));
}

velk_errmgr_base_module_t velk_errmgr_detector_module = {init,
                                                         finalize,
                                                         velk_errmgr_base_log,
                                                         velk_errmgr_base_abort,
                                                         velk_errmgr_base_abort_peers,
                                                         enable_detector};
