/*
 * What every fork-and-exec component shares: the records, the launch of a
 * job on the progress thread (its namespace, its job data in the local
 * data store, one child per process with its environment and captured
 * output), the wiring of a forked child's standard streams, reaping, the
 * job's end, and the progress-thread halves of kill and signal.
 *
 * The working directory of this process never changes: an application's
 * directory is resolved here and entered by its child alone, so no other
 * thread of the process ever sees it change.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "duva_events.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pfexec/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/ptl.h"
#include "include/duva_runtime_params.h"
#include "runtime/progress_threads.h"
#include "util/argv.h"
#include "util/context_fns.h"
#include "util/environ.h"
#include "util/getcwd.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/path.h"
#include "util/pty.h"
#include "util/show_help.h"
#include "util/string_copy.h"

// Read by prepare_app, which puts these variables beneath each application's own.
extern char **environ;

namespace
{

using duva::records::copy_info_array;
using duva::records::free_app;
using duva::records::free_info_array;

constexpr const char *kVersion = "5.1.0a1";
// The output channels of a child.
constexpr duva_iof_channel_t kStdoutChannel = 0x2;
constexpr duva_iof_channel_t kStderrChannel = 0x4;
// The longest job name made, terminator excluded.
constexpr size_t kMaxJobName = 2047;

int out()
{
    return duva_pfexec_base_framework.framework_output;
}

const char *own_name()
{
    return duva_util_print_name_args(&duva_globals.myid);
}

// Takes the descriptor by reference and marks it -1, so a second call does nothing. A stale number
// could by then belong to another file opened in this process, and closing it again would hit that
// file.
void close_fd(int &fd)
{
    if (0 <= fd) {
        (void) close(fd);
        fd = -1;
    }
}

// True means "nothing went wrong", not "there is a copy": a null source gives a null destination
// and counts as success. False is left for a failed strdup.
bool copy_text(const char *src, char **dst)
{
    *dst = (nullptr == src) ? nullptr : strdup(src);
    return nullptr == src || nullptr != *dst;
}

bool copy_argv(char **src, char ***dst)
{
    *dst = (nullptr == src) ? nullptr : duva_argv_copy(src);
    return nullptr == src || nullptr != *dst;
}

bool copy_app(const duva_app_t &src, duva_app_t &dst)
{
    // Zeroed first so that free_app can clear a half-made copy: fields not reached yet are still
    // null. On failure dst is already cleaned up and the caller must not free it again.
    memset(&dst, 0, sizeof(dst));
    dst.maxprocs = src.maxprocs;
    dst.ninfo = (nullptr == src.info) ? 0 : src.ninfo;
    if (copy_text(src.cmd, &dst.cmd) && copy_argv(src.argv, &dst.argv) &&
        copy_argv(src.env, &dst.env) && copy_text(src.cwd, &dst.cwd) &&
        copy_info_array(src.info, dst.ninfo, &dst.info, false)) {
        return true;
    }
    free_app(dst);
    return false;
}

// Two namespaces match when either is empty or their first 255 characters
// agree.
bool nspace_match(const char *a, const char *b)
{
    return '\0' == a[0] || '\0' == b[0] || 0 == strncmp(a, b, DUVA_MAX_NSLEN);
}

// The wildcard works from either side. A request for rank wildcard in "a:1" matches each process
// of that job, while rank 2 matches only a process whose rank is 2 or itself the wildcard.
bool proc_match(const duva_proc_t &a, const duva_proc_t &b)
{
    return nspace_match(a.nspace, b.nspace) &&
           (DUVA_RANK_WILDCARD == a.rank || DUVA_RANK_WILDCARD == b.rank || a.rank == b.rank);
}

/* ---- records ---- */

void reader_con(duva_pfexec_reader_t *r)
{
    r->armed = false;
    r->fd = -1;
    r->channel = 0;
    memset(&r->name, 0, sizeof(r->name));
    r->name.rank = DUVA_RANK_UNDEF;
    r->child = nullptr;
}

void reader_des(duva_pfexec_reader_t *r)
{
    // The event has to leave the loop before its descriptor is closed; otherwise the loop would go
    // on watching a number that may soon name another file.
    if (r->armed) {
        (void) event_del(&r->ev);
        r->armed = false;
    }
    close_fd(r->fd);
}

void chcon(duva_pfexec_child_t *c)
{
    memset(&c->proc, 0, sizeof(c->proc));
    c->proc.rank = DUVA_RANK_UNDEF;
    c->pid = 0;
    c->completed = false;
    c->finished = false;
    c->exitcode = 0;
    // Descriptors start at -1 rather than 0 because 0 is a valid descriptor, and the destructor
    // closes whatever is not negative.
    c->keepalive[0] = c->keepalive[1] = -1;
    c->opts.usepty = false;
    c->opts.connect_stdin = false;
    for (int *p : {c->opts.p_stdin, c->opts.p_stdout, c->opts.p_stderr}) {
        p[0] = p[1] = -1;
    }
    c->stdoutev = nullptr;
    c->stderrev = nullptr;
    c->killer = nullptr;
}

void chdes(duva_pfexec_child_t *c)
{
    // Drops the readers of a child that goes before its streams ended; releasing them disarms
    // their events. The readers took their descriptors out of opts, so the loops below do not
    // close those a second time.
    if (nullptr != c->stdoutev) {
        DUVA_RELEASE(c->stdoutev);
        c->stdoutev = nullptr;
    }
    if (nullptr != c->stderrev) {
        DUVA_RELEASE(c->stderrev);
        c->stderrev = nullptr;
    }
    close_fd(c->keepalive[0]);
    close_fd(c->keepalive[1]);
    for (int *p : {c->opts.p_stdin, c->opts.p_stdout, c->opts.p_stderr}) {
        close_fd(p[0]);
        close_fd(p[1]);
    }
}

void jobcon(duva_pfexec_job_t *j)
{
    j->nspace = nullptr;
    j->exitcode = 0;
}

void jobdes(duva_pfexec_job_t *j)
{
    free(j->nspace);
    j->nspace = nullptr;
}

void fccon(duva_pfexec_fork_caddy_t *f)
{
    f->jobinfo = nullptr;
    f->njinfo = 0;
    f->apps = nullptr;
    f->napps = 0;
    f->frkfn = nullptr;
    f->cbfunc = nullptr;
    f->cbdata = nullptr;
}

