/*
 * Forwarded input and output, the calls of any role: DUVa_IOF_pull asks
 * the server for other processes' output (command 22), DUVa_IOF_deregister
 * cancels that (29), DUVa_IOF_push sends data to processes' standard input
 * (23) or starts forwarding this process's own standard input.
 *
 * The registration table (duva_globals.iof_requests) is read by the tag-2
 * receive on the progress thread, so the calls change it only there: the
 * caller packs what it was given, and the progress thread adds or removes
 * the registration, packs its id and sends. Every caddy is released by the
 * last of the caller and the reply handler.
 */
#include <event2/event.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "event/duva_event.h"
#include "event/duva_event_internal.h"
#include "event/duva_iof.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

constexpr size_t kReadSize = 8192;

void debug(const char *text)
{
    duva_output_verbose(2, duva_client_globals.iof_output, "%s", text);
}

// A new buffer holding the command, the processes (when any; with their
// count when counted) and the directives with their count. NULL with *rc
// set on failure.
duva_buffer_t *start_request(duva_peer_t *srv, uint8_t cmd, const duva_proc_t procs[],
                             size_t nprocs, const duva_info_t dirs[], size_t ndirs,
                             duva_status_t *rc)
{
    return duva::ptl::request_message(srv, cmd, *rc,
                                      [&](duva::ptl::Packer &p) {
                                          if (DUVA_IOF_DEREG_CMD != cmd) {
                                              p.counted(procs, nprocs, DUVA_PROC);
                                          }
                                          p.counted(dirs, ndirs, DUVA_INFO);
                                      })
        .release();
}

// The status a reply starts with: DUVA_ERR_COMM_FAILURE for the empty reply
// a lost connection delivers.
duva_status_t reply_status(duva_peer_t *peer, duva_buffer_t *buf)
{
    return duva::ptl::reply_status(peer, buf, DUVA_ERR_COMM_FAILURE);
}

void remove_request(size_t id)
{
    if (static_cast<size_t>(duva_globals.iof_requests.size) <= id) {
        return;
    }
    void *req = duva_pointer_array_get_item(&duva_globals.iof_requests, static_cast<int>(id));
    if (nullptr != req) {
        duva_pointer_array_set_item(&duva_globals.iof_requests, static_cast<int>(id), nullptr);
        DUVA_RELEASE(req);
    }
}

// One call carried to the progress thread and on to the server's reply.
// The caller of a blocking form and the reply each hold a reference.
struct Call {
    duva_event_t ev;
    std::atomic<int> refs{1};
    duva_buffer_t *msg = nullptr;  // reference until sent
    duva_iof_req_t *req = nullptr; // reference (pull)
    size_t id = 0;                 // the registration's reference id (deregistration)
    duva_hdlr_reg_fn_t regcbfunc = nullptr;
    duva_op_cbfunc_t opcbfunc = nullptr;
    void *cbdata = nullptr;
    duva::ptl::Wait *waiter = nullptr; // a blocking caller's, completed at the end
    duva_status_t status = DUVA_SUCCESS;
    size_t refid = SIZE_MAX;

    Call() = default;
    ~Call()
    {
        if (nullptr != msg) {
            DUVA_RELEASE(msg);
        }
        if (nullptr != req) {
            DUVA_RELEASE(req);
        }
    }
    void retain() { refs.fetch_add(1); }
    void release()
    {
        if (1 == refs.fetch_sub(1)) {
            delete this;
        }
    }
};

// Reports the end of a call to its callback or its waiting caller.
void finish_call(Call *c, duva_status_t status)
{
    c->status = status;
    if (nullptr != c->regcbfunc) {
        c->regcbfunc(status, (DUVA_SUCCESS == status) ? c->refid : SIZE_MAX, c->cbdata);
    } else if (nullptr != c->opcbfunc) {
        c->opcbfunc(status, c->cbdata);
    }
    if (nullptr != c->waiter) {
        c->waiter->complete(status);
    }
}

