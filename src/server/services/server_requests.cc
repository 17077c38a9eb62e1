/*
 * Log (command 16), allocation (command 17), job-control (command 18) and
 * monitoring (command 19) requests from clients and tools. A log request
 * goes to the logging framework with its source and time stamp added to
 * its directives; an allocation request to the host's allocate operation;
 * a monitoring request to the sensors first and then to the host's
 * monitor. A cancel ("duva.monitor.cancel") ends the requester's own
 * watches that it names (by the "duva.monitor.id" they were started with,
 * or all of them) and is answered 0 when it ended any; only when the
 * sensors held none of them does it go on to the host, and without a host
 * monitor it is answered not found.
 *
 * Job control also carries clean-up registrations ("duva.reg.cleanup" and
 * its kin), which the server records in the epilogs of namespaces and
 * clients and carries out, with its own rights, when they end. So that no
 * client can have the server remove what is not its to remove, a
 * registration is taken only for a path the requester could reach itself,
 * is removed only when it still belongs to the requester (whose user and
 * group each entry records), never through a symbolic link, and only for
 * the requester's own namespace or the requester itself at once; for any
 * other target the host's job_control must approve it first. A request of
 * clean-up registrations alone for the requester's own records never
 * reaches the host.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/plog/plog.h"
#include "mca/psensor/psensor.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/data/server_data.h"
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/services/server_requests.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/path.h"

namespace
{

using duva::records::free_info_array;

void log_op_cbfunc(duva_status_t status, void *cbdata)
{
    auto *cd = static_cast<duva_shift_caddy_t *>(cbdata);
    auto cbfunc = reinterpret_cast<duva_op_cbfunc_t>(cd->cbfunc.opfn);
    if (nullptr != cbfunc) {
        cbfunc(status, cd->cbdata);
    }
    free_info_array(cd->info, cd->ninfo);
    free_info_array(cd->directives, cd->ndirs);
    cd->info = nullptr;
    cd->directives = nullptr;
    DUVA_RELEASE(cd);
}

} // namespace

extern "C" {

duva_proc_t duva_server_requester(const duva_peer_t *peer) noexcept
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    p.rank = DUVA_RANK_UNDEF;
    if (nullptr != peer && nullptr != peer->info) {
        if (nullptr != peer->info->pname.nspace) {
            snprintf(p.nspace, sizeof(p.nspace), "%s", peer->info->pname.nspace);
        }
        p.rank = peer->info->pname.rank;
    }
    return p;
}

duva_status_t duva_server_unpack_infos(duva_peer_t *peer, duva_buffer_t *msg, size_t extra,
                                       duva_info_t **info, size_t *ninfo) noexcept
{
    const duva_status_t rc = duva::bfrops::unpack_counted<duva_info_t, free_info_array>(
        peer, msg, DUVA_INFO, info, ninfo, extra);
    if (DUVA_SUCCESS == rc && nullptr != *info) {
        (*info)[*ninfo + extra - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    return rc;
}

duva_status_t duva_server_log(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                              void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd log from client");
    duva::ObjRef<duva_shift_caddy_t> cd(DUVA_NEW(duva_shift_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    time_t stamp = -1;
    duva_status_t rc = DUVA_SUCCESS;
    if (!duva_ptl_base_peer_is_earlier(peer, 3, 0, 0)) {
        rc = duva_server_data::unpack_one(peer, msg, &stamp, DUVA_TIME);
    }
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Room for the source, and for the time stamp when there is one.
    const size_t extra = (0 < stamp) ? 2 : 1;
    rc = duva_server_unpack_infos(peer, msg, extra, &cd->directives, &cd->ndirs);
    if (DUVA_SUCCESS != rc) {
        free_info_array(cd->info, cd->ninfo);
        cd->info = nullptr;
        return rc;
    }
    const duva_proc_t source = duva_server_requester(peer);
    duva_info_t *src = &cd->directives[cd->ndirs++];
    snprintf(src->key, sizeof(src->key), "%s", DUVA_LOG_SOURCE);
    duva_value_load(&src->value, &source, DUVA_PROC);
    if (0 < stamp) {
        duva_info_t *ts = &cd->directives[cd->ndirs++];
        snprintf(ts->key, sizeof(ts->key), "%s", DUVA_LOG_TIMESTAMP);
        duva_value_load(&ts->value, &stamp, DUVA_TIME);
    }
    cd->cbfunc.opfn = reinterpret_cast<duva_op_fn_t>(cbfunc);
    cd->cbdata = cbdata;
    // The completion owns the caddy from here; one reference serves the
    // request until the logging framework answers.
    duva_shift_caddy_t *c = cd.release();
    rc = duva_plog.log(&source, c->info, c->ninfo, c->directives, c->ndirs, log_op_cbfunc, c);
    if (DUVA_SUCCESS != rc) {
        // No callback follows: the message handler answers with rc.
        free_info_array(c->info, c->ninfo);
        free_info_array(c->directives, c->ndirs);
        c->info = nullptr;
        c->directives = nullptr;
        DUVA_RELEASE(c);
    }
    return rc;
}

duva_status_t duva_server_alloc(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd;
    duva_status_t rc = duva_server_open_request(
        duva_server_globals.base_output, "recvd query from client", duva_host_server.allocate, cd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_alloc_directive_t directive = 0;
    rc = duva_server_data::unpack_one(peer, msg, &directive, DUVA_ALLOC_DIRECTIVE);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The reply callback releases the caddy.
    return duva_server_ask_host(
        peer, cd, cbdata, [&](const duva_proc_t *who, duva_query_caddy_t *q) {
            return duva_host_server.allocate(who, directive, q->info, q->ninfo, cbfunc, q);
        });
}

} // extern "C"

/* ---------------------------------------------------------------------- */
/* Job control (command 18) and monitoring (command 19)                    */

