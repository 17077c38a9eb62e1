/*
 * Spreads a process failure between daemons and raises it locally. The daemon that learns of a
 * failure goes through prperror, which records the name, packs the failure with any processes lost
 * alongside it, and broadcasts the message; velk_propagate_prperror_recv unpacks the same fields
 * in the same order on arrival. Both consult velk_error_procs first, so a name already recorded
 * stops there. The list must be constructed by init before either runs, and a job-end event
 * empties it on the core's event base.
 */
#include "velk/mca/propagate/prperror/propagate_prperror.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include <duva_data.h>
#include <duva_events.h>

#include "velk/core/event.h"
#include "velk/core/grpcomm.h"
#include "velk/core/output.h"
#include "velk/core/plm_update.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"

velk_list_t velk_error_procs;
int velk_propagate_error_cb_type = -1;

namespace
{

// True until a registration succeeds, so a failed attempt can be repeated and a successful one is
// not.
bool enable_callback_register_flag = true;
// Tells finalize and the job-end work whether velk_error_procs may be touched, since destructing
// it twice must not happen.
bool list_constructed = false;
// Whether the module is initialised: the library may call the job-ended
// handler after finalize, when there is no list (or loop) to go to.
std::atomic<bool> active{false};

#define PRP_DUVA_ERROR(rc)                                                                         \
    velk_output(0, "[%s:%d] DUVa Error: %s", "propagate_prperror.cc", __LINE__,                    \
                DUVa_Error_string(rc))

// Walks the whole list, rebuilding a full name from each item because items keep namespace and
// rank in separate fields.
bool known(const velk_process_name_t *name)
{
    velk_namelist_t *item;
    VELK_LIST_FOREACH(item, &velk_error_procs, velk_namelist_t)
    {
        velk_process_name_t seen = {};
        memcpy(seen.nspace, item->nspace, sizeof(seen.nspace));
        seen.rank = item->vpid;
        if (velk_name_match(&seen, name)) {
            return true;
        }
    }
    return false;
}

// Does not look for duplicates; callers ask known() first. When memory runs out the name is not
// recorded, and a later report of the same failure counts as new.
void remember(const velk_process_name_t *name)
{
    velk_namelist_t *item = VELK_NEW(velk_namelist_t);
    if (nullptr == item) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return;
    }
    memcpy(item->nspace, name->nspace, sizeof(item->nspace));
    item->vpid = name->rank;
    velk_list_append(&velk_error_procs, &item->super);
}

void register_now()
{
    if (enable_callback_register_flag && nullptr != velk_grpcomm.register_cb) {
        // A result of zero or more is the callback type. A negative one is an error code and
        // leaves the type at -1, so the next failure propagated here tries again.
        int type = velk_grpcomm.register_cb(velk_propagate_prperror_recv);
        if (0 <= type) {
            velk_propagate_error_cb_type = type;
            enable_callback_register_flag = false;
        } else {
            VELK_ERROR_LOG(type);
        }
    }
}

// The local event's entries: "duva.evproc" for each process; the last
// carries the end-of-array directive.
std::vector<duva_info_t> event_info(const std::vector<duva_proc_t> &procs)
{
    std::vector<duva_info_t> info(procs.size());
    for (size_t i = 0; i < procs.size(); ++i) {
        snprintf(info[i].key, sizeof(info[i].key), "%s", DUVA_EVENT_AFFECTED_PROC);
        info[i].flags = 0;
        info[i].value.type = DUVA_PROC;
        // The entry points into procs rather than copying the name, so procs must outlive the
        // returned vector and must not be resized meanwhile.
        info[i].value.data.proc = const_cast<duva_proc_t *>(&procs[i]);
    }
    // back() is undefined on an empty vector, hence the test.
    if (!info.empty()) {
        info.back().flags |= DUVA_INFO_ARRAY_END;
    }
    return info;
}

void raise_local(int state, const std::vector<duva_proc_t> &procs)
{
    std::vector<duva_info_t> info = event_info(procs);
    // The library copies the entries before it returns.
    duva_status_t rc = DUVa_Notify_event(velk_duva_convert_rc(state), nullptr, DUVA_RANGE_LOCAL,
                                         info.data(), info.size(), nullptr, nullptr);
    if (DUVA_SUCCESS != rc) {
        PRP_DUVA_ERROR(rc);
    }
}

// Daemons share this process's own namespace, so a matching namespace marks a daemon and any other
// an application process.
bool is_daemon(const velk_process_name_t *name)
{
    return velk_nspace_match(name->nspace, velk_process_info.my_name.nspace);
}

// Frees the message buffer on every way out of prperror, including the early error returns.
struct BufferGuard {
    duva_data_buffer_t *buf;
    ~BufferGuard() { velk_buffer_free(buf); }
};

