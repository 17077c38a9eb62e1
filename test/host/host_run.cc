/*
 * Runs the host program, or another program, as a child process of the test and hands back its
 * exit status, run time and output as a HostRun. A start forks the child with its output going to
 * files in the runner's scratch directory; finish waits for it, kills it past the limit and reads
 * those files. One runner has one set of output files and one start time, so its runs must follow
 * each other. The text helpers pick lines out of that output, and start_nodes uses them to join
 * several hosts into one job. RawNode speaks the node link's frames over a plain socket, in the
 * place of a real node.
 */
#include "host/host_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_auth.h"
#include "support/child_wait.h"
#include "support/file_wait.h"

namespace duva_test
{

namespace
{
// Monotonic, so that a change of the wall clock neither shortens nor stretches a run's limit.
double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
} // namespace

std::vector<std::string> HostRun::out_lines() const
{
    return split_lines(out);
}

// The variables are set in the test process and inherited by its children, so with several runners
// alive the one built last wins. That is why start_nodes gives each host its own directory through
// env.
HostRunner::HostRunner()
{
    // The server's rendezvous files go to this test's own directory.
    setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
}

pid_t HostRunner::start(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<std::string> all = {DUVA_HOST_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    if (!pipes_) {
        return start_program(all, env);
    }
    // The shell's standard output and error are the files; the host's
    // status goes to a file of its own.
    std::string command;
    // Each argument is put in single quotes for the shell, and a quote inside it closes, escapes
    // and reopens them: it's becomes 'it'\''s'.
    for (const std::string &a : all) {
        std::string quoted;
        for (const char c : a) {
            quoted += ('\'' == c) ? std::string("'\\''") : std::string(1, c);
        }
        command += " '" + quoted + "'";
    }
    // A status left by an earlier run is removed first, or finish could take it for this run's.
    const std::string status = dir_.join("host.status");
    (void) unlink(status.c_str());
    const std::string run = "{" + command + "; echo $? > '" + status + "'; }";
    // Both streams share one pipe here, so everything lands in host.out and host.err gets nothing
    // from the host.
    if (one_pipe_) {
        return start_program({"/bin/sh", "-c", run + " 2>&1 | cat"}, env);
    }
    // Descriptor 3 keeps the shell's real standard output. The host's output passes the inner cat
    // to 3, while its error stream becomes the outer pipe and passes the second cat to standard
    // error, so each stream has a pipe of its own and still ends in its own file.
    return start_program({"/bin/sh", "-c", "{ { " + run + " | cat >&3; } 2>&1 | cat >&2; } 3>&1"},
                         env);
}

HostRun HostRunner::run_program(const std::vector<std::string> &argv,
                                const std::vector<std::string> &env, int limit_s)
{
    return finish(start_program(argv, env), limit_s);
}

// An env entry "NAME=value" sets a variable, split at the first '=' so the value may hold more of
// them; a bare "NAME" unsets it. The list is taken by value because argv points into its strings,
// which must stay unchanged until execv.
pid_t HostRunner::start_program(std::vector<std::string> all, const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string out = dir_.join("host.out");
    const std::string err = dir_.join("host.err");
    started_ = now_s();
    const pid_t pid = fork();
    if (0 == pid) {
        if (pipes_) {
            // The shell, the host and the readers of its pipes are one
            // group, which a run past its limit kills as a whole.
            (void) setpgid(0, 0);
        }
        for (const std::string &e : env) {
            const size_t eq = e.find('=');
            if (std::string::npos == eq) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The host forwards its standard input to rank 0: nothing comes
        // from the test's own.
        const int i = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || i < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(i, 0) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    // Set on both sides of the fork, so the group exists before finish may signal it, whichever
    // process runs first.
    if (pipes_ && 0 < pid) {
        (void) setpgid(pid, pid);
    }
    return pid;
}

// The limit counts from the start, not from this call: after 10 s of work in between, a limit of
// 60 leaves 50. A signal shows as 128 plus its number, so SIGKILL gives 137, and a run past its
// limit gives -1, with the output so far still read.
HostRun HostRunner::finish(pid_t pid, int limit_s)
{
    HostRun r;
    int status = 0;
    const double give_up = started_ + limit_s;
    // The host's end is waited for on a pidfd, so the run returns the
    // moment it exits; past the limit it is killed.
    const double left_s = give_up - now_s();
    if (duva_test::reap_within(pid, left_s > 0 ? static_cast<int>(left_s * 1000) : 0, &status)) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        if (pipes_) {
            (void) kill(-pid, SIGKILL);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.status = -1;
    }
    r.seconds = now_s() - started_;
    // The shell ends with the status of the last cat, which says nothing about the host. The
    // host's own status comes from its file, and an empty or absent one counts as -1.
    if (pipes_ && 0 == r.status) {
        const std::string status = read_file(dir_.join("host.status"));
        r.status = status.empty() ? -1 : atoi(status.c_str());
    }
    r.out = read_file(dir_.join("host.out"));
    r.err = read_file(dir_.join("host.err"));
    return r;
}

HostRun HostRunner::run(const std::vector<std::string> &args, int limit_s)
{
    return finish(start(args), limit_s);
}

// Matches do not overlap: "aa" is found once in "aaa". what must not be empty, as the search would
// then never advance.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; std::string::npos != (at = text.find(what, at)); at += what.size()) {
        ++n;
    }
    return n;
}

// Blank lines are kept, but a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A file that cannot be opened gives an empty list, just as an empty file does.
std::vector<std::string> file_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t count_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

size_t count_containing(const std::vector<std::string> &lines, const std::string &part)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
        return std::string::npos != l.find(part);
    }));
}

