#include "include/duva_globals.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/argv.h"
#include "util/output.h"
#include "util/os_path.h"

extern "C" {

// Only the values that must hold before any code runs are given; all other
// fields start zeroed and the embedded objects are constructed by the
// runtime initialisation. A designated initialiser keeps this a constant
// initialisation, so no static constructor can observe it half set.
duva_globals_t duva_globals = {
    .init_cntr = 0,
    .myid = {{0}, DUVA_RANK_INVALID},
    .pindex = -1,
    .debug_output = -1,
};

int duva_event_assign(duva_event_t *ev, duva_event_base_t *evbase, int fd, short flags,
                      duva_event_cbfunc_t cbfunc, void *cbdata) noexcept
{
    event_assign(ev, evbase, fd, flags, cbfunc, cbdata);
    return 0;
}

duva_event_t *duva_event_new(duva_event_base_t *evbase, int fd, short flags,
                             duva_event_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return event_new(evbase, fd, flags, cbfunc, cbdata);
}

} // extern "C"

namespace
{

// Empties a list of list items, releasing each.
void release_list_items(duva_list_t *list)
{
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
}

void release_and_destruct_list(duva_list_t *list)
{
    release_list_items(list);
    DUVA_DESTRUCT(list);
}

// Destructs the value of every element and frees the array.
void free_info_array(duva_info_t *info, size_t ninfo)
{
    if (nullptr == info) {
        return;
    }
    for (size_t n = 0; n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
    free(info);
}

void clear_iof_flags(duva_iof_flags_t *flags)
{
    memset(flags, 0, sizeof(*flags));
}

void free_iof_flag_texts(duva_iof_flags_t *flags)
{
    free(flags->file);
    free(flags->directory);
    flags->file = nullptr;
    flags->directory = nullptr;
}

/* ---- clean-up records ---- */

void cleanup_file_construct(duva_cleanup_file_t *cf)
{
    cf->path = nullptr;
}
void cleanup_file_destruct(duva_cleanup_file_t *cf)
{
    free(cf->path);
    cf->path = nullptr;
}

void cleanup_dir_construct(duva_cleanup_dir_t *cd)
{
    cd->path = nullptr;
    cd->recurse = false;
    cd->leave_topdir = false;
}
void cleanup_dir_destruct(duva_cleanup_dir_t *cd)
{
    free(cd->path);
    cd->path = nullptr;
}

/* ---- peers, namespaces, ranks ---- */

void peer_construct(duva_peer_t *p)
{
    p->nptr = nullptr;
    p->info = nullptr;
    p->proc_type.type = 0;
    p->proc_type.major = UINT8_MAX;
    p->proc_type.minor = UINT8_MAX;
    p->proc_type.release = UINT8_MAX;
    p->proc_type.flag = 0;
    p->protocol = 0;
    p->proc_cnt = 0;
    p->index = 0;
    p->sd = -1;
    p->finalized = false;
    memset(&p->send_ev, 0, sizeof(p->send_ev));
    p->send_ev_active = false;
    memset(&p->recv_ev, 0, sizeof(p->recv_ev));
    p->recv_ev_active = false;
    DUVA_CONSTRUCT(&p->send_queue, duva_list_t);
    p->send_msg = nullptr;
    p->recv_msg = nullptr;
    p->commit_cnt = 0;
    duva_epilog_construct(&p->epilog);
}

void peer_destruct(duva_peer_t *p)
{
    if (0 <= p->sd) {
        shutdown(p->sd, SHUT_RDWR);
        close(p->sd);
        p->sd = -1;
    }
    if (p->send_ev_active) {
        event_del(&p->send_ev);
        p->send_ev_active = false;
    }
    if (p->recv_ev_active) {
        event_del(&p->recv_ev);
        p->recv_ev_active = false;
    }
    if (nullptr != p->info) {
        DUVA_RELEASE(p->info);
        p->info = nullptr;
    }
    release_and_destruct_list(&p->send_queue);
    if (nullptr != p->send_msg) {
        DUVA_RELEASE(p->send_msg);
        p->send_msg = nullptr;
    }
    if (nullptr != p->recv_msg) {
        DUVA_RELEASE(p->recv_msg);
        p->recv_msg = nullptr;
    }
    duva_execute_epilog(&p->epilog);
    duva_epilog_destruct(&p->epilog);
    if (nullptr != p->nptr) {
        DUVA_RELEASE(p->nptr);
        p->nptr = nullptr;
    }
}

void namespace_construct(duva_namespace_t *ns)
{
    ns->nspace = nullptr;
    ns->version.major = 0;
    ns->version.minor = 0;
    ns->version.release = 0;
    ns->nprocs = 0;
    ns->nlocalprocs = SIZE_MAX;
    ns->num_waiting = 0;
    ns->all_registered = false;
    ns->jobinfo_cached = false;
    ns->jobbkt = nullptr;
    ns->ndelivered = 0;
    ns->nfinalized = 0;
    DUVA_CONSTRUCT(&ns->ranks, duva_list_t);
    ns->buffer_type = 0;
    ns->bfrops = nullptr;
    ns->psec = nullptr;
    ns->gds = nullptr;
    duva_epilog_construct(&ns->epilog);
    clear_iof_flags(&ns->iof_flags);
    DUVA_CONSTRUCT(&ns->sinks, duva_list_t);
}

void namespace_destruct(duva_namespace_t *ns)
{
    free(ns->nspace);
    ns->nspace = nullptr;
    if (nullptr != ns->jobbkt) {
        DUVA_RELEASE(ns->jobbkt);
        ns->jobbkt = nullptr;
    }
    release_and_destruct_list(&ns->ranks);
    duva_execute_epilog(&ns->epilog);
    duva_epilog_destruct(&ns->epilog);
    free_iof_flag_texts(&ns->iof_flags);
    release_and_destruct_list(&ns->sinks);
}

void rank_info_construct(duva_rank_info_t *info)
{
    info->peerid = -1;
    info->pname.nspace = nullptr;
    info->pname.rank = DUVA_RANK_UNDEF;
    info->uid = 0;
    info->gid = 0;
    info->committed = false;
    info->proc_cnt = 0;
    info->server_object = nullptr;
}

void rank_info_destruct(duva_rank_info_t *info)
{
    free(info->pname.nspace);
    info->pname.nspace = nullptr;
}

void nspace_caddy_construct(duva_nspace_caddy_t *c)
{
    c->ns = nullptr;
}

void nspace_caddy_destruct(duva_nspace_caddy_t *c)
{
    if (nullptr == c->ns) {
        return;
    }
    // Each caddy of a namespace holds one reference to its job-information
    // buffer; the namespace forgets the buffer when the last one goes.
    if (nullptr != c->ns->jobbkt) {
        if (duva_obj_release_(&c->ns->jobbkt->super)) {
            c->ns->jobbkt = nullptr;
        }
    }
    DUVA_RELEASE(c->ns);
    c->ns = nullptr;
}

void envar_item_construct(duva_envar_list_item_t *e)
{
    e->variable = nullptr;
    e->value = nullptr;
    e->separator = '\0';
}

void envar_item_destruct(duva_envar_list_item_t *e)
{
    free(e->variable);
    free(e->value);
    e->variable = nullptr;
    e->value = nullptr;
}

void nspace_env_cache_construct(duva_nspace_env_cache_t *c)
{
    c->nptr = nullptr;
    DUVA_CONSTRUCT(&c->envars, duva_list_t);
}

void nspace_env_cache_destruct(duva_nspace_env_cache_t *c)
{
    release_and_destruct_list(&c->envars);
}

/* ---- caddies ---- */

void iof_req_construct(duva_iof_req_t *req)
{
    memset(&req->ev, 0, sizeof(req->ev));
    req->requestor = nullptr;
    req->local_id = 0;
    req->remote_id = 0;
    req->procs = nullptr;
    req->nprocs = 0;
    req->channels = 0;
    req->cbfunc = nullptr;
    req->regcbfunc = nullptr;
    req->cbdata = nullptr;
}

void iof_req_destruct(duva_iof_req_t *req)
{
    if (nullptr != req->requestor) {
        DUVA_RELEASE(req->requestor);
        req->requestor = nullptr;
    }
    if (0 != req->nprocs) {
        free(req->procs);
    }
    req->procs = nullptr;
    req->nprocs = 0;
}

void shift_caddy_construct(duva_shift_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    c->status = DUVA_SUCCESS;
    c->peer = nullptr;
    c->tag = 0;
    c->nspace = nullptr;
    c->rank = DUVA_RANK_UNDEF;
    c->obj = nullptr;
    c->data = nullptr;
    c->ndata = 0;
    c->refid = nullptr;
    c->info = nullptr;
    c->ninfo = 0;
    c->directives = nullptr;
    c->ndirs = 0;
    c->cd = nullptr;
    c->iofreq = nullptr;
    c->kv = nullptr;
    c->handler = nullptr;
    c->flag = false;
    c->cbfunc.ptr = nullptr;
    c->cbdata = nullptr;
    c->relcbfunc = nullptr;
    c->relcbdata = nullptr;
}

void shift_caddy_destruct(duva_shift_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    if (nullptr != c->obj) {
        DUVA_RELEASE(c->obj);
        c->obj = nullptr;
    }
    free(c->nspace);
    c->nspace = nullptr;
    if (nullptr != c->kv) {
        DUVA_RELEASE(c->kv);
        c->kv = nullptr;
    }
}

void cb_construct(duva_cb_t *cb)
{
    memset(&cb->ev, 0, sizeof(cb->ev));
    duva_sync_lock_construct(&cb->lock);
    cb->checked = false;
    cb->status = DUVA_SUCCESS;
    cb->scope = 0;
    DUVA_CONSTRUCT(&cb->data, duva_buffer_t);
    cb->cbfunc.ptr = nullptr;
    cb->cbdata = nullptr;
    cb->pname.nspace = nullptr;
    cb->pname.rank = DUVA_RANK_UNDEF;
    cb->key = nullptr;
    cb->value = nullptr;
    cb->proc = nullptr;
    cb->pdata = nullptr;
    cb->nvals = 0;
    cb->info = nullptr;
    cb->ninfo = 0;
    cb->dist = nullptr;
    cb->infocopy = false;
    cb->ndist = 0;
    DUVA_CONSTRUCT(&cb->kvs, duva_list_t);
    cb->copy = false;
    cb->lg = nullptr;
    cb->timer_running = false;
    cb->results = nullptr;
    cb->nresults = 0;
    cb->hdlr = nullptr;
    cb->fabric = nullptr;
}

void cb_destruct(duva_cb_t *cb)
{
    if (cb->timer_running) {
        event_del(&cb->ev);
        cb->timer_running = false;
    }
    free(cb->pname.nspace);
    cb->pname.nspace = nullptr;
    DUVA_DESTRUCT(&cb->data);
    if (cb->infocopy) {
        free_info_array(cb->info, cb->ninfo);
        cb->info = nullptr;
        cb->ninfo = 0;
    }
    if (nullptr != cb->dist) {
        for (size_t n = 0; n < cb->ndist; ++n) {
            free(cb->dist[n].uuid);
            free(cb->dist[n].osname);
        }
        free(cb->dist);
        cb->dist = nullptr;
        cb->ndist = 0;
    }
    release_and_destruct_list(&cb->kvs);
    // Unlike the other records the callback record once kept its lock alive
    // here; destructing it stops every blocking call from leaking a mutex
    // and a condition variable.
    duva_sync_lock_destruct(&cb->lock);
}

void query_caddy_construct(duva_query_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    c->status = DUVA_SUCCESS;
    c->targets = nullptr;
    c->ntargets = 0;
    c->queries = nullptr;
    c->nqueries = 0;
    c->nspace = nullptr;
    c->info = nullptr;
    c->ninfo = 0;
    c->bo.bytes = nullptr;
    c->bo.size = 0;
    DUVA_CONSTRUCT(&c->results, duva_list_t);
    c->nreplies = 0;
    c->nrequests = 0;
    c->info_results = nullptr;
    c->ninfo_results = 0;
    c->cbfunc = nullptr;
    c->cbfunc2.ptr = nullptr;
    c->cbdata = nullptr;
}

void query_caddy_destruct(duva_query_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    free(c->nspace);
    c->nspace = nullptr;
    free_info_array(c->info, c->ninfo);
    c->info = nullptr;
    c->ninfo = 0;
    release_and_destruct_list(&c->results);
    free_info_array(c->info_results, c->ninfo_results);
    c->info_results = nullptr;
    c->ninfo_results = 0;
}

void notify_caddy_construct(duva_notify_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    c->ts = now.tv_sec;
    c->room = -1;
    c->status = DUVA_SUCCESS;
    memset(c->source.nspace, 0, sizeof(c->source.nspace));
    c->source.rank = DUVA_RANK_UNDEF;
    c->range = 0;
    c->targets = nullptr;
    c->ntargets = 0;
    c->nleft = SIZE_MAX;
    c->affected = nullptr;
    c->naffected = 0;
    c->nondefault = false;
    c->info = nullptr;
    c->ninfo = 0;
    c->buf = nullptr;
    c->cbfunc = nullptr;
    c->cbdata = nullptr;
}

void notify_caddy_destruct(duva_notify_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    free(c->targets);
    c->targets = nullptr;
    free(c->affected);
    c->affected = nullptr;
    free_info_array(c->info, c->ninfo);
    c->info = nullptr;
    c->ninfo = 0;
}

void trkr_caddy_construct(duva_trkr_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    c->trk = nullptr;
}

void trkr_caddy_destruct(duva_trkr_caddy_t *c)
{
    if (nullptr != c->trk) {
        DUVA_RELEASE(c->trk);
        c->trk = nullptr;
    }
}

void infolist_construct(duva_infolist_t *p)
{
    memset(&p->info, 0, sizeof(p->info));
}
void infolist_destruct(duva_infolist_t *p)
{
    duva_value_destruct(&p->info.value);
}

void querylist_construct(duva_querylist_t *p)
{
    memset(p->q, 0, sizeof(p->q));
}

void get_logic_construct(duva_get_logic_t *lg)
{
    memset(reinterpret_cast<char *>(lg) + sizeof(duva_object_t), 0,
           sizeof(*lg) - sizeof(duva_object_t));
}

/* ---- the event-handler registry ---- */

void events_construct(duva_events_t *ev)
{
    ev->nhdlrs = 0;
    ev->first = nullptr;
    ev->last = nullptr;
    DUVA_CONSTRUCT(&ev->actives, duva_list_t);
    DUVA_CONSTRUCT(&ev->single_events, duva_list_t);
    DUVA_CONSTRUCT(&ev->multi_events, duva_list_t);
    DUVA_CONSTRUCT(&ev->default_events, duva_list_t);
}

void events_destruct(duva_events_t *ev)
{
    if (nullptr != ev->first) {
        DUVA_RELEASE(ev->first);
        ev->first = nullptr;
    }
    if (nullptr != ev->last) {
        DUVA_RELEASE(ev->last);
        ev->last = nullptr;
    }
    release_and_destruct_list(&ev->actives);
    release_and_destruct_list(&ev->single_events);
    release_and_destruct_list(&ev->multi_events);
    release_and_destruct_list(&ev->default_events);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_cleanup_file_t, duva_list_item_t, cleanup_file_construct,
                    cleanup_file_destruct);
DUVA_CLASS_INSTANCE(duva_cleanup_dir_t, duva_list_item_t, cleanup_dir_construct,
                    cleanup_dir_destruct);
DUVA_CLASS_INSTANCE(duva_peer_t, duva_object_t, peer_construct, peer_destruct);
DUVA_CLASS_INSTANCE(duva_namespace_t, duva_list_item_t, namespace_construct, namespace_destruct);
DUVA_CLASS_INSTANCE(duva_rank_info_t, duva_list_item_t, rank_info_construct, rank_info_destruct);
DUVA_CLASS_INSTANCE(duva_nspace_caddy_t, duva_list_item_t, nspace_caddy_construct,
                    nspace_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_envar_list_item_t, duva_list_item_t, envar_item_construct,
                    envar_item_destruct);
DUVA_CLASS_INSTANCE(duva_nspace_env_cache_t, duva_list_item_t, nspace_env_cache_construct,
                    nspace_env_cache_destruct);
DUVA_CLASS_INSTANCE(duva_iof_req_t, duva_object_t, iof_req_construct, iof_req_destruct);
DUVA_CLASS_INSTANCE(duva_shift_caddy_t, duva_object_t, shift_caddy_construct, shift_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_cb_t, duva_list_item_t, cb_construct, cb_destruct);
DUVA_CLASS_INSTANCE(duva_query_caddy_t, duva_object_t, query_caddy_construct, query_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_notify_caddy_t, duva_object_t, notify_caddy_construct,
                    notify_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_trkr_caddy_t, duva_object_t, trkr_caddy_construct, trkr_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_infolist_t, duva_list_item_t, infolist_construct, infolist_destruct);
DUVA_CLASS_INSTANCE(duva_querylist_t, duva_list_item_t, querylist_construct, nullptr);
DUVA_CLASS_INSTANCE(duva_info_caddy_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_proclist_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_namelist_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_get_logic_t, duva_object_t, get_logic_construct, nullptr);
DUVA_CLASS_INSTANCE(duva_events_t, duva_object_t, events_construct, events_destruct);

void duva_epilog_construct(duva_epilog_t *epi) noexcept
{
    DUVA_CONSTRUCT(&epi->cleanup_dirs, duva_list_t);
    DUVA_CONSTRUCT(&epi->cleanup_files, duva_list_t);
    DUVA_CONSTRUCT(&epi->ignores, duva_list_t);
}

void duva_epilog_destruct(duva_epilog_t *epi) noexcept
{
    release_and_destruct_list(&epi->cleanup_dirs);
    release_and_destruct_list(&epi->cleanup_files);
    release_and_destruct_list(&epi->ignores);
}

} // extern "C"

/* ---------------------------------------------------------------------- */
/* Executing an epilog                                                     */

namespace
{

template <typename... Args> void epilog_note(const char *fmt, Args... args)
{
    if (duva_output_check_verbosity(10, duva_globals.debug_output)) {
        duva_output(duva_globals.debug_output, fmt, args...);
    }
}

bool path_is_ignored(const char *path, duva_epilog_t *epi)
{
    for (duva_list_item_t *it = duva_list_get_first(&epi->ignores);
         it != duva_list_get_end(&epi->ignores); it = duva_list_get_next(it)) {
        // Every element of the ignore list carries its path text first.
        const char *ignored = reinterpret_cast<duva_cleanup_file_t *>(it)->path;
        if (nullptr != ignored && 0 == strcmp(ignored, path)) {
            return true;
        }
    }
    return false;
}

bool owned_by(const struct stat &st, const duva_epilog_t *epi)
{
    return st.st_uid == epi->uid && st.st_gid == epi->gid;
}

// Removes what a directory holds and then the directory itself when it is
// left empty. Entries are examined with lstat and the directory is opened
// with O_NOFOLLOW, so a symbolic link, wherever it appears, is removed as a
// link and never leads the removal into another tree.
void dirpath_destroy(const char *path, duva_cleanup_dir_t *cd, duva_epilog_t *epi, bool top)
{
    if (path_is_ignored(path, epi)) {
        return;
    }
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        return;
    }
    DIR *dp = fdopendir(dfd);
    if (nullptr == dp) {
        close(dfd);
        return;
    }
    struct dirent *ep;
    while (nullptr != (ep = readdir(dp))) {
        if (0 == strcmp(ep->d_name, ".") || 0 == strcmp(ep->d_name, "..")) {
            continue;
        }
        char *filenm = duva_os_path(false, path, ep->d_name, NULL);
        if (nullptr == filenm) {
            continue;
        }
        struct stat st;
        if (path_is_ignored(filenm, epi) || 0 != lstat(filenm, &st) || !owned_by(st, epi)) {
            free(filenm);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A directory the owner cannot fully use stays where it is.
            if (cd->recurse && S_IRWXU == (st.st_mode & S_IRWXU)) {
                dirpath_destroy(filenm, cd, epi, false);
            }
        } else {
            unlink(filenm);
        }
        free(filenm);
    }
    closedir(dp);
    if (top && cd->leave_topdir) {
        return;
    }
    // rmdir refuses a directory that still holds anything.
    rmdir(path);
}

// Walks one clean-up list: each record names one or more comma-separated
// paths; every path that exists and belongs to the epilog's owner is handed
// to act. The records are removed and released as they are done.
template <typename Record, typename Act>
void execute_cleanups(duva_epilog_t *epi, duva_list_t *list, const char *kind, Act act)
{
    duva_list_item_t *it = duva_list_get_first(list);
    while (it != duva_list_get_end(list)) {
        duva_list_item_t *next = duva_list_get_next(it);
        auto *rec = reinterpret_cast<Record *>(it);
        char **paths = (nullptr == rec->path) ? nullptr : duva_argv_split(rec->path, ',');
        for (int i = 0; nullptr != paths && nullptr != paths[i]; ++i) {
            struct stat st;
            if (0 != lstat(paths[i], &st)) {
                epilog_note("%s %s failed to stat: %d", kind, paths[i], errno);
                continue;
            }
            if (!owned_by(st, epi)) {
                epilog_note("%s %s uid/gid doesn't match: uid %lu(%lu) gid %lu(%lu)", kind,
                            rec->path, (unsigned long) st.st_uid, (unsigned long) epi->uid,
                            (unsigned long) st.st_gid, (unsigned long) epi->gid);
                continue;
            }
            act(rec, paths[i], st);
        }
        duva_argv_free(paths);
        duva_list_remove_item(list, it);
        DUVA_RELEASE(it);
        it = next;
    }
}

void execute_file_cleanups(duva_epilog_t *epi)
{
    execute_cleanups<duva_cleanup_file_t>(
        epi, &epi->cleanup_files, "File",
        [](duva_cleanup_file_t *, const char *path, const struct stat &) {
            if (0 != unlink(path)) {
                epilog_note("File %s failed to unlink: %d", path, errno);
            }
        });
}

void execute_dir_cleanups(duva_epilog_t *epi)
{
    execute_cleanups<duva_cleanup_dir_t>(
        epi, &epi->cleanup_dirs, "Directory",
        [epi](duva_cleanup_dir_t *cd, const char *path, const struct stat &st) {
            if (S_IRWXU != (st.st_mode & S_IRWXU)) {
                epilog_note("Directory %s lacks permissions", path);
                return;
            }
            dirpath_destroy(path, cd, epi, true);
        });
}

} // namespace

extern "C" void duva_execute_epilog(duva_epilog_t *epi) noexcept
{
    execute_file_cleanups(epi);
    execute_dir_cleanups(epi);
}
