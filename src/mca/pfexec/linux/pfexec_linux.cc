/*
 * The linux module. Everything a forked child does before its program runs
 * is prepared by the parent: the child only closes, duplicates and writes
 * descriptors and resets signals, calls that are safe in the child of a
 * process that has other threads (one of them may hold a lock of the
 * allocator or of the library at the moment of the fork).
 */
#include "mca/pfexec/linux/pfexec_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/pfexec/base/base.h"
#include "runtime/progress_threads.h"
#include "util/fd.h"
#include "util/getcwd.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

constexpr const char *kHelpFile = "help-pfexec-linux.txt";
// Stands for the system's error text in the pre-rendered "execve error"
// text; the child puts its errno's text in its place.
constexpr const char *kErrnoMark = "\x1b[errno]\x1b";

struct Header {
    int32_t fatal;
    int32_t exit_status;
    int32_t file_len;
    int32_t topic_len;
    int32_t msg_len;
};
static_assert(20 == sizeof(Header), "the error-pipe header is five 32-bit fields");

int out()
{
    return duva_pfexec_base_framework.framework_output;
}

// One fatal report, rendered before the fork.
struct Report {
    const char *topic = nullptr;
    std::string text;
};

// What the child of one fork needs, all of it made before the fork.
struct ChildPlan {
    Report iof;
    Report wdir;
    Report exec;
    // Room for the execve text with the error text in place of the mark.
    char *exec_buf = nullptr;
    size_t exec_buf_size = 0;
};

Report render(const char *topic, ...)
{
    Report r;
    r.topic = topic;
    va_list ap;
    va_start(ap, topic);
    char *text = duva_show_help_vstring(kHelpFile, topic, 1, ap);
    va_end(ap);
    if (nullptr != text) {
        r.text = text;
        free(text);
    }
    return r;
}

/* ---- the child's side: only calls that are safe after fork ---- */

bool write_all(int fd, const void *p, size_t n)
{
    const char *c = static_cast<const char *>(p);
    while (0 < n) {
        const ssize_t w = write(fd, c, n);
        if (w < 0 && EINTR == errno) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

[[noreturn]] void send_fatal(int fd, const char *topic, const char *text, size_t len)
{
    Header h;
    memset(&h, 0, sizeof(h));
    *reinterpret_cast<unsigned char *>(&h.fatal) = 1;
    h.exit_status = 1;
    h.file_len = static_cast<int32_t>(strlen(kHelpFile));
    h.topic_len = static_cast<int32_t>(strlen(topic));
    h.msg_len = static_cast<int32_t>(len);
    (void) (write_all(fd, &h, sizeof(h)) && write_all(fd, kHelpFile, strlen(kHelpFile)) &&
            write_all(fd, topic, strlen(topic)) && write_all(fd, text, len));
    _exit(1);
}

[[noreturn]] void send_report(int fd, const Report &r)
{
    send_fatal(fd, r.topic, r.text.data(), r.text.size());
}

// The execve text with the error's text where the mark stands.
[[noreturn]] void send_exec_failure(int fd, const ChildPlan &plan, int err)
{
    const char *why = strerrordesc_np(err);
    if (nullptr == why) {
        why = "unknown error";
    }
    const char *text = plan.exec.text.c_str();
    const char *mark = strstr(text, kErrnoMark);
    if (nullptr == mark || nullptr == plan.exec_buf) {
        send_report(fd, plan.exec);
    }
    const size_t head = static_cast<size_t>(mark - text);
    const size_t wlen = strnlen(why, 256);
    const char *tail = mark + strlen(kErrnoMark);
    const size_t tlen = strlen(tail);
    char *b = plan.exec_buf;
    memcpy(b, text, head);
    memcpy(b + head, why, wlen);
    memcpy(b + head + wlen, tail, tlen);
    send_fatal(fd, plan.exec.topic, b, head + wlen + tlen);
}

// Closes every descriptor from 3 up except keep (sorted, -1 entries
// ignored).
void close_others(int keep_a, int keep_b)
{
    int keep[2] = {keep_a, keep_b};
    if (keep[1] < keep[0]) {
        std::swap(keep[0], keep[1]);
    }
    unsigned from = 3;
    bool ok = true;
    for (int k : keep) {
        if (k < 3) {
            continue;
        }
        if (from < static_cast<unsigned>(k)) {
            ok = ok && 0 == close_range(from, static_cast<unsigned>(k) - 1, 0);
        }
        from = static_cast<unsigned>(k) + 1;
    }
    ok = ok && 0 == close_range(from, ~0U, 0);
    if (ok) {
        return;
    }
    // Without close_range: one by one, up to the limit of open files.
    struct rlimit rl;
    const int limit = (0 == getrlimit(RLIMIT_NOFILE, &rl) && RLIM_INFINITY != rl.rlim_cur &&
                       rl.rlim_cur < 1048576)
                          ? static_cast<int>(rl.rlim_cur)
                          : 65536;
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep_a && fd != keep_b) {
            (void) close(fd);
        }
    }
}

