/*
 * The fabric calls: registering a fabric to obtain its description,
 * refreshing that description, and forgetting it.
 *
 * Where the work is done depends on what the calling process is: a
 * scheduler talks to the fabric components alone; another server asks the
 * fabric components first and then its host's fabric operation; a client or
 * tool asks its server (commands 30 and 31). Deregistration never leaves the
 * process except in a scheduler, whose components hold the fabric.
 *
 * The description lands in the caller's fabric record, which owns it (an
 * attribute array whose last entry is marked as the array's end) until the
 * fabric is deregistered; a later registration or update replaces it.
 *
 * Threading: the components and the host's operation are called on the
 * caller's thread; the host's completion may come on any thread and touches
 * only the call's record and the fabric record; the server's replies are
 * read on the progress thread.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/pnet/pnet.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;

void debug(const char *msg)
{
    duva_output_verbose(2, duva_globals.debug_output, "%s", msg);
}

// What kind of process this is, read under duva_global_lock.
struct Role {
    bool initialized = false;
    bool scheduler = false;
    bool server = false;
};

Role role()
{
    duva::SyncLockGuard guard(&duva_global_lock);
    Role r;
    r.initialized = duva_globals_initialized_locked();
    const uint32_t type =
        (nullptr == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    r.scheduler = 0 != (type & DUVA_PROC_SCHEDULER);
    r.server = 0 != (type & DUVA_PROC_SERVER);
    return r;
}

// Frees the fabric record's description and empties it.
void clear_description(duva_fabric_t *fabric)
{
    free_info_array(fabric->info, fabric->ninfo);
    fabric->info = nullptr;
    fabric->ninfo = 0;
}

// Ends a call: its callback, which gets the caller's data, then the record
// goes.
void complete(duva_cb_t *cb)
{
    cb->cbfunc.opfn(cb->status, cb->cbdata);
    DUVA_RELEASE(cb);
}

// The completion of a call given no callback: its data is then the
// blocking caller's Wait.
duva_op_cbfunc_t completion(duva_op_cbfunc_t cbfunc)
{
    return (nullptr != cbfunc) ? cbfunc : duva::ptl::wait_op_done;
}

// The record of a call (the caller's), or nullptr.
duva_cb_t *call_record(duva_fabric_t *fabric, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    auto *cb = DUVA_NEW(duva_cb_t);
    if (nullptr != cb) {
        cb->fabric = fabric;
        cb->cbfunc.opfn = completion(cbfunc);
        cb->cbdata = cbdata;
    }
    return cb;
}

// The host's completion; any thread.
void host_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                 duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    auto *fabric = static_cast<duva_fabric_t *>(cb->fabric);
    cb->status = status;
    if (DUVA_SUCCESS == status && nullptr != info && 0 < ninfo && nullptr != fabric) {
        auto *copy = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
        duva_status_t rc = (nullptr == copy) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
        for (size_t n = 0; DUVA_SUCCESS == rc && n < ninfo; ++n) {
            snprintf(copy[n].key, sizeof(copy[n].key), "%s", info[n].key);
            copy[n].flags = info[n].flags & ~DUVA_INFO_ARRAY_END;
            rc = duva_bfrops_base_value_xfer(&copy[n].value, &info[n].value);
        }
        if (DUVA_SUCCESS == rc) {
            copy[ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
            clear_description(fabric);
            fabric->info = copy;
            fabric->ninfo = ninfo;
        } else {
            free_info_array(copy, ninfo);
            cb->status = rc;
        }
    }
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    complete(cb);
}

} // namespace

extern "C" void duva_client_fabric_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf,
                                         void *cbdata) noexcept
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    auto *fabric = static_cast<duva_fabric_t *>(cb->fabric);
    duva_output_verbose(2, duva_globals.debug_output, "duva:fabric recv from server with %d bytes",
                        (nullptr == buf) ? 0 : static_cast<int>(buf->bytes_used));
    cb->status = duva::ptl::reply_status(peer, buf);
    if (DUVA_SUCCESS == cb->status) {
        duva_info_t *info = nullptr;
        size_t n = 0;
        const duva_status_t rc = duva::bfrops::unpack_counted<duva_info_t, free_info_array>(
            peer, buf, DUVA_INFO, &info, &n);
        if (DUVA_SUCCESS == rc) {
            if (0 < n) {
                info[n - 1].flags |= DUVA_INFO_ARRAY_END;
            }
            clear_description(fabric);
            fabric->info = info;
            fabric->ninfo = n;
        } else {
            cb->status = rc;
        }
    }
    debug("duva:fabric recv from server releasing");
    complete(cb);
}

namespace
{

// Sends a request with a record of the call made here. 0, or the failure
// with nothing sent and the record gone.
duva_status_t to_server(duva::ObjRef<duva_buffer_t> msg, duva_fabric_t *fabric,
                        duva_op_cbfunc_t cbfunc, void *cbdata)
{
    duva::ObjRef<duva_cb_t> cb(call_record(fabric, cbfunc, cbdata));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    return duva::ptl::send_to_server(msg, duva_client_fabric_reply, cb);
}

// The blocking forms: start is the non-blocking form given the Wait as its
// data and no callback. Its inline completion (DUVA_OPERATION_SUCCEEDED)
// is success, any other refusal only returned; once the answer came, done
// is logged.
template <typename Start> duva_status_t wait_for(const char *done, Start start)
{
    duva::ptl::Wait w;
    const duva_status_t rc = w.run(start);
    if (w.waited) {
        debug(done);
    }
    return (DUVA_OPERATION_SUCCEEDED == rc) ? DUVA_SUCCESS : rc;
}

} // namespace

extern "C" {

duva_status_t DUVa_Fabric_register_nb(duva_fabric_t *fabric, const duva_info_t directives[],
                                      size_t ndirs, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    const Role r = role();
    // Before initialisation there is nobody to ask and nothing to answer on.
    if (!r.initialized) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == fabric || (nullptr == cbfunc && nullptr == cbdata)) {
        return DUVA_ERR_BAD_PARAM;
    }
    const size_t n = (nullptr == directives) ? 0 : ndirs;
    if (r.server) {
        duva_status_t rc =
            duva_pnet.register_fabric(fabric, directives, n, completion(cbfunc), cbdata);
        if (DUVA_OPERATION_SUCCEEDED == rc || DUVA_SUCCESS == rc) {
            return rc;
        }
        duva_server_fabric_fn_t host = duva_pnet_host_fabric;
        if (nullptr == host) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva::ObjRef<duva_cb_t> cb(call_record(fabric, cbfunc, cbdata));
        if (!cb) {
            return DUVA_ERR_NOMEM;
        }
        rc = host(&duva_globals.myid, DUVA_FABRIC_REQUEST_INFO, directives, n, host_cbfunc,
                  cb.get());
        if (DUVA_SUCCESS == rc) {
            (void) cb.release(); // the host's completion releases it
        }
        return rc;
    }
    if (!duva_globals_connected()) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc;
    auto msg = duva::ptl::request_message(
        duva_globals.myserver, DUVA_FABRIC_REGISTER_CMD, rc,
        [&](duva::ptl::Packer &p) { p.counted(directives, n, DUVA_INFO); });
    return msg ? to_server(std::move(msg), fabric, cbfunc, cbdata) : rc;
}

duva_status_t DUVa_Fabric_register(duva_fabric_t *fabric, const duva_info_t directives[],
                                   size_t ndirs) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    debug("duva:fabric register");
    return wait_for("duva:fabric register completed", [&](duva::ptl::Wait *w) {
        return DUVa_Fabric_register_nb(fabric, directives, ndirs, nullptr, w);
    });
}

duva_status_t DUVa_Fabric_update_nb(duva_fabric_t *fabric, duva_op_cbfunc_t cbfunc,
                                    void *cbdata) noexcept
{
    const Role r = role();
    if (!r.initialized) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == fabric || (nullptr == cbfunc && nullptr == cbdata)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (r.scheduler) {
        duva::SyncLockGuard guard(&duva_global_lock);
        return duva_pnet.update_fabric(fabric);
    }
    if (r.server) {
        duva_server_fabric_fn_t host = duva_pnet_host_fabric;
        if (nullptr == host) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva::ObjRef<duva_cb_t> cb(call_record(fabric, cbfunc, cbdata));
        if (!cb) {
            return DUVA_ERR_NOMEM;
        }
        // The host is told which fabric by its index alone; the entry is
        // the record's.
        auto *idx = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        if (nullptr == idx) {
            return DUVA_ERR_NOMEM;
        }
        snprintf(idx->key, sizeof(idx->key), "%s", DUVA_FABRIC_INDEX);
        duva_value_load(&idx->value, &fabric->index, DUVA_SIZE);
        idx->flags |= DUVA_INFO_ARRAY_END;
        free_info_array(cb->info, cb->ninfo);
        cb->info = idx;
        cb->ninfo = 1;
        const duva_status_t rc =
            host(&duva_globals.myid, DUVA_FABRIC_UPDATE_INFO, idx, 1, host_cbfunc, cb.get());
        if (DUVA_SUCCESS == rc) {
            (void) cb.release(); // the host's completion releases it
        }
        return rc;
    }
    if (!duva_globals_connected()) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc;
    const size_t index = fabric->index;
    auto msg =
        duva::ptl::request_message(duva_globals.myserver, DUVA_FABRIC_UPDATE_CMD, rc,
                                   [&](duva::ptl::Packer &p) { p.put(&index, 1, DUVA_SIZE); });
    return msg ? to_server(std::move(msg), fabric, cbfunc, cbdata) : rc;
}

duva_status_t DUVa_Fabric_update(duva_fabric_t *fabric) noexcept
{
    const Role r = role();
    if (!r.initialized) {
        return DUVA_ERR_INIT;
    }
    debug("duva:fabric update");
    return wait_for("duva:fabric update completed", [&](duva::ptl::Wait *w) {
        const duva_status_t rc = DUVa_Fabric_update_nb(fabric, nullptr, w);
        // A scheduler's update is done once the components have answered.
        return (DUVA_SUCCESS == rc && r.scheduler) ? DUVA_OPERATION_SUCCEEDED : rc;
    });
}

duva_status_t DUVa_Fabric_deregister_nb(duva_fabric_t *fabric, duva_op_cbfunc_t, void *) noexcept
{
    if (nullptr == fabric) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::SyncLockGuard guard(&duva_global_lock);
    const bool scheduler = nullptr != duva_globals.mypeer &&
                           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SCHEDULER);
    if (scheduler) {
        const duva_status_t rc = duva_pnet.deregister_fabric(fabric);
        return (DUVA_SUCCESS == rc) ? DUVA_OPERATION_SUCCEEDED : rc;
    }
    clear_description(fabric);
    return DUVA_OPERATION_SUCCEEDED;
}

duva_status_t DUVa_Fabric_deregister(duva_fabric_t *fabric) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    const duva_status_t rc = DUVa_Fabric_deregister_nb(fabric, nullptr, nullptr);
    return (DUVA_OPERATION_SUCCEEDED == rc) ? DUVA_SUCCESS : rc;
}

} // extern "C"
