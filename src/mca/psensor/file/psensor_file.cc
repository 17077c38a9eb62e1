#include "mca/psensor/file/psensor_file.h"

#include <event2/event.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "duva_attributes.h"
#include "duva_events.h"
#include "include/duva_globals.h"
#include "mca/psensor/base/base.h"
#include "runtime/progress_threads.h"
#include "util/output.h"
#include "util/path.h"
#include "util/show_help.h"

namespace
{

// One watched file. Lives on the component's list, and is touched only on
// the sensors' event base.
struct file_tracker_t {
    duva_list_item_t super;
    duva_peer_t *requestor; // retained
    char *id;
    bool event_active;
    duva_event_t ev;   // the check's timer
    duva_event_t cdev; // shifts the tracker to the sensors' base
    struct timeval tv;
    char *file;
    bool file_size;
    bool file_access;
    bool file_mod;
    off_t last_size;
    time_t last_access;
    time_t last_mod;
    uint32_t ndrops;
    uint32_t nmisses;
    duva_data_range_t range;
    duva_info_t *info;
    size_t ninfo;
};

void trkr_construct(file_tracker_t *t)
{
    t->requestor = nullptr;
    t->id = nullptr;
    t->event_active = false;
    t->tv.tv_sec = 0;
    t->tv.tv_usec = 0;
    t->file = nullptr;
    t->file_size = false;
    t->file_access = false;
    t->file_mod = false;
    t->last_size = 0;
    t->last_access = 0;
    t->last_mod = 0;
    t->ndrops = 0;
    t->nmisses = 0;
    t->range = DUVA_RANGE_NAMESPACE;
    t->info = nullptr;
    t->ninfo = 0;
}

void trkr_destruct(file_tracker_t *t)
{
    if (t->event_active) {
        event_del(&t->ev);
        t->event_active = false;
    }
    if (nullptr != t->requestor) {
        DUVA_RELEASE(t->requestor);
    }
    free(t->id);
    free(t->file);
    for (size_t n = 0; n < t->ninfo && nullptr != t->info; ++n) {
        duva_value_destruct(&t->info[n].value);
    }
    free(t->info);
}

DUVA_CLASS_INSTANCE(file_tracker_t, duva_list_item_t, trkr_construct, trkr_destruct);

struct Shifted {
    duva_event_t ev;
    duva_peer_t *peer; // retained
    char *id;
};

duva_list_t trackers;
bool opened = false;

void check_file(int, short, void *arg);

void add_tracker(int, short, void *arg)
{
    auto *t = static_cast<file_tracker_t *>(arg);
    if (!opened) {
        DUVA_RELEASE(t);
        return;
    }
    duva_list_append(&trackers, &t->super);
    duva_event_assign(&t->ev, duva_psensor_base.evbase, -1, 0, check_file, t);
    event_add(&t->ev, &t->tv);
    t->event_active = true;
}

void alert_done(duva_status_t, void *cbdata)
{
    DUVA_RELEASE(static_cast<file_tracker_t *>(cbdata));
}

std::string time_text(time_t t)
{
    char buf[64] = {0};
    if (nullptr == ctime_r(&t, buf)) {
        return "?";
    }
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

void check_file(int, short, void *arg)
{
    auto *t = static_cast<file_tracker_t *>(arg);
    struct stat st;
    if (0 != stat(t->file, &st)) {
        // Looked at again at the next check, without counting.
        event_add(&t->ev, &t->tv);
        return;
    }
    bool same = false;
    bool compared = true;
    if (t->file_size) {
        same = (st.st_size == t->last_size);
        t->last_size = st.st_size;
    } else if (t->file_access) {
        same = (st.st_atime == t->last_access);
        t->last_access = st.st_atime;
    } else if (t->file_mod) {
        same = (st.st_mtime == t->last_mod);
        t->last_mod = st.st_mtime;
    } else {
        compared = false;
    }
    if (compared) {
        t->nmisses = same ? t->nmisses + 1 : 0;
    }
    // Only checks without a change count: a change never raises the alert.
    const uint32_t limit = (0 == t->ndrops) ? 1 : t->ndrops;
    if (0 == t->nmisses || t->nmisses < limit) {
        event_add(&t->ev, &t->tv);
        return;
    }
    if (duva_output_check_verbosity(5, duva_psensor_base_framework.framework_output)) {
        duva_show_help("help-duva-psensor-file.txt", "file-stalled", true, t->file,
                       static_cast<unsigned long>(t->last_size), time_text(t->last_access).c_str(),
                       time_text(t->last_mod).c_str());
    }
    duva_list_remove_item(&trackers, &t->super);
    t->event_active = false;
    // The list's reference goes with the alert.
    const duva_status_t rc = duva_psensor_base_alert(DUVA_MONITOR_FILE_ALERT, t->requestor,
                                                     t->range, t->info, t->ninfo, alert_done, t);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        DUVA_RELEASE(t);
    }
}

void stop_trackers(int, short, void *arg)
{
    auto *s = static_cast<Shifted *>(arg);
    if (opened) {
        file_tracker_t *t;
        file_tracker_t *next;
        DUVA_LIST_FOREACH_SAFE(t, next, &trackers, file_tracker_t)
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

bool flag_of(const duva_value_t &v)
{
    if (DUVA_UNDEF == v.type) {
        return true;
    }
    return DUVA_BOOL == v.type && v.data.flag;
}

duva_status_t file_start(duva_peer_t *requestor, duva_status_t, const duva_info_t *monitor,
                         const duva_info_t directives[], size_t ndirs)
{
    if (nullptr == monitor || !key_is(*monitor, DUVA_MONITOR_FILE)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (DUVA_STRING != monitor->value.type || nullptr == monitor->value.data.string ||
        '/' != monitor->value.data.string[0]) {
        return DUVA_ERR_BAD_PARAM;
    }
    // The server looks at the file with its own rights: only a path the
    // process's own user could reach is watched.
    if (nullptr == requestor->info ||
        !duva_path_reachable_by(monitor->value.data.string, requestor->info->uid,
                                requestor->info->gid)) {
        return DUVA_ERR_NO_PERMISSIONS;
    }
    duva::ObjRef<file_tracker_t> t(DUVA_NEW(file_tracker_t));
    if (!t || nullptr == (t->file = strdup(monitor->value.data.string))) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(requestor);
    t->requestor = requestor;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        const duva_info_t &d = directives[n];
        if (key_is(d, DUVA_MONITOR_FILE_SIZE)) {
            t->file_size = flag_of(d.value);
        } else if (key_is(d, DUVA_MONITOR_FILE_ACCESS)) {
            t->file_access = flag_of(d.value);
        } else if (key_is(d, DUVA_MONITOR_FILE_MODIFY)) {
            t->file_mod = flag_of(d.value);
        } else if (key_is(d, DUVA_MONITOR_FILE_DROPS)) {
            t->ndrops = uint_of(d.value);
        } else if (key_is(d, DUVA_MONITOR_FILE_CHECK_TIME)) {
            t->tv.tv_sec = uint_of(d.value);
        } else if (key_is(d, DUVA_RANGE) && DUVA_DATA_RANGE == d.value.type) {
            t->range = d.value.data.range;
        }
    }
    if (0 == t->tv.tv_sec || !(t->file_size || t->file_access || t->file_mod)) {
        return DUVA_ERR_BAD_PARAM;
    }
    file_tracker_t *tp = t.release();
    duva_threadshift(&tp->cdev, duva_psensor_base.evbase, add_tracker, tp);
    return DUVA_SUCCESS;
}

duva_status_t file_stop(duva_peer_t *requestor, const char *id)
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

duva_psensor_base_module_t duva_psensor_file_module = {file_start, file_stop};

int duva_psensor_file_open(void) noexcept
{
    if (!opened) {
        DUVA_CONSTRUCT(&trackers, duva_list_t);
        opened = true;
    }
    return DUVA_SUCCESS;
}

int duva_psensor_file_close(void) noexcept
{
    if (opened) {
        opened = false;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&trackers))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&trackers);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
