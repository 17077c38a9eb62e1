/*
 * One way to make a request, for every role call (client, tool, and the
 * event calls beneath them): whom it goes to (route), how it leaves for
 * the server (send_to_server), how a blocking call waits for the answer
 * of its non-blocking half (Wait), and how a piece of work runs on the
 * progress thread while the caller waits (on_progress_thread, or
 * Wait::run_shifted for work that ends later, in a reply). The
 * counted read of a reply is duva_bfrops_base_unpack_counted, which the
 * server's decoders share.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H

#include <climits>
#include <optional>
#include <type_traits>

#include "class/duva_object.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/output.h"

namespace duva::ptl
{

/* Whom a request of this process goes to. */
enum class Route {
    uninitialized, /* the library is not initialised */
    unreachable,   /* no server to ask and no one else to do it */
    server,        /* a client, tool or launcher connected to its server */
    host,          /* a server that is not a launcher: its host's operations */
    launcher,      /* a launcher without a server: the call's own work */
};

/* Reads the route under duva_global_lock; route_locked for callers that
 * hold it. */
Route route() noexcept;
Route route_locked() noexcept;

/* The answer of a request that is not for the server: DUVA_ERR_INIT before
 * initialisation, DUVA_ERR_UNREACH with no server to ask, and in a server
 * that is not a launcher what at_host() returns (its host's operation);
 * nothing when the request goes to the server. */
template <typename AtHost> std::optional<duva_status_t> off_server(AtHost &&at_host)
{
    switch (route()) {
    case Route::uninitialized:
        return DUVA_ERR_INIT;
    case Route::host:
        return at_host();
    case Route::unreachable:
    case Route::launcher:
        return DUVA_ERR_UNREACH;
    case Route::server:
        break;
    }
    return std::nullopt;
}

/* The file and line of a call, taken where a default argument is evaluated:
 * at the caller. The compiler built-ins serve every compiler the library is
 * built with, where std::source_location needs a newer clang. */
struct CallSite {
    const char *file = __builtin_FILE();
    int line = __builtin_LINE();
};

/* Packs a message's fields for peer in order, each only while every one
 * before it went in; rc is the first failure. The debug line of each pack
 * names the caller's line. */
struct Packer {
    duva_peer_t *peer;
    duva_buffer_t *msg;
    duva_status_t rc = DUVA_SUCCESS;

    /* n values of type from src. */
    Packer &put(const void *src, int32_t n, duva_data_type_t type, CallSite at = {}) noexcept
    {
        if (DUVA_SUCCESS == rc) {
            rc = duva_bfrops_base_pack_for_peer(at.file, at.line, peer, msg, src, n, type);
        }
        return *this;
    }

    /* A DUVA_SIZE count, then the items when given and the count is not 0.
     * A missing array goes as an empty one, so the count never promises
     * items that do not follow; DUVA_ERR_BAD_PARAM for more items than one
     * pack takes. */
    Packer &counted(const void *items, size_t n, duva_data_type_t type, CallSite at = {}) noexcept
    {
        const size_t count = (nullptr == items) ? 0 : n;
        if (DUVA_SUCCESS == rc && static_cast<size_t>(INT32_MAX) < count) {
            rc = DUVA_ERR_BAD_PARAM;
        }
        put(&count, 1, DUVA_SIZE, at);
        if (0 < count) {
            put(items, static_cast<int32_t>(count), type, at);
        }
        return *this;
    }
};

/* A request for srv: a new message holding cmd, then what fill(Packer &)
 * packs. The message (the caller's), or an empty reference with rc the
 * failure, a failure to pack reported. */
template <typename Fill>
ObjRef<duva_buffer_t> request_message(duva_peer_t *srv, uint8_t cmd, duva_status_t &rc,
                                      Fill &&fill) noexcept
{
    ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        rc = DUVA_ERR_NOMEM;
        return msg;
    }
    Packer p{srv, msg.get()};
    p.put(&cmd, 1, DUVA_COMMAND);
    fill(p);
    rc = p.rc;
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        msg.reset();
    }
    return msg;
}

/* A request of the command alone. */
inline ObjRef<duva_buffer_t> request_message(duva_peer_t *srv, uint8_t cmd,
                                             duva_status_t &rc) noexcept
{
    return request_message(srv, cmd, rc, [](Packer &) {});
}

