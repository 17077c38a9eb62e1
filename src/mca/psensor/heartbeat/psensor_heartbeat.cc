#include "mca/psensor/heartbeat/psensor_heartbeat.h"

#include <event2/event.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "duva_attributes.h"
#include "duva_events.h"
#include "include/duva_globals.h"
#include "mca/psensor/base/base.h"
#include "mca/psensor/base/psensor_base_tracker.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

constexpr duva_ptl_tag_t kHeartbeatTag = 1;

// One watched process.
struct duva_heartbeat_trkr_t {
    duva_psensor_tracker_t super;
    uint32_t nbeats;
    uint32_t ndrops;
    duva_status_t error;
    bool dropped; // an alert was raised and no beat has come since
};

void trkr_construct(duva_heartbeat_trkr_t *t)
{
    t->nbeats = 0;
    t->ndrops = 0;
    t->error = DUVA_SUCCESS;
    t->dropped = false;
}

DUVA_CLASS_INSTANCE(duva_heartbeat_trkr_t, duva_psensor_tracker_t, trkr_construct, nullptr);

// A received beat on its way to the sensors' base.
struct Beat {
    duva_event_t ev;
    duva_peer_t *peer; // retained
};

void check_heartbeat(int, short, void *arg);

duva_psensor_trackers_t trackers = {{}, check_heartbeat, false};
bool recv_posted = false;

void alert_done(duva_status_t, void *cbdata)
{
    DUVA_RELEASE(static_cast<duva_heartbeat_trkr_t *>(cbdata));
}

void check_heartbeat(int, short, void *arg)
{
    auto *t = static_cast<duva_heartbeat_trkr_t *>(arg);
    if (0 == t->nbeats && !t->dropped) {
        t->dropped = true;
        DUVA_RETAIN(t);
        const duva_status_t rc =
            duva_psensor_base_alert(DUVA_MONITOR_HEARTBEAT_ALERT, t->super.requestor,
                                    t->super.range, t->super.info, t->super.ninfo, alert_done, t);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            DUVA_RELEASE(t);
        }
    }
    t->nbeats = 0;
    event_add(&t->super.ev, &t->super.tv);
}

// Sensors' base: counts a beat for the first tracker of its sender.
void add_beat(int, short, void *arg)
{
    auto *b = static_cast<Beat *>(arg);
    if (trackers.opened) {
        duva_heartbeat_trkr_t *t;
        DUVA_LIST_FOREACH(t, &trackers.items, duva_heartbeat_trkr_t)
        {
            if (t->super.requestor == b->peer) {
                ++t->nbeats;
                t->dropped = false;
                break;
            }
        }
    }
    DUVA_RELEASE(b->peer);
    delete b;
}

// The transport's receive of tag 1 (progress thread): the beat goes to
// the sensors' base; its content is not read.
void recv_beat(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *, void *)
{
    if (nullptr == peer || nullptr == duva_psensor_base.evbase) {
        return;
    }
    auto *b = new (std::nothrow) Beat{};
    if (nullptr == b) {
        return;
    }
    DUVA_RETAIN(peer);
    b->peer = peer;
    duva_threadshift(&b->ev, duva_psensor_base.evbase, add_beat, b);
}

duva_status_t heartbeat_start(duva_peer_t *requestor, duva_status_t error,
                              const duva_info_t *monitor, const duva_info_t directives[],
                              size_t ndirs)
{
    if (nullptr == monitor || !duva_key_is(monitor->key, DUVA_MONITOR_HEARTBEAT)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    duva::ObjRef<duva_heartbeat_trkr_t> t(DUVA_NEW(duva_heartbeat_trkr_t));
    if (!t) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(requestor);
    t->super.requestor = requestor;
    t->error = error;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        const duva_info_t &d = directives[n];
        const duva_status_t rc = duva_psensor_tracker_directive(&t->super, &d);
        if (DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        } else if (duva_key_is(d.key, DUVA_MONITOR_HEARTBEAT_TIME)) {
            t->super.tv.tv_sec = duva_psensor_uint_of(&d.value);
        } else if (duva_key_is(d.key, DUVA_MONITOR_HEARTBEAT_DROPS)) {
            t->ndrops = duva_psensor_uint_of(&d.value);
        }
    }
    if (0 == t->super.tv.tv_sec) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!recv_posted) {
        // At the head of the posted receives: the server's receive of every
        // tag would take the beats otherwise. It stays for the process's
        // life.
        duva_status_t rc;
        DUVA_PTL_POST_RECV_FIRST(rc, kHeartbeatTag, recv_beat, nullptr);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        recv_posted = true;
    }
    duva_psensor_trackers_add(&trackers, &t.release()->super);
    return DUVA_SUCCESS;
}

duva_status_t heartbeat_stop(duva_peer_t *requestor, const char *id,
                             duva_psensor_stop_cbfunc_t cbfunc, void *cbdata)
{
    return duva_psensor_trackers_stop(&trackers, requestor, id, cbfunc, cbdata);
}

} // namespace

extern "C" {

duva_psensor_base_module_t duva_psensor_heartbeat_module = {heartbeat_start, heartbeat_stop};

int duva_psensor_heartbeat_open(void) noexcept
{
    duva_psensor_trackers_open(&trackers);
    return DUVA_SUCCESS;
}

int duva_psensor_heartbeat_close(void) noexcept
{
    if (trackers.opened) {
        duva_psensor_trackers_close(&trackers);
        // The transport's receives go with the transport; a later start
        // posts the receive again.
        recv_posted = false;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
