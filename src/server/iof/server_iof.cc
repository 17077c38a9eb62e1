/*
 * Forwarded input and output at the server.
 *
 * A pull (command 22) records a registration of the requester's own in the
 * process-wide table, so that output passing through this server reaches
 * it, and asks the host's iof_pull to send the output here; the reply
 * (iof_cbfunc) returns the registration's index, or withdraws it when the
 * host refused, and replays the cached output it matches; output that
 * comes for it before then is cached too, so that it arrives in order, and
 * stays cached until every registration that waited for its reply when it
 * came has had its replay. A deregistration
 * (command 29) removes a registration its own requester made and tells the
 * host to stop. A push (command 23) hands a tool's standard input to the
 * host's push_stdin.
 *
 * The host hands its processes' output in through DUVa_server_IOF_deliver:
 * each chunk is written locally when the server writes output of its own,
 * offered to every registration, and cached when none took it. The cache
 * holds at most max_iof_cache chunks and max_iof_cache_bytes of memory (the
 * chunks' data and their records): the oldest chunks go first, so that a
 * job that prints much costs its server a bounded amount and a later
 * registration still gets the newest output.
 *
 * The handlers and the delivery work run on the progress thread; the
 * registration table and the cache change only there.
 */
#include "server/iof/server_iof.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "event/duva_iof.h"
#include "duva_attributes.h"
#include "duva_server.h"
#include "duva_strings.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/core/server_records.h"
#include "threads/threads.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/report.h"

namespace
{

using duva::records::copy_info_array;
using duva::records::free_info_array;
using duva_server_data::unpack_one;

void iof_debug(const char *fmt, const char *arg = nullptr)
{
    if (2 <= duva_server_globals.iof_verbose && 0 <= duva_server_globals.iof_output) {
        duva_output(duva_server_globals.iof_output, fmt, arg);
    }
}

// The host's answer to a request it was handed with scd: on 0 its callback
// has scd, on DUVA_OPERATION_SUCCEEDED that callback is called here; both
// are answered 0. Any other status leaves scd the caller's.
duva_status_t host_took(duva_status_t rc, duva_op_cbfunc_t cbfunc,
                        duva::ObjRef<duva_setup_caddy_t> &scd)
{
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        cbfunc(DUVA_SUCCESS, scd.release());
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS == rc) {
        (void) scd.release();
    }
    return rc;
}

// The counted read of a request's directives, extra zeroed ones behind.
duva_status_t unpack_infos(duva_peer_t *peer, duva_buffer_t *msg, duva_info_t **info, size_t *n,
                           size_t extra = 0)
{
    return duva::bfrops::unpack_counted<duva_info_t, free_info_array>(peer, msg, DUVA_INFO, info, n,
                                                                      extra);
}

duva_iof_req_t *request_at(size_t id)
{
    if (static_cast<size_t>(duva_globals.iof_requests.size) <= id) {
        return nullptr;
    }
    return static_cast<duva_iof_req_t *>(
        duva_pointer_array_get_item(&duva_globals.iof_requests, static_cast<int>(id)));
}

void withdraw(size_t id)
{
    duva_iof_req_t *req = request_at(id);
    if (nullptr != req) {
        duva_pointer_array_set_item(&duva_globals.iof_requests, static_cast<int>(id), nullptr);
        DUVA_RELEASE(req);
    }
}

/* ---- delivery from the host ---- */

// One delivery; the arguments stay the caller's until it is told.
struct Delivery {
    duva_event_t ev; // the non-blocking form's shift
    const duva_proc_t *source;
    duva_iof_channel_t channel;
    const duva_byte_object_t *bo;
    const duva_info_t *info;
    size_t ninfo;
    duva_op_cbfunc_t cbfunc;
    void *cbdata;
};

// What a cached chunk of size data bytes with ninfo attributes, owed to
// nowed registrations, costs.
size_t chunk_cost(size_t size, size_t ninfo, size_t nowed)
{
    return sizeof(duva_iof_cache_t) + sizeof(duva_byte_object_t) + size +
           ninfo * sizeof(duva_info_t) + nowed * sizeof(duva_iof_req_t *);
}

// Whether a registration waits for its reply and wants d's chunk.
bool waits_for(const duva_iof_req_t *req, const Delivery *d)
{
    return nullptr != req && req->replay_pending && duva_iof_req_wants(req, d->channel, d->source);
}