[[noreturn]] void run_child(duva_app_t *app, duva_pfexec_child_t *child, char **env, int errfd,
                            const ChildPlan &plan)
{
    // A group of its own, so that a signal for the job reaches what the
    // program starts too.
    (void) setpgid(0, 0);
    (void) fcntl(errfd, F_SETFD, FD_CLOEXEC);
    // The keep-alive end stays open across exec.
    if (0 <= child->keepalive[1]) {
        (void) fcntl(child->keepalive[1], F_SETFD, 0);
    }
    if (DUVA_SUCCESS != duva_pfexec_base_setup_child(child)) {
        send_report(errfd, plan.iof);
    }
    close_others(errfd, child->keepalive[1]);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) {
        (void) sigaction(s, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    (void) sigprocmask(SIG_SETMASK, &none, nullptr);
    if (nullptr != app->cwd && 0 != chdir(app->cwd)) {
        send_report(errfd, plan.wdir);
    }
    execve(app->cmd, app->argv, env);
    send_exec_failure(errfd, plan, errno);
}

/* ---- the parent's side ---- */

duva_status_t fork_proc(duva_app_t *app, duva_pfexec_child_t *child, char **env)
{
    char cwd[4096];
    if (DUVA_SUCCESS != duva_getcwd(cwd, sizeof(cwd))) {
        snprintf(cwd, sizeof(cwd), "%s", "GETCWD-FAILED");
    }
    const char *host = duva_globals.hostname;
    ChildPlan plan;
    plan.iof = render("iof setup failed", host, app->cmd);
    plan.wdir = render("wdir-not-found", "duvad", nullptr != app->cwd ? app->cwd : "", host);
    plan.exec =
        render("execve error", host, nullptr != app->cwd ? app->cwd : cwd, app->cmd, kErrnoMark);
    plan.exec_buf_size = plan.exec.text.size() + 256;
    plan.exec_buf = static_cast<char *>(malloc(plan.exec_buf_size));

    int p[2];
    if (0 != pipe2(p, O_CLOEXEC)) {
        free(plan.exec_buf);
        DUVA_REPORT(DUVA_EVENT_SYS_OTHER);
        return DUVA_EVENT_SYS_OTHER;
    }
    // No signal handler of this process may run in the child before it has
    // reset them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    (void) pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (0 == pid) {
        close(p[0]);
        if (0 <= child->keepalive[0]) {
            close(child->keepalive[0]);
        }
        run_child(app, child, env, p[1], plan);
    }
    const int fork_errno = errno;
    (void) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    free(plan.exec_buf);
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        errno = fork_errno;
        DUVA_REPORT(DUVA_EVENT_SYS_OTHER);
        return DUVA_EVENT_SYS_OTHER;
    }
    child->pid = pid;
    // Also here: a signal sent before the child ran its own setpgid finds
    // the group, never this process's.
    (void) setpgid(pid, pid);
    duva_pfexec_child_opts_t &o = child->opts;
    for (int *fd : {&o.p_stdout[1], &o.p_stderr[1], &child->keepalive[1]}) {
        if (0 <= *fd) {
            close(*fd);
            *fd = -1;
        }
    }
    if (o.connect_stdin && 0 <= o.p_stdin[0]) {
        close(o.p_stdin[0]);
        o.p_stdin[0] = -1;
    }
    const duva_status_t rc = duva_pfexec_linux_read_child_messages(p[0], app->cmd);
    close(p[0]);
    if (DUVA_SUCCESS != rc) {
        // The child exits right after its report: reap it here, since it
        // never joins the children the SIGCHLD handler knows.
        int status;
        while (waitpid(pid, &status, 0) < 0 && EINTR == errno) {
        }
        child->pid = 0;
    }
    return rc;
}

duva_status_t signal_local(pid_t pid, int signum)
{
    // The whole group only when the child leads it: any other group (this
    // process's own above all) is not the child's to signal.
    const pid_t pgid = getpgid(pid);
    const int rc = (pgid == pid) ? kill(-pid, signum) : kill(pid, signum);
    if (0 != rc && ESRCH != errno) {
        return errno;
    }
    return DUVA_SUCCESS;
}

