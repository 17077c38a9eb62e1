#include "host_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host_output.h"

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
// An unfinished line is handed to the server in pieces of at least this
// much as it comes (it is printed once it is whole).
constexpr size_t kHandedPiece = 64 * 1024;
// A stream's buffer that kept this much room for a long line and holds
// less than a quarter of it gives the rest back.
constexpr size_t kShrinkAbove = 1024 * 1024;
// Input a rank has not read yet is kept up to this size; more is dropped
// (with one warning) rather than held for a process that may never read.
constexpr size_t kMaxQueuedInput = 1024 * 1024;

sigset_t job_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kJobSignals) {
        sigaddset(&set, s);
    }
    return set;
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

JobStop::JobStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

JobStop::~JobStop()
{
    if (0 <= fd_) {
        close(fd_);
    }
}

void JobStop::request(int status)
{
    int seen = status_.load();
    while (seen < status && !status_.compare_exchange_weak(seen, status)) {
    }
    const uint64_t one = 1;
    (void) !write(fd_, &one, sizeof(one));
}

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
    // The example programs are installed (or built) apart from the
    // user's PATH, beside the host: a name found nowhere else is looked
    // for there, so that "duva_host -- hello" runs as the README shows.
    char self[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (0 < n) {
        const std::string_view exe(self, static_cast<size_t>(n));
        const std::string bindir(exe.substr(0, exe.rfind('/')));
        for (const char *rel : {DUVA_HOST_EXAMPLES_INSTALLED, DUVA_HOST_EXAMPLES_BUILT}) {
            const std::string candidate = bindir + "/" + rel + "/" + name;
            if (runnable(candidate)) {
                return candidate;
            }
        }
    }
    errno = first_error;
    return {};
}