// Whether c is still owed to a registration waiting for its reply. The
// entries of registrations that have had their replay, or have left the
// table, are let go.
bool still_owed(duva_iof_cache_t *c)
{
    bool owed = false;
    for (size_t n = 0; n < c->nowed; ++n) {
        duva_iof_req_t *req = c->owed[n];
        if (nullptr == req) {
            continue;
        }
        if (req->replay_pending && request_at(req->local_id) == req) {
            owed = true;
        } else {
            c->owed[n] = nullptr;
            DUVA_RELEASE(req);
        }
    }
    return owed;
}

void uncache(duva_iof_cache_t *c)
{
    duva_server_globals_t &g = duva_server_globals;
    duva_list_remove_item(&g.iof, &c->super);
    const size_t cost = duva_server_iof_cost(c);
    g.iof_cache_bytes -= (cost < g.iof_cache_bytes) ? cost : g.iof_cache_bytes;
    DUVA_RELEASE(c);
}

// Caches a copy of the chunk, owed to the nwaiting registrations that wait
// for their reply and want it. The oldest chunks go while the cache would
// hold more chunks or cost more than its bounds allow with it; a chunk
// that alone costs more than the cache may is not cached.
duva_status_t cache_chunk(const Delivery *d, size_t nwaiting)
{
    duva_server_globals_t &g = duva_server_globals;
    const size_t n = (nullptr == d->bo || nullptr == d->bo->bytes) ? 0 : d->bo->size;
    const size_t ninfo = (nullptr == d->info) ? 0 : d->ninfo;
    const size_t cost = chunk_cost(n, ninfo, nwaiting);
    if (g.max_iof_cache_bytes < cost) {
        iof_debug("DUVa:SERVER not caching IOF larger than the cache");
        return DUVA_SUCCESS;
    }
    while (0 < duva_list_get_size(&g.iof) &&
           ((0 < g.max_iof_cache && g.max_iof_cache <= duva_list_get_size(&g.iof)) ||
            g.max_iof_cache_bytes - cost < g.iof_cache_bytes)) {
        uncache(reinterpret_cast<duva_iof_cache_t *>(duva_list_get_first(&g.iof)));
    }
    duva::ObjRef<duva_iof_cache_t> c(DUVA_NEW(duva_iof_cache_t));
    if (!c) {
        return DUVA_ERR_NOMEM;
    }
    c->source = *d->source;
    c->channel = d->channel;
    c->bo = static_cast<duva_byte_object_t *>(calloc(1, sizeof(duva_byte_object_t)));
    if (nullptr == c->bo) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < n) {
        c->bo->bytes = static_cast<char *>(malloc(n));
        if (nullptr == c->bo->bytes) {
            return DUVA_ERR_NOMEM;
        }
        memcpy(c->bo->bytes, d->bo->bytes, n);
        c->bo->size = n;
    }
    if (!copy_info_array(d->info, d->ninfo, &c->info, true)) {
        return DUVA_ERR_NOMEM;
    }
    c->ninfo = (nullptr == c->info) ? 0 : d->ninfo;
    if (0 < nwaiting) {
        c->owed = static_cast<duva_iof_req_t **>(calloc(nwaiting, sizeof(duva_iof_req_t *)));
        if (nullptr == c->owed) {
            return DUVA_ERR_NOMEM;
        }
        c->nowed = nwaiting;
        size_t k = 0;
        for (int i = 0; i < duva_globals.iof_requests.size && k < nwaiting; ++i) {
            auto *req = static_cast<duva_iof_req_t *>(
                duva_pointer_array_get_item(&duva_globals.iof_requests, i));
            if (waits_for(req, d)) {
                DUVA_RETAIN(req);
                c->owed[k++] = req;
            }
        }
    }
    g.iof_cache_bytes += duva_server_iof_cost(c.get());
    duva_list_append(&g.iof, &c.release()->super);
    return DUVA_SUCCESS;
}