void fcdes(duva_pfexec_fork_caddy_t *f)
{
    free_info_array(f->jobinfo, f->njinfo);
    // napps counts only the applications copied in full, so a caddy abandoned halfway through its
    // copying frees just those entries.
    for (size_t n = 0; nullptr != f->apps && n < f->napps; ++n) {
        free_app(f->apps[n]);
    }
    free(f->apps);
}

void sccon(duva_pfexec_signal_caddy_t *s)
{
    s->timer_active = false;
    memset(&s->proc, 0, sizeof(s->proc));
    s->signal = 0;
    s->sigfn = nullptr;
    s->status = DUVA_SUCCESS;
    s->cbfunc = nullptr;
    s->cbdata = nullptr;
    s->child = nullptr;
}

void scdes(duva_pfexec_signal_caddy_t *s)
{
    // The timer is embedded in the caddy, so it must be out of the event loop before this memory
    // goes.
    if (s->timer_active) {
        (void) event_del(&s->timer);
        s->timer_active = false;
    }
    // Gives back the reference that kill_proc took so that the child would outlive the wait.
    if (nullptr != s->child) {
        DUVA_RELEASE(s->child);
        s->child = nullptr;
    }
}

/* ---- the end of a child ---- */

// Tells the caller of a kill or signal its answer.
void answer(duva_pfexec_signal_caddy_t *sc, duva_status_t status)
{
    // Does not release the caddy. Each caller does that straight afterwards, so the callback may
    // still rely on what the caddy holds.
    sc->status = status;
    if (nullptr != sc->cbfunc) {
        sc->cbfunc(status, sc->cbdata);
    }
}

// The result is borrowed from the list and stays valid only while the job is listed. Unlike
// nspace_match, an empty name is no wildcard here.
duva_pfexec_job_t *find_job(const char *nspace)
{
    duva_pfexec_job_t *job;
    DUVA_LIST_FOREACH(job, &duva_pfexec_globals.jobs, duva_pfexec_job_t)
    {
        if (0 == strncmp(job->nspace, nspace, DUVA_MAX_NSLEN)) {
            return job;
        }
    }
    return nullptr;
}

// Raises the end of a job to this process alone.
void job_ended(const char *nspace, int exitcode)
{
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    duva_string_copy(all.nspace, nspace, DUVA_MAX_NSLEN + 1);
    // The wildcard rank makes the affected process stand for the whole job rather than for one of
    // its members.
    all.rank = DUVA_RANK_WILDCARD;
    duva_info_t info[3];
    memset(info, 0, sizeof(info));
    const bool yes = true;
    snprintf(info[0].key, sizeof(info[0].key), "%s", DUVA_EVENT_NON_DEFAULT);
    duva_value_load(&info[0].value, &yes, DUVA_BOOL);
    snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_EVENT_AFFECTED_PROC);
    duva_value_load(&info[1].value, &all, DUVA_PROC);
    snprintf(info[2].key, sizeof(info[2].key), "%s", DUVA_EXIT_CODE);
    duva_value_load(&info[2].value, &exitcode, DUVA_INT);
    const duva_status_t rc = DUVa_Notify_event(DUVA_EVENT_JOB_END, &duva_globals.myid,
                                               DUVA_RANGE_PROC_LOCAL, info, 3, nullptr, nullptr);
    // Nobody waits for an answer here, so a failure is only logged. DUVA_OPERATION_SUCCEEDED
    // counts as success, and a silent error has nothing to add.
    if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc && DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
    for (duva_info_t &i : info) {
        duva_value_destruct(&i.value);
    }
}

// Takes a child that was reaped and whose output ended out of the list;
// the last child of its job ends the job.
void check_complete(duva_pfexec_child_t *child)
{
    // Set before anything else so that maybe_complete cannot count this child towards its job
    // twice.
    child->finished = true;
    duva_list_remove_item(&duva_pfexec_globals.children, &child->super);
    duva_pfexec_job_t *job = find_job(child->proc.nspace);
    int exitcode = child->exitcode;
    // The first non-zero code, in order of completion, sticks. Children that end with 0, 3 and 5
    // leave the job at 0, then 3, then still 3, and the job's end reports 3.
    if (nullptr != job && 0 != job->exitcode) {
        exitcode = job->exitcode;
    } else if (nullptr != job) {
        job->exitcode = child->exitcode;
    }
    // The child has already left the list, so another entry of the same namespace means the job is
    // still running.
    bool last = true;
    duva_pfexec_child_t *other;
    DUVA_LIST_FOREACH(other, &duva_pfexec_globals.children, duva_pfexec_child_t)
    {
        if (nspace_match(other->proc.nspace, child->proc.nspace)) {
            last = false;
            break;
        }
    }
    if (last) {
        if (nullptr != job) {
            duva_list_remove_item(&duva_pfexec_globals.jobs, &job->super);
            DUVA_RELEASE(job);
        }
        job_ended(child->proc.nspace, exitcode);
    }
    // Gives up the list's reference last, because job_ended still reads the namespace out of the
    // child.
    DUVA_RELEASE(child);
}

// A child is complete once it was reaped and both output streams ended,
// whichever of them comes last.
void maybe_complete(duva_pfexec_child_t *child)
{
    // Called from both sides, by the reaping and by the end of each stream; the call that finds
    // all conditions met does the work. A stream that never got a reader counts as ended. The
    // child may be freed on return, so callers must not touch it afterwards.
    if (child->completed && !child->finished && nullptr == child->stdoutev &&
        nullptr == child->stderrev) {
        check_complete(child);
    }
}

// A kill waiting for this child's end hears that it ended.
void end_kill(duva_pfexec_child_t *child)
{
    duva_pfexec_signal_caddy_t *sc = child->killer;
    if (nullptr == sc) {
        return;
    }
    // Unlinked and its timer stopped before the answer, so kill_timeout can no longer run for this
    // caddy. Exactly one of the two functions answers and releases it.
    child->killer = nullptr;
    if (sc->timer_active) {
        (void) event_del(&sc->timer);
        sc->timer_active = false;
    }
    answer(sc, sc->status);
    DUVA_RELEASE(sc);
}

