#include "mca/psensor/heartbeat/psensor_heartbeat.h"

#include <event2/event.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "duva_attributes.h"
#include "duva_events.h"
#include "include/duva_globals.h"
#include "mca/psensor/base/base.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "util/output.h"

namespace
{

constexpr duva_ptl_tag_t kHeartbeatTag = 1;

// One watched process. Lives on the component's list, and is touched only
// on the sensors' event base.
struct duva_heartbeat_trkr_t {
    duva_list_item_t super;
    duva_peer_t *requestor; // retained
    char *id;
    bool event_active;
    duva_event_t ev;   // the interval's timer
    duva_event_t cdev; // shifts the tracker to the sensors' base
    struct timeval tv;
    uint32_t nbeats;
    uint32_t ndrops;
    duva_status_t error;
    duva_data_range_t range;
    duva_info_t *info;
    size_t ninfo;
    bool dropped; // an alert was raised and no beat has come since
};

void trkr_construct(duva_heartbeat_trkr_t *t)
{
    t->requestor = nullptr;
    t->id = nullptr;
    t->event_active = false;
    t->tv.tv_sec = 0;
    t->tv.tv_usec = 0;
    t->nbeats = 0;
    t->ndrops = 0;
    t->error = DUVA_SUCCESS;
    t->range = DUVA_RANGE_NAMESPACE;
    t->info = nullptr;
    t->ninfo = 0;
    t->dropped = false;
}

void trkr_destruct(duva_heartbeat_trkr_t *t)
{
    if (t->event_active) {
        event_del(&t->ev);
        t->event_active = false;
    }
    if (nullptr != t->requestor) {
        DUVA_RELEASE(t->requestor);
    }
    free(t->id);
    for (size_t n = 0; n < t->ninfo && nullptr != t->info; ++n) {
        duva_value_destruct(&t->info[n].value);
    }
    free(t->info);
}

DUVA_CLASS_INSTANCE(duva_heartbeat_trkr_t, duva_list_item_t, trkr_construct, trkr_destruct);

// A stop request or a received beat on its way to the sensors' base.
struct Shifted {
    duva_event_t ev;
    duva_peer_t *peer; // retained
    char *id;
};

duva_list_t trackers;
bool opened = false;
bool recv_posted = false;

void check_heartbeat(int, short, void *arg);

void add_tracker(int, short, void *arg)
{
    auto *t = static_cast<duva_heartbeat_trkr_t *>(arg);
    if (!opened) {
        DUVA_RELEASE(t);
        return;
    }
    duva_list_append(&trackers, &t->super);
    duva_event_assign(&t->ev, duva_psensor_base.evbase, -1, 0, check_heartbeat, t);
    event_add(&t->ev, &t->tv);
    t->event_active = true;
}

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
        const duva_status_t rc = duva_psensor_base_alert(
            DUVA_MONITOR_HEARTBEAT_ALERT, t->requestor, t->range, t->info, t->ninfo, alert_done, t);
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
            DUVA_RELEASE(t);
        }
    }
    t->nbeats = 0;
    event_add(&t->ev, &t->tv);
}

// Sensors' base: counts a beat for the first tracker of its sender.
void add_beat(int, short, void *arg)
{
    auto *b = static_cast<Shifted *>(arg);
    if (opened) {
        duva_heartbeat_trkr_t *t;
        DUVA_LIST_FOREACH(t, &trackers, duva_heartbeat_trkr_t)
        {
            if (t->requestor == b->peer) {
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
    auto *b = new (std::nothrow) Shifted{};
    if (nullptr == b) {
        return;
    }
    DUVA_RETAIN(peer);
    b->peer = peer;
    duva_threadshift(&b->ev, duva_psensor_base.evbase, add_beat, b);
}

void stop_trackers(int, short, void *arg)
{
    auto *s = static_cast<Shifted *>(arg);
    if (opened) {
        duva_heartbeat_trkr_t *t;
        duva_heartbeat_trkr_t *next;
        DUVA_LIST_FOREACH_SAFE(t, next, &trackers, duva_heartbeat_trkr_t)
        {
            if (t->requestor != s->peer) {
                continue;
            }
            if (nullptr != s->id && (nullptr == t->id || 0 != strcmp(s->id, t->id))) {
                continue;
            }
            duva_list_remove_item(&trackers, &t->super);
            DUVA_RELEASE(t);
        }
    }
    DUVA_RELEASE(s->peer);
    free(s->id);
    delete s;
}

bool key_is(const duva_info_t &i, const char *key)
{
    return 0 == strcmp(i.key, key);
}

uint32_t uint_of(const duva_value_t &v)
{
    switch (v.type) {
    case DUVA_UINT32:
        return v.data.uint32;
    case DUVA_INT:
        return v.data.integer < 0 ? 0 : static_cast<uint32_t>(v.data.integer);
    case DUVA_UINT:
        return v.data.uint;
    default:
        return 0;
    }
}

duva_status_t heartbeat_start(duva_peer_t *requestor, duva_status_t error,
                              const duva_info_t *monitor, const duva_info_t directives[],
                              size_t ndirs)
{
    if (nullptr == monitor || !key_is(*monitor, DUVA_MONITOR_HEARTBEAT)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    duva::ObjRef<duva_heartbeat_trkr_t> t(DUVA_NEW(duva_heartbeat_trkr_t));
    if (!t) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(requestor);
    t->requestor = requestor;
    t->error = error;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        if (key_is(directives[n], DUVA_MONITOR_HEARTBEAT_TIME)) {
            t->tv.tv_sec = uint_of(directives[n].value);
        } else if (key_is(directives[n], DUVA_MONITOR_HEARTBEAT_DROPS)) {
            t->ndrops = uint_of(directives[n].value);
        } else if (key_is(directives[n], DUVA_RANGE) &&
                   DUVA_DATA_RANGE == directives[n].value.type) {
            t->range = directives[n].value.data.range;
        }
    }
    if (0 == t->tv.tv_sec) {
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
    duva_heartbeat_trkr_t *tp = t.release();
    duva_threadshift(&tp->cdev, duva_psensor_base.evbase, add_tracker, tp);
    return DUVA_SUCCESS;
}

duva_status_t heartbeat_stop(duva_peer_t *requestor, const char *id)
{
    auto *s = new (std::nothrow) Shifted{};
    if (nullptr == s) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != id && nullptr == (s->id = strdup(id))) {
        delete s;
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(requestor);
    s->peer = requestor;
    duva_threadshift(&s->ev, duva_psensor_base.evbase, stop_trackers, s);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_psensor_base_module_t duva_psensor_heartbeat_module = {heartbeat_start, heartbeat_stop};

int duva_psensor_heartbeat_open(void) noexcept
{
    if (!opened) {
        DUVA_CONSTRUCT(&trackers, duva_list_t);
        opened = true;
    }
    return DUVA_SUCCESS;
}

int duva_psensor_heartbeat_close(void) noexcept
{
    if (opened) {
        opened = false;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&trackers))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&trackers);
        // The transport's receives go with the transport; a later start
        // posts the receive again.
        recv_posted = false;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