/* Sends msg to duva_globals.myserver; its reply goes to reply with the
 * caddy. DUVA_ERR_UNREACH when there is no server or it is finalized. On
 * DUVA_SUCCESS the transport owns the message and the reply handler the
 * caddy's reference (both references are emptied); otherwise both stay
 * the caller's. Call where the server record cannot change meanwhile. */
template <typename Caddy>
duva_status_t send_to_server(ObjRef<duva_buffer_t> &msg, duva_ptl_cbfunc_t reply,
                             ObjRef<Caddy> &caddy)
{
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc;
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), reply, caddy.get());
    if (DUVA_SUCCESS == rc) {
        (void) msg.release();
        (void) caddy.release();
    }
    return rc;
}

/* Packs nothing: puts a duva_cb_t carrying fn and cbdata beside msg and
 * sends both to the server (send_to_server), the caddy to reply. The
 * message is the transport's on DUVA_SUCCESS and dropped otherwise. */
duva_status_t send_request(ObjRef<duva_buffer_t> &msg, duva_ptl_cbfunc_t reply,
                           duva_caddy_cbfunc_t fn, void *cbdata) noexcept;

/* Reads the head of a reply, the status the server answers with, into
 * *status. lost (DUVA_ERR_UNREACH unless the call's contract names another)
 * for the empty reply of a lost connection, DUVA_ERR_UNPACK_FAILURE for a
 * buffer not of the peer's type, or the unpack failure; 0 when *status was
 * read. */
duva_status_t reply_head(duva_peer_t *peer, duva_buffer_t *buf, duva_status_t *status,
                         duva_status_t lost = DUVA_ERR_UNREACH) noexcept;

/* The status of a reply that carries nothing else: the answered status,
 * or reply_head's failure. */
duva_status_t reply_status(duva_peer_t *peer, duva_buffer_t *buf,
                           duva_status_t lost = DUVA_ERR_UNREACH) noexcept;

/* Reply handler of the requests answered with a status alone: cbdata is
 * the duva_cb_t of send_request, whose cbfunc.opfn (when set) gets
 * reply_status; the caddy's reference is released. */
void status_reply(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                  void *cbdata) noexcept;

/* Sends msg, whose reply is a status alone, to the server (send_request
 * with status_reply): cbfunc, when given, gets the status. */
inline duva_status_t send_status_request(ObjRef<duva_buffer_t> &msg, duva_op_cbfunc_t cbfunc,
                                         void *cbdata) noexcept
{
    duva_caddy_cbfunc_t fn;
    fn.opfn = cbfunc;
    return send_request(msg, status_reply, fn, cbdata);
}

/* The wait of every blocking call: the non-blocking half is given one of
 * the completions below (or one of its own that ends in complete()) with
 * the Wait as its cbdata, and the caller sleeps until it has run.
 * An answer of entries is copied into info/ninfo, which the Wait owns
 * until take_info hands them on; out is the call's own slot for any other
 * answer (borrowed, the completion knows its type). */
struct Wait {
    duva_sync_lock_t lock;
    duva_status_t status = DUVA_SUCCESS;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    void *out = nullptr;
    bool waited = false; /* run waited for a completion */

    explicit Wait(void *out_slot = nullptr) noexcept : out(out_slot)
    {
        duva_sync_lock_construct(&lock);
    }
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    static Wait *of(void *cbdata) noexcept { return static_cast<Wait *>(cbdata); }

    /* Stores status and wakes the waiter; the last the completion does. */
    void complete(duva_status_t st) noexcept
    {
        status = st;
        duva_sync_lock_wakeup(&lock);
    }

    /* Runs start(this), the non-blocking half, and waits for its
     * completion when it accepted the request (DUVA_SUCCESS): the status
     * the completion stored, or start's refusal (any other status,
     * DUVA_OPERATION_SUCCEEDED too) unchanged, with nothing waited for. */
    template <typename Start> duva_status_t run(Start &&start) noexcept
    {
        const duva_status_t rc = start(this);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        return wait();
    }