// Writes and hands on d's chunk, on the progress thread: 0 or the failure.
// A registration still waiting for its reply is not sent the chunk: it is
// cached, owed to every such registration, to follow the older output
// each one's replay sends.
duva_status_t deliver(const Delivery *d)
{
    if (2 <= duva_server_globals.iof_verbose && 0 <= duva_server_globals.iof_output) {
        duva_output(duva_server_globals.iof_output,
                    "DUVA:SERVER delivering IOF from %s on channel %s with %d bytes",
                    duva_util_print_name_args(d->source), DUVa_IOF_channel_string(d->channel),
                    (nullptr == d->bo) ? 0 : static_cast<int>(d->bo->size));
    }
    duva_status_t status = DUVA_SUCCESS;
    const int written = duva_iof_write_formatted(d->source, d->channel, d->bo);
    if (written < 0) {
        status = written;
    } else {
        bool taken = false;
        size_t nwaiting = 0;
        for (int n = 0; n < duva_globals.iof_requests.size; ++n) {
            auto *req = static_cast<duva_iof_req_t *>(
                duva_pointer_array_get_item(&duva_globals.iof_requests, n));
            if (nullptr == req) {
                continue;
            }
            if (req->replay_pending) {
                nwaiting += waits_for(req, d) ? 1 : 0;
                continue;
            }
            const duva_status_t rc =
                duva_iof_deliver_output(d->channel, d->source, d->bo, d->info, d->ninfo, req);
            if (DUVA_OPERATION_SUCCEEDED == rc) {
                taken = true;
                status = DUVA_SUCCESS;
            } else {
                status = rc;
            }
        }
        if (!taken || 0 < nwaiting) {
            if (2 <= duva_server_globals.iof_verbose && 0 <= duva_server_globals.iof_output) {
                duva_output(duva_server_globals.iof_output, "DUVa:SERVER caching IOF %d",
                            static_cast<int>(duva_list_get_size(&duva_server_globals.iof)));
            }
            status = cache_chunk(d, nwaiting);
        }
    }
    return status;
}

// The non-blocking form's delivery, which owns d and tells its caller.
void deliver_and_tell(int, short, void *arg)
{
    auto *d = static_cast<Delivery *>(arg);
    const duva_status_t status = deliver(d);
    duva_op_cbfunc_t cbfunc = d->cbfunc;
    void *cbdata = d->cbdata;
    delete d;
    cbfunc(status, cbdata);
}

/* ---- requests ---- */

void stdin_host_cbfunc(duva_status_t status, void *cbdata)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    if (nullptr != scd->opcbfunc) {
        scd->opcbfunc(status, scd->cbdata);
    }
    DUVA_RELEASE(scd);
}

// The host's push_stdin, for this process's own forwarded standard input.
duva_status_t host_push_stdin(const duva_proc_t *source, const duva_proc_t targets[],
                              size_t ntargets, const duva_info_t directives[], size_t ndirs,
                              const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return duva_host_call<&duva_server_module_t::push_stdin>(source, targets, ntargets, directives,
                                                             ndirs, bo, cbfunc, cbdata);
}

// The host's answer to a pull, on the progress thread: the reply carries
// the registration's id; a refusal withdraws the registration. Output
// that came before anyone asked for it follows the reply.
void iofreg_event(void *arg)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(arg);
    duva_server_caddy_t *cd = duva_server_reply::take_request(scd);
    const duva_status_t status = scd->status;
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_reply::build(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) {
            return (DUVA_SUCCESS == status)
                       ? duva_server_reply::pack(cd->peer, r, &scd->iofreq_id, 1, DUVA_SIZE)
                       : DUVA_SUCCESS;
        });
        iof_debug("server:_iofreg reply being sent to %s",
                  duva_server_reply::peer_nspace(cd->peer));
    }
    const size_t id = scd->iofreq_id;
    if (DUVA_SUCCESS != status) {
        // The host refused: the registration made for the request goes.
        withdraw(id);
    }
    duva_iof_req_t *req = (DUVA_SUCCESS == status) ? request_at(id) : nullptr;
    duva_server_reply::complete(cd, reply, &scd->super);
    if (nullptr != req) {
        req->replay_pending = false;
        duva_server_iof_replay_cache(req);
    }
}

[[maybe_unused]] const bool push_hooked = [] {
    duva_iof_host_push_stdin = host_push_stdin;
    return true;
}();

