#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "mca/plog/base/base.h"
#include "include/duva_runtime_params.h"
#include "util/output.h"

namespace
{

// Guards the added flags of the actives while one request's module list is
// built.
std::mutex plog_lock;

/* The roll-up of one request. The walk holds one count of its own while it
 * calls the modules, so that callbacks arriving during the walk (inline or
 * from other threads) never finish the request before the walk is done;
 * whoever brings the count to zero calls the caller's callback and frees
 * the roll-up. No lock is held while a module runs. */
struct duva_mycount_t {
    std::mutex lock;
    size_t nreqs = 1;                        // pending module callbacks, plus the walk's own count
    duva_status_t cbstatus = DUVA_SUCCESS;   // first failure a callback reported
    duva_status_t walkstatus = DUVA_SUCCESS; // last failure a module answered at once
    duva_op_fn_t cbfunc = nullptr;
    void *cbdata = nullptr;
};

// Drops one count; true when it was the last.
bool count_down(duva_mycount_t *mc, duva_status_t status)
{
    std::lock_guard<std::mutex> guard(mc->lock);
    if (DUVA_SUCCESS != status && DUVA_SUCCESS == mc->cbstatus) {
        mc->cbstatus = status;
    }
    return 0 == --mc->nreqs;
}

void finish(duva_mycount_t *mc)
{
    duva_status_t status = (DUVA_SUCCESS != mc->cbstatus) ? mc->cbstatus : mc->walkstatus;
    if (nullptr != mc->cbfunc) {
        mc->cbfunc(status, mc->cbdata);
    }
    delete mc;
}

// The completion every module calls with the roll-up as its data.
void localcbfunc(duva_status_t status, void *cbdata)
{
    auto *mc = static_cast<duva_mycount_t *>(cbdata);
    if (count_down(mc, status)) {
        finish(mc);
    }
}

bool log_once(const duva_info_t directives[], size_t ndirs)
{
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        if (0 == strncmp(directives[n].key, DUVA_LOG_ONCE, DUVA_MAX_KEYLEN)) {
            if (DUVA_UNDEF == directives[n].value.type) {
                return true;
            }
            return DUVA_BOOL == directives[n].value.type && directives[n].value.data.flag;
        }
    }
    return false;
}

// Whether some entry is still to be written.
bool any_open(const duva_info_t data[], size_t ndata)
{
    for (size_t n = 0; n < ndata && nullptr != data; ++n) {
        if (0 == (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            return true;
        }
    }
    return false;
}

// The modules a request goes to, in the order of the first entry that
// names each of them.
std::vector<duva_plog_base_active_module_t *> channel_list(const duva_info_t data[], size_t ndata)
{
    std::vector<duva_plog_base_active_module_t *> list;
    duva_pointer_array_t *actives = &duva_plog_globals.actives;
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            continue;
        }
        for (int32_t i = 0; i < actives->size; ++i) {
            auto *active = static_cast<duva_plog_base_active_module_t *>(
                duva_pointer_array_get_item(actives, i));
            if (nullptr == active || active->added) {
                continue;
            }
            bool wanted = (nullptr == active->module->channels);
            for (char **ch = active->module->channels; !wanted && nullptr != ch && nullptr != *ch;
                 ++ch) {
                wanted = (nullptr != strstr(data[n].key, *ch));
            }
            if (wanted) {
                active->added = true;
                list.push_back(active);
            }
        }
    }
    for (auto *active : list) {
        active->added = false;
    }
    return list;
}

} // namespace

extern "C" {

duva_plog_API_module_t duva_plog = {duva_plog_base_log};

duva_status_t duva_plog_base_log(const duva_proc_t *source, duva_info_t data[], size_t ndata,
                                 const duva_info_t directives[], size_t ndirs, duva_op_fn_t cbfunc,
                                 void *cbdata) noexcept
{
    (void) duva_runtime_open_on_use(&duva_plog_base_framework);
    if (!duva_plog_globals.initialized) {
        return DUVA_ERR_INIT;
    }
    auto *mc = new (std::nothrow) duva_mycount_t;
    if (nullptr == mc) {
        return DUVA_ERR_NOMEM;
    }
    mc->cbfunc = cbfunc;
    mc->cbdata = cbdata;
    bool taken = false, pending = false, declined_all = true;
    duva_output_verbose(2, duva_plog_base_framework.framework_output, "plog:log called");
    const bool once = log_once(directives, ndirs);
    std::vector<duva_plog_base_active_module_t *> list;
    try {
        // The lock covers only the choice of modules (their "added" flags),
        // never a module's run: a module may log again or complete inline.
        std::lock_guard<std::mutex> guard(plog_lock);
        list = channel_list(data, ndata);
    } catch (const std::bad_alloc &) {
        delete mc;
        return DUVA_ERR_NOMEM;
    }
    if (list.empty()) {
        // Nothing will call back, so the answer is given now: a request
        // with nothing left to write (no entries, or every one written
        // already) is done; one whose entries no active module takes is not
        // logged.
        delete mc;
        return any_open(data, ndata) ? DUVA_ERR_NOT_AVAILABLE : DUVA_OPERATION_SUCCEEDED;
    }
    {
        for (auto *active : list) {
            if (nullptr == active->module->log) {
                continue;
            }
            {
                std::lock_guard<std::mutex> mcguard(mc->lock);
                ++mc->nreqs;
            }
            duva_status_t rc =
                active->module->log(source, data, ndata, directives, ndirs, localcbfunc, mc);
            if (DUVA_OPERATION_IN_PROGRESS == rc) {
                // The module's callback drops the count it was given.
                pending = true;
                declined_all = false;
                if (once) {
                    break;
                }
                continue;
            }
            count_down(mc, DUVA_SUCCESS);
            if (DUVA_SUCCESS == rc) {
                taken = true;
                declined_all = false;
                if (once) {
                    break;
                }
            } else if (DUVA_ERR_TAKE_NEXT_OPTION != rc && DUVA_ERR_NOT_AVAILABLE != rc) {
                std::lock_guard<std::mutex> mcguard(mc->lock);
                mc->walkstatus = rc;
                declined_all = false;
            }
        }
    }
    duva_status_t walkstatus;
    {
        std::lock_guard<std::mutex> mcguard(mc->lock);
        walkstatus = mc->walkstatus;
    }
    if (!pending) {
        delete mc;
        if (taken) {
            return DUVA_OPERATION_SUCCEEDED;
        }
        return declined_all ? DUVA_ERR_NOT_AVAILABLE : walkstatus;
    }
    // Callbacks follow; when they all came during the walk, the caller's
    // callback runs now, after the walk.
    if (count_down(mc, DUVA_SUCCESS)) {
        finish(mc);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