std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            out.push_back(l);
        }
    }
    return out;
}

// Reads the address node 0 reports on its error stream; the result is empty when none came in
// time.
std::string await_address(const HostRunner &host)
{
    const std::string mark = "node 0 listening on ";
    std::string addr;
    (void) wait_for_file(
        host.dir().join("host.err"),
        [&](const std::string &err) {
            const size_t at = err.find(mark);
            // The line must be complete before it is used, since a read in mid-write could cut the
            // port short.
            const size_t nl = (std::string::npos == at) ? at : err.find('\n', at);
            if (std::string::npos != nl) {
                addr = err.substr(at + mark.size(), nl - at - mark.size());
            }
            return !addr.empty();
        },
        30000);
    return addr;
}

// Cuts the namespace at the first ':', ',' or space, so "job-7:0 done" gives "job-7"; with none of
// them it runs to the end of the text.
std::string job_of(const std::string &text)
{
    const size_t at = text.find("job-");
    return std::string::npos == at ? "<none>" : text.substr(at, text.find_first_of(":, ", at) - at);
}

// Node 0 goes first on port 0, which lets the system choose a free port, and the others are given
// the address it then reports. If no address comes, only node 0's pid is returned, so the result
// can be shorter than hosts.
std::vector<pid_t> start_nodes(const std::vector<HostRunner *> &hosts,
                               const std::vector<std::string> &job,
                               const std::vector<std::string> &env)
{
    auto start = [&](size_t i, const std::string &peer) {
        std::vector<std::string> args = {"--node", std::to_string(i), "--peer", peer};
        args.insert(args.end(), job.begin(), job.end());
        // The directories are appended last, so they override both the caller's entries and the
        // inherited variables.
        std::vector<std::string> own = env;
        own.push_back("DUVA_SYSTEM_TMPDIR=" + hosts[i]->dir().path());
        own.push_back("DUVA_SERVER_TMPDIR=" + hosts[i]->dir().path());
        return hosts[i]->start(args, own);
    };
    std::vector<pid_t> pids = {start(0, "127.0.0.1:0")};
    const std::string addr = await_address(*hosts[0]);
    for (size_t i = 1; i < hosts.size() && !addr.empty(); ++i) {
        pids.push_back(start(i, addr));
    }
    return pids;
}