// A new caddy in scd holding a request's processes and directives, which
// it owns, also those read before a failure.
duva_status_t unpack_procs_and_directives(duva_peer_t *peer, duva_buffer_t *msg,
                                          duva::ObjRef<duva_setup_caddy_t> &scd)
{
    scd.reset(DUVA_NEW(duva_setup_caddy_t));
    if (!scd) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc =
        duva::bfrops::unpack_counted(peer, msg, DUVA_PROC, &scd->procs, &scd->nprocs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = unpack_infos(peer, msg, &scd->info_copies, &scd->ninfo);
    scd->info = scd->info_copies;
    return rc;
}

} // namespace

extern "C" {

void duva_server_iof_replay_cache(duva_iof_req_t *req) noexcept
{
    duva_iof_cache_t *c;
    duva_iof_cache_t *next;
    DUVA_LIST_FOREACH_SAFE(c, next, &duva_server_globals.iof, duva_iof_cache_t)
    {
        if (DUVA_OPERATION_SUCCEEDED ==
                duva_iof_deliver_output(c->channel, &c->source, c->bo, c->info, c->ninfo, req) &&
            !still_owed(c)) {
            uncache(c);
        }
    }
}

size_t duva_server_iof_cost(const duva_iof_cache_t *c) noexcept
{
    return chunk_cost((nullptr == c->bo) ? 0 : c->bo->size, c->ninfo, c->nowed);
}

bool duva_server_iof_written_locally(const char *nspace) noexcept
{
    const duva_namespace_t *ns = (nullptr == nspace) ? nullptr : duva_find_nspace(nspace);
    return nullptr == ns || !ns->iof_flags.local_output_given || ns->iof_flags.local_output;
}

duva_status_t DUVa_server_IOF_deliver(const duva_proc_t *source, duva_iof_channel_t channel,
                                      const duva_byte_object_t *bo, const duva_info_t info[],
                                      size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    // Without a running server there is no progress thread to do the work.
    if (!duva_globals_initialized() || !duva_server_globals.constructed) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == source || nullptr == bo) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr != cbfunc) {
        auto *d = new (std::nothrow) Delivery{};
        if (nullptr == d) {
            return DUVA_ERR_NOMEM;
        }
        *d = Delivery{{}, source, channel, bo, info, ninfo, cbfunc, cbdata};
        duva_threadshift(&d->ev, nullptr, deliver_and_tell, d);
        return DUVA_SUCCESS;
    }
    const Delivery d{{}, source, channel, bo, info, ninfo, nullptr, nullptr};
    duva_status_t status = DUVA_SUCCESS;
    (void) duva::ptl::on_progress_thread([&] { status = deliver(&d); });
    return (DUVA_SUCCESS == status) ? DUVA_OPERATION_SUCCEEDED : status;
}