Job::Job(Options options) : opt_(std::move(options))
{
    for (std::string &a : opt_.argv) {
        argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    failed_ = "duva_host: cannot run " + opt_.program + ": ";
    host_pid_ = getpid();
    if (opt_.own_signals) {
        const sigset_t set = job_signal_set();
        sigfd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    input_wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
        if (0 <= p.pidfd) {
            close(p.pidfd);
        }
        close_input(p);
    }
    if (0 <= sigfd_) {
        close(sigfd_);
    }
    if (0 <= input_wake_) {
        close(input_wake_);
    }
    if (0 <= devnull_) {
        close(devnull_);
    }
}

bool Job::start(unsigned rank, char *const envp[], std::string *error)
{
    if (sigfd_ < 0 && opt_.own_signals) {
        *error = std::string("cannot read signals: ") + strerror(errno);
        return false;
    }
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    const bool feeds_input = opt_.stdin_to_rank0 && 0 == rank;
    if (devnull_ < 0) {
        devnull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (devnull_ < 0 || 0 != pipe2(out, O_CLOEXEC) || 0 != pipe2(err, O_CLOEXEC) ||
        (feeds_input && 0 != pipe2(in, O_CLOEXEC))) {
        *error = std::string("cannot make the output pipes: ") + strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
            if (0 <= fd) {
                close(fd);
            }
        }
        return false;
    }
    ChildSetup c;
    c.program = opt_.program.c_str();
    c.argv = argv_.data();
    c.envp = envp;
    c.devnull = devnull_;
    c.in = in[0];
    c.out = out[1];
    c.err = err[1];
    c.cwd = opt_.cwd.empty() ? nullptr : opt_.cwd.c_str();
    c.host = host_pid_;
    c.failed = failed_.data();
    c.failed_length = failed_.size();
    // The child's group is there for any signal sent from now on.
    const pid_t pid = starter_.start(c);
    const int start_errno = errno;
    close(out[1]);
    close(err[1]);
    if (0 <= in[0]) {
        close(in[0]);
    }
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        if (0 <= in[1]) {
            close(in[1]);
        }
        *error = std::string("cannot start a process: ") + strerror(start_errno);
        return false;
    }
    Proc p;
    p.rank = rank;
    p.pid = pid;
    p.running = true;
    p.out.fd = out[0];
    p.err.fd = err[0];
    if (!opt_.own_signals) {
        p.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    if (0 <= in[1]) {
        // Written only when the pipe takes it, so that a process that does
        // not read holds nothing up.
        (void) fcntl(in[1], F_SETFL, O_NONBLOCK);
        p.in_fd = in[1];
        std::lock_guard<std::mutex> g(input_mu_);
        input_ranks_.push_back(rank);
    }
    {
        std::lock_guard<std::mutex> g(procs_mu_);
        procs_.push_back(std::move(p));
    }
    return true;
}

bool Job::push_stdin(unsigned rank, std::string data, bool end)
{
    std::lock_guard<std::mutex> g(input_mu_);
    if (input_ranks_.end() == std::find(input_ranks_.begin(), input_ranks_.end(), rank) ||
        input_wake_ < 0) {
        return false;
    }
    inbox_.push_back(Input{rank, std::move(data), end});
    const uint64_t one = 1;
    (void) !write(input_wake_, &one, sizeof(one));
    return true;
}

void Job::take_input()
{
    uint64_t n;
    (void) !read(input_wake_, &n, sizeof(n));
    std::vector<Input> taken;
    {
        std::lock_guard<std::mutex> g(input_mu_);
        taken.swap(inbox_);
    }
    for (Input &in : taken) {
        for (Proc &p : procs_) {
            if (p.rank != in.rank || p.in_fd < 0) {
                continue;
            }
            const size_t queued = p.in_queue ? p.in_queue->size() : 0;
            if (kMaxQueuedInput < queued + in.data.size()) {
                if (!input_warned_) {
                    report((opt_.label.empty() ? std::string() : opt_.label + " ") + "rank " +
                           std::to_string(p.rank) + " does not read its input; input is dropped");
                    input_warned_ = true;
                }
            } else {
                if (!p.in_queue) {
                    p.in_queue = std::make_unique<std::string>();
                }
                p.in_queue->append(in.data);
            }
            p.in_end = p.in_end || in.end;
            write_input(p);
        }
    }
}

void Job::write_input(Proc &p)
{
    while (0 <= p.in_fd && p.in_queue && !p.in_queue->empty()) {
        const ssize_t n = write(p.in_fd, p.in_queue->data(), p.in_queue->size());
        if (0 < n) {
            p.in_queue->erase(0, static_cast<size_t>(n));
        } else if (n < 0 && EINTR == errno) {
            continue;
        } else if (n < 0 && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            return;
        } else {
            // The process closed its input (EPIPE): what is left is dropped.
            close_input(p);
            return;
        }
    }
    if (p.in_end) {
        close_input(p);
    }
}

void Job::close_input(Proc &p)
{
    if (p.in_fd < 0) {
        return;
    }
    close(p.in_fd);
    p.in_fd = -1;
    p.in_queue.reset();
    std::lock_guard<std::mutex> g(input_mu_);
    input_ranks_.erase(std::remove(input_ranks_.begin(), input_ranks_.end(), p.rank),
                       input_ranks_.end());
}

std::string Job::tag_of(const Proc &p) const
{
    if (!opt_.tag_output) {
        return std::string();
    }
    return "[" + (opt_.label.empty() ? std::string() : opt_.label + ":") + std::to_string(p.rank) +
           "] ";
}

std::string Job::name_of(const Proc &p) const
{
    return (opt_.label.empty() ? std::string() : opt_.label + " ") + "rank " +
           std::to_string(p.rank) + " (pid " + std::to_string(p.pid) + ")";
}

void Job::hand(const Proc &p, const Stream &s, std::string_view text) const
{
    if (opt_.on_output && !text.empty()) {
        opt_.on_output(p.rank, (&s == &p.err) ? 4 : 2, text);
    }
}

void Job::print_lines(const Proc &p, const Stream &s, std::string_view text, bool host_ended) const
{
    OutputSink &sink = OutputSink::of((&s == &p.err) ? 2 : 1);
    const std::string ptag = tag_of(p);
    LineSource source;
    source.nspace = opt_.nspace;
    source.rank = p.rank;
    source.tag_len = ptag.size();
    source.host_ended = host_ended;
    const LineSource *src = opt_.nspace.empty() ? nullptr : &source;
    if (ptag.empty()) {
        sink.lines(text, src);
        return;
    }
    // Every whole line of what has come goes out in one write, so that a
    // chatty process costs one write per read rather than one per line.
    std::string tagged;
    tagged.reserve(text.size() + ptag.size() * 8);
    size_t from = 0;
    while (from < text.size()) {
        const size_t nl = text.find('\n', from);
        tagged.append(ptag);
        tagged.append(text.substr(from, nl + 1 - from));
        from = nl + 1;
    }
    sink.lines(tagged, src);
}

void Job::end_line(Proc &p, Stream &s, size_t n)
{
    std::string &pending = *s.pending;
    const std::string_view piece = std::string_view(pending).substr(0, n);
    hand(p, s, piece.substr(std::min(s.handed, n)));
    print_lines(p, s, std::string(piece) + "\n", true);
    pending.erase(0, n);
    s.handed = 0;
}

void Job::forward(Proc &p, Stream &s, size_t from, bool at_end)
{
    if (!s.pending) {
        return;
    }
    std::string &pending = *s.pending;
    // Only the new bytes can hold a newline: what came before them is a
    // line without its end.
    from = std::min(from, pending.size());
    const void *first_nl = memchr(pending.data() + from, '\n', pending.size() - from);
    size_t first = (nullptr == first_nl)
                       ? pending.size()
                       : static_cast<size_t>(static_cast<const char *>(first_nl) - pending.data());
    // A line that grows beyond the longest held ends at that length,
    // whether or not its end came with it; one of exactly that length is
    // whole as it is once its end comes.
    while (kMaxLine < first) {
        end_line(p, s, kMaxLine);
        first -= kMaxLine;
        from = (kMaxLine < from) ? from - kMaxLine : 0;
    }
    const void *nl = memrchr(pending.data() + from, '\n', pending.size() - from);
    if (nullptr != nl) {
        const size_t end = static_cast<size_t>(static_cast<const char *>(nl) - pending.data()) + 1;
        hand(p, s, std::string_view(pending).substr(s.handed, end - s.handed));
        print_lines(p, s, std::string_view(pending).substr(0, end));
        pending.erase(0, end);
        s.handed = 0;
    }
    // The rest is a line without its end: it ends here when the stream has
    // ended; else it waits for its end, and the server gets its pieces
    // meanwhile.
    if (at_end && !pending.empty()) {
        end_line(p, s, pending.size());
    }
    if (kHandedPiece <= pending.size() - s.handed) {
        hand(p, s, std::string_view(pending).substr(s.handed));
        s.handed = pending.size();
    }
    if (pending.empty()) {
        s.pending.reset();
    } else if (kShrinkAbove < pending.capacity() && pending.size() < pending.capacity() / 4) {
        pending.shrink_to_fit();
    }
}

Job::Proc *Job::running_proc(pid_t pid)
{
    for (Proc &p : procs_) {
        if (p.pid == pid && p.running) {
            return &p;
        }
    }
    return nullptr;
}

void Job::reap(Ending &e)
{
    if (0 <= sigfd_) {
        if (!child_signal_) {
            return;
        }
        child_signal_ = false;
        // One SIGCHLD may stand for several ends: the kernel names the
        // ended children one by one, without reaping them, until none is
        // left. A child this job did not start (the host may run others
        // beside it) is not its to reap; then each of its own is asked.
        while (true) {
            siginfo_t si;
            si.si_pid = 0;
            if (0 != waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) || 0 == si.si_pid) {
                return;
            }
            Proc *p = running_proc(si.si_pid);
            if (nullptr == p || !collect(*p, e)) {
                break;
            }
        }
    }
    for (Proc &p : procs_) {
        // Without signals, a process with a descriptor is looked at once
        // the descriptor says it ended; one without is looked at each time.
        if (p.running && (0 <= sigfd_ || p.pidfd < 0 || p.pidfd_ready)) {
            (void) collect(p, e);
        }
    }
}