// Sends c->msg with reply handler reply, or ends the call with the reason.
void send_call(Call *c, duva_ptl_cbfunc_t reply)
{
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv->finalized) {
        DUVA_REPORT(DUVA_ERR_UNREACH);
        return finish_call(c, DUVA_ERR_UNREACH);
    }
    duva_status_t rc;
    c->retain(); // the reply's
    DUVA_PTL_SEND_RECV(rc, srv, c->msg, reply, c);
    if (DUVA_SUCCESS != rc) {
        c->release();
        return finish_call(c, rc);
    }
    c->msg = nullptr; // the send has it
}

/* ---- pull ---- */

void pull_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *c = static_cast<Call *>(cbdata);
    duva_status_t status = reply_status(peer, buf);
    duva_output_verbose(2, duva_client_globals.iof_output, "duva:iof_register returned status %s",
                        DUVa_Error_string(status));
    if (DUVA_SUCCESS == status) {
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &c->req->remote_id, &cnt, DUVA_SIZE);
        if (DUVA_SUCCESS != rc) {
            status = rc;
        }
    }
    if (DUVA_SUCCESS != status) {
        // The caller hears of a failure: no registration stays behind.
        remove_request(c->req->local_id);
    }
    finish_call(c, status);
    c->release();
}

void pull_send(int, short, void *arg)
{
    auto *c = static_cast<Call *>(arg);
    const int idx = duva_pointer_array_add(&duva_globals.iof_requests, c->req);
    if (idx < 0) {
        finish_call(c, DUVA_ERR_NOMEM);
        return c->release();
    }
    DUVA_RETAIN(c->req); // the table's
    c->req->local_id = static_cast<size_t>(idx);
    c->refid = c->req->local_id;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, duva_globals.myserver, c->msg, &c->req->local_id, 1, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        remove_request(c->req->local_id);
        finish_call(c, rc);
        return c->release();
    }
    debug("duva:iof:PULL sending request to server");
    send_call(c, pull_reply);
    if (DUVA_SUCCESS != c->status) {
        remove_request(c->req->local_id);
    }
    c->release();
}

// A server serving itself registers locally; no request goes out.
void pull_local(int, short, void *arg)
{
    auto *c = static_cast<Call *>(arg);
    const int idx = duva_pointer_array_add(&duva_globals.iof_requests, c->req);
    if (idx < 0) {
        finish_call(c, DUVA_ERR_NOMEM);
        return c->release();
    }
    DUVA_RETAIN(c->req);
    c->req->local_id = static_cast<size_t>(idx);
    c->refid = c->req->local_id;
    finish_call(c, DUVA_SUCCESS);
    c->release();
}

/* ---- deregistration ---- */

void dereg_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *c = static_cast<Call *>(cbdata);
    const duva_status_t status = reply_status(peer, buf);
    duva_output_verbose(2, duva_client_globals.iof_output, "duva:iof_deregister returned status %s",
                        DUVa_Error_string(status));
    finish_call(c, status);
    c->release();
}

// Progress thread: finds the registration, forgets it and sends its
// cancellation. 0 once the reply will end the call; a refusal known before
// anything is sent (an unknown id, no server, a failed pack or send) is
// returned and the call not ended: the caller returns it, and the callback
// is not called.
duva_status_t dereg_start(Call *c)
{
    const auto &reqs = duva_globals.iof_requests;
    auto *req = (c->id < static_cast<size_t>(reqs.size))
                    ? static_cast<duva_iof_req_t *>(duva_pointer_array_get_item(
                          &duva_globals.iof_requests, static_cast<int>(c->id)))
                    : nullptr;
    if (nullptr == req) {
        return DUVA_ERR_BAD_PARAM;
    }
    const size_t remote = req->remote_id;
    remove_request(c->id);
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, duva_globals.myserver, c->msg, &remote, 1, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    debug("duva:iof_dereg sending to server");
    c->retain(); // the reply's
    DUVA_PTL_SEND_RECV(rc, srv, c->msg, dereg_reply, c);
    if (DUVA_SUCCESS != rc) {
        c->release();
        return rc;
    }
    c->msg = nullptr; // the send has it
    return DUVA_SUCCESS;
}