// Packs callback type, state, failed name, a count and that many lost names. For an application
// process the count is 0. For a daemon whose node holds processes in slots 0 and 3, the count is 2
// and two names follow.
int prperror(const char *job, const velk_process_name_t *source,
             const velk_process_name_t *errorproc, int state)
{
    (void) job;
    if (known(errorproc)) {
        return VELK_SUCCESS;
    }
    // Recorded before the broadcast, so that if the message comes back to this daemon the receive
    // side finds the name known and ignores it.
    remember(errorproc);
    if (-1 == velk_propagate_error_cb_type) {
        register_now();
    }
    BufferGuard buf{velk_buffer_new()};
    if (nullptr == buf.buf) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    int cbtype = velk_propagate_error_cb_type;
    duva_proc_t failed = *errorproc;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf.buf, &cbtype, 1, DUVA_INT);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf.buf, &state, 1, DUVA_INT);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf.buf, &failed, 1, DUVA_PROC);
    }
    if (DUVA_SUCCESS != rc) {
        PRP_DUVA_ERROR(rc);
        return rc;
    }
    std::vector<duva_proc_t> procs = {failed};
    if (!is_daemon(errorproc)) {
        // The count is sent even when nothing else was lost, because the receiver reads one in
        // every message.
        int zero = 0;
        rc = DUVa_Data_pack(nullptr, buf.buf, &zero, 1, DUVA_INT);
        if (DUVA_SUCCESS != rc) {
            PRP_DUVA_ERROR(rc);
            return rc;
        }
    } else {
        // Every process on the failed daemon's node is lost with it.
        auto *node = static_cast<velk_node_t *>(
            velk_pointer_array_get_item(velk_node_pool, static_cast<int>(errorproc->rank)));
        // The pool is looked up by daemon rank: the node of daemon 3 is taken from slot 3.
        if (nullptr == node) {
            VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
            return VELK_ERR_NOT_FOUND;
        }
        // Gathered first because the count has to be packed ahead of the names and the array may
        // have empty slots, so its size is not the count.
        std::vector<velk_proc_t *> lost;
        for (int i = 0; i < velk_pointer_array_get_size(node->procs); ++i) {
            auto *p = static_cast<velk_proc_t *>(velk_pointer_array_get_item(node->procs, i));
            if (nullptr != p) {
                lost.push_back(p);
            }
        }
        int count = static_cast<int>(lost.size());
        rc = DUVa_Data_pack(nullptr, buf.buf, &count, 1, DUVA_INT);
        for (size_t i = 0; DUVA_SUCCESS == rc && i < lost.size(); ++i) {
            duva_proc_t name = lost[i]->name;
            rc = DUVa_Data_pack(nullptr, buf.buf, &name, 1, DUVA_PROC);
            if (DUVA_SUCCESS != rc) {
                break;
            }
            procs.push_back(name);
            // The state is set before the update is sent, so the record passed on is already
            // marked as aborted.
            lost[i]->state = VELK_PROC_STATE_ABORTED_BY_SIG;
            velk_plm_update_send_proc(lost[i], "propagate_prperror.cc", __LINE__);
            // Compares under the mask, so unrelated flags do not matter and a partly complete
            // process does not match.
            if (VELK_PROC_COMPLETE_VALUE == (lost[i]->flags & VELK_PROC_COMPLETE_MASK)) {
                velk_state.activate_proc_state(&lost[i]->name, VELK_PROC_STATE_TERMINATED);
            }
        }
        if (DUVA_SUCCESS != rc) {
            PRP_DUVA_ERROR(rc);
            return rc;
        }
    }
    velk_grpcomm_signature_t *sig = VELK_NEW(velk_grpcomm_signature_t);
    if (nullptr != sig) {
        sig->signature = static_cast<velk_process_name_t *>(calloc(1, sizeof(velk_process_name_t)));
    }
    if (nullptr == sig || nullptr == sig->signature) {
        VELK_RELEASE(sig);
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    sig->sz = 1;
    memcpy(sig->signature[0].nspace, velk_process_info.my_name.nspace,
           sizeof(sig->signature[0].nspace));
    // The wildcard rank in the daemons' own namespace makes this single entry address all daemons.
    sig->signature[0].rank = VELK_VPID_WILDCARD;
    int brc = velk_grpcomm_API_rbcast(sig, VELK_RML_TAG_PROPAGATE, buf.buf);
    // A failed broadcast is logged only; the local event below is still raised and success
    // returned.
    if (VELK_SUCCESS != brc) {
        VELK_ERROR_LOG(brc);
    }
    VELK_RELEASE(sig);
    // A failure that came in as an event was raised here already.
    if (nullptr == source) {
        raise_local(state, procs);
    }
    return VELK_SUCCESS;
}