bool Job::collect(Proc &p, Ending &e)
{
    int status = 0;
    {
        std::lock_guard<std::mutex> g(procs_mu_);
        if (waitpid(p.pid, &status, WNOHANG) != p.pid) {
            return false;
        }
        p.running = false;
    }
    p.status = status;
    p.after_stop = e.stopping;
    if (0 <= p.pidfd) {
        close(p.pidfd);
        p.pidfd = -1;
    }
    if (opt_.on_end) {
        opt_.on_end(p.rank);
    }
    if (!WIFSIGNALED(status)) {
        // A process that called init and left without finalizing did not
        // end as its job expects, whatever its exit value says.
        p.unfinalized = !e.stopping && opt_.unfinalized && opt_.unfinalized(p.rank);
        const int value = exit_value(status);
        if (0 != value || p.unfinalized) {
            report(name_of(p) + " exited" +
                   (0 != value ? " with status " + std::to_string(value) : std::string()) +
                   (p.unfinalized ? " without finalizing" : ""));
        }
        return true;
    }
    const int sig = WTERMSIG(status);
    if (e.stopping && (SIGTERM == sig || SIGKILL == sig)) {
        // The host's own signal: the reason was given when the job was
        // ended.
        return true;
    }
    const char *abbrev = sigabbrev_np(sig);
    const std::string what = name_of(p) + " was killed by signal " + std::to_string(sig) + " (" +
                             (nullptr != abbrev ? "SIG" + std::string(abbrev) : "unknown") + ")";
    if (e.stopping) {
        report(what);
        return true;
    }
    // The others would wait for this process in vain (in a fence, say):
    // the job ends, and the host exits with this process's status.
    stop(e, exit_value(status), what);
    return true;
}