    /* Waits for the completion of a non-blocking half that was given this
     * Wait and accepted the request; the status it stored. */
    duva_status_t wait() noexcept
    {
        waited = true;
        duva_sync_lock_wait(&lock);
        return status;
    }

    /* Runs start(this) on the progress thread (at once when that is the
     * calling thread) and waits for the completion. start completes the
     * Wait itself or hands it to the completion that will (a reply
     * handler, a timer) and returns DUVA_SUCCESS; any other status it
     * returns completes the Wait with that status. Where no progress thread
     * of the library's runs, the work waits for whoever drives the loop.
     * The status the Wait was completed with. */
    template <typename Start> duva_status_t run_shifted(Start &&start) noexcept
    {
        using Fn = std::decay_t<Start>;
        Fn fn(static_cast<Start &&>(start));
        auto trampoline = [](Wait *w, void *arg) {
            // Nothing of fn or w is touched once fn handed w on: its
            // completion may already have ended the caller's wait.
            const duva_status_t rc = (*static_cast<Fn *>(arg))(w);
            if (DUVA_SUCCESS != rc) {
                w->complete(rc);
            }
        };
        return shift_and_wait(trampoline, &fn);
    }

    /* The hand-off under run_shifted: fn(this, arg) on the progress thread,
     * then the wait for complete(). */
    duva_status_t shift_and_wait(void (*fn)(Wait *, void *), void *arg) noexcept;

    /* Keeps a copy of n entries (the last marked as the array's end) for the
     * caller; 0, or the first failure to copy (DUVA_ERR_NOMEM and none kept
     * when the array cannot be had). */
    duva_status_t keep_info(const duva_info_t *src, size_t n) noexcept;

    /* Hands the copied entries to *out_info and *out_n (both given), or frees
     * them; the Wait holds none afterwards. */
    void take_info(duva_info_t **out_info, size_t *out_n) noexcept;
};

/* Sends msg to srv and waits for reply, whose cbdata is a Wait it
 * completes (Wait::of(cbdata)->complete(status)). The message is the
 * transport's once sent and dropped otherwise; DUVA_ERR_UNREACH without
 * sending when srv has finalized. The status the reply stored, or the
 * send's failure. */
duva_status_t send_and_wait(duva_peer_t *srv, ObjRef<duva_buffer_t> &msg,
                            duva_ptl_cbfunc_t reply) noexcept;

/* Completions of the common answers, cbdata a Wait: a status alone
 * (duva_op_cbfunc_t), an event handler's registration (its status alone,
 * the reference id left out), and entries (duva_info_cbfunc_t: copied
 * into the Wait, the library's released). */
void wait_op_done(duva_status_t status, void *cbdata) noexcept;
void wait_reg_done(duva_status_t status, size_t refid, void *cbdata) noexcept;
void wait_info_done(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                    duva_release_cbfunc_t release_fn, void *release_cbdata) noexcept;

/* The blocking form of a call answered with entries: start(wait_info_done,
 * the Wait) is its non-blocking half; the entries go to *results and
 * *nresults (freed when either is not given). The status of Wait::run. */
template <typename Start>
duva_status_t run_for_info(duva_info_t **results, size_t *nresults, Start &&start) noexcept
{
    Wait w;
    const duva_status_t rc = w.run([&](Wait *wp) { return start(wait_info_done, wp); });
    w.take_info(results, nresults);
    return rc;
}

/* What on_progress_thread does where no progress thread of the library's
 * runs (the host drives progress, "duva.evext", or none was started):
 * hand the work to the loop anyway and wait for whoever drives it (wait),
 * run it on the caller's thread (run_here), or leave it undone (skip). */
enum class NoThread { wait, run_here, skip };

/* Runs fn(arg) on the progress thread and returns once it has run; on that
 * thread itself, at once. Returns whether it ran. */
bool run_on_progress_thread(void (*fn)(void *), void *arg,
                            NoThread otherwise = NoThread::wait) noexcept;

template <typename Fn>
bool on_progress_thread(Fn &&fn, NoThread otherwise = NoThread::wait) noexcept
{
    auto trampoline = [](void *arg) { (*static_cast<std::remove_reference_t<Fn> *>(arg))(); };
    return run_on_progress_thread(trampoline, &fn, otherwise);
}

} // namespace duva::ptl

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H */
