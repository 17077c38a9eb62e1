// Connect and disconnect between two jobs, end to end: a real server in a
// forked process serves two namespaces, "jobA" (one process) and "jobB",
// and the host's connect and disconnect operations record each call; one
// forked client of each job connects them. jobB has a second process on
// another node, so the connect reaches the host; with "jobB" wholly on this
// node it completes without the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "host_ops.h"
#include "support/child_wait.h"

namespace
{

using duva_test::ClientReport;
using duva_test::read_full;
using duva_test::ScratchDir;

// How the recording host answers a call: later accepts it and completes it through the completer,
// silent accepts it and never calls back, absent leaves the operations out of the server's table,
// and refuse returns an error at once.
enum class Host { later, silent, absent, refuse };

struct Jobs {
    Host host = Host::later;
    // The size registered for jobB. With 2, the clients name jobB by the wildcard rank, which
    // takes in the process that does not run here; with 1 they name rank 0.
    unsigned jobb_size = 2; // of which one runs here
};

namespace server_side
{
// These three are globals because the host operations are plain functions with no argument for
// test state. serve() sets them in the forked server, so the test process's copies keep their
// initial values.
std::string log_path;
Host host = Host::later;
// Points at a local of serve(), so it is valid only while serve() runs.
duva_host::Completer *completer = nullptr;

void note(const std::string &line)
{
    duva_test::log_line(log_path, line);
}

// Shared body of both operations. The line is written before the answer is chosen, so refused and
// unanswered calls are logged too. It holds the operation, the participant count, each nspace:rank
// and then the attribute keys, as in "connect 2 jobA:0 jobB:4294967294 duva.loc.col.st".
duva_status_t collective(const char *op, const duva_proc_t procs[], size_t nprocs,
                         const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                         void *cbdata)
{
    std::string line = std::string(op) + " " + std::to_string(nprocs);
    for (size_t n = 0; n < nprocs; ++n) {
        line += " " + std::string(procs[n].nspace) + ":" + std::to_string(procs[n].rank);
    }
    // The attributes the host sees: the first participant's, then the
    // local status.
    for (size_t n = 0; n < ninfo; ++n) {
        line += " " + std::string(info[n].key);
    }
    note(line);
    switch (host) {
    case Host::later:
        // Captured by value, because the posted function may run after this call has returned and
        // its arguments are gone.
        completer->post([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
        return DUVA_SUCCESS;
    case Host::silent:
        return DUVA_SUCCESS;
    case Host::refuse:
        // An error return means cbfunc is not called; the clients are expected to see this same
        // number.
        return -5;
    case Host::absent:
        // serve() leaves the table entries null for this host, so the server has no way to call
        // here; the case completes the switch.
        break;
    }
    return DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                      size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return collective("connect", procs, nprocs, info, ninfo, cbfunc, cbdata);
}

duva_status_t disconnect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                         size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return collective("disconnect", procs, nprocs, info, ninfo, cbfunc, cbdata);
}

// size is the whole job's process count and local the count on this node. Only rank 0 is
// registered as a client, which suits jobs that run one process here each.
void register_job(const char *nspace, unsigned size, unsigned local)
{
    duva_info_t job[2];
    memset(job, 0, sizeof(job));
    snprintf(job[0].key, sizeof(job[0].key), "%s", DUVA_JOB_SIZE);
    job[0].value.type = DUVA_UINT32;
    job[0].value.data.uint32 = size;
    snprintf(job[1].key, sizeof(job[1].key), "%s", DUVA_LOCAL_SIZE);
    job[1].value.type = DUVA_UINT32;
    job[1].value.data.uint32 = local;
    (void) DUVa_server_register_nspace(nspace, static_cast<int>(local), job, 2, nullptr, nullptr);
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", nspace);
    p.rank = 0;
    (void) DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr);
}

// Life of the server process: start the library, register both jobs, report the URI through ready,
// then block on control until the test process closes its end, and shut down.
void serve(const ScratchDir &dir, const Jobs &setup, int ready, int control)
{
    setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
    log_path = dir.join("host.log");
    host = setup.host;
    duva_host::Completer done;
    completer = &done;
    duva_server_module_t table{};
    // An absent host is modelled by leaving both entries null, not by operations that return an
    // error.
    if (Host::absent != setup.host) {
        table.connect = connect;
        table.disconnect = disconnect;
    }
    if (DUVA_SUCCESS != DUVa_server_init(&table, nullptr, 0)) {
        _exit(2);
    }
    register_job("jobA", 1, 1);
    register_job("jobB", setup.jobb_size, 1);
    // Sent after both jobs are registered, so a client started with this URI finds its namespace
    // known. A missing URI becomes an empty line, which connect_jobs reports as an empty uri().
    const std::string line =
        std::string(nullptr == duva_ptl_base.listener.uri ? "" : duva_ptl_base.listener.uri) + "\n";
    (void) !write(ready, line.data(), line.size());
    close(ready);
    char c;
    // read returns 0 only when every copy of the write end is closed. Clients forked after the
    // server inherit a copy, so they must be gone before this loop can end that way.
    while (0 < read(control, &c, 1)) {
    }
    // The completer is stopped before the library is finalized, since what it runs are the
    // library's callbacks.
    done.stop();
    (void) DUVa_server_finalize();
}
} // namespace server_side

// The server process; the test process itself never starts the library.
class Server
{
  public:
    // Forks the server and returns once its URI has arrived, or with an empty uri() when the
    // server ends without sending one.
    Server(const ScratchDir &dir, const Jobs &setup) : log_(dir.join("host.log"))
    {
        int ready[2];
        int control[2];
        if (0 != pipe(ready) || 0 != pipe(control)) {
            return;
        }
        pid_ = fork();
        if (0 == pid_) {
            close(ready[0]);
            // If the child kept its own copy of the write end, its read on control would never see
            // the end of the pipe.
            close(control[1]);
            // Ends a server that hangs, even if the test process is no longer there to kill it.
            alarm(60);
            server_side::serve(dir, setup, ready[1], control[0]);
            // _exit leaves without running the exit handlers and destructors copied from the test
            // process.
            _exit(0);
        }
        // With the parent's write end closed, a server that dies early shows up as end of file
        // instead of a full wait.
        close(ready[1]);
        close(control[0]);
        control_ = control[1];
        char buf[512] = {0};
        // Reads one byte at a time up to the newline, at most 511 bytes, so the last byte of the
        // zeroed buffer still terminates the text.
        for (size_t got = 0; got < sizeof(buf) - 1 && read_full(ready[0], buf + got, 1, 30000);
             ++got) {
            if ('\n' == buf[got]) {
                buf[got] = '\0';
                break;
            }
        }
        close(ready[0]);
        uri_ = buf;
    }
    ~Server()
    {
        // Closing control is the signal to shut down, so it must come before the wait; a server
        // that does not finish within the limit is killed and reaped.
        close(control_);
        if (0 < pid_) {
            int status = 0;
            if (!duva_test::reap_within(pid_, 10000, &status)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    const std::string &uri() const { return uri_; }
    // The log file is how calls recorded in the server process reach the test. A file that was
    // never created gives an empty list.
    std::vector<std::string> host_calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        return lines;
    }

  private:
    std::string log_;
    std::string uri_;
    pid_t pid_ = -1;
    int control_ = -1;
};

// A client of nspace, rank 0: connects the two jobs (with timeout seconds
// when not 0), reads the other job's size, then disconnects. Reports
// v[0] connect status, v[1] the get's status, v[2] the size, v[3] the
// disconnect's status.
class Client
{
  public:
    // Returns right after the fork, so both clients can run at once; the connect needs both to
    // take part.
    Client(const ScratchDir &dir, const std::string &uri, const char *nspace, const char *other,
           uint32_t timeout, bool whole_b)
    {
        int fds[2];
        if (0 != pipe(fds)) {
            return;
        }
        pid_ = fork();
        if (0 == pid_) {
            close(fds[0]);
            alarm(60);
            setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
            setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
            setenv("DUVA_SERVER_URI41", uri.c_str(), 1);
            setenv("DUVA_NAMESPACE", nspace, 1);
            setenv("DUVA_RANK", "0", 1);
            ClientReport rep;
            memset(&rep, 0, sizeof(rep));
            // Marks steps that were not reached: after a failed connect, v[1] to v[3] keep
            // INT32_MIN and cannot pass for a status of 0.
            for (int32_t &x : rep.v) {
                x = INT32_MIN;
            }
            run(other, timeout, whole_b, rep);
            (void) !write(fds[1], &rep, sizeof(rep));
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Client()
    {
        if (0 <= fd_) {
            close(fd_);
        }
        if (0 < pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Returns false when no full report came, because the client died or the time ran out. The
    // client is then killed first, so that waitpid cannot block; clearing pid_ keeps the
    // destructor from signalling a reaped process.
    bool wait(ClientReport *rep)
    {
        const bool got = read_full(fd_, rep, sizeof(*rep), 50000);
        if (0 < pid_) {
            if (!got) {
                kill(pid_, SIGKILL);
            }
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return got;
    }

  private:
    // Both clients build the same participant list in the same order, whichever job they belong
    // to.
    static void run(const char *other, uint32_t timeout, bool whole_b, ClientReport &rep)
    {
        duva_proc_t me;
        if (DUVA_SUCCESS != DUVa_Init(&me, nullptr, 0)) {
            return;
        }
        duva_proc_t procs[2];
        memset(procs, 0, sizeof(procs));
        snprintf(procs[0].nspace, sizeof(procs[0].nspace), "%s", "jobA");
        procs[0].rank = 0;
        snprintf(procs[1].nspace, sizeof(procs[1].nspace), "%s", "jobB");
        procs[1].rank = whole_b ? DUVA_RANK_WILDCARD : 0;
        duva_info_t tmo;
        memset(&tmo, 0, sizeof(tmo));
        snprintf(tmo.key, sizeof(tmo.key), "%s", DUVA_TIMEOUT);
        tmo.value.type = DUVA_UINT32;
        tmo.value.data.uint32 = timeout;
        // A timeout of 0 passes no attribute at all, so the host's log then shows none from the
        // clients.
        rep.v[0] = DUVa_Connect(procs, 2, (0 < timeout) ? &tmo : nullptr, (0 < timeout) ? 1 : 0);
        if (DUVA_SUCCESS == rep.v[0]) {
            duva_proc_t them;
            memset(&them, 0, sizeof(them));
            snprintf(them.nspace, sizeof(them.nspace), "%s", other);
            // The size belongs to the job and not to one process, hence the wildcard rank.
            them.rank = DUVA_RANK_WILDCARD;
            duva_value_t *val = nullptr;
            rep.v[1] = DUVa_Get(&them, DUVA_JOB_SIZE, nullptr, 0, &val);
            if (DUVA_SUCCESS == rep.v[1] && DUVA_UINT32 == val->type) {
                rep.v[2] = static_cast<int32_t>(val->data.uint32);
            }
            // The caller owns the value: destruct releases its contents, free the block itself.
            if (nullptr != val) {
                duva_value_destruct(val);
                free(val);
            }
            // Reached after a successful connect even when the get failed; a failed connect leaves
            // no disconnect in the host's log.
            rep.v[3] = DUVa_Disconnect(procs, 2, nullptr, 0);
        }
        (void) DUVa_Finalize(nullptr, 0);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

struct Outcome {
    ClientReport a;
    ClientReport b;
    std::vector<std::string> calls;
};

// Runs one whole scenario with its own directory, server and pair of clients. The clients live in
// an inner block so that they are gone before the server is told to stop.
Outcome connect_jobs(const Jobs &setup, uint32_t timeout)
{
    ScratchDir dir;
    Outcome out;
    memset(&out.a, 0, sizeof(out.a));
    memset(&out.b, 0, sizeof(out.b));
    Server server(dir, setup);
    EXPECT_FALSE(server.uri().empty());
    const bool whole_b = 1 < setup.jobb_size;
    {
        Client a(dir, server.uri(), "jobA", "jobB", timeout, whole_b);
        Client b(dir, server.uri(), "jobB", "jobA", timeout, whole_b);
        EXPECT_TRUE(a.wait(&out.a));
        EXPECT_TRUE(b.wait(&out.b));
    }
    // Read after both clients have reported, while the server may still be running; the host
    // writes each line before it answers.
    out.calls = server.host_calls();
    return out;
}

TEST(ClientConnect, TwoJobsConnectThroughTheHostOnceAndSeeEachOthersData)
{
    const Outcome o = connect_jobs(Jobs{Host::later, 2}, 0);
    EXPECT_EQ(0, o.a.v[0]);
    EXPECT_EQ(0, o.b.v[0]);
    // Each reads the other job's size.
    EXPECT_EQ(0, o.a.v[1]);
    // The sizes are crossed: jobA's client reads jobB's 2, and jobB's client reads jobA's 1.
    EXPECT_EQ(2, o.a.v[2]);
    EXPECT_EQ(0, o.b.v[1]);
    EXPECT_EQ(1, o.b.v[2]);
    EXPECT_EQ(0, o.a.v[3]);
    EXPECT_EQ(0, o.b.v[3]);
    // One call each, after both arrived, with the first participant's
    // attributes and the local status appended.
    const std::vector<std::string> want = {"connect 2 jobA:0 jobB:4294967294 duva.loc.col.st",
                                           "disconnect 2 jobA:0 jobB:4294967294 duva.loc.col.st"};
    EXPECT_EQ(want, o.calls);
}

TEST(ClientConnect, JobsWhollyOnThisNodeConnectWithoutTheHost)
{
    // The silent host makes this telling: had the server asked it, the connect would not complete,
    // as no timeout is given.
    const Outcome o = connect_jobs(Jobs{Host::silent, 1}, 0);
    EXPECT_EQ(0, o.a.v[0]);
    EXPECT_EQ(0, o.b.v[0]);
    EXPECT_EQ(1, o.a.v[2]);
    EXPECT_EQ(1, o.b.v[2]);
    EXPECT_TRUE(o.calls.empty()) << testing::PrintToString(o.calls);
}

TEST(ClientConnect, SilentHostTimesOutEveryParticipant)
{
    const Outcome o = connect_jobs(Jobs{Host::silent, 2}, 1);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, o.a.v[0]);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, o.b.v[0]);
    // An assertion, since the next line indexes the list. The single call is the connect; no
    // disconnect follows a timeout.
    ASSERT_EQ(1u, o.calls.size());
    EXPECT_EQ("connect 2 jobA:0 jobB:4294967294 duva.timeout duva.loc.col.st", o.calls[0]);
}

// The participant that completed the gathering is answered with the
// failure by the message handler, the one gathered before it by the
// completion: neither is left waiting.
TEST(ClientConnect, HostWithoutConnectOrRefusingAnswersEveryParticipant)
{
    // Pairs each host with the status that both clients must get back from the connect.
    struct Case {
        Host host;
        int32_t status;
    } cases[] = {{Host::absent, DUVA_ERR_NOT_SUPPORTED}, {Host::refuse, -5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const Outcome o = connect_jobs(Jobs{c.host, 2}, 0);
        EXPECT_EQ(c.status, o.a.v[0]);
        EXPECT_EQ(c.status, o.b.v[0]);
    }
}

} // namespace