bool Job::signal_rank(unsigned rank, int sig)
{
    std::lock_guard<std::mutex> g(procs_mu_);
    for (Proc &p : procs_) {
        if (p.rank == rank && p.running) {
            if (0 != kill(-p.pid, sig)) {
                (void) kill(p.pid, sig);
            }
            return true;
        }
    }
    return false;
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

int Job::worst_status(const Ending &e) const
{
    int worst = e.reason;
    for (const Proc &p : procs_) {
        // Once the job is being ended for a known reason, the processes
        // that end then do not count: the status is the reason's.
        if (0 == e.reason || !p.after_stop) {
            worst = std::max(worst, exit_value(p.status));
            if (p.unfinalized) {
                worst = std::max(worst, 1);
            }
        }
    }
    return worst;
}

void Job::stop(Ending &e, int reason, const std::string &why)
{
    if (e.stopping) {
        return;
    }
    if (!why.empty()) {
        report(why + ": ending the job");
    }
    e.stopping = true;
    e.reason = reason;
    if (opt_.on_stop) {
        opt_.on_stop(reason);
    }
    signal_all(SIGTERM);
    e.kill_at = Clock::now() + kKillGrace;
}

void Job::read_signals(Ending &e)
{
    signalfd_siginfo si;
    while (sizeof(si) == read(sigfd_, &si, sizeof(si))) {
        if (SIGCHLD == static_cast<int>(si.ssi_signo)) {
            child_signal_ = true;
        } else {
            const int sig = static_cast<int>(si.ssi_signo);
            if (0 == host_signal_) {
                host_signal_ = sig;
            }
            stop(e, 128 + sig, std::string("got ") + strsignal(sig));
        }
    }
}

void Job::read_stream(Proc &p, Stream &s)
{
    char buf[65536];
    const ssize_t got = read(s.fd, buf, sizeof(buf));
    if (0 < got) {
        if (!s.pending) {
            s.pending = std::make_unique<std::string>();
        }
        const size_t from = s.pending->size();
        s.pending->append(buf, static_cast<size_t>(got));
        forward(p, s, from, false);
    } else if (0 == got || (EINTR != errno && EAGAIN != errno)) {
        forward(p, s, 0, true);
        close(s.fd);
        s.fd = -1;
    }
}

void Job::poll_once(Ending &e, int wake_fd)
{
    const bool held_back = fill_poll_set(wake_fd);
    if (held_back && e.draining) {
        // What the ended processes left in their pipes is read once the
        // host's output moves again: the grace for output of processes
        // left behind counts from then on, within the time limit.
        e.drain_until = std::max(e.drain_until, std::min(Clock::now() + kDrainGrace, e.deadline));
    }
    const int n = poll(poll_fds_.data(), poll_fds_.size(), remaining_ms(next_wake(e, held_back)));
    if (n < 0 && EINTR != errno) {
        report(std::string("poll: ") + strerror(errno));
        stop(e, 1, std::string());
    }
    if (0 < n) {
        dispatch(e, wake_fd);
    }
}

bool Job::fill_poll_set(int wake_fd)
{
    // The poll set is kept between polls: a process has up to three
    // descriptors open, so it would otherwise be grown anew for every poll.
    std::vector<pollfd> &fds = poll_fds_;
    std::vector<uint32_t> &owners = poll_owners_;
    fds.clear();
    owners.clear();
    // Room for the descriptors open now, not for three per process.
    size_t most = 3;
    for (const Proc &p : procs_) {
        most += (0 <= p.pidfd) + (0 <= p.out.fd) + (0 <= p.err.fd) + (0 <= p.in_fd);
    }
    fds.reserve(most);
    owners.reserve(most);
    if (0 <= sigfd_) {
        fds.push_back({sigfd_, POLLIN, 0});
        owners.push_back(kNoOwner);
    }
    // A process's end wakes the poll: reap() follows it.
    for (size_t i = 0; i < procs_.size(); ++i) {
        const Proc &p = procs_[i];
        if (p.running && 0 <= p.pidfd) {
            fds.push_back({p.pidfd, POLLIN, 0});
            owners.push_back(owner(i, Owned::pidfd));
        }
    }
    if (0 <= wake_fd) {
        fds.push_back({wake_fd, POLLIN, 0});
        owners.push_back(kNoOwner);
    }
    if (0 <= input_wake_) {
        fds.push_back({input_wake_, POLLIN, 0});
        owners.push_back(kNoOwner);
    }
    // While the host's output waits to be sent (to the first node) the
    // streams are not read, so that it does not pile up; meanwhile the poll
    // looks again now and then.
    const bool held_back = OutputSink::of(1).busy();
    for (size_t i = 0; i < procs_.size(); ++i) {
        const Proc &p = procs_[i];
        if (0 <= p.out.fd && !held_back) {
            fds.push_back({p.out.fd, POLLIN, 0});
            owners.push_back(owner(i, Owned::out));
        }
        if (0 <= p.err.fd && !held_back) {
            fds.push_back({p.err.fd, POLLIN, 0});
            owners.push_back(owner(i, Owned::err));
        }
        if (0 <= p.in_fd && p.in_queue && !p.in_queue->empty()) {
            fds.push_back({p.in_fd, POLLOUT, 0});
            owners.push_back(owner(i, Owned::input));
        }
    }
    return held_back;
}

Job::Ending::Clock::time_point Job::next_wake(const Ending &e, bool held_back) const
{
    Clock::time_point next = e.draining ? e.drain_until : e.deadline;
    if (e.stopping && !e.killed) {
        next = std::min(next, e.kill_at);
    } else if (e.stopping) {
        next = Clock::now() + std::chrono::milliseconds(100);
    }
    if (held_back) {
        next = std::min(next, Clock::now() + std::chrono::milliseconds(50));
    }
    // Without signals or a process descriptor, a process's end is noticed
    // by looking now and then.
    for (const Proc &p : procs_) {
        if (p.running && p.pidfd < 0 && sigfd_ < 0) {
            next = std::min(next, Clock::now() + std::chrono::milliseconds(100));
        }
    }
    return next;
}

void Job::dispatch(Ending &e, int wake_fd)
{
    const std::vector<pollfd> &fds = poll_fds_;
    const std::vector<uint32_t> &owners = poll_owners_;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (0 == fds[i].revents) {
            continue;
        }
        if (kNoOwner != owners[i]) {
            Proc &p = procs_[owners[i] >> 2];
            switch (static_cast<Owned>(owners[i] & 3u)) {
            case Owned::pidfd:
                p.pidfd_ready = true;
                break;
            case Owned::out:
                read_stream(p, p.out);
                break;
            case Owned::err:
                read_stream(p, p.err);
                break;
            case Owned::input:
                write_input(p);
                break;
            }
        } else if (fds[i].fd == wake_fd) {
            char buf[64];
            (void) !read(wake_fd, buf, sizeof(buf));
            stop(e, (nullptr == e.wake_status) ? 0 : e.wake_status->load(), std::string());
        } else if (fds[i].fd == sigfd_) {
            read_signals(e);
        } else if (fds[i].fd == input_wake_) {
            take_input();
        }
    }
}