/* ---- push of data ---- */

void push_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *c = static_cast<Call *>(cbdata);
    finish_call(c, reply_status(peer, buf));
    c->release();
}

void push_send(int, short, void *arg)
{
    auto *c = static_cast<Call *>(arg);
    send_call(c, push_reply);
    c->release();
}

// Runs fn with c on the progress thread; a blocking caller then waits for
// the call's end and gets its status.
duva_status_t run_call(Call *c, duva_event_cbfunc_t fn, size_t *refid = nullptr)
{
    if (nullptr != c->regcbfunc || nullptr != c->opcbfunc) {
        duva_threadshift(&c->ev, nullptr, fn, c);
        return DUVA_SUCCESS;
    }
    duva::ptl::Wait w;
    c->waiter = &w;
    c->retain(); // read here once the call has ended
    const duva_status_t status = w.run_shifted([&](duva::ptl::Wait *) {
        fn(-1, 0, c); // ends the call now or from its reply
        return DUVA_SUCCESS;
    });
    if (nullptr != refid) {
        *refid = c->refid;
    }
    c->release();
    return status;
}

/* ---- standard input ---- */

// This process's standard-input reader: one a process, made by the first
// push that asks for it and freed by the finalisation.
struct StdinReader {
    duva_event_t start; // the shift that starts reading on the progress thread
    duva_event_t ev;
    bool ev_bound = false;
    duva_event_t sigcont;
    bool sigcont_bound = false;
    struct timeval tv = {0, 0};
    int fd = -1;
    bool armed = false;
    bool always_readable = false;
    duva_proc_t *targets = nullptr;
    size_t ntargets = 0;
    duva_info_t *dirs = nullptr;
    size_t ndirs = 0;

    ~StdinReader()
    {
        free(targets);
        duva::records::free_info_array(dirs, ndirs);
    }
};

// Set by the push that starts the reader, taken back by the finalisation.
std::atomic<StdinReader *> stdin_reader{nullptr};

bool in_foreground(int fd)
{
    if (!isatty(fd)) {
        return true;
    }
    return getpgrp() == tcgetpgrp(fd);
}

void arm_reader(StdinReader *r)
{
    r->armed = true;
    if (0 != event_add(&r->ev, r->always_readable ? &r->tv : nullptr)) {
        r->armed = false;
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
    }
}

// Reads again when this process may: standard input is no terminal, or
// this process is in the terminal's foreground group.
void stdin_restart(StdinReader *r)
{
    if (in_foreground(r->fd)) {
        arm_reader(r);
    } else {
        event_del(&r->ev);
        r->armed = false;
    }
}

void on_sigcont(int, short, void *arg)
{
    auto *r = static_cast<StdinReader *>(arg);
    if (!r->armed) {
        stdin_restart(r);
    }
}

void stdin_push_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *r = static_cast<StdinReader *>(cbdata);
    const duva_status_t status = reply_status(peer, buf);
    if (DUVA_SUCCESS == status) {
        if (!r->armed) {
            return;
        }
        stdin_restart(r);
        return;
    }
    // Refused: reading stops, and unless the input was complete the
    // process hears of the failure.
    event_del(&r->ev);
    r->armed = false;
    if (DUVA_ERR_IOF_COMPLETE != status) {
        // This runs on the progress thread: the event is raised here and
        // now, where a shift to this thread would wait for itself.
        duva::events::HandlerScope scope;
        (void) DUVa_Notify_event(DUVA_ERR_IOF_FAILURE, &duva_globals.myid, DUVA_RANGE_PROC_LOCAL,
                                 nullptr, 0, nullptr, nullptr);
    }
}

struct HostCopy {
    duva_byte_object_t bo;
};

