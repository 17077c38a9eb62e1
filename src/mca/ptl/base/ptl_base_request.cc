/*
 * The request helper's parts that are not templates: the route, the wait's
 * common completions and the one hand-off to the progress thread that
 * every blocking call waits on.
 */
#include "mca/ptl/base/ptl_base_request.h"

#include <cstdlib>
#include <cstring>

#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "util/output.h"

namespace duva::ptl
{

// The order of the tests decides. A launcher that is connected to its server returns at the server
// test, so its type is read only when there is no server to ask.
Route route_locked() noexcept
{
    if (!duva_globals_initialized_locked()) {
        return Route::uninitialized;
    }
    if (duva_globals_is_plain_server()) {
        return Route::host;
    }
    if (duva_globals_connected() && nullptr != duva_globals.myserver) {
        return Route::server;
    }
    // With no mypeer the type counts as 0, which holds no launcher bit, so the route is
    // unreachable.
    const uint32_t type =
        (nullptr == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    return 0 != (type & DUVA_PROC_LAUNCHER) ? Route::launcher : Route::unreachable;
}

Route route() noexcept
{
    // The lock is dropped on return, so the route is a snapshot. A caller that must act on it
    // before it can change holds the lock itself and uses route_locked.
    SyncLockGuard g(&duva_global_lock);
    return route_locked();
}

duva_status_t send_request(ObjRef<duva_buffer_t> &msg, duva_ptl_cbfunc_t reply,
                           duva_caddy_cbfunc_t fn, void *cbdata) noexcept
{
    // If the send is refused, cb still holds its reference and drops it on return. Once sent, cb
    // is empty and the reply handler has to release the caddy.
    ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    cb->cbfunc = fn;
    cb->cbdata = cbdata;
    return send_to_server(msg, reply, cb);
}

duva_status_t reply_head(duva_peer_t *peer, duva_buffer_t *buf, duva_status_t *status,
                         duva_status_t lost) noexcept
{
    // A lost connection answers pending replies with an empty buffer. This test comes before the
    // type check, so such a reply gives lost even when peer is null or the types differ.
    if (nullptr == buf || 0 == buf->bytes_used || 0 == duva_bfrop_buffer_remaining(buf)) {
        return lost;
    }
    if (nullptr == peer || nullptr == peer->nptr || buf->type != duva_peer_buffer_type(peer)) {
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, buf, status, &cnt, DUVA_STATUS);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

duva_status_t reply_status(duva_peer_t *peer, duva_buffer_t *buf, duva_status_t lost) noexcept
{
    duva_status_t status = DUVA_SUCCESS;
    const duva_status_t rc = reply_head(peer, buf, &status, lost);
    return (DUVA_SUCCESS == rc) ? status : rc;
}

void status_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata) noexcept
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    const duva_status_t status = reply_status(peer, buf);
    // Without an opfn the status is dropped, but the caddy is still released below, as
    // send_to_server passed its reference to this handler.
    if (nullptr != cb->cbfunc.opfn) {
        cb->cbfunc.opfn(status, cb->cbdata);
    }
    DUVA_RELEASE(cb);
}

Wait::~Wait()
{
    // Frees entries that take_info has not handed on; after take_info the pointer is null and the
    // count 0.
    duva::records::free_info_array(info, ninfo);
    duva_sync_lock_destruct(&lock);
}

duva_status_t Wait::keep_info(const duva_info_t *src, size_t n) noexcept
{
    // Returning here for n of 0 also keeps info[n - 1] below within the array.
    if (nullptr == src || 0 == n) {
        return DUVA_SUCCESS;
    }
    info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    if (nullptr == info) {
        return DUVA_ERR_NOMEM;
    }
    // Set before the copying, so that the whole array is freed later even if a value fails to
    // copy.
    ninfo = n;
    duva_status_t rc = DUVA_SUCCESS;
    for (size_t k = 0; k < n; ++k) {
        memcpy(info[k].key, src[k].key, sizeof(info[k].key));
        info[k].key[DUVA_MAX_KEYLEN] = '\0';
        info[k].flags = src[k].flags;
        const duva_status_t xrc = duva_value_xfer(&info[k].value, &src[k].value);
        // The loop goes on after a failure but keeps the first one: if the second of three entries
        // fails, the third is still copied and the second's status is returned.
        if (DUVA_SUCCESS == rc) {
            rc = xrc;
        }
    }
    info[n - 1].flags |= DUVA_INFO_ARRAY_END;
    return rc;
}

void Wait::take_info(duva_info_t **out_info, size_t *out_n) noexcept
{
    if (nullptr != out_info && nullptr != out_n) {
        *out_info = info;
        *out_n = ninfo;
    } else {
        duva::records::free_info_array(info, ninfo);
    }
    // Cleared on both paths, or the destructor would free the entries a second time.
    info = nullptr;
    ninfo = 0;
}

duva_status_t send_and_wait(duva_peer_t *srv, ObjRef<duva_buffer_t> &msg,
                            duva_ptl_cbfunc_t reply) noexcept
{
    if (srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    Wait w;
    return w.run([&](Wait *wp) {
        duva_status_t rc;
        // wp points into this stack frame, which stays valid because run returns after a
        // successful send only when the reply has completed the Wait. A refused send skips that
        // wait.
        DUVA_PTL_SEND_RECV(rc, srv, msg.get(), reply, wp);
        if (DUVA_SUCCESS == rc) {
            (void) msg.release(); // the send holds it now
        }
        return rc;
    });
}

void wait_op_done(duva_status_t status, void *cbdata) noexcept
{
    Wait::of(cbdata)->complete(status);
}

void wait_reg_done(duva_status_t status, size_t, void *cbdata) noexcept
{
    Wait::of(cbdata)->complete(status);
}

// Copies the answer for the waiting caller (the last entry marked as the
// array's end), then releases the library's.
void wait_info_done(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                    duva_release_cbfunc_t release_fn, void *release_cbdata) noexcept
{
    Wait *w = Wait::of(cbdata);
    const duva_status_t rc = w->keep_info(info, ninfo);
    // A failed copy replaces only a success, so an error the library reported reaches the caller
    // unchanged.
    if (DUVA_SUCCESS == status) {
        status = rc;
    }
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    // Comes last, since the woken caller may destroy the Wait at once.
    w->complete(status);
}

bool run_on_progress_thread(void (*fn)(void *), void *arg, NoThread otherwise) noexcept
{
    // Waiting here for work queued to this same thread would never end, so it runs directly.
    if (duva_threadshift_runs_here(nullptr)) {
        fn(arg);
        return true;
    }
    if (nullptr == duva_globals.evbase || duva_globals.external_progress) {
        if (NoThread::skip == otherwise) {
            return false;
        }
        if (NoThread::run_here == otherwise) {
            fn(arg);
            return true;
        }
    }
    struct Job {
        void (*fn)(void *);
        void *arg;
    } job{fn, arg};
    Wait w;
    (void) w.shift_and_wait(
        [](Wait *wp, void *a) {
            auto *j = static_cast<Job *>(a);
            j->fn(j->arg);
            wp->complete(DUVA_SUCCESS);
        },
        &job);
    return true;
}

duva_status_t Wait::shift_and_wait(void (*fn)(Wait *, void *), void *arg) noexcept
{
    // The event lives here until fn has run, as fn is the earliest to
    // complete the wait.
    struct Shift {
        duva_event_t ev;
        Wait *w;
        void (*fn)(Wait *, void *);
        void *arg;
    } s{{}, this, fn, arg};
    if (duva_threadshift_runs_here(nullptr)) {
        fn(this, arg);
    } else {
        duva_threadshift(
            &s.ev, nullptr,
            [](int, short, void *cbdata) {
                // s is on the waiting caller's stack, so sh must not be touched after fn returns:
                // the wait may be over by then.
                const auto *sh = static_cast<const Shift *>(cbdata);
                sh->fn(sh->w, sh->arg);
            },
            &s);
    }
    return wait();
}

} // namespace duva::ptl