// Reports success even if registration failed, as prperror registers again while the type is -1.
int prperror_register_callback()
{
    register_now();
    return VELK_SUCCESS;
}

// The job ended: its names may fail and be propagated again. The list
// belongs to the core's event base, where the handler's work is shifted.
struct JobEnded {
    // Carries the library's completion callback across the thread shift. Allocated in job_ended
    // and deleted by job_ended_on_core.
    duva_event_notification_cbfunc_fn_t cbfunc;
    void *cbdata;
};

void job_ended_on_core(void *arg)
{
    auto *je = static_cast<JobEnded *>(arg);
    // Finalize may have run between the shift and this call; the list is then gone and only the
    // library is answered.
    if (list_constructed) {
        velk_list_release_items(&velk_error_procs);
        VELK_DESTRUCT(&velk_error_procs);
        // Constructed anew at once, because known() and remember() expect a usable list at any
        // time until finalize.
        VELK_CONSTRUCT(&velk_error_procs, velk_list_t);
    }
    if (nullptr != je->cbfunc) {
        je->cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, je->cbdata);
    }
    delete je;
}

void job_ended(size_t, duva_status_t, const duva_proc_t *, duva_info_t[], size_t, duva_info_t *,
               size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    // Answers the library directly when inactive, since shifted work might not be run any more.
    if (!active.load()) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
        }
        return;
    }
    velk_threadshift(job_ended_on_core, new JobEnded{cbfunc, cbdata});
}

int prperror_init()
{
    VELK_CONSTRUCT(&velk_error_procs, velk_list_t);
    list_constructed = true;
    // Set after the list exists and before the handler is registered, so a handler that sees the
    // flag finds a list.
    active.store(true);
    enable_callback_register_flag = true;
    velk_propagate_error_cb_type = -1;
    duva_status_t code = DUVA_EVENT_JOB_END;
    // Registered without a completion callback, the call waits for the
    // library's progress thread; the core's loop is not needed for it.
    duva_status_t rc =
        DUVa_Register_event_handler(&code, 1, nullptr, 0, job_ended, nullptr, nullptr);
    // Only negative results are errors. Without the handler the module still works, but names stay
    // recorded until finalize.
    if (rc < 0) {
        PRP_DUVA_ERROR(rc);
    }
    return VELK_SUCCESS;
}

int prperror_finalize()
{
    // Cleared first: the handler stays registered, and from here on it answers by itself without
    // shifting work.
    active.store(false);
    if (-1 != velk_propagate_error_cb_type) {
        velk_propagate_error_cb_type = -1;
    }
    if (list_constructed) {
        velk_list_release_items(&velk_error_procs);
        VELK_DESTRUCT(&velk_error_procs);
        list_constructed = false;
    }
    return VELK_SUCCESS;
}

} // namespace

int velk_propagate_prperror_recv(duva_data_buffer_t *buffer)
{
    int cbtype = 0, state = 0;
    duva_proc_t failed;
    int32_t cnt = 1;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &cbtype, &cnt, DUVA_INT);
    // The count is both input and output of each unpack, so it is set back to 1 every time.
    cnt = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, buffer, &state, &cnt, DUVA_INT);
    }
    cnt = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, buffer, &failed, &cnt, DUVA_PROC);
    }
    if (DUVA_SUCCESS != rc) {
        PRP_DUVA_ERROR(rc);
        return 0;
    }
    if (known(&failed)) {
        return 0;
    }
    // From here on the result is 1, even when the rest of the message cannot be read; in that case
    // no local event is raised.
    remember(&failed);
    int count = 0;
    cnt = 1;
    rc = DUVa_Data_unpack(nullptr, buffer, &count, &cnt, DUVA_INT);
    if (DUVA_SUCCESS != rc) {
        PRP_DUVA_ERROR(rc);
        return 1;
    }
    // The count is the sender's word: the names are read one by one and a
    // count beyond the message ends at its end.
    std::vector<duva_proc_t> procs = {failed};
    // With a count of 3 and only two names present, the third unpack fails and ends the loop. A
    // zero or negative count reads no names and the event carries the failed process alone.
    for (int i = 0; i < count; ++i) {
        duva_proc_t p;
        cnt = 1;
        rc = DUVa_Data_unpack(nullptr, buffer, &p, &cnt, DUVA_PROC);
        if (DUVA_SUCCESS != rc) {
            PRP_DUVA_ERROR(rc);
            return 1;
        }
        procs.push_back(p);
    }
    raise_local(state, procs);
    return 1;
}

velk_propagate_base_module_t velk_propagate_prperror_module = {
    prperror_init, prperror_finalize, prperror, prperror_register_callback};