namespace
{

// The clean-up a job-control request asks for.
struct Cleanups {
    std::vector<std::string> files, dirs, ignores;
    bool recurse = false;
    bool leave_top = false;
    size_t count = 0; // clean-up directives found
};

// A path value: a non-empty string naming an absolute path that the
// requester could reach itself. The server acts on it later with its own
// rights, so a path the requester cannot reach is refused.
duva_status_t take_path(const duva_info_t &i, uid_t uid, gid_t gid, std::vector<std::string> *to)
{
    if (DUVA_STRING != i.value.type || nullptr == i.value.data.string ||
        '\0' == i.value.data.string[0] || '/' != i.value.data.string[0]) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_path_reachable_by(i.value.data.string, uid, gid)) {
        return DUVA_ERR_NO_PERMISSIONS;
    }
    to->emplace_back(i.value.data.string);
    return DUVA_SUCCESS;
}

duva_status_t scan_cleanups(const duva_info_t *dirs, size_t ndirs, uid_t uid, gid_t gid,
                            Cleanups *c)
{
    for (size_t n = 0; n < ndirs && nullptr != dirs; ++n) {
        const duva_info_t &d = dirs[n];
        duva_status_t rc = DUVA_SUCCESS;
        if (duva_key_is(d.key, DUVA_REGISTER_CLEANUP)) {
            rc = take_path(d, uid, gid, &c->files);
        } else if (duva_key_is(d.key, DUVA_REGISTER_CLEANUP_DIR)) {
            rc = take_path(d, uid, gid, &c->dirs);
        } else if (duva_key_is(d.key, DUVA_CLEANUP_IGNORE)) {
            rc = take_path(d, uid, gid, &c->ignores);
        } else if (duva_key_is(d.key, DUVA_CLEANUP_RECURSIVE)) {
            c->recurse = duva_info_true(&d);
        } else if (duva_key_is(d.key, DUVA_CLEANUP_LEAVE_TOPDIR)) {
            c->leave_top = duva_info_true(&d);
        } else {
            continue;
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        ++c->count;
    }
    return DUVA_SUCCESS;
}

template <typename Record> bool lists(duva_list_t *list, const std::string &path)
{
    Record *r;
    DUVA_LIST_FOREACH(r, list, Record)
    {
        if (nullptr != r->path && path == r->path) {
            return true;
        }
    }
    return false;
}

// Appends to list a new record (of class cls) of path owned by uid and gid, unless list
// holds that path already; refused when the epilog leaves the path alone.
template <typename Record>
duva_status_t add_owned(duva_class_t *cls, duva_list_t *list, duva_list_t *ignores,
                        const std::string &path, uid_t uid, gid_t gid, Record **made)
{
    *made = nullptr;
    if (lists<duva_cleanup_file_t>(ignores, path)) {
        return DUVA_ERR_CONFLICTING_CLEANUP_DIRECTIVES;
    }
    if (lists<Record>(list, path)) {
        return DUVA_SUCCESS;
    }
    duva::ObjRef<Record> r(reinterpret_cast<Record *>(duva_obj_new_(cls)));
    if (!r || nullptr == (r->path = strdup(path.c_str()))) {
        return DUVA_ERR_NOMEM;
    }
    r->uid = uid;
    r->gid = gid;
    *made = r.get();
    duva_list_append(list, &r.release()->super);
    return DUVA_SUCCESS;
}

// Adds the clean-up to one epilog, owned by the requester.
duva_status_t apply_cleanups(duva_epilog_t *epilog, const Cleanups &c, uid_t uid, gid_t gid)
{
    duva_epilog_lists_t *epi = duva_epilog_lists(epilog);
    if (nullptr == epi) {
        return DUVA_ERR_NOMEM;
    }
    for (const std::string &p : c.ignores) {
        if (lists<duva_cleanup_file_t>(&epi->cleanup_files, p) ||
            lists<duva_cleanup_file_t>(&epi->ignores, p)) {
            continue;
        }
        duva::ObjRef<duva_cleanup_file_t> ig(DUVA_NEW(duva_cleanup_file_t));
        if (!ig || nullptr == (ig->path = strdup(p.c_str()))) {
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(&epi->ignores, &ig.release()->super);
    }
    for (const std::string &p : c.dirs) {
        duva_cleanup_dir_t *d;
        const duva_status_t rc = add_owned(&duva_cleanup_dir_t_class, &epi->cleanup_dirs,
                                           &epi->ignores, p, uid, gid, &d);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (nullptr != d) {
            d->recurse = c.recurse;
            d->leave_topdir = c.leave_top;
        }
    }
    for (const std::string &p : c.files) {
        duva_cleanup_file_t *f;
        const duva_status_t rc = add_owned(&duva_cleanup_file_t_class, &epi->cleanup_files,
                                           &epi->ignores, p, uid, gid, &f);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// The connected client of that namespace and rank, or none.
duva_peer_t *find_client(const char *nspace, duva_rank_t rank)
{
    for (int i = 0; i < duva_server_globals.clients.size; ++i) {
        auto *p = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, i));
        if (nullptr != p && nullptr != p->info && nullptr != p->info->pname.nspace &&
            p->info->pname.rank == rank &&
            0 == strncmp(p->info->pname.nspace, nspace, DUVA_MAX_NSLEN)) {
            return p;
        }
    }
    return nullptr;
}

// The namespace record of that exact name, made (name only) when absent.
duva_namespace_t *nspace_record(const char *name)
{
    duva_namespace_t *ns = duva_find_nspace(name);
    if (nullptr != ns) {
        return ns;
    }
    ns = DUVA_NEW(duva_namespace_t);
    if (nullptr == ns || nullptr == (ns->nspace = strdup(name))) {
        if (nullptr != ns) {
            DUVA_RELEASE(ns);
        }
        return nullptr;
    }
    duva_list_append(&duva_globals.nspaces, &ns->super);
    return ns;
}

// The epilogs a request's targets name; own tells whether each is the
// requester's own namespace or the requester itself. Progress thread.
struct Target {
    duva_epilog_t *epi;
    bool own;
};

// A namespace of another job gets a record (name only) when it has none
// only with make set: until the host approved, epi stays none for it.
std::vector<Target> cleanup_targets(duva_peer_t *peer, const duva_proc_t *targets, size_t n,
                                    bool make)
{
    std::vector<Target> out;
    if (0 == n) {
        if (nullptr != peer->nptr) {
            out.push_back({&peer->nptr->epilog, true});
        }
        return out;
    }
    for (size_t i = 0; i < n; ++i) {
        if (DUVA_RANK_WILDCARD == targets[i].rank) {
            if (nullptr != peer->nptr && nullptr != peer->nptr->nspace &&
                0 == strncmp(peer->nptr->nspace, targets[i].nspace, DUVA_MAX_NSLEN)) {
                out.push_back({&peer->nptr->epilog, true});
            } else {
                duva_namespace_t *ns = make ? nspace_record(targets[i].nspace) : nullptr;
                out.push_back({nullptr == ns ? nullptr : &ns->epilog, false});
            }
        } else if (duva_peer_t *p = find_client(targets[i].nspace, targets[i].rank)) {
            out.push_back({&p->epilog, p == peer});
        }
    }
    return out;
}

// A request whose clean-up the host must approve first: the clean-up for
// the targets that are not the requester's own, applied once the host's
// job_control answers success.
struct Approval {
    duva_event_t ev;
    duva_info_cbfunc_t cbfunc; // the command's reply callback
    duva_query_caddy_t *qcd;   // its data
    Cleanups cleanups;
    std::vector<duva_proc_t> targets;
    duva_peer_t *peer; // retained
    uid_t uid;
    gid_t gid;
    bool apply;
};

// Progress thread: applies an approved clean-up to the foreign targets.
void approval_event(int, short, void *arg)
{
    auto *a = static_cast<Approval *>(arg);
    if (a->apply) {
        for (const Target &t :
             cleanup_targets(a->peer, a->targets.data(), a->targets.size(), true)) {
            if (!t.own && nullptr != t.epi) {
                (void) apply_cleanups(t.epi, a->cleanups, a->uid, a->gid);
            }
        }
    }
    DUVA_RELEASE(a->peer);
    delete a;
}

// The host's answer to a request carrying clean-up for others: the
// clean-up is recorded (on the progress thread, ahead of the reply) only
// when the host said yes.
void approved_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                     duva_release_cbfunc_t relfn, void *relcbd)
{
    auto *a = static_cast<Approval *>(cbdata);
    duva_info_cbfunc_t cbfunc = a->cbfunc;
    duva_query_caddy_t *qcd = a->qcd;
    a->apply = (DUVA_SUCCESS == status);
    duva_threadshift(&a->ev, nullptr, approval_event, a);
    cbfunc(status, info, ninfo, qcd, relfn, relcbd);
}

// Reads a job-control request's targets and directives into cd, which
// owns them afterwards, also on failure.
duva_status_t unpack_job_ctrl(duva_peer_t *peer, duva_buffer_t *msg, duva_query_caddy_t *cd)
{
    const duva_status_t rc =
        duva::bfrops::unpack_counted(peer, msg, DUVA_PROC, &cd->targets, &cd->ntargets);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
}

// Records the clean-up registrations meant for the requester's own
// namespace or the requester itself; *foreign tells whether any other
// target named one, which then waits for the host's approval.
duva_status_t record_own_cleanups(duva_peer_t *peer, const duva_query_caddy_t *cd,
                                  const Cleanups &cleanups, uid_t uid, gid_t gid, bool *foreign)
{
    *foreign = false;
    for (const Target &t : cleanup_targets(peer, cd->targets, cd->ntargets, false)) {
        if (!t.own) {
            *foreign = true;
            continue;
        }
        const duva_status_t rc = apply_cleanups(t.epi, cleanups, uid, gid);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Hands the request to the host's job_control with the clean-up for the
// other targets kept until the host approves it. On success the host's
// callback owns cd's reference (taken from *cd); on failure the caller
// keeps it.
duva_status_t ask_host_approval(duva_peer_t *peer, duva::ObjRef<duva_query_caddy_t> &cd,
                                const Cleanups &cleanups, uid_t uid, gid_t gid,
                                duva_info_cbfunc_t cbfunc)
{
    auto *a = new (std::nothrow) Approval{};
    if (nullptr == a) {
        return DUVA_ERR_NOMEM;
    }
    try {
        a->cleanups = cleanups;
        a->targets.assign(cd->targets, cd->targets + cd->ntargets);
    } catch (const std::bad_alloc &) {
        delete a;
        return DUVA_ERR_NOMEM;
    }
    a->cbfunc = cbfunc;
    a->qcd = cd.get();
    DUVA_RETAIN(peer);
    a->peer = peer;
    a->uid = uid;
    a->gid = gid;
    const duva_proc_t requester = duva_server_requester(peer);
    const duva_status_t rc = duva_host_server.job_control(&requester, cd->targets, cd->ntargets,
                                                          cd->info, cd->ninfo, approved_cbfunc, a);
    if (DUVA_SUCCESS == rc) {
        (void) cd.release();
        return rc;
    }
    // No callback follows: a host that approved at once has its clean-up
    // recorded now.
    a->apply = (DUVA_OPERATION_SUCCEEDED == rc);
    approval_event(0, 0, a);
    return rc;
}

/* ---- cancelling monitors ---- */

// A cancel on its way: the sensors end, on their own event base, the
// requester's watches it names and say how many; back on the progress
// thread the cancel is answered, or handed to the host when the sensors
// held nothing it names, since only then can it be the host's.
struct MonitorCancel {
    duva_event_t ev;
    duva_info_t monitor; // the cancel entry; owned
    duva_status_t error;
    duva_proc_t requester;
    duva_info_cbfunc_t cbfunc; // the command's reply callback
    duva_query_caddy_t *qcd;   // its data: one reference, cbdata the request caddy
    size_t stopped;
};

void free_cancel(MonitorCancel *c)
{
    duva_value_destruct(&c->monitor.value);
    delete c;
}

// Progress thread: answers the cancel, through the host when the sensors
// stopped nothing; nothing anybody holds answers not found.
void finish_cancel(MonitorCancel *c)
{
    duva_status_t rc = DUVA_SUCCESS;
    if (0 == c->stopped) {
        rc = DUVA_ERR_NOT_FOUND;
        if (nullptr != duva_host_server.monitor) {
            rc = duva_host_server.monitor(&c->requester, &c->monitor, c->error, c->qcd->info,
                                          c->qcd->ninfo, c->cbfunc, c->qcd);
            if (DUVA_SUCCESS == rc) {
                c->qcd = nullptr; // the host's callback answers and releases it
            } else if (DUVA_OPERATION_SUCCEEDED == rc) {
                rc = DUVA_SUCCESS;
            }
        }
    }
    if (nullptr != c->qcd) {
        c->cbfunc(rc, nullptr, 0, c->qcd, nullptr, nullptr);
    }
    free_cancel(c);
}

void cancel_event(int, short, void *arg)
{
    finish_cancel(static_cast<MonitorCancel *>(arg));
}

// The sensors' report (on their event base).
void cancel_stopped(size_t nstopped, void *cbdata)
{
    auto *c = static_cast<MonitorCancel *>(cbdata);
    c->stopped = nstopped;
    duva_threadshift(&c->ev, nullptr, cancel_event, c);
}

// The watch a cancel names: a non-empty string is the id the watch was
// started with; no value (or the empty pointer key-only monitors carry)
// names every watch of the requester.
duva_status_t cancel_id(const duva_info_t &m, const char **id)
{
    *id = nullptr;
    if (DUVA_UNDEF == m.value.type || DUVA_POINTER == m.value.type) {
        return DUVA_SUCCESS;
    }
    if (DUVA_STRING == m.value.type && nullptr != m.value.data.string &&
        '\0' != m.value.data.string[0]) {
        *id = m.value.data.string;
        return DUVA_SUCCESS;
    }
    return DUVA_ERR_BAD_PARAM;
}

// Cancels the requester's watches that monitor (taken over: emptied here)
// names. 0 when the answer follows through cbfunc, which then holds cd's
// reference; otherwise the caller keeps cd and answers with the status.
duva_status_t cancel_monitors(duva_peer_t *peer, duva_info_t *monitor, duva_status_t error,
                              duva::ObjRef<duva_query_caddy_t> &cd, duva_info_cbfunc_t cbfunc,
                              void *cbdata)
{
    const char *id = nullptr;
    duva_status_t rc = cancel_id(*monitor, &id);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    auto *c = new (std::nothrow) MonitorCancel{};
    if (nullptr == c) {
        return DUVA_ERR_NOMEM;
    }
    c->monitor = *monitor;
    memset(monitor, 0, sizeof(*monitor));
    c->error = error;
    c->requester = duva_server_requester(peer);
    c->cbfunc = cbfunc;
    cd->cbdata = cbdata;
    c->qcd = cd.get();
    // The stop compares the peer only, so another process's watches, of
    // whatever id, stay. Its report reaches the answer on this thread, after
    // this handler returned.
    rc = duva_psensor.stop(peer, id, cancel_stopped, c);
    if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_SUPPORTED != rc) {
        cd->cbdata = nullptr;
        free_cancel(c);
        return rc;
    }
    (void) cd.release();
    if (DUVA_ERR_NOT_SUPPORTED == rc) {
        // No sensors here: what the cancel names can only be the host's.
        finish_cancel(c);
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_server_job_ctrl(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd;
    duva_status_t rc = duva_server_open_request(duva_server_globals.base_output,
                                                "recvd job control request from client",
                                                duva_host_server.job_control, cd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = unpack_job_ctrl(peer, msg, cd.get());
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const uid_t uid = (nullptr != peer->info) ? peer->info->uid : static_cast<uid_t>(-1);
    const gid_t gid = (nullptr != peer->info) ? peer->info->gid : static_cast<gid_t>(-1);
    Cleanups cleanups;
    try {
        rc = scan_cleanups(cd->info, cd->ninfo, uid, gid, &cleanups);
    } catch (const std::bad_alloc &) {
        rc = DUVA_ERR_NOMEM;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    bool foreign = false;
    if (0 < cleanups.count) {
        rc = record_own_cleanups(peer, cd.get(), cleanups, uid, gid, &foreign);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (!foreign && cleanups.count == cd->ninfo) {
            return DUVA_OPERATION_SUCCEEDED;
        }
    }
    if (foreign) {
        cd->cbdata = cbdata;
        return ask_host_approval(peer, cd, cleanups, uid, gid, cbfunc);
    }
    return duva_server_ask_host(peer, cd, cbdata,
                                [&](const duva_proc_t *who, duva_query_caddy_t *q) {
                                    return duva_host_server.job_control(
                                        who, q->targets, q->ntargets, q->info, q->ninfo, cbfunc, q);
                                });
}

duva_status_t duva_server_monitor(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                  void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd monitor request from client");
    duva::ObjRef<duva_query_caddy_t> cd(DUVA_NEW(duva_query_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    duva_info_t monitor;
    memset(&monitor, 0, sizeof(monitor));
    duva_status_t error = DUVA_SUCCESS;
    // A count above one fills the attribute and still fails: the value goes
    // on every failure.
    duva_status_t rc = duva_server_data::unpack_one(peer, msg, &monitor, DUVA_INFO);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_data::unpack_one(peer, msg, &error, DUVA_STATUS);
    }
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        duva_value_destruct(&monitor.value);
        return rc;
    }
    if (duva_key_is(monitor.key, DUVA_MONITOR_CANCEL)) {
        rc = cancel_monitors(peer, &monitor, error, cd, cbfunc, cbdata);
        duva_value_destruct(&monitor.value);
        return rc;
    }
    rc = duva_psensor.start(peer, error, &monitor, cd->info, cd->ninfo);
    if (DUVA_SUCCESS == rc) {
        rc = DUVA_OPERATION_SUCCEEDED;
    } else if (DUVA_ERR_NOT_SUPPORTED == rc && nullptr != duva_host_server.monitor) {
        rc = duva_server_ask_host(
            peer, cd, cbdata, [&](const duva_proc_t *who, duva_query_caddy_t *q) {
                return duva_host_server.monitor(who, &monitor, error, q->info, q->ninfo, cbfunc, q);
            });
    }
    duva_value_destruct(&monitor.value);
    return rc;
}

} // extern "C"