// The port is left at 0 for the system to choose, and getsockname writes the chosen one back to
// sa. The caller owns the descriptor; -1 means that a step failed.
int listen_loopback(sockaddr_in *sa)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *sa = sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*sa);
    if (0 <= fd && 0 == bind(fd, reinterpret_cast<sockaddr *>(sa), sizeof(*sa)) &&
        0 == listen(fd, 1) && 0 == getsockname(fd, reinterpret_cast<sockaddr *>(sa), &len)) {
        return fd;
    }
    if (0 <= fd) {
        close(fd);
    }
    return -1;
}

std::string write_secret(const ScratchDir &dir, const std::string &secret)
{
    const std::string path = dir.join("secret");
    // The mode given to open applies only to a file it creates, hence the fchmod for one that is
    // already there.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void) fchmod(fd, 0600);
        (void) !write(fd, secret.data(), secret.size());
        close(fd);
    }
    return path;
}

RawNode::~RawNode()
{
    if (0 <= fd_) {
        close(fd_);
    }
}

// Only the port of addr is used, the connection always goes to loopback. addr must end in a port
// number, as std::stoul throws without digits.
bool RawNode::connect_to(const std::string &addr)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoul(addr.substr(addr.rfind(':') + 1))));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0 <= fd_ && 0 == connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
}

// The first hello carries no proof. If a challenge answers it, the hello is sent again with a
// proof made from the secret, the challenge's data and the same node and counts; more travels in
// the same send, right behind it, and is not sent at all without a challenge. Only a welcome that
// names a namespace counts as joined.
bool RawNode::join(uint16_t node, uint32_t nodes, uint32_t nprocs, const std::string &secret,
                   const std::string &more)
{
    duva_host::Message hello;
    hello.type = duva_host::MsgType::hello;
    hello.from = node;
    hello.a = nodes;
    hello.b = nprocs;
    duva_host::Message m;
    if (!put(hello) || !next(&m, 30000)) {
        return false;
    }
    if (duva_host::MsgType::challenge == m.type) {
        hello.data = duva_host::hello_proof(secret, m.data, node, nodes, nprocs);
        if (!put_bytes(duva_host::encode(hello) + more) || !next(&m, 30000)) {
            return false;
        }
    }
    nspace = m.text;
    return duva_host::MsgType::welcome == m.type && !nspace.empty();
}

bool RawNode::put(const duva_host::Message &m)
{
    return put_bytes(duva_host::encode(m));
}

// A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into a
// false result instead of a SIGPIPE that would end the test.
bool RawNode::put_bytes(const std::string &bytes)
{
    return static_cast<ssize_t>(bytes.size()) ==
           send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Buffered bytes are decoded before the socket is read, so a frame that came along with an earlier
// one is returned without waiting. Bytes beyond the frame stay in in_ for the next call.
bool RawNode::next(duva_host::Message *m, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        size_t used = 0;
        const duva_host::Decoded d = duva_host::decode(in_, m, &used);
        if (duva_host::Decoded::message == d) {
            in_.erase(0, used);
            return true;
        }
        if (duva_host::Decoded::corrupt == d || 0 >= receive(until)) {
            return false;
        }
    }
}

// The deadline is fixed once, so a peer that keeps sending cannot extend it. Bytes buffered before
// the call are kept for next.
bool RawNode::closed_within(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const size_t kept = in_.size();
    while (true) {
        const ssize_t got = receive(until);
        in_.resize(kept); // what came is dropped
        if (got <= 0) {
            return 0 == got; // the end, or a reset
        }
    }
}

// Returns the number of bytes appended to in_, 0 when the connection ended or the read failed, and
// -1 when the time ran out or poll failed. closed_within relies on 0 and -1 being distinct.
ssize_t RawNode::receive(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p = {fd_, POLLIN, 0};
    if (left <= 0 || 0 >= poll(&p, 1, static_cast<int>(left))) {
        return -1;
    }
    char buf[65536];
    const ssize_t got = read(fd_, buf, sizeof(buf));
    if (got <= 0) {
        return 0;
    }
    in_.append(buf, static_cast<size_t>(got));
    return got;
}

// The socket's own end as "address:port", empty when it cannot be read.
std::string RawNode::local_address() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (0 != getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len)) {
        return std::string();
    }
    char host[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &sa.sin_addr, host, sizeof(host));
    return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
}

} // namespace duva_test