void Job::check_limits(Ending &e)
{
    if (!e.stopping && !e.draining && Clock::now() >= e.deadline) {
        stop(e, kTimeLimitStatus,
             "time limit of " + std::to_string(opt_.time_limit.count()) + " s reached");
    }
    if (e.stopping && !e.killed && Clock::now() >= e.kill_at) {
        e.killed = true;
        signal_all(SIGKILL);
    }
}

int Job::wait(int wake_fd, const std::atomic<int> *wake_status)
{
    Ending e;
    e.deadline = Clock::now() + opt_.time_limit;
    e.wake_status = wake_status;
    reap(e);
    while (true) {
        if (!any_running() && !e.draining) {
            e.draining = true;
            e.drain_until = Clock::now() + kDrainGrace;
        }
        if (e.draining && (!any_stream_open() || Clock::now() >= e.drain_until)) {
            break;
        }
        poll_once(e, wake_fd);
        starter_.release();
        reap(e);
        check_limits(e);
    }
    // Output of processes left behind by the job is not waited for.
    for (Proc &p : procs_) {
        for (Stream *s : {&p.out, &p.err}) {
            if (0 <= s->fd) {
                forward(p, *s, 0, true);
                close(s->fd);
                s->fd = -1;
            }
        }
    }
    return worst_status(e);
}

} // namespace duva_host