duva_status_t spawn_proc(const duva_info_t job_info[], size_t ninfo, const duva_app_t apps[],
                         size_t napps, duva_spawn_cbfunc_t cbfunc, void *cbdata)
{
    duva_output_verbose(5, out(), "%s pfexec:linux spawning child job",
                        duva_util_print_name_args(&duva_globals.myid));
    duva_pfexec_fork_caddy_t *fcd = duva_pfexec_base_fork_caddy(job_info, ninfo, apps, napps);
    if (nullptr == fcd) {
        return DUVA_ERR_NOMEM;
    }
    fcd->frkfn = fork_proc;
    fcd->cbfunc = cbfunc;
    fcd->cbdata = cbdata;
    duva_threadshift(&fcd->ev, nullptr, duva_pfexec_base_spawn_proc, fcd);
    return DUVA_SUCCESS;
}

duva_status_t signal_caddy_run(const duva_proc_t *proc, int signum, duva_event_cbfunc_t handler)
{
    if (nullptr == proc) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_pfexec_signal_caddy_t *sc = DUVA_NEW(duva_pfexec_signal_caddy_t);
    if (nullptr == sc) {
        return DUVA_ERR_NOMEM;
    }
    sc->proc = *proc;
    sc->signal = signum;
    sc->sigfn = signal_local;
    return duva_pfexec_base_run_signal(sc, handler);
}

duva_status_t kill_proc(const duva_proc_t *proc)
{
    return signal_caddy_run(proc, SIGKILL, duva_pfexec_base_kill_proc);
}

duva_status_t signal_proc(const duva_proc_t *proc, int signum)
{
    return signal_caddy_run(proc, signum, duva_pfexec_base_signal_proc);
}

} // namespace

extern "C" {

duva_pfexec_base_module_t duva_pfexec_linux_module = {spawn_proc, kill_proc, signal_proc};

duva_status_t duva_pfexec_linux_read_child_messages(int fd, const char *cmd) noexcept
{
    for (;;) {
        Header h;
        duva_status_t rc = duva_fd_read(fd, sizeof(h), &h);
        if (DUVA_ERR_TIMEOUT == rc) {
            // The pipe closed on exec: the program runs.
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        // The lengths come from the child: the name and topic fill areas
        // of 512 bytes, the text one of its own length.
        if (h.file_len < 0 || DUVA_PFEXEC_LINUX_MAX_NAME < h.file_len || h.topic_len < 0 ||
            DUVA_PFEXEC_LINUX_MAX_NAME < h.topic_len || h.msg_len < 0 ||
            DUVA_PFEXEC_LINUX_MAX_TEXT < h.msg_len) {
            DUVA_REPORT(DUVA_EVENT_SYS_OTHER);
            return DUVA_EVENT_SYS_OTHER;
        }
        char file[DUVA_PFEXEC_LINUX_MAX_NAME + 1] = {0};
        char topic[DUVA_PFEXEC_LINUX_MAX_NAME + 1] = {0};
        if (0 < h.file_len && DUVA_SUCCESS != (rc = duva_fd_read(fd, h.file_len, file))) {
            (void) duva_show_help(kHelpFile, "syscall fail", 1, duva_globals.hostname, cmd,
                                  "duva_fd_read");
            return rc;
        }
        if (0 < h.topic_len && DUVA_SUCCESS != (rc = duva_fd_read(fd, h.topic_len, topic))) {
            (void) duva_show_help(kHelpFile, "syscall fail", 1, duva_globals.hostname, cmd,
                                  "duva_fd_read");
            return rc;
        }
        char *text = static_cast<char *>(calloc(static_cast<size_t>(h.msg_len) + 1, 1));
        if (nullptr == text) {
            (void) duva_show_help(kHelpFile, "syscall fail", 1, duva_globals.hostname, cmd,
                                  "calloc");
            return DUVA_ERR_NOMEM;
        }
        if (0 < h.msg_len && DUVA_SUCCESS != (rc = duva_fd_read(fd, h.msg_len, text))) {
            free(text);
            (void) duva_show_help(kHelpFile, "syscall fail", 1, duva_globals.hostname, cmd,
                                  "duva_fd_read");
            return rc;
        }
        if ('\0' != text[0]) {
            fprintf(stderr, "%s\n", text);
        }
        free(text);
        if (0 != *reinterpret_cast<unsigned char *>(&h.fatal)) {
            return DUVA_EVENT_SYS_OTHER;
        }
    }
}

} // extern "C"