void host_copy_done(duva_status_t, void *cbdata)
{
    auto *copy = static_cast<HostCopy *>(cbdata);
    free(copy->bo.bytes);
    delete copy;
}

void read_stdin(int, short, void *arg)
{
    auto *r = static_cast<StdinReader *>(arg);
    char data[kReadSize];
    r->armed = false;
    ssize_t n = read(r->fd, data, sizeof(data));
    if (n < 0) {
        if (EAGAIN == errno || EINTR == errno || EWOULDBLOCK == errno) {
            arm_reader(r);
            return;
        }
        n = 0; // a failing read ends the input
    }
    const auto got = static_cast<size_t>(n);
    const bool is_server = nullptr != duva_globals.mypeer &&
                           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
    if (is_server) {
        if (nullptr == duva_iof_host_push_stdin) {
            return;
        }
        auto *copy = new (std::nothrow) HostCopy{{nullptr, got}};
        if (nullptr != copy && 0 < got) {
            copy->bo.bytes = static_cast<char *>(malloc(got));
            if (nullptr == copy->bo.bytes) {
                delete copy;
                copy = nullptr;
            } else {
                memcpy(copy->bo.bytes, data, got);
            }
        }
        if (nullptr != copy) {
            const duva_status_t rc =
                duva_iof_host_push_stdin(&duva_globals.myid, r->targets, r->ntargets, r->dirs,
                                         r->ndirs, &copy->bo, host_copy_done, copy);
            if (DUVA_SUCCESS != rc) {
                host_copy_done(rc, copy); // no callback comes
            }
            if (DUVA_ERR_NOT_SUPPORTED == rc) {
                return; // a host without the operation takes no input
            }
        }
    } else {
        duva_peer_t *srv = duva_globals.myserver;
        duva_status_t rc = DUVA_SUCCESS;
        duva::ObjRef<duva_buffer_t> msg((nullptr == srv)
                                            ? nullptr
                                            : start_request(srv, DUVA_IOF_PUSH_CMD, r->targets,
                                                            r->ntargets, r->dirs, r->ndirs, &rc));
        if (msg) {
            duva_byte_object_t bo{data, got};
            DUVA_BFROPS_PACK(rc, srv, msg.get(), &bo, 1, DUVA_BYTE_OBJECT);
        }
        if (!msg || DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
        } else if (srv->finalized) {
            DUVA_REPORT(DUVA_ERR_UNREACH);
        } else {
            DUVA_PTL_SEND_RECV(rc, srv, msg.get(), stdin_push_reply, r);
            if (DUVA_SUCCESS == rc) {
                (void) msg.release();
            }
        }
    }
    if (0 < got) {
        arm_reader(r);
    }
}

// Starts reading standard input on the progress thread.
void start_stdin(int, short, void *arg)
{
    auto *r = static_cast<StdinReader *>(arg);
    if (isatty(r->fd)) {
        // A process stopped and continued may have moved to the foreground.
        if (0 == duva_event_assign(&r->sigcont, duva_globals.evbase, SIGCONT,
                                   EV_SIGNAL | EV_PERSIST, on_sigcont, r)) {
            r->sigcont_bound = (0 == event_add(&r->sigcont, nullptr));
        }
    }
    if (r->always_readable) {
        r->ev_bound = 0 == duva_event_assign(&r->ev, duva_globals.evbase, -1, 0, read_stdin, r);
    } else {
        r->ev_bound =
            0 == duva_event_assign(&r->ev, duva_globals.evbase, r->fd, EV_READ, read_stdin, r);
    }
    if (r->ev_bound && in_foreground(r->fd)) {
        arm_reader(r);
    }
}

// Stops and frees the reader (duva_iof_stdin_release): the finalising
// thread runs it once the progress thread is paused, so nothing reads the
// reader meanwhile, and a reply still owed to it is never delivered. A
// later initialisation may start a new one.
void release_stdin_reader() noexcept
{
    StdinReader *r = stdin_reader.exchange(nullptr);
    if (nullptr == r) {
        return;
    }
    // The start shifted to the progress thread may be active on its paused
    // loop without having run: it is taken off that loop, so start_stdin
    // never runs on the freed reader. Once it ran it is pending nowhere and
    // this does nothing.
    event_del(&r->start);
    if (r->ev_bound) {
        event_del(&r->ev);
    }
    if (r->sigcont_bound) {
        event_del(&r->sigcont);
    }
    delete r;
}