void write_all(int fd, const char *p, size_t n)
{
    // A write may take only part of the data: of 8192 bytes, 5000 may go out first and the
    // remaining 3192 on the next round. An interrupted write is repeated; on another error the
    // rest is dropped.
    while (0 < n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && EINTR == errno) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Reads a child's output stream and hands it to the output-forwarding
// writer as the child's output on its channel, so the output format the
// launcher asked for (tags, time stamps, XML, per-rank files) applies; at
// its end the reader goes and the child may be complete.
void reader_cb(int, short, void *arg)
{
    auto *r = static_cast<duva_pfexec_reader_t *>(arg);
    char buf[8192];
    const ssize_t n = read(r->fd, buf, sizeof(buf));
    // The descriptor is non-blocking, so a wake-up without data is no end of stream; the
    // persistent event will call again.
    if (n < 0 && (EAGAIN == errno || EWOULDBLOCK == errno || EINTR == errno)) {
        return;
    }
    if (0 < n) {
        // Raw output keeps its stream even without the writer: the error channel goes to
        // descriptor 2, everything else to 1.
        if (nullptr == duva_runtime_services.iof_write) {
            // A process without the event layer has no formatted writer.
            write_all(kStderrChannel == r->channel ? 2 : 1, buf, static_cast<size_t>(n));
            return;
        }
        duva_byte_object_t bo;
        bo.bytes = buf;
        bo.size = static_cast<size_t>(n);
        const int rc = duva_runtime_services.iof_write(&r->name, r->channel, &bo);
        if (rc < 0 && DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        return;
    }
    // End of file, or (a pseudo-terminal whose other side closed) an error.
    duva_pfexec_child_t *child = r->child;
    // The child's pointer is cleared before the reader is released. It is what tells
    // maybe_complete that this stream is over, and left in place it would be released a second
    // time by the child's destructor.
    if (child->stdoutev == r) {
        child->stdoutev = nullptr;
    } else if (child->stderrev == r) {
        child->stderrev = nullptr;
    }
    DUVA_RELEASE(r);
    maybe_complete(child);
}

// A reader of fd (taken over) for the child's channel; none when it cannot
// be watched (fd is closed then).
duva_pfexec_reader_t *make_reader(duva_pfexec_child_t *child, int &fd, duva_iof_channel_t channel)
{
    duva::ObjRef<duva_pfexec_reader_t> r(DUVA_NEW(duva_pfexec_reader_t));
    if (!r) {
        close_fd(fd);
        return nullptr;
    }
    // Ownership moves to the reader: the caller's variable, a slot in the child's opts, becomes -1
    // so that the child's destructor leaves the descriptor alone. From here on an early return
    // closes it through the reader's destructor.
    r->fd = fd;
    fd = -1;
    (void) fcntl(r->fd, F_SETFL, fcntl(r->fd, F_GETFL) | O_NONBLOCK);
    (void) fcntl(r->fd, F_SETFD, FD_CLOEXEC);
    r->channel = channel;
    r->name = child->proc;
    // Borrowed, without a reference of its own: the child holds the reader, and a reference back
    // would keep both alive forever.
    r->child = child;
    (void) duva_event_assign(&r->ev, duva_globals.evbase, r->fd, EV_READ | EV_PERSIST, reader_cb,
                             r.get());
    // Without a watch the stream counts as ended, since the child then gets a null reader and its
    // completion does not wait for this output.
    if (0 != event_add(&r->ev, nullptr)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return nullptr;
    }
    r->armed = true;
    return r.release();
}

/* ---- the launch ---- */

// The job information of a list under construction; values are owned.
class InfoList
{
  public:
    InfoList() = default;
    // Copying is ruled out because two lists would then destruct the same values.
    InfoList(const InfoList &) = delete;
    InfoList &operator=(const InfoList &) = delete;
    ~InfoList()
    {
        for (duva_info_t &i : v_) {
            duva_value_destruct(&i.value);
        }
    }
    // The entry is zeroed before the key and value go in, so no stray bytes reach whoever reads
    // the array. A key longer than its field is cut off.
    void add(const char *key, const void *data, duva_data_type_t type)
    {
        duva_info_t i;
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        duva_value_load(&i.value, data, type);
        v_.push_back(i);
    }
    // Takes value over.
    void add_value(const char *key, duva_value_t *value)
    {
        duva_info_t i;
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        i.value = *value;
        // The source is wiped after the shallow copy, leaving the list as the only owner of what
        // the value points to.
        memset(value, 0, sizeof(*value));
        v_.push_back(i);
    }
    // Hands the entries over as a data array value of infos.
    bool to_array(duva_value_t *value)
    {
        auto *da = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
        // At least one element is asked for, since calloc may answer null for a size of zero and
        // an empty list would then look like a lack of memory.
        auto *arr =
            static_cast<duva_info_t *>(calloc(v_.empty() ? 1 : v_.size(), sizeof(duva_info_t)));
        if (nullptr == da || nullptr == arr) {
            free(da);
            free(arr);
            return false;
        }
        memcpy(arr, v_.data(), v_.size() * sizeof(duva_info_t));
        da->type = DUVA_INFO;
        da->size = v_.size();
        da->array = arr;
        // The entries were moved bytewise into the array, so the list forgets them without
        // destructing them. On the failure path above they stay in the list and its destructor
        // frees them.
        v_.clear();
        memset(value, 0, sizeof(*value));
        value->type = DUVA_DATA_ARRAY;
        value->data.darray = da;
        return true;
    }
    duva_info_t *data() { return v_.data(); }
    size_t size() const { return v_.size(); }

  private:
    std::vector<duva_info_t> v_;
};

// Undoes the filing of a namespace: out of the global list, then the list's reference is dropped.
// Null is accepted.
void drop_nspace(duva_namespace_t *ns)
{
    if (nullptr != ns) {
        duva_list_remove_item(&duva_globals.nspaces, &ns->super);
        DUVA_RELEASE(ns);
    }
}

// The job data of the new namespace, as a launcher's host would register it.
duva_status_t job_data(const duva_pfexec_fork_caddy_t *fcd, const char *nspace, uint32_t total,
                       InfoList &list)
{
    duva_proc_t jobid;
    memset(&jobid, 0, sizeof(jobid));
    duva_string_copy(jobid.nspace, nspace, DUVA_MAX_NSLEN + 1);
    jobid.rank = DUVA_RANK_UNDEF;
    list.add(DUVA_JOBID, &jobid, DUVA_PROC);
    list.add(DUVA_HOSTNAME, duva_globals.hostname, DUVA_STRING);
    list.add(DUVA_PARENT_ID, &duva_globals.myid, DUVA_PROC);
    // All processes of the job run on this host, so node size and local size both equal the total
    // and the local leader is rank 0.
    list.add(DUVA_NODE_SIZE, &total, DUVA_UINT32);
    list.add(DUVA_LOCAL_SIZE, &total, DUVA_UINT32);
    const duva_rank_t zero = 0;
    list.add(DUVA_LOCALLDR, &zero, DUVA_PROC_RANK);
    for (size_t n = 0; n < fcd->njinfo; ++n) {
        if (DUVA_ENVAR != fcd->jobinfo[n].value.type) {
            // The entry joins the list empty and is filled in place. That way the list owns it
            // from the start, and a copy that fails halfway is cleaned up by the list's
            // destructor.
            list.add(fcd->jobinfo[n].key, nullptr, DUVA_UNDEF);
            duva_value_destruct(&list.data()[list.size() - 1].value);
            if (DUVA_SUCCESS !=
                duva_value_xfer(&list.data()[list.size() - 1].value, &fcd->jobinfo[n].value)) {
                return DUVA_ERR_NOMEM;
            }
        }
    }
    // Ranks run on across applications. With maxprocs 2 and 3, the first application has leader 0
    // and ranks 0 and 1, the second leader 2 and ranks 2 to 4. launch_app numbers the children in
    // the same order, and the two must stay in step.
    uint32_t rank = 0;
    for (size_t a = 0; a < fcd->napps; ++a) {
        const duva_app_t &app = fcd->apps[a];
        const auto appnum = static_cast<uint32_t>(a);
        const auto size = static_cast<uint32_t>(app.maxprocs);
        InfoList appinfo;
        appinfo.add(DUVA_APPNUM, &appnum, DUVA_UINT32);
        appinfo.add(DUVA_APP_SIZE, &size, DUVA_UINT32);
        const duva_rank_t leader = rank;
        appinfo.add(DUVA_APPLDR, &leader, DUVA_PROC_RANK);
        if (nullptr != app.cwd) {
            appinfo.add(DUVA_WDIR, app.cwd, DUVA_STRING);
        }
        char *argv = duva_argv_join(app.argv, ' ');
        if (nullptr != argv) {
            appinfo.add(DUVA_APP_ARGV, argv, DUVA_STRING);
            free(argv);
        }
        duva_value_t v;
        if (!appinfo.to_array(&v)) {
            return DUVA_ERR_NOMEM;
        }
        // The array moves into the list and leaves v zeroed, which is why the same variable can
        // serve for the process entries below.
        list.add_value(DUVA_APP_INFO_ARRAY, &v);
        for (int p = 0; p < app.maxprocs; ++p, ++rank) {
            InfoList pdata;
            const duva_rank_t r = rank;
            const auto lrank = static_cast<uint16_t>(rank);
            pdata.add(DUVA_RANK, &r, DUVA_PROC_RANK);
            pdata.add(DUVA_APPNUM, &appnum, DUVA_UINT32);
            pdata.add(DUVA_LOCAL_RANK, &lrank, DUVA_UINT16);
            if (!pdata.to_array(&v)) {
                return DUVA_ERR_NOMEM;
            }
            list.add_value(DUVA_PROC_DATA, &v);
        }
    }
    return DUVA_SUCCESS;
}

// Files the job data with the local data store, as a host's registration
// would.
duva_status_t register_job(duva_namespace_t *ns, uint32_t total, InfoList &list)
{
    duva_gds_base_active_module_t *am;
    DUVA_LIST_FOREACH(am, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        // Modules without an add_nspace are passed over; the first one that fails ends the
        // registration, and the caller then drops the namespace.
        if (nullptr != am->module->add_nspace &&
            DUVA_SUCCESS != am->module->add_nspace(ns->nspace, total, list.data(), list.size())) {
            return DUVA_ERROR;
        }
    }
    duva_gds_base_module_t *gds =
        (nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr)
            ? duva_globals.mypeer->nptr->gds
            : nullptr;
    // A store chosen while the modules were told of the namespace is kept; only an empty slot gets
    // this process's own.
    if (nullptr == ns->gds) {
        ns->gds = gds;
    }
    if (nullptr != gds && nullptr != gds->cache_job_info) {
        return gds->cache_job_info(ns, list.data(), list.size(), nullptr);
    }
    return DUVA_SUCCESS;
}

// Puts the words of a fork agent in front of the application and makes
// the agent's program its command.
duva_status_t apply_fork_agent(duva_app_t &app)
{
    for (size_t i = 0; nullptr != app.info && i < app.ninfo; ++i) {
        if (!duva_key_is(app.info[i].key, DUVA_FORKEXEC_AGENT) ||
            DUVA_STRING != app.info[i].value.type || nullptr == app.info[i].value.data.string) {
            continue;
        }
        char **words = duva_argv_split(app.info[i].value.data.string, ' ');
        if (nullptr == words) {
            continue;
        }
        // With an agent "wrap -v" and argv "prog x", the result is "wrap -v prog x" and the
        // command becomes the path found for "wrap". Should the job name several agents, each
        // later one ends up in front of the earlier ones.
        if (DUVA_SUCCESS != duva_argv_insert(&app.argv, 0, words)) {
            duva_argv_free(words);
            return DUVA_ERR_NOMEM;
        }
        // Searches the PATH of the application's environment, so prepare_app has to merge the
        // spawner's variables in beforehand.
        char *path = duva_path_findv(words[0], X_OK, app.env, nullptr);
        if (nullptr == path) {
            (void) duva_show_help("help-pfexec-base.txt", "fork-agent-not-found", 1,
                                  duva_globals.hostname, words[0]);
            duva_argv_free(words);
            return DUVA_ERR_NOT_FOUND;
        }
        duva_argv_free(words);
        free(app.cmd);
        app.cmd = path;
    }
    return DUVA_SUCCESS;
}

// The application's working directory as the child will find it, and the
// command resolved against it; this process's own directory is left alone.
// A directory that cannot be entered is reported as the child would report
// it ("wdir-not-found") and answered DUVA_EVENT_SYS_OTHER, as when the
// child fails to enter it.
duva_status_t resolve_app(duva_app_t &app, const char *cwd)
{
    if (nullptr != app.cwd) {
        std::string wd = app.cwd;
        // A relative directory is taken from the spawner's: "run" with the spawner in "/data"
        // becomes "/data/run" before realpath removes links and dots.
        if ('/' != wd[0]) {
            wd = std::string(cwd) + "/" + wd;
        }
        char real[PATH_MAX];
        struct stat st;
        if (nullptr == realpath(wd.c_str(), real) || 0 != stat(real, &st) || !S_ISDIR(st.st_mode)) {
            // Said as the child says it when it cannot enter the directory.
            (void) duva_show_help("help-pfexec-linux.txt", "wdir-not-found", 1, "duvad", app.cwd,
                                  duva_globals.hostname);
            return DUVA_EVENT_SYS_OTHER;
        }
        char *copy = strdup(real);
        if (nullptr == copy) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        free(app.cwd);
        app.cwd = copy;
        // Overwrites the PWD that came from the spawner's environment, which would name the wrong
        // directory once the child has moved.
        if (DUVA_SUCCESS != duva_setenv("PWD", app.cwd, true, &app.env)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    // Only a relative path with a slash is rewritten: "bin/prog" in directory "/data/run" becomes
    // "/data/run/bin/prog". An absolute path or a bare name such as "prog" goes to the check below
    // as it is. This must follow the directory step, which makes app.cwd absolute.
    if (nullptr != app.cmd && nullptr != strchr(app.cmd, '/') && '/' != app.cmd[0]) {
        // A relative path names a file below the directory the child runs
        // in.
        const std::string full = std::string(nullptr != app.cwd ? app.cwd : cwd) + "/" + app.cmd;
        char *copy = strdup(full.c_str());
        if (nullptr == copy) {
            return DUVA_ERR_NOMEM;
        }
        free(app.cmd);
        app.cmd = copy;
    }
    return duva_util_check_context_app(&app, app.env);
}

// The environment of one child; none without memory.
char **child_env(const duva_app_t &app, const duva_pfexec_child_t *child, bool nohup)
{
    // Works on a copy because rank and keepalive descriptor differ from child to child while
    // app.env is shared by them all. An application without an environment starts from an empty
    // one.
    char **env = duva_argv_copy(app.env);
    if (nullptr == env && nullptr != app.env) {
        return nullptr;
    }
    char rank[16];
    snprintf(rank, sizeof(rank), "%u", child->proc.rank);
    bool ok = DUVA_SUCCESS == duva_setenv("DUVA_NAMESPACE", child->proc.nspace, true, &env) &&
              DUVA_SUCCESS == duva_setenv("DUVA_SERVER_NSPACE", child->proc.nspace, true, &env) &&
              DUVA_SUCCESS == duva_setenv("DUVA_RANK", rank, true, &env) &&
              DUVA_SUCCESS == duva_setenv("DUVA_SERVER_RANK", rank, true, &env);
    // The transport adds its own variables for this process. It runs after the identity is set,
    // and the host name and version set below replace values of the same name that it may have
    // left.
    if (ok && nullptr != duva_ptl.setup_fork) {
        const duva_status_t rc = duva_ptl.setup_fork(&child->proc, &env);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            ok = false;
        }
    }
    ok = ok && DUVA_SUCCESS == duva_setenv("DUVA_HOSTNAME", duva_globals.hostname, true, &env) &&
         DUVA_SUCCESS == duva_setenv("DUVA_VERSION", kVersion, true, &env);
    if (ok && !nohup) {
        char fd[16];
        // The child learns the write end by number. With nohup no pipe was opened, so there is no
        // number to pass.
        snprintf(fd, sizeof(fd), "%d", child->keepalive[1]);
        ok = DUVA_SUCCESS == duva_setenv("DUVA_KEEPALIVE_PIPE", fd, true, &env);
    }
    if (!ok) {
        duva_argv_free(env);
        return nullptr;
    }
    return env;
}

// Opens the output channels of a child: a pseudo-terminal for standard
// output when one can be had, else a pipe; a pipe for standard error.
duva_status_t open_channels(duva_pfexec_child_t *child, bool nohup)
{
    // A fork duplicates unflushed stdio buffers, so text still pending here could otherwise be
    // printed by both processes.
    fflush(stdout);
    int master = -1;
    int slave = -1;
    if (0 == duva_openpty(&master, &slave, nullptr, nullptr, nullptr)) {
        (void) fcntl(master, F_SETFD, FD_CLOEXEC);
        (void) fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Tells duva_pfexec_base_setup_child to adjust terminal settings, which would fail on the
        // plain pipe used otherwise.
        child->opts.usepty = true;
        child->opts.p_stdout[0] = master;
        child->opts.p_stdout[1] = slave;
    } else if (0 != pipe2(child->opts.p_stdout, O_CLOEXEC)) {
        return DUVA_EVENT_SYS_OTHER;
    }
    // Standard error has its own pipe so that the two streams stay apart. On this or a later
    // failure nothing is closed here; the child's destructor closes whatever was opened.
    if (0 != pipe2(child->opts.p_stderr, O_CLOEXEC)) {
        return DUVA_EVENT_SYS_OTHER;
    }
    if (!nohup && 0 != pipe2(child->keepalive, O_CLOEXEC)) {
        return DUVA_EVENT_SYS_OTHER;
    }
    return DUVA_SUCCESS;
}

// Adds the child to the namespace's rank records, as a registered client.
void add_rank_record(duva_namespace_t *ns, const duva_pfexec_child_t *child)
{
    duva::ObjRef<duva_rank_info_t> ri(DUVA_NEW(duva_rank_info_t));
    if (!ri) {
        return;
    }
    ri->pname.nspace = strdup(child->proc.nspace);
    ri->pname.rank = child->proc.rank;
    ri->uid = duva_globals.uid;
    ri->gid = duva_globals.gid;
    duva_list_append(&ns->ranks, &ri.release()->super);
}

// Starts every process of one application; 0 or the failure that ended
// the launch.
duva_status_t launch_app(duva_pfexec_fork_caddy_t *fcd, duva_app_t &app, duva_namespace_t *ns,
                         const char *nspace, uint32_t *rank, bool nohup)
{
    // Runs inside one event on the progress thread, so neither the SIGCHLD handler nor a reader
    // can run in between. A child that ends at once is therefore already listed when it is reaped,
    // and the job cannot seem finished after its first process while others are still to start.
    for (int p = 0; p < app.maxprocs; ++p) {
        duva::ObjRef<duva_pfexec_child_t> child(DUVA_NEW(duva_pfexec_child_t));
        if (!child) {
            return DUVA_ERR_NOMEM;
        }
        duva_string_copy(child->proc.nspace, nspace, DUVA_MAX_NSLEN + 1);
        // The counter belongs to spawn_job and is shared by all applications, which makes ranks
        // unique within the job.
        child->proc.rank = (*rank)++;
        duva_status_t rc = open_channels(child.get(), nohup);
        if (DUVA_SUCCESS != rc) {
            DUVA_ERROR_LOG(rc);
            return rc;
        }
        add_rank_record(ns, child.get());
        char **env = child_env(app, child.get(), nohup);
        if (nullptr == env) {
            return DUVA_ERR_NOMEM;
        }
        duva_output_verbose(5, out(), "%s pfexec:base spawning child %s", own_name(), app.cmd);
        rc = fcd->frkfn(&app, child.get(), env);
        duva_argv_free(env);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            // Returning releases this child and its descriptors; children started earlier stay
            // listed and keep running.
            return rc;
        }
        // Readers come only after the fork, once the child's process exists. They take over the
        // parent's read ends from opts.
        child->stdoutev = make_reader(child.get(), child->opts.p_stdout[0], kStdoutChannel);
        child->stderrev = make_reader(child.get(), child->opts.p_stderr[0], kStderrChannel);
        // The list takes over the only reference, which check_complete gives up at the end.
        duva_list_append(&duva_pfexec_globals.children, &child.release()->super);
    }
    return DUVA_SUCCESS;
}

// Files a namespace of that name for the job, with its data in the store.
// On success *out is the namespace (the list of namespaces holds it); on
// failure nothing is left filed.
duva_status_t file_job_nspace(duva_pfexec_fork_caddy_t *fcd, const char *name,
                              duva_namespace_t **out)
{
    duva::ObjRef<duva_namespace_t> made(DUVA_NEW(duva_namespace_t));
    if (!made || nullptr == (made->nspace = strdup(name))) {
        return DUVA_ERR_NOMEM;
    }
    duva_namespace_t *ns = made.release();
    // Filed before its data is registered, so each failure from here on has to go through
    // drop_nspace.
    duva_list_append(&duva_globals.nspaces, &ns->super);
    // Summed in 64 bits so that adding many large counts cannot wrap before the range check. Two
    // applications of 2147483647 still fit in 32 bits with 4294967294; a third does not and is
    // refused, as is a job of no processes.
    uint64_t total = 0;
    for (size_t a = 0; a < fcd->napps; ++a) {
        if (fcd->apps[a].maxprocs < 0) {
            drop_nspace(ns);
            return DUVA_ERR_BAD_PARAM;
        }
        total += static_cast<uint64_t>(fcd->apps[a].maxprocs);
    }
    if (0 == total || UINT32_MAX < total) {
        drop_nspace(ns);
        return DUVA_ERR_BAD_PARAM;
    }
    ns->nprocs = static_cast<uint32_t>(total);
    duva_status_t rc;
    {
        // The inner scope ends the list, and frees its values, once the store has been given the
        // data.
        InfoList list;
        rc = job_data(fcd, name, ns->nprocs, list);
        if (DUVA_SUCCESS == rc) {
            rc = register_job(ns, ns->nprocs, list);
        }
    }
    if (DUVA_SUCCESS != rc) {
        drop_nspace(ns);
        return rc;
    }
    *out = ns;
    return DUVA_SUCCESS;
}

// Whether the job's directives ask that its processes outlive the spawner.
bool job_nohup(const duva_pfexec_fork_caddy_t *fcd)
{
    bool nohup = false;
    for (size_t n = 0; n < fcd->njinfo; ++n) {
        if (duva_key_is(fcd->jobinfo[n].key, DUVA_NOHUP)) {
            // If the directive appears more than once, the last one counts.
            nohup = duva_info_true(&fcd->jobinfo[n]);
        }
    }
    return nohup;
}

// Readies one application to start: the spawner's environment beneath its
// own, the fork agent, and its program and working directory resolved (a
// program that cannot run is reported as the child would have).
duva_status_t prepare_app(duva_app_t &app, const char *cwd)
{
    duva_status_t rc = DUVA_SUCCESS;
    for (char **e = environ; nullptr != e && nullptr != *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (nullptr == eq) {
            continue;
        }
        const std::string var(*e, static_cast<size_t>(eq - *e));
        // Without overwriting: a variable the application set itself wins over the spawner's. A
        // failure does not stop the loop but is kept in rc and ends the preparation below.
        if (DUVA_SUCCESS != duva_setenv(var.c_str(), eq + 1, false, &app.env)) {
            rc = DUVA_ERR_NOMEM;
        }
    }
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != (rc = apply_fork_agent(app))) {
        return rc;
    }
    rc = resolve_app(app, cwd);
    // DUVA_EVENT_SYS_OTHER is left out because resolve_app has already reported a directory that
    // cannot be entered; a second message would only confuse.
    if (DUVA_SUCCESS != rc && DUVA_EVENT_SYS_OTHER != rc) {
        // Said as the child would have said it, had it tried.
        std::string why = "not found along PATH";
        // For a command with a path the reason comes from access, so errno has to be read right
        // after it. A bare name keeps the PATH wording.
        if (nullptr != app.cmd && nullptr != strchr(app.cmd, '/') && 0 != access(app.cmd, X_OK)) {
            why = strerror(errno);
        }
        (void) duva_show_help("help-pfexec-linux.txt", "execve error", 1, duva_globals.hostname,
                              nullptr != app.cwd ? app.cwd : cwd,
                              nullptr != app.cmd ? app.cmd : "(none)", why.c_str());
    }
    return rc;
}

// Whether any process of the job of that name started.
bool job_has_children(const char *name)
{
    duva_pfexec_child_t *c;
    DUVA_LIST_FOREACH(c, &duva_pfexec_globals.children, duva_pfexec_child_t)
    {
        if (0 == strncmp(c->proc.nspace, name, DUVA_MAX_NSLEN)) {
            return true;
        }
    }
    return false;
}

duva_status_t spawn_job(duva_pfexec_fork_caddy_t *fcd, char *nspace, size_t nspace_size)
{
    duva_output_verbose(5, out(), "%s pfexec:base spawn proc", own_name());
    char cwd[4096];
    if (DUVA_SUCCESS != duva_getcwd(cwd, sizeof(cwd))) {
        return DUVA_ERROR;
    }
    char name[kMaxJobName + 1];
    // The number is used up even if the spawn fails later, so names do not repeat: process
    // namespace "tool" with nextid 4 gives "tool:4", and the next attempt "tool:5".
    snprintf(name, sizeof(name), "%.255s:%lu", duva_globals.myid.nspace,
             static_cast<unsigned long>(duva_pfexec_globals.nextid++));
    duva_namespace_t *ns = nullptr;
    duva_status_t rc = file_job_nspace(fcd, name, &ns);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Written only after the namespace is filed. An earlier failure leaves the caller's name
    // empty, while a failure to launch still reports the name.
    snprintf(nspace, nspace_size, "%s", name);
    const bool nohup = job_nohup(fcd);
    duva::ObjRef<duva_pfexec_job_t> job(DUVA_NEW(duva_pfexec_job_t));
    if (!job || nullptr == (job->nspace = strdup(name))) {
        drop_nspace(ns);
        return DUVA_ERR_NOMEM;
    }
    duva_list_append(&duva_pfexec_globals.jobs, &job.get()->super);
    // Two references now exist: this function's, dropped on return, and the list's, which
    // check_complete or the clean-up below gives up.
    DUVA_RETAIN(job.get());
    uint32_t rank = 0;
    // The first failure stops the launch, and processes already running are not killed. Their job
    // record and namespace stay, so the job's end is still raised when the last of them completes,
    // although the spawn answers an error.
    for (size_t a = 0; a < fcd->napps && DUVA_SUCCESS == rc; ++a) {
        rc = prepare_app(fcd->apps[a], cwd);
        if (DUVA_SUCCESS == rc) {
            rc = launch_app(fcd, fcd->apps[a], ns, name, &rank, nohup);
        }
    }
    // A job none of whose processes started ends here.
    if (!job_has_children(name)) {
        // With no child left to complete, check_complete would never remove this record, so it is
        // taken out here.
        duva_list_remove_item(&duva_pfexec_globals.jobs, &job.get()->super);
        DUVA_RELEASE(job.get());
        if (DUVA_SUCCESS != rc) {
            drop_nspace(ns);
        }
    }
    return rc;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pfexec_reader_t, duva_object_t, reader_con, reader_des);
DUVA_CLASS_INSTANCE(duva_pfexec_child_t, duva_list_item_t, chcon, chdes);
DUVA_CLASS_INSTANCE(duva_pfexec_job_t, duva_list_item_t, jobcon, jobdes);
DUVA_CLASS_INSTANCE(duva_pfexec_fork_caddy_t, duva_object_t, fccon, fcdes);
DUVA_CLASS_INSTANCE(duva_pfexec_signal_caddy_t, duva_object_t, sccon, scdes);

duva_pfexec_fork_caddy_t *duva_pfexec_base_fork_caddy(const duva_info_t jobinfo[], size_t njinfo,
                                                      const duva_app_t apps[],
                                                      size_t napps) noexcept
{
    duva::ObjRef<duva_pfexec_fork_caddy_t> fcd(DUVA_NEW(duva_pfexec_fork_caddy_t));
    if (!fcd) {
        return nullptr;
    }
    if (nullptr == jobinfo) {
        njinfo = 0;
    }
    if (!copy_info_array(jobinfo, njinfo, &fcd->jobinfo, false)) {
        return nullptr;
    }
    // Kept in step with the array that was really made, because the destructor and job_data walk
    // it by this count.
    fcd->njinfo = (nullptr == fcd->jobinfo) ? 0 : njinfo;
    if (nullptr != apps && 0 < napps) {
        fcd->apps = static_cast<duva_app_t *>(calloc(napps, sizeof(duva_app_t)));
        if (nullptr == fcd->apps) {
            return nullptr;
        }
        for (size_t n = 0; n < napps; ++n) {
            if (!copy_app(apps[n], fcd->apps[n])) {
                return nullptr;
            }
            // Raised one entry at a time, so that when a later copy fails the destructor frees
            // only finished entries.
            fcd->napps = n + 1;
        }
    }
    return fcd.release();
}

void duva_pfexec_base_spawn_proc(int, short, void *cbdata) noexcept
{
    auto *fcd = static_cast<duva_pfexec_fork_caddy_t *>(cbdata);
    char nspace[kMaxJobName + 1] = {0};
    const duva_status_t rc = spawn_job(fcd, nspace, sizeof(nspace));
    if (nullptr != fcd->cbfunc) {
        // Called on success and failure alike. The name lives in this stack frame and is gone once
        // the function returns.
        fcd->cbfunc(rc, nspace, fcd->cbdata);
    }
    DUVA_RELEASE(fcd);
}

namespace
{

// Returns the first match in list order, borrowed from the list. Reaped children whose output is
// still open are found too, so callers must check completed before they use the pid.
duva_pfexec_child_t *find_child(const duva_proc_t &proc)
{
    duva_pfexec_child_t *child;
    DUVA_LIST_FOREACH(child, &duva_pfexec_globals.children, duva_pfexec_child_t)
    {
        if (proc_match(child->proc, proc)) {
            return child;
        }
    }
    return nullptr;
}

void kill_timeout(int, short, void *arg)
{
    auto *sc = static_cast<duva_pfexec_signal_caddy_t *>(arg);
    sc->timer_active = false;
    duva_pfexec_child_t *child = sc->child;
    // Unlinks the caddy first, so that the child's later reaping finds no kill to answer.
    if (nullptr != child && child->killer == sc) {
        child->killer = nullptr;
        if (!child->completed) {
            // The answer is that of sending SIGKILL; the child itself is reaped afterwards by the
            // SIGCHLD handler.
            sc->status = sc->sigfn(child->pid, SIGKILL);
        }
    }
    answer(sc, sc->status);
    DUVA_RELEASE(sc);
}

} // namespace

void duva_pfexec_base_kill_proc(int, short, void *cbdata) noexcept
{
    auto *sc = static_cast<duva_pfexec_signal_caddy_t *>(cbdata);
    duva_pfexec_child_t *child = find_child(sc->proc);
    // An unknown or already reaped child needs no signal, and its pid may by now belong to another
    // process. A child with a kill already waiting is answered at once too, as it has room for
    // only one.
    if (nullptr == child || child->completed || 0 >= child->pid || nullptr != child->killer) {
        answer(sc, DUVA_SUCCESS);
        DUVA_RELEASE(sc);
        return;
    }
    (void) sc->sigfn(child->pid, SIGCONT);
    // Sent after SIGCONT because a stopped process would not act on SIGTERM until it is continued.
    duva_status_t rc = sc->sigfn(child->pid, SIGTERM);
    if (DUVA_SUCCESS != rc) {
        answer(sc, sc->sigfn(child->pid, SIGKILL));
        DUVA_RELEASE(sc);
        return;
    }
    // The child may take up to the time-out to end; SIGKILL follows if it
    // has not ended by then. The progress thread serves everything else
    // meanwhile.
    sc->status = DUVA_SUCCESS;
    DUVA_RETAIN(child);
    sc->child = child;
    // The caddy's reference passes to the child here. Caddy and child now hold each other until
    // end_kill or kill_timeout breaks the ring by releasing the caddy.
    child->killer = sc;
    struct timeval tv = {duva_pfexec_globals.timeout, 0};
    (void) duva_event_assign(&sc->timer, duva_globals.evbase, -1, 0, kill_timeout, sc);
    sc->timer_active = true;
    (void) event_add(&sc->timer, &tv);
}

void duva_pfexec_base_signal_proc(int, short, void *cbdata) noexcept
{
    auto *sc = static_cast<duva_pfexec_signal_caddy_t *>(cbdata);
    duva_pfexec_child_t *child = find_child(sc->proc);
    duva_status_t rc = DUVA_SUCCESS;
    // Without a live match nothing is sent and the answer is success.
    if (nullptr != child && !child->completed && 0 < child->pid) {
        rc = sc->sigfn(child->pid, sc->signal);
    }
    answer(sc, rc);
    DUVA_RELEASE(sc);
}

duva_status_t duva_pfexec_base_run_signal(duva_pfexec_signal_caddy_t *caddy,
                                          duva_event_cbfunc_t handler) noexcept
{
    duva::ptl::Wait w;
    return w.run([&](duva::ptl::Wait *wp) {
        // Both are set before the shift, since the handler may run on the progress thread at once.
        // Success from this lambda only means the request is on its way; the real answer arrives
        // through wait_op_done.
        caddy->cbfunc = duva::ptl::wait_op_done;
        caddy->cbdata = wp;
        duva_threadshift(&caddy->ev, nullptr, handler, caddy);
        return DUVA_SUCCESS;
    });
}

void duva_pfexec_base_wait_signal_callback(int fd, short, void *) noexcept
{
    // For a signal event the first argument is the signal number, not a descriptor.
    if (SIGCHLD != fd || duva_list_is_empty(&duva_pfexec_globals.children)) {
        return;
    }
    // Only this framework's own children: other children of the process
    // belong to whoever started them.
    duva_pfexec_child_t *child;
    duva_pfexec_child_t *next;
    // The safe form is needed because maybe_complete may unlink and free the current child. The
    // whole list is visited, as several children may end before one SIGCHLD is handled.
    DUVA_LIST_FOREACH_SAFE(child, next, &duva_pfexec_globals.children, duva_pfexec_child_t)
    {
        if (child->completed || 0 >= child->pid) {
            continue;
        }
        int status = 0;
        pid_t got;
        do {
            got = waitpid(child->pid, &status, WNOHANG);
        } while (got < 0 && EINTR == errno);
        // Zero means the child is still running and -1 that it could not be waited for; both leave
        // it as it is.
        if (got != child->pid) {
            continue;
        }
        // Follows the shell's convention: exit(3) gives 3, while an end by SIGKILL (9) gives 128 +
        // 9 = 137 and by SIGTERM (15) 143.
        child->exitcode = WIFEXITED(status) ? WEXITSTATUS(status)
                                            : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        child->completed = true;
        // Must come before maybe_complete, which may drop the list's reference and free the child.
        end_kill(child);
        maybe_complete(child);
    }
}

duva_status_t duva_pfexec_base_setup_child(duva_pfexec_child_t *child) noexcept
{
    duva_pfexec_child_opts_t &o = child->opts;
    if (o.connect_stdin) {
        close_fd(o.p_stdin[1]);
    }
    close_fd(o.p_stdout[0]);
    close_fd(o.p_stderr[0]);
    if (o.usepty) {
        // The terminal is set up while the slave still has its own number, because the steps below
        // move it to standard output and close the original.
        struct termios term;
        if (0 != tcgetattr(o.p_stdout[1], &term)) {
            return DUVA_EVENT_SYS_OTHER;
        }
        // Echo is switched off so that nothing written to the master comes back as if the child
        // had printed it.
        term.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
        term.c_iflag &= ~(ICRNL | INLCR | ISTRIP | INPCK | IXON);
        // With ONLCR on, each "\n" of the child would reach the parent as "\r\n"; the output is
        // meant to arrive byte for byte.
        term.c_oflag &= ~(ONLCR | OCRNL);
        if (0 != tcsetattr(o.p_stdout[1], TCSANOW, &term)) {
            return DUVA_EVENT_SYS_OTHER;
        }
    }
    if (o.p_stdout[1] != STDOUT_FILENO) {
        // The copy made by dup2 does not inherit close-on-exec, so it survives the exec, while the
        // original is closed below.
        if (STDOUT_FILENO != dup2(o.p_stdout[1], STDOUT_FILENO)) {
            return DUVA_EVENT_SYS_OTHER;
        }
        close_fd(o.p_stdout[1]);
    }
    if (o.connect_stdin) {
        if (o.p_stdin[0] != STDIN_FILENO) {
            if (STDIN_FILENO != dup2(o.p_stdin[0], STDIN_FILENO)) {
                return DUVA_EVENT_SYS_OTHER;
            }
            close_fd(o.p_stdin[0]);
        }
    } else {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull < 0) {
            return DUVA_ERROR;
        }
        // If descriptor 0 was closed, open returns 0 itself. It is then already in place, and
        // closing it would take standard input away again.
        if (devnull != STDIN_FILENO) {
            if (STDIN_FILENO != dup2(devnull, STDIN_FILENO)) {
                return DUVA_EVENT_SYS_OTHER;
            }
            close_fd(devnull);
        }
    }
    if (o.p_stderr[1] != STDERR_FILENO) {
        if (STDERR_FILENO != dup2(o.p_stderr[1], STDERR_FILENO)) {
            return DUVA_EVENT_SYS_OTHER;
        }
        close_fd(o.p_stderr[1]);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
