/*
 * The client's spawn: the applications are completed on the caller's
 * thread (working directory, argument vector, directive count, harvested
 * environment) and the job goes where this process can start one: to its
 * server (command 9), to its own host (a server that is not a launcher),
 * or to the fork-and-exec framework (a launcher without a server). The
 * library completes and sends copies; the caller's arrays stay as they
 * were given.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "event/duva_event_server.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pfexec/pfexec.h"
#include "mca/pmdl/base/base.h"
#include "mca/pmdl/pmdl.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/argv.h"
#include "util/basename.h"
#include "util/environ.h"
#include "util/getcwd.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"

namespace
{

using duva::ptl::Route;

using duva::records::copy_info_array;
using duva::records::free_app;
using duva::records::free_info_array;

int spawn_output()
{
    return duva_client_globals.spawn_output;
}

// The number of directives of an array given without its count: up to and
// including the entry marked as the array's end.
size_t marked_count(const duva_info_t *info)
{
    // The caller must have marked some entry, since nothing else ends the walk. The count starts
    // at 1 because the marked entry is included: with the mark on the third entry, n goes 1, 2, 3
    // and 3 is returned, and a mark on the first gives 1.
    size_t n = 1;
    while (0 == (info[n - 1].flags & DUVA_INFO_ARRAY_END)) {
        ++n;
    }
    return n;
}

// The spawn's own copies of the caller's directives and applications.
struct Request {
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_app_t *apps = nullptr;
    // Counts the entries of apps that copy_request has begun to fill, not the length of the
    // allocation, so the destructor frees just those.
    size_t napps = 0;
    Request() = default;
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    // Runs on each early return of DUVa_Spawn_nb, so a copy that failed halfway or an application
    // that was refused needs no cleanup of its own. After release() the pointers are null and the
    // counts zero, and the arrays belong to whoever took them.
    ~Request()
    {
        free_info_array(info, ninfo);
        for (size_t n = 0; nullptr != apps && n < napps; ++n) {
            free_app(apps[n]);
        }
        free(apps);
    }
    // Hands the arrays over.
    void release()
    {
        info = nullptr;
        apps = nullptr;
        ninfo = napps = 0;
    }
};

// Fills req with deep copies that complete_apps may then change without touching the caller's
// arrays. On failure req keeps what was copied so far and its destructor frees it. No applications
// at all is accepted here and leaves apps null.
duva_status_t copy_request(const duva_info_t job_info[], size_t ninfo, const duva_app_t apps[],
                           size_t napps, Request *req)
{
    // A null array counts as empty whatever count came with it, so the copy below never pairs a
    // null pointer with a nonzero length.
    if (nullptr == job_info) {
        ninfo = 0;
    }
    if (!copy_info_array(job_info, ninfo, &req->info, false)) {
        return DUVA_ERR_NOMEM;
    }
    req->ninfo = ninfo;
    if (nullptr == apps || 0 == napps) {
        return DUVA_SUCCESS;
    }
    // Zeroed memory matters here: a field that is not copied stays null, which complete_apps reads
    // as not given, and an entry filled only in part can still be handed to free_app.
    req->apps = static_cast<duva_app_t *>(calloc(napps, sizeof(duva_app_t)));
    if (nullptr == req->apps) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t a = 0; a < napps; ++a) {
        const duva_app_t &src = apps[a];
        duva_app_t &dst = req->apps[a];
        // Raised before the entry is filled, so that the destructor also reaches an entry whose
        // copying fails. If the second of three applications runs out of memory, napps is 2 and
        // entries 0 and 1 are freed.
        req->napps = a + 1;
        dst.maxprocs = src.maxprocs;
        size_t n = src.ninfo;
        // A directive array given with a count of 0 is measured by its end mark, while a null
        // array gets a count of 0 whatever the caller passed.
        if (nullptr != src.info && 0 == n) {
            n = marked_count(src.info);
        }
        dst.ninfo = (nullptr == src.info) ? 0 : n;
        // The chain stops at the first copy that fails. A null source field is skipped and does
        // not count as a failure.
        if ((nullptr != src.cmd && nullptr == (dst.cmd = strdup(src.cmd))) ||
            (nullptr != src.argv && nullptr == (dst.argv = duva_argv_copy(src.argv))) ||
            (nullptr != src.env && nullptr == (dst.env = duva_argv_copy(src.env))) ||
            (nullptr != src.cwd && nullptr == (dst.cwd = strdup(src.cwd))) ||
            !copy_info_array(src.info, dst.ninfo, &dst.info, false)) {
            return DUVA_ERR_NOMEM;
        }
    }
    return DUVA_SUCCESS;
}

// Sets every harvested variable into env, replacing an entry of its name.
duva_status_t set_harvest(duva_list_t *ilist, char ***env)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, ilist, duva_kval_t)
    {
        // Entries that are not environment variables, or that carry no variable name, are passed
        // over without failing the spawn.
        if (nullptr == kv->value || DUVA_ENVAR != kv->value->type ||
            nullptr == kv->value->data.envar.envar) {
            continue;
        }
        const duva_status_t rc =
            duva_setenv(kv->value->data.envar.envar, kv->value->data.envar.value, true, env);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// A client's start-up leaves the programming-model framework closed (a
// server and a tool open it at theirs): the first spawn that asks for the
// models' environment opens and selects it, and finalize closes it.
std::mutex models_lock;
// True only while the framework is open because open_models opened it. It is guarded by
// models_lock and tells duva_client_spawn_finalize whether closing is its job.
bool models_opened = false;

duva_status_t open_models()
{
    // Held across both the open and the selection, so that two threads spawning for the first time
    // cannot both open the framework, or use it before a module is selected.
    std::lock_guard<std::mutex> hold(models_lock);
    // A framework somebody else opened is used as it is, and models_opened stays unset, so
    // finalize leaves it open for its owner.
    if (duva_pmdl_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc =
        duva_mca_base_framework_open(&duva_pmdl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS == rc) {
        // Opening alone is not enough for a harvest. If the selection fails the open is undone,
        // and models_opened is left false so finalize does not close it a second time.
        rc = duva_pmdl_base_select();
        if (DUVA_SUCCESS != rc) {
            (void) duva_mca_base_framework_close(&duva_pmdl_base_framework);
        }
    }
    models_opened = DUVA_SUCCESS == rc;
    return rc;
}

// Harvests the programming models' environment with directives into the
// applications [first, last).
duva_status_t harvest(const duva_info_t *info, size_t ninfo, Request *req, size_t first,
                      size_t last)
{
    // The harvest runs once into this list, which is then applied to each application in the
    // range. A job-level request passes 0 and napps, a request from application 2 passes 2 and 3.
    duva_list_t ilist;
    DUVA_CONSTRUCT(&ilist, duva_list_t);
    duva_status_t rc = open_models();
    if (DUVA_SUCCESS == rc) {
        rc = duva_pmdl.harvest_envars(nullptr, info, ninfo, &ilist);
    }
    // A failure ends the loop through its condition instead of returning, so that the list is
    // still emptied and destructed below.
    for (size_t a = first; DUVA_SUCCESS == rc && a < last; ++a) {
        rc = set_harvest(&ilist, &req->apps[a].env);
    }
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&ilist))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&ilist);
    return rc;
}

// The completion of the applications; *parent is set when the job
// directives name one.
duva_status_t complete_apps(Request *req, duva_proc_t *parent, bool *have_parent)
{
    // Set once a harvest has been done. A job-level request has then already covered every
    // application, and the second loop no longer looks for the directive among the applications'
    // own.
    bool env_done = false;
    for (size_t n = 0; n < req->ninfo; ++n) {
        const duva_info_t &i = req->info[n];
        if (duva_key_is(i.key, DUVA_SETUP_APP_ENVARS)) {
            const duva_status_t rc = harvest(req->info, req->ninfo, req, 0, req->napps);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            env_done = true;
        } else if (duva_key_is(i.key, DUVA_PARENT_ID) && DUVA_PROC == i.value.type &&
                   nullptr != i.value.data.proc) {
            *parent = *i.value.data.proc;
            *have_parent = true;
        }
    }
    for (size_t a = 0; a < req->napps; ++a) {
        duva_app_t &app = req->apps[a];
        // Either one is enough to go on. An application given only by its argv keeps a null cmd,
        // and its argv is left as it was copied.
        if (nullptr == app.cmd && nullptr == app.argv) {
            return DUVA_ERR_BAD_PARAM;
        }
        // A missing working directory becomes that of the calling process, read now on the
        // caller's thread, so a later change of directory does not affect this spawn.
        if (nullptr == app.cwd) {
            char cwd[4097];
            const duva_status_t rc = duva_getcwd(cwd, sizeof(cwd));
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            if (nullptr == (app.cwd = strdup(cwd))) {
                return DUVA_ERR_NOMEM;
            }
        }
        if (nullptr != app.cmd) {
            char *base = duva_basename(app.cmd);
            if (nullptr == base) {
                return DUVA_ERR_NOMEM;
            }
            duva_status_t rc = DUVA_SUCCESS;
            // Makes argv[0] name the program. With cmd "/opt/bin/solver", no argv becomes
            // {"solver"}, {"-v"} becomes {"solver", "-v"}, and {"./solver", "-v"} stays as it is
            // because the base names match.
            if (nullptr == app.argv) {
                rc = duva_argv_append_nosize(&app.argv, base);
            } else {
                // An argv that exists but is empty gives a null here, which takes the same path as
                // a different name: the base name is put in front.
                char *first = (nullptr == app.argv[0]) ? nullptr : duva_basename(app.argv[0]);
                if (nullptr == first || 0 != strcmp(base, first)) {
                    rc = duva_argv_prepend_nosize(&app.argv, base);
                }
                free(first);
            }
            free(base);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        if (!env_done) {
            for (size_t n = 0; n < app.ninfo; ++n) {
                if (duva_key_is(app.info[n].key, DUVA_SETUP_APP_ENVARS)) {
                    const duva_status_t rc = harvest(app.info, app.ninfo, req, a, a + 1);
                    if (DUVA_SUCCESS != rc) {
                        return rc;
                    }
                    env_done = true;
                    break;
                }
            }
        }
    }
    return DUVA_SUCCESS;
}

// Completes a spawn sent to the server. The reply holds a status, then the new job's namespace,
// then its job data, and must be read in that order. Every outcome, a lost connection included,
// ends in the callback when there is one, and in the release of cb.
void spawn_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva_output_verbose(2, duva_globals.debug_output,
                        "duva:client recv callback activated with %d bytes",
                        (nullptr == buf) ? -1 : static_cast<int>(buf->bytes_used));
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    duva_status_t status = DUVA_SUCCESS;
    duva_nspace_t nspace;
    memset(nspace, 0, sizeof(nspace));
    if (nullptr == buf) {
        status = DUVA_ERR_BAD_PARAM;
    } else {
        // An empty reply is what a lost connection delivers.
        duva_status_t rc = duva::ptl::reply_head(peer, buf, &status);
        if (DUVA_SUCCESS != rc) {
            status = rc;
        } else {
            char *name = nullptr;
            int32_t cnt = 1;
            DUVA_BFROPS_UNPACK(rc, peer, buf, &name, &cnt, DUVA_STRING);
            // Running out of bytes here means the reply carried no namespace. That is not an error
            // in itself: the server's status stands and the callback gets an empty namespace.
            if (DUVA_SUCCESS != rc && DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc) {
                DUVA_REPORT(rc);
                status = rc;
            }
            duva_output_verbose(1, duva_globals.debug_output, "duva:client recv '%s'",
                                nullptr == name ? "" : name);
            if (DUVA_SUCCESS == rc && nullptr != name) {
                duva_string_copy(nspace, name, sizeof(nspace));
                duva_gds_base_module_t *gds =
                    (nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr)
                        ? duva_globals.mypeer->nptr->gds
                        : nullptr;
                // The job data are stored before the callback runs, so that its receiver can
                // already look them up. They are whatever is left in buf after the name. A spawn
                // the server refused stores nothing, and a failed store becomes the spawn's status
                // although the namespace is still passed on.
                if (DUVA_SUCCESS == status && nullptr != gds && nullptr != gds->store_job_info) {
                    duva_output_verbose(1, duva_gds_base_output,
                                        "[%s:%d] GDS STORE JOB INFO WITH %s", __FILE__, __LINE__,
                                        nspace);
                    rc = gds->store_job_info(nspace, buf);
                    if (DUVA_SUCCESS != rc) {
                        DUVA_REPORT(rc);
                        status = rc;
                    }
                }
            }
            free(name);
        }
    }
    if (nullptr != cb->cbfunc.spawnfn) {
        cb->cbfunc.spawnfn(status, nspace, cb->cbdata);
    }
    DUVA_RELEASE(cb);
}

// The namespace a blocking spawn hands back (the Wait's out slot).
void spawn_done(duva_status_t status, char nspace[], void *cbdata)
{
    duva::ptl::Wait *w = duva::ptl::Wait::of(cbdata);
    if (nullptr != nspace) {
        // The copy has to come before complete(), which lets the waiting caller go on to read the
        // slot.
        duva_string_copy(static_cast<char *>(w->out), nspace, sizeof(duva_nspace_t));
    }
    w->complete(status);
}

} // namespace

extern "C" {

// Picks the route first, so that nothing is copied when the library is not running or nobody can
// be reached. The applications are then completed the same way for all routes. A failure returned
// from this stage means cbfunc will not be called.
duva_status_t DUVa_Spawn_nb(const duva_info_t job_info[], size_t ninfo, const duva_app_t apps[],
                            size_t napps, duva_spawn_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, spawn_output(), "%s duva: spawn_nb called",
                        duva_util_print_name_args(&duva_globals.myid));
    const Route route = duva::ptl::route();
    switch (route) {
    case Route::uninitialized:
        return DUVA_ERR_INIT;
    case Route::unreachable:
        return DUVA_ERR_UNREACH;
    default:
        break;
    }
    Request req;
    duva_status_t rc = copy_request(job_info, ninfo, apps, napps, &req);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_proc_t parent;
    memset(&parent, 0, sizeof(parent));
    bool have_parent = false;
    if (DUVA_SUCCESS != (rc = complete_apps(&req, &parent, &have_parent))) {
        return rc;
    }
    if (Route::host == route) {
        if (nullptr == duva_event_server.spawn) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        // The pointers and counts are read out before release() clears them. From here the host's
        // spawn owns the arrays, and req frees nothing on return.
        duva_info_t *info = req.info;
        duva_app_t *copies = req.apps;
        const size_t ni = req.ninfo;
        const size_t na = req.napps;
        req.release();
        return duva_event_server.spawn(info, ni, copies, na, have_parent ? &parent : nullptr,
                                       cbfunc, cbdata);
    }
    if (Route::launcher == route) {
        if (nullptr == duva_pfexec.spawn_proc) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        // Unlike on the host's route, req keeps the arrays and frees them when this function
        // returns.
        return duva_pfexec.spawn_proc(req.info, req.ninfo, req.apps, req.napps, cbfunc, cbdata);
    }
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv) {
        return DUVA_ERR_UNREACH;
    }
    // The directives go in before the applications. Packing reads the copies in req, which are
    // freed on return, and a message that could not be built leaves its reason in rc.
    auto msg = duva::ptl::request_message(srv, DUVA_SPAWN_CMD, rc, [&](duva::ptl::Packer &p) {
        p.counted(req.info, req.ninfo, DUVA_INFO).counted(req.apps, req.napps, DUVA_APP);
    });
    if (!msg) {
        return rc;
    }
    duva_caddy_cbfunc_t fn;
    fn.spawnfn = cbfunc;
    return duva::ptl::send_request(msg, spawn_reply, fn, cbdata);
}

// Runs the non-blocking form with spawn_done as its callback and answer as the place for the
// namespace, so both forms share one path. When nspace is given it must have room for a whole
// duva_nspace_t.
duva_status_t DUVa_Spawn(const duva_info_t job_info[], size_t ninfo, const duva_app_t apps[],
                         size_t napps, duva_nspace_t nspace) noexcept
{
    duva_output_verbose(2, spawn_output(), "%s duva: spawn called",
                        duva_util_print_name_args(&duva_globals.myid));
    // Without a library or anybody to ask, the non-blocking form refuses
    // before anything else.
    duva_nspace_t answer;
    // Cleared first, so that a spawn that fails without a namespace hands back an empty one and
    // not leftover bytes.
    memset(answer, 0, sizeof(answer));
    duva::ptl::Wait w(answer);
    duva_status_t rc = w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Spawn_nb(job_info, ninfo, apps, napps, spawn_done, wp);
    });
    // A spawn the host completed at once succeeded.
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        rc = DUVA_SUCCESS;
    }
    if (nullptr != nspace) {
        memcpy(nspace, answer, sizeof(duva_nspace_t));
    }
    return rc;
}

// Closes the framework only if open_models opened it. Clearing the flag makes a second call do
// nothing and lets a spawn after a new start-up open it again.
void duva_client_spawn_finalize(void) noexcept
{
    std::lock_guard<std::mutex> hold(models_lock);
    if (models_opened) {
        (void) duva_mca_base_framework_close(&duva_pmdl_base_framework);
        models_opened = false;
    }
}

} // extern "C"