// Each role's finalisation frees the reader through the forwarded-output
// code beneath this one.
[[maybe_unused]] const bool release_installed = [] {
    duva_iof_stdin_release = release_stdin_reader;
    return true;
}();

// Starts this process's standard-input reader, at most once a process
// until the finalisation: each chunk read goes to targets with dirs. 0, or
// DUVA_ERR_NOMEM.
duva_status_t start_reader(const duva_proc_t targets[], size_t ntargets, const duva_info_t dirs[],
                           size_t ndirs)
{
    if (nullptr != stdin_reader.load()) {
        return DUVA_SUCCESS;
    }
    auto *r = new (std::nothrow) StdinReader;
    if (nullptr == r) {
        return DUVA_ERR_NOMEM;
    }
    const int fd = fileno(stdin);
    r->fd = fd;
    struct stat st;
    if (0 == fstat(fd, &st)) {
        r->always_readable =
            S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd));
    }
    if (nullptr != targets && 0 < ntargets) {
        r->targets = static_cast<duva_proc_t *>(malloc(ntargets * sizeof(duva_proc_t)));
        if (nullptr != r->targets) {
            memcpy(r->targets, targets, ntargets * sizeof(duva_proc_t));
            r->ntargets = ntargets;
        }
    }
    if (nullptr != dirs && 0 < ndirs &&
        duva::records::copy_info_array(dirs, ndirs, &r->dirs, true)) {
        r->ndirs = (nullptr == r->dirs) ? 0 : ndirs;
    }
    StdinReader *none = nullptr;
    if (!stdin_reader.compare_exchange_strong(none, r)) {
        delete r; // another push started it meanwhile
        return DUVA_SUCCESS;
    }
    if (0 != fd) {
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0) {
            duva_output(duva_client_globals.iof_output,
                        "[%s:%d]: fcntl(F_GETFL) failed with errno=%d\n", __FILE__, __LINE__,
                        errno);
        } else if (0 != fcntl(fd, F_SETFL, flags | O_NONBLOCK)) {
            duva_output(duva_client_globals.iof_output,
                        "[%s:%d]: fcntl(F_SETFL) failed with errno=%d\n", __FILE__, __LINE__,
                        errno);
        }
    }
    duva_threadshift(&r->start, nullptr, start_stdin, r);
    return DUVA_SUCCESS;
}

duva_status_t start_stdin_forwarding(const duva_proc_t targets[], size_t ntargets,
                                     const duva_info_t dirs[], size_t ndirs)
{
    for (size_t n = 0; nullptr != dirs && n < ndirs; ++n) {
        if (duva_key_is(dirs[n].key, DUVA_IOF_PUSH_STDIN) && duva_info_true(&dirs[n])) {
            const duva_status_t rc = start_reader(targets, ntargets, dirs, ndirs);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            break;
        }
    }
    return DUVA_OPERATION_SUCCEEDED;
}

} // namespace

