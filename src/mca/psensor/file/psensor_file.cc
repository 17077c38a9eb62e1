/*
 * Watches files for a lack of change and raises one alert when a file has stalled. file_start
 * checks the request, builds a tracker and hands it to the shared list; from then on check_file
 * runs on the sensors' event base at each interval, and either arms the timer again or takes the
 * tracker off the list and raises the alert. The tracker's reference moves along with it, from
 * file_start to the list and then to the alert's completion.
 */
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
#include "mca/psensor/base/psensor_base_tracker.h"
#include "runtime/progress_threads.h"
#include "util/output.h"
#include "util/keys.h"
#include "util/path.h"
#include "util/show_help.h"

namespace
{

// One watched file.
struct file_tracker_t {
    // Has to stay first: the timer passes a pointer to this base part, and check_file casts it to
    // the whole record.
    duva_psensor_tracker_t super;
    char *file;
    bool file_size;
    bool file_access;
    bool file_mod;
    off_t last_size;
    time_t last_access;
    time_t last_mod;
    // Unchanged checks in a row needed for the alert; 0 counts as 1.
    uint32_t ndrops;
    uint32_t nmisses;
};

void trkr_construct(file_tracker_t *t)
{
    t->file = nullptr;
    t->file_size = false;
    t->file_access = false;
    t->file_mod = false;
    t->last_size = 0;
    t->last_access = 0;
    t->last_mod = 0;
    t->ndrops = 0;
    t->nmisses = 0;
}

void trkr_destruct(file_tracker_t *t)
{
    // Only the path is freed here; the parent class's destructor handles the timer, the requestor,
    // the id and the attributes.
    free(t->file);
}

DUVA_CLASS_INSTANCE(file_tracker_t, duva_psensor_tracker_t, trkr_construct, trkr_destruct);

void check_file(int, short, void *arg);

duva_psensor_trackers_t trackers = {{}, check_file, false};

void alert_done(duva_status_t, void *cbdata)
{
    // Kept until now because the notification was given the tracker's own info array.
    DUVA_RELEASE(static_cast<file_tracker_t *>(cbdata));
}

std::string time_text(time_t t)
{
    char buf[64] = {0};
    if (nullptr == ctime_r(&t, buf)) {
        return "?";
    }
    // ctime_r ends its text with a newline, which would break the help message's line.
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

void check_file(int, short, void *arg)
{
    auto *t = static_cast<file_tracker_t *>(arg);
    struct stat st;
    if (0 != stat(t->file, &st)) {
        // Looked at again at the next check, without counting.
        event_add(&t->super.ev, &t->super.tv);
        return;
    }
    bool same = false;
    bool compared = true;
    // One property is compared even when several were asked for: size goes before access time, and
    // access time before modification time.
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
    // With 3 drops, a 5 second interval and a file that stays at 100 bytes, the first check stores
    // 100 over the initial 0 and leaves nmisses at 0. The next three raise it to 1, 2 and 3, so
    // the alert comes at the fourth check, after about 20 seconds.
    if (0 == t->nmisses || t->nmisses < limit) {
        event_add(&t->super.ev, &t->super.tv);
        return;
    }
    if (duva_output_check_verbosity(5, duva_psensor_base_framework.framework_output)) {
        duva_show_help("help-duva-psensor-file.txt", "file-stalled", true, t->file,
                       static_cast<unsigned long>(t->last_size), time_text(t->last_access).c_str(),
                       time_text(t->last_mod).c_str());
    }
    // Off the list before the alert, so that a later stop or close cannot release the reference
    // that alert_done is to release.
    duva_list_remove_item(&trackers.items, &t->super.super);
    t->super.event_active = false;
    // The list's reference goes with the alert.
    const duva_status_t rc =
        duva_psensor_base_alert(DUVA_MONITOR_FILE_ALERT, t->super.requestor, t->super.range,
                                t->super.info, t->super.ninfo, alert_done, t);
    // alert_done does not follow a failed call, so the reference is dropped here.
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        DUVA_RELEASE(t);
    }
}

// A key given without a value means yes; a value of any type other than bool means no.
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
    // Declined rather than failed, so that the base goes on to the next module.
    if (nullptr == monitor || !duva_key_is(monitor->key, DUVA_MONITOR_FILE)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // A relative path would be resolved against the server's own working directory.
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
    // Each early return below releases the tracker through this holder, and with it the path, the
    // id and the retained requestor.
    duva::ObjRef<file_tracker_t> t(DUVA_NEW(file_tracker_t));
    if (!t || nullptr == (t->file = strdup(monitor->value.data.string))) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(requestor);
    t->super.requestor = requestor;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        const duva_info_t &d = directives[n];
        const duva_status_t rc = duva_psensor_tracker_directive(&t->super, &d);
        if (DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        } else if (duva_key_is(d.key, DUVA_MONITOR_FILE_SIZE)) {
            t->file_size = flag_of(d.value);
        } else if (duva_key_is(d.key, DUVA_MONITOR_FILE_ACCESS)) {
            t->file_access = flag_of(d.value);
        } else if (duva_key_is(d.key, DUVA_MONITOR_FILE_MODIFY)) {
            t->file_mod = flag_of(d.value);
        } else if (duva_key_is(d.key, DUVA_MONITOR_FILE_DROPS)) {
            t->ndrops = duva_psensor_uint_of(&d.value);
        } else if (duva_key_is(d.key, DUVA_MONITOR_FILE_CHECK_TIME)) {
            t->super.tv.tv_sec = duva_psensor_uint_of(&d.value);
        }
    }
    // An interval of 0, also the result of a missing, negative or non-integer value, would make
    // the timer fire again without a pause.
    if (0 == t->super.tv.tv_sec || !(t->file_size || t->file_access || t->file_mod)) {
        return DUVA_ERR_BAD_PARAM;
    }
    // The reference is given up here; the tracker may already be in use on the sensors' base, so
    // it must not be touched afterwards.
    duva_psensor_trackers_add(&trackers, &t.release()->super);
    return DUVA_SUCCESS;
}

// Success means only that the request was shifted, even if no watch matches; the number ended
// reaches cbfunc later.
duva_status_t file_stop(duva_peer_t *requestor, const char *id, duva_psensor_stop_cbfunc_t cbfunc,
                        void *cbdata)
{
    return duva_psensor_trackers_stop(&trackers, requestor, id, cbfunc, cbdata);
}

} // namespace

extern "C" {

duva_psensor_base_module_t duva_psensor_file_module = {file_start, file_stop};

int duva_psensor_file_open(void) noexcept
{
    duva_psensor_trackers_open(&trackers);
    return DUVA_SUCCESS;
}

int duva_psensor_file_close(void) noexcept
{
    // Watches still listed end here without an alert.
    duva_psensor_trackers_close(&trackers);
    return DUVA_SUCCESS;
}

} // extern "C"