duva_status_t duva_server_iofreg(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    iof_debug("recvd IOF PULL request from client");
    if (nullptr == duva_host_server.iof_pull) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_setup_caddy_t> scd;
    duva_status_t rc = unpack_procs_and_directives(peer, msg, scd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    size_t refid = 0;
    rc = unpack_one(peer, msg, &scd->channels, DUVA_IOF_CHANNEL);
    if (DUVA_SUCCESS == rc) {
        rc = unpack_one(peer, msg, &refid, DUVA_SIZE);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    duva::ObjRef<duva_iof_req_t> req(DUVA_NEW(duva_iof_req_t));
    if (!req) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < scd->nprocs) {
        req->procs = static_cast<duva_proc_t *>(malloc(scd->nprocs * sizeof(duva_proc_t)));
        if (nullptr == req->procs) {
            return DUVA_ERR_NOMEM;
        }
        memcpy(req->procs, scd->procs, scd->nprocs * sizeof(duva_proc_t));
        req->nprocs = scd->nprocs;
    }
    DUVA_RETAIN(peer);
    req->requestor = peer;
    req->channels = scd->channels;
    req->remote_id = refid;
    req->replay_pending = true;
    const int idx = duva_pointer_array_add(&duva_globals.iof_requests, req.get());
    if (idx < 0) {
        return DUVA_ERR_NOMEM;
    }
    req.release()->local_id = static_cast<size_t>(idx); // the table's reference
    scd->iofreq_id = static_cast<size_t>(idx);
    scd->cbdata = cbdata;

    rc = host_took(duva_host_server.iof_pull(scd->procs, scd->nprocs, scd->info, scd->ninfo,
                                             scd->channels, cbfunc, scd.get()),
                   cbfunc, scd);
    if (DUVA_SUCCESS == rc) {
        return rc;
    }
    // The requester is told the pull failed: the registration goes too, or
    // output would keep flowing to a requester that has no id for it.
    withdraw(static_cast<size_t>(idx));
    scd->cbdata = nullptr;
    return rc;
}

duva_status_t duva_server_iofdereg(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    iof_debug("recvd IOF DEREGISTER from client");
    if (nullptr == duva_host_server.iof_pull) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_setup_caddy_t> scd(DUVA_NEW(duva_setup_caddy_t));
    if (!scd) {
        return DUVA_ERR_NOMEM;
    }
    // One entry more than sent: the host is told to stop.
    size_t ndirs = 0;
    duva_status_t rc = unpack_infos(peer, msg, &scd->info_copies, &ndirs, 1);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    scd->info = scd->info_copies;
    scd->ninfo = ndirs + 1;
    duva_info_t *stop = &scd->info[ndirs];
    snprintf(stop->key, sizeof(stop->key), "%s", DUVA_IOF_COMPLETE);
    const bool yes = true;
    duva_value_load(&stop->value, &yes, DUVA_BOOL);
    stop->flags = DUVA_INFO_ARRAY_END;
    if (0 < ndirs) {
        scd->info[ndirs - 1].flags &= ~DUVA_INFO_ARRAY_END;
    }
    size_t id = 0;
    rc = unpack_one(peer, msg, &id, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Only the peer that made a registration may take it away.
    duva_iof_req_t *req = request_at(id);
    if (nullptr == req || req->requestor != peer) {
        return DUVA_ERR_NOT_FOUND;
    }
    withdraw(id);
    scd->cbdata = cbdata;
    rc = host_took(
        duva_host_server.iof_pull(nullptr, 0, scd->info, scd->ninfo, 0, cbfunc, scd.get()), cbfunc,
        scd);
    if (DUVA_SUCCESS != rc) {
        scd->cbdata = nullptr;
    }
    return rc;
}

duva_status_t duva_server_iofstdin(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    iof_debug("recvd stdin IOF data from tool");
    if (nullptr == duva_host_server.push_stdin) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_setup_caddy_t> scd;
    duva_status_t rc = unpack_procs_and_directives(peer, msg, scd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // No byte object at all marks the end of the input.
    scd->bo = static_cast<duva_byte_object_t *>(calloc(1, sizeof(duva_byte_object_t)));
    if (nullptr == scd->bo) {
        return DUVA_ERR_NOMEM;
    }
    scd->nbo = 1;
    int32_t cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, scd->bo, &cnt, DUVA_BYTE_OBJECT);
    const bool has_data = (DUVA_SUCCESS == rc);
    if (DUVA_SUCCESS != rc && DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc) {
        return DUVA_REPORTED(rc);
    }
    duva_proc_t source;
    memset(&source, 0, sizeof(source));
    duva_ptl_base_peer_name(peer, &source);
    scd->opcbfunc = cbfunc;
    scd->cbdata = cbdata;
    rc = duva_host_server.push_stdin(&source, scd->procs, scd->nprocs, scd->info, scd->ninfo,
                                     has_data ? scd->bo : nullptr, stdin_host_cbfunc, scd.get());
    if (DUVA_SUCCESS == rc) {
        (void) scd.release(); // stdin_host_cbfunc releases it
        return DUVA_SUCCESS;
    }
    // The host will not call back: the copy of the data goes here, and the
    // message handler answers with the status (success for
    // DUVA_OPERATION_SUCCEEDED).
    scd->cbdata = nullptr;
    scd->opcbfunc = nullptr;
    return rc;
}

void iof_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    scd->status = status;
    if (!duva_server_reply::shift(iofreg_event, scd)) {
        duva_server_reply::finish(duva_server_reply::take_request(scd), nullptr, &scd->super);
    }
}

void iofdereg_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    duva_server_caddy_t *cd = duva_server_reply::take_request(scd);
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_status_reply(cd->peer, status);
        iof_debug("server:_iofdereg reply being sent to %s",
                  duva_server_reply::peer_nspace(cd->peer));
    }
    duva_server_reply::finish(cd, reply, &scd->super);
}

} // extern "C"