extern "C" {

duva_status_t duva_client_default_iof_request(void) noexcept
{
    constexpr duva_iof_channel_t kChannelStdout = 0x2;
    constexpr duva_iof_channel_t kChannelStderr = 0x4;
    constexpr duva_iof_channel_t kChannelDiag = 0x8;
    duva::ObjRef<duva_iof_req_t> req(DUVA_NEW(duva_iof_req_t));
    if (!req) {
        return DUVA_ERR_NOMEM;
    }
    req->channels = kChannelStdout | kChannelStderr | kChannelDiag;
    const int idx = duva_pointer_array_add(&duva_globals.iof_requests, req.get());
    if (idx < 0) {
        return DUVA_ERR_NOMEM;
    }
    req.release()->local_id = static_cast<size_t>(idx); // the array's reference
    return DUVA_SUCCESS;
}

duva_status_t DUVa_IOF_pull(const duva_proc_t procs[], size_t nprocs,
                            const duva_info_t directives[], size_t ndirs,
                            duva_iof_channel_t channel, duva_iof_cbfunc_t cbfunc,
                            duva_hdlr_reg_cbfunc_t regcbfunc, void *regcbdata) noexcept
{
    debug("duva:iof:PULL");
    duva_sync_lock_acquire(&duva_global_lock);
    if (!duva_globals_initialized_locked()) {
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_ERR_INIT;
    }
    if (channel & DUVA_IOF_STDIN) {
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_peer_t *me = duva_globals.mypeer;
    const bool serves_itself = nullptr != me && 0 != (me->proc_type.type & DUVA_PROC_SERVER) &&
                               me == duva_globals.myserver;
    duva_sync_lock_release(&duva_global_lock);
    if (nullptr == procs) {
        nprocs = 0;
    }

    auto *c = new (std::nothrow) Call;
    duva_iof_req_t *req = DUVA_NEW(duva_iof_req_t);
    if (nullptr == c || nullptr == req) {
        delete c;
        if (nullptr != req) {
            DUVA_RELEASE(req);
        }
        return DUVA_ERR_NOMEM;
    }
    c->req = req;
    c->regcbfunc = regcbfunc;
    c->cbdata = regcbdata;
    req->channels = channel;
    req->cbfunc = cbfunc;
    if (0 < nprocs) {
        req->procs = static_cast<duva_proc_t *>(malloc(nprocs * sizeof(duva_proc_t)));
        if (nullptr == req->procs) {
            c->release();
            return DUVA_ERR_NOMEM;
        }
        memcpy(req->procs, procs, nprocs * sizeof(duva_proc_t));
        req->nprocs = nprocs;
    }
    if (serves_itself) {
        DUVA_RETAIN(me);
        req->requestor = me;
        const duva_status_t rc = run_call(c, pull_local);
        // The blocking form has no reference id to give on this path.
        return (nullptr == regcbfunc && DUVA_SUCCESS == rc) ? DUVA_OPERATION_SUCCEEDED : rc;
    }
    if (!duva_globals_connected()) {
        c->release();
        DUVA_REPORT(DUVA_ERR_UNREACH);
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc = DUVA_SUCCESS;
    c->msg = start_request(duva_globals.myserver, DUVA_IOF_PULL_CMD, procs, nprocs, directives,
                           ndirs, &rc);
    if (nullptr != c->msg) {
        DUVA_BFROPS_PACK(rc, duva_globals.myserver, c->msg, &channel, 1, DUVA_IOF_CHANNEL);
    }
    if (nullptr == c->msg || DUVA_SUCCESS != rc) {
        c->release();
        return rc;
    }
    size_t refid = SIZE_MAX;
    rc = run_call(c, pull_send, &refid);
    if (nullptr != regcbfunc || DUVA_SUCCESS != rc) {
        return rc;
    }
    return (static_cast<size_t>(INT32_MAX) < refid) ? DUVA_ERR_OUT_OF_RESOURCE
                                                    : static_cast<duva_status_t>(refid);
}

duva_status_t DUVa_IOF_deregister(size_t iofhdlr, const duva_info_t directives[], size_t ndirs,
                                  duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva:iof_deregister");
    const duva::ptl::Route route = duva::ptl::route();
    if (duva::ptl::Route::uninitialized == route) {
        return DUVA_ERR_INIT;
    }
    if (duva::ptl::Route::host == route) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (!duva_globals_connected()) {
        return DUVA_ERR_UNREACH;
    }
    if (static_cast<size_t>(INT32_MAX) < iofhdlr) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *c = new (std::nothrow) Call;
    if (nullptr == c) {
        return DUVA_ERR_NOMEM;
    }
    c->id = iofhdlr;
    c->opcbfunc = cbfunc;
    c->cbdata = cbdata;
    duva_status_t rc = DUVA_SUCCESS;
    c->msg = start_request(duva_globals.myserver, DUVA_IOF_DEREG_CMD, nullptr, 0, directives, ndirs,
                           &rc);
    if (nullptr == c->msg) {
        c->release();
        return rc;
    }
    // The registration table is the progress thread's: the caller waits
    // for the lookup and the send, so that their refusal is its answer.
    const bool blocking = nullptr == cbfunc;
    duva::ptl::Wait w;
    c->waiter = blocking ? &w : nullptr;
    duva::ptl::on_progress_thread([&] { rc = dereg_start(c); }, duva::ptl::NoThread::run_here);
    if (DUVA_SUCCESS == rc && blocking) {
        rc = w.wait();
    }
    c->release();
    return rc;
}

void duva_client_iof_recv(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *) noexcept
{
    const size_t nbytes = (nullptr == buf) ? 0 : duva_bfrop_buffer_remaining(buf);
    duva_output_verbose(2, duva_client_globals.iof_output, "recvd IOF with %d bytes",
                        static_cast<int>(nbytes));
    if (0 == nbytes) {
        return;
    }
    duva_client_iof_msg_t msg;
    const duva_status_t rc = duva_client_iof_unpack(peer, buf, &msg);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return;
    }
    const auto id = static_cast<int32_t>(msg.refid);
    duva_pointer_array_t *reqs = &duva_globals.iof_requests;
    auto *req = (0 <= id && id < reqs->size)
                    ? static_cast<duva_iof_req_t *>(duva_pointer_array_get_item(reqs, id))
                    : nullptr;
    if (nullptr != req && nullptr != req->cbfunc) {
        req->cbfunc(msg.refid, msg.channel, &msg.source, &msg.payload, msg.info, msg.ninfo);
    } else if (0 < msg.payload.size && nullptr != msg.payload.bytes) {
        // The output writer formats it as asked and queues it on this
        // process's standard-output or standard-error sink, which is written
        // without blocking this thread; nothing with local output off.
        const int written = duva_iof_write_formatted(&msg.source, msg.channel, &msg.payload);
        if (written < 0) {
            DUVA_REPORT(written);
        }
    }
    duva_client_iof_msg_release(&msg);
}

duva_status_t duva_client_iof_forward_stdin(void) noexcept
{
    return start_reader(nullptr, 0, nullptr, 0);
}

duva_status_t DUVa_IOF_push(const duva_proc_t targets[], size_t ntargets, duva_byte_object_t *bo,
                            const duva_info_t directives[], size_t ndirs, duva_op_cbfunc_t cbfunc,
                            void *cbdata) noexcept
{
    const duva::ptl::Route route = duva::ptl::route();
    if (duva::ptl::Route::uninitialized == route) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == bo) {
        return start_stdin_forwarding(targets, ntargets, directives, ndirs);
    }
    if (duva::ptl::Route::host == route) {
        if (nullptr == duva_iof_host_push_stdin) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        return duva_iof_host_push_stdin(&duva_globals.myid, targets, ntargets, directives, ndirs,
                                        bo, cbfunc, cbdata);
    }
    if (!duva_globals_connected()) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc = DUVA_SUCCESS;
    duva::ObjRef<duva_buffer_t> msg(start_request(duva_globals.myserver, DUVA_IOF_PUSH_CMD, targets,
                                                  ntargets, directives, ndirs, &rc));
    if (!msg) {
        return rc;
    }
    DUVA_BFROPS_PACK(rc, duva_globals.myserver, msg.get(), bo, 1, DUVA_BYTE_OBJECT);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    auto *c = new (std::nothrow) Call;
    if (nullptr == c) {
        return DUVA_ERR_NOMEM;
    }
    c->msg = msg.release();
    c->opcbfunc = cbfunc;
    c->cbdata = cbdata;
    return run_call(c, push_send);
}

} // extern "C"
