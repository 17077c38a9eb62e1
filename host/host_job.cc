#include "host_job.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace duva_host
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kJobSignals[] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};
// Between SIGTERM and SIGKILL when the host ends the job.
constexpr auto kKillGrace = std::chrono::seconds(2);
// How long output of a job whose processes all ended may still come (from
// processes they left behind) before the host stops reading it.
constexpr auto kDrainGrace = std::chrono::seconds(1);
// A line longer than this is forwarded in pieces.
constexpr size_t kMaxLine = 64 * 1024;

sigset_t job_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kJobSignals) {
        sigaddset(&set, s);
    }
    return set;
}

void write_all(int fd, std::string_view text, bool *broken)
{
    while (!*broken && !text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (EINTR == errno) {
                continue;
            }
            // A closed reader (EPIPE) or a full disk: the output is lost,
            // the job goes on.
            *broken = true;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

int exit_value(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

int remaining_ms(Clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

} // namespace

bool block_job_signals()
{
    // A host writing to a closed reader must see EPIPE, not die.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = job_signal_set();
    return 0 == pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string find_program(const std::string &name)
{
    auto runnable = [](const std::string &path) {
        struct stat st;
        if (0 != stat(path.c_str(), &st)) {
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            errno = EACCES;
            return false;
        }
        return 0 == access(path.c_str(), X_OK);
    };
    if (name.empty()) {
        errno = ENOENT;
        return {};
    }
    if (std::string::npos != name.find('/')) {
        return runnable(name) ? name : std::string();
    }
    const char *path = getenv("PATH");
    std::string_view dirs = (nullptr == path) ? "/usr/local/bin:/usr/bin:/bin" : path;
    int first_error = ENOENT;
    while (true) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable(candidate)) {
            return candidate;
        }
        if (ENOENT != errno && ENOTDIR != errno) {
            first_error = errno;
        }
        if (std::string_view::npos == colon) {
            break;
        }
        dirs.remove_prefix(colon + 1);
    }
    errno = first_error;
    return {};
}

Job::Job(Options options) : opt_(std::move(options))
{
    const sigset_t set = job_signal_set();
    sigfd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

Job::~Job()
{
    if (any_running()) {
        signal_all(SIGKILL);
        for (Proc &p : procs_) {
            if (p.running) {
                (void) waitpid(p.pid, &p.status, 0);
                p.running = false;
            }
        }
    }
    for (Proc &p : procs_) {
        for (Stream *s : {&p.out, &p.err}) {
            if (0 <= s->fd) {
                close(s->fd);
            }
        }
    }
    if (0 <= sigfd_) {
        close(sigfd_);
    }
}

namespace
{

// Starts the program with standard input from devnull and its output into
// out and err, in a process group of its own, every signal at its default
// and none blocked, and no other descriptor of this process open.
bool spawn(const std::string &program, std::vector<char *> &argv, std::vector<char *> &envp,
           int devnull, int out, int err, pid_t *pid)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t files;
    if (0 != posix_spawnattr_init(&attr)) {
        return false;
    }
    if (0 != posix_spawn_file_actions_init(&files)) {
        posix_spawnattr_destroy(&attr);
        return false;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    bool ok = 0 == posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETSIGMASK) &&
              0 == posix_spawnattr_setpgroup(&attr, 0) &&
              0 == posix_spawnattr_setsigdefault(&attr, &all) &&
              0 == posix_spawnattr_setsigmask(&attr, &none) &&
              0 == posix_spawn_file_actions_adddup2(&files, devnull, 0) &&
              0 == posix_spawn_file_actions_adddup2(&files, out, 1) &&
              0 == posix_spawn_file_actions_adddup2(&files, err, 2) &&
              0 == posix_spawn_file_actions_addclosefrom_np(&files, 3);
    ok = ok && 0 == posix_spawn(pid, program.c_str(), &files, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return ok;
}

} // namespace

bool Job::start(unsigned rank, const std::vector<std::string> &env, std::string *error)
{
    if (sigfd_ < 0) {
        *error = std::string("cannot read signals: ") + strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork: between fork and
    // exec a child of this threaded process may only make calls that are
    // safe in a signal handler.
    std::vector<char *> argv;
    for (const std::string &a : opt_.argv) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env) {
        envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    const std::string failed = "duva_host: cannot run " + opt_.program + ": ";

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull < 0 || 0 != pipe2(out, O_CLOEXEC) || 0 != pipe2(err, O_CLOEXEC)) {
        *error = std::string("cannot make the output pipes: ") + strerror(errno);
        for (int fd : {devnull, out[0], out[1], err[0], err[1]}) {
            if (0 <= fd) {
                close(fd);
            }
        }
        return false;
    }
    // posix_spawn starts the child without copying this process's page
    // tables and without taking the allocator's locks for the copy, as fork
    // does: the server's progress thread, which allocates all the time,
    // is then not held up while many processes start. When it cannot start
    // the program, the fork below does and reports why on the child's error
    // stream.
    pid_t pid = -1;
    const bool spawned = spawn(opt_.program, argv, envp, devnull, out[1], err[1], &pid);
    if (!spawned) {
        pid = fork();
    }
    if (!spawned && 0 == pid) {
        (void) setpgid(0, 0);
        (void) dup2(devnull, 0);
        (void) dup2(out[1], 1);
        (void) dup2(err[1], 2);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (SIGKILL != s && SIGSTOP != s) {
                (void) sigaction(s, &dfl, nullptr);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        (void) sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing else of the host's (its listener above all) reaches the
        // program.
        (void) close_range(3, ~0U, 0);
        execve(opt_.program.c_str(), argv.data(), envp.data());
        const char *why = strerrordesc_np(errno);
        (void) !write(2, failed.data(), failed.size());
        (void) !write(2, why, strlen(why));
        (void) !write(2, "\n", 1);
        _exit(kExecFailedStatus);
    }
    const int fork_errno = errno;
    close(devnull);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        *error = std::string("cannot start a process: ") + strerror(fork_errno);
        return false;
    }
    // Also here, so that a signal sent before the child ran setpgid finds
    // the group.
    (void) setpgid(pid, pid);
    Proc p;
    p.rank = rank;
    p.pid = pid;
    p.running = true;
    p.out.fd = out[0];
    p.out.out_fd = 1;
    p.err.fd = err[0];
    p.err.out_fd = 2;
    procs_.push_back(std::move(p));
    return true;
}

void Job::emit(const Proc &p, Stream &s, std::string_view text)
{
    bool *broken = &out_broken_[s.out_fd];
    if (!opt_.tag_output) {
        write_all(s.out_fd, text, broken);
        return;
    }
    std::string line = "[" + std::to_string(p.rank) + "] ";
    line.append(text);
    if (line.back() != '\n') {
        line.push_back('\n');
    }
    write_all(s.out_fd, line, broken);
}

void Job::forward(Proc &p, Stream &s, bool at_end)
{
    size_t from = 0;
    while (true) {
        const size_t nl = s.pending.find('\n', from);
        if (std::string::npos == nl) {
            break;
        }
        emit(p, s, std::string_view(s.pending).substr(from, nl + 1 - from));
        from = nl + 1;
    }
    s.pending.erase(0, from);
    if (!s.pending.empty() && (at_end || kMaxLine <= s.pending.size())) {
        emit(p, s, s.pending);
        s.pending.clear();
    }
}

bool Job::reap()
{
    bool ended = false;
    for (Proc &p : procs_) {
        if (!p.running) {
            continue;
        }
        int status = 0;
        const pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r != p.pid) {
            continue;
        }
        p.running = false;
        p.status = status;
        ended = true;
        if (WIFSIGNALED(status)) {
            fprintf(stderr, "duva_host: rank %u (pid %d) was killed by signal %d (%s)\n", p.rank,
                    static_cast<int>(p.pid), WTERMSIG(status), strsignal(WTERMSIG(status)));
        } else if (0 != exit_value(status)) {
            fprintf(stderr, "duva_host: rank %u (pid %d) exited with status %d\n", p.rank,
                    static_cast<int>(p.pid), exit_value(status));
        }
    }
    return ended;
}

void Job::signal_all(int sig)
{
    for (Proc &p : procs_) {
        // The whole group, so that what the program started ends too; the
        // group outlives its leader while any member is left.
        if (0 != kill(-p.pid, sig) && p.running) {
            (void) kill(p.pid, sig);
        }
    }
}

bool Job::any_running() const
{
    return std::any_of(procs_.begin(), procs_.end(), [](const Proc &p) { return p.running; });
}

bool Job::any_stream_open() const
{
    return std::any_of(procs_.begin(), procs_.end(),
                       [](const Proc &p) { return 0 <= p.out.fd || 0 <= p.err.fd; });
}

int Job::worst_status() const
{
    int worst = 0;
    for (const Proc &p : procs_) {
        worst = std::max(worst, exit_value(p.status));
    }
    return worst;
}

void Job::stop(Ending &e, const char *why)
{
    if (e.stopping) {
        return;
    }
    if (nullptr != why) {
        fprintf(stderr, "duva_host: %s: ending the job\n", why);
    }
    e.stopping = true;
    if (opt_.on_stop) {
        opt_.on_stop();
    }
    signal_all(SIGTERM);
    e.kill_at = Clock::now() + kKillGrace;
}

void Job::read_signals(Ending &e)
{
    signalfd_siginfo si;
    while (sizeof(si) == read(sigfd_, &si, sizeof(si))) {
        if (SIGCHLD != static_cast<int>(si.ssi_signo)) {
            const std::string why = std::string("got ") + strsignal(static_cast<int>(si.ssi_signo));
            stop(e, why.c_str());
        }
    }
}

void Job::read_stream(Proc &p, Stream &s)
{
    char buf[16384];
    const ssize_t got = read(s.fd, buf, sizeof(buf));
    if (0 < got) {
        s.pending.append(buf, static_cast<size_t>(got));
        forward(p, s, false);
    } else if (0 == got || (EINTR != errno && EAGAIN != errno)) {
        forward(p, s, true);
        close(s.fd);
        s.fd = -1;
    }
}

void Job::poll_once(Ending &e, int wake_fd)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Proc *, Stream *>> owners;
    fds.push_back({sigfd_, POLLIN, 0});
    owners.emplace_back(nullptr, nullptr);
    if (0 <= wake_fd) {
        fds.push_back({wake_fd, POLLIN, 0});
        owners.emplace_back(nullptr, nullptr);
    }
    for (Proc &p : procs_) {
        for (Stream *s : {&p.out, &p.err}) {
            if (0 <= s->fd) {
                fds.push_back({s->fd, POLLIN, 0});
                owners.emplace_back(&p, s);
            }
        }
    }
    Clock::time_point next = e.draining ? e.drain_until : e.deadline;
    if (e.stopping && !e.killed) {
        next = std::min(next, e.kill_at);
    } else if (e.stopping) {
        next = Clock::now() + std::chrono::milliseconds(100);
    }
    const int n = poll(fds.data(), fds.size(), remaining_ms(next));
    if (n < 0 && EINTR != errno) {
        fprintf(stderr, "duva_host: poll: %s\n", strerror(errno));
        stop(e, nullptr);
    }
    for (size_t i = 0; 0 < n && i < fds.size(); ++i) {
        if (0 == fds[i].revents) {
            continue;
        }
        if (fds[i].fd == sigfd_) {
            read_signals(e);
        } else if (fds[i].fd == wake_fd) {
            char buf[64];
            (void) !read(wake_fd, buf, sizeof(buf));
            stop(e, nullptr);
        } else {
            read_stream(*owners[i].first, *owners[i].second);
        }
    }
}

void Job::check_limits(Ending &e)
{
    if (!e.stopping && !e.draining && Clock::now() >= e.deadline) {
        e.timed_out = true;
        const std::string why =
            "time limit of " + std::to_string(opt_.time_limit.count()) + " s reached";
        stop(e, why.c_str());
    }
    if (e.stopping && !e.killed && Clock::now() >= e.kill_at) {
        e.killed = true;
        signal_all(SIGKILL);
    }
}

int Job::wait(int wake_fd)
{
    Ending e;
    e.deadline = Clock::now() + opt_.time_limit;
    (void) reap();
    while (true) {
        if (!any_running() && !e.draining) {
            e.draining = true;
            e.drain_until = Clock::now() + kDrainGrace;
        }
        if (e.draining && (!any_stream_open() || Clock::now() >= e.drain_until)) {
            break;
        }
        poll_once(e, wake_fd);
        (void) reap();
        check_limits(e);
    }
    // Output of processes left behind by the job is not waited for.
    for (Proc &p : procs_) {
        for (Stream *s : {&p.out, &p.err}) {
            if (0 <= s->fd) {
                forward(p, *s, true);
                close(s->fd);
                s->fd = -1;
            }
        }
    }
    return e.timed_out ? kTimeLimitStatus : worst_status();
}

} // namespace duva_host
