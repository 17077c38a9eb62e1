/*
 * End-to-end set-up of the client tests: a real server in a forked process
 * (DUVa_server_init, one registered namespace "ns" with its clients) and
 * client processes forked from the test process, which itself never starts
 * the library, so forking stays safe under the sanitizers.
 *
 * The server notes every request it receives, one line each, in a log file
 * of the scratch directory ("cmd=2 s1=[a] s2=[b]", "cmd=4 ns=ns rank=1
 * key=k", with " timeout=N" when the get gives one; a spawn request with
 * its bytes), notes every peer whose
 * connection it lost in a file of its own, and may be told to leave some
 * commands unanswered, as a server that hangs would, or to hold their
 * answers until a client releases them, and may raise the debugger-release
 * event when the test asks. Each client runs a function in its own process
 * and reports a fixed-size record through a pipe; a time limit kills every
 * child that does not finish.
 */
#ifndef DUVA_TEST_CLIENT_CLIENT_SERVER_H
#define DUVA_TEST_CLIENT_CLIENT_SERVER_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "duva.h"
#include "duva_server.h"
#include "event/duva_iof.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "runtime/progress_threads.h"
#include "server/core/server_message.h"
#include "support/child_wait.h"
#include "support/file_wait.h"
#include "support/records.h"
#include "support/scratch_dir.h"
#include "util/sanitizer.h"

#if DUVA_SANITIZE_ADDRESS
#include <sanitizer/lsan_interface.h>
#endif

namespace duva_test
{

// What a client child reports.
struct ClientReport {
    int32_t v[16];
    char text[1024];
};

inline bool read_full(int fd, void *dst, size_t n, int timeout_ms)
{
    char *p = static_cast<char *>(dst);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (0 < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || 1 != poll(&pfd, 1, static_cast<int>(left))) {
            return false;
        }
        const ssize_t got = read(fd, p, n);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline void log_line(const std::string &path, const std::string &line)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (0 <= fd) {
        const std::string l = line + "\n";
        (void) !write(fd, l.data(), l.size());
        close(fd);
    }
}

namespace server_side
{

// Set in the server process only.
inline std::string log_path;
inline std::set<int> unanswered;
inline bool bad_init = false;
inline std::set<int> held;
inline int release_fd = -1;
inline bool bad_get = false;

// Answers a get with a reply that holds no status.
inline void answer_bad_get(duva_peer_t *peer, duva_ptl_hdr_t *hdr)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    reply->type = peer->nptr->buffer_type;
    char *p = duva_bfrop_buffer_extend(reply, 1);
    *p = 0x7f;
    reply->pack_ptr += 1;
    reply->bytes_used += 1;
    (void) reply_to_peer(peer, hdr->tag, reply);
}

// Answers the init request with job data the store cannot take: a process
// blob that is no blob.
inline void answer_bad_init(duva_peer_t *peer, duva_ptl_hdr_t *hdr)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    const char *ns = "ns";
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply, &ns, 1, DUVA_STRING);
    duva_kval_t kv;
    DUVA_CONSTRUCT(&kv, duva_kval_t);
    kv.key = strdup("duva.pblob");
    kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    int five = 5;
    duva_value_load(kv.value, &five, DUVA_INT);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, reply, &kv, 1, DUVA_KVAL);
    }
    DUVA_DESTRUCT(&kv);
    (void) rc;
    (void) reply_to_peer(peer, hdr->tag, reply);
}

// Unpacks a count of entries and that many entries from buf, shows each
// to seen when all came out, and releases them.
template <typename Seen>
void unpack_entries(duva_peer_t *peer, duva_buffer_t *buf, duva_status_t *rc, Seen seen)
{
    size_t ninfo = 0;
    int32_t cnt = 1;
    DUVA_BFROPS_UNPACK(*rc, peer, buf, &ninfo, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != *rc || 0 == ninfo || 64 <= ninfo) {
        return;
    }
    std::vector<duva_info_t> info(ninfo);
    memset(info.data(), 0, ninfo * sizeof(duva_info_t));
    cnt = static_cast<int32_t>(ninfo);
    DUVA_BFROPS_UNPACK(*rc, peer, buf, info.data(), &cnt, DUVA_INFO);
    for (duva_info_t &i : info) {
        if (DUVA_SUCCESS == *rc) {
            seen(i);
        }
        duva_value_destruct(&i.value);
    }
}

inline std::string describe(duva_peer_t *peer, duva_buffer_t *buf, int *cmd_out)
{
    duva_buffer_t copy;
    DUVA_CONSTRUCT(&copy, duva_buffer_t);
    (void) peer->nptr->bfrops->copy_payload(&copy, buf);
    copy.type = buf->type;
    uint8_t cmd = 255;
    int32_t cnt = 1;
    duva_status_t rc;
    std::string line;
    DUVA_BFROPS_UNPACK(rc, peer, &copy, &cmd, &cnt, DUVA_COMMAND);
    *cmd_out = (DUVA_SUCCESS == rc) ? cmd : -1;
    line = "cmd=" + std::to_string(*cmd_out);
    if (DUVA_SUCCESS == rc && 2 == cmd) {
        for (;;) {
            duva_scope_t scope = 0;
            cnt = 1;
            DUVA_BFROPS_UNPACK(rc, peer, &copy, &scope, &cnt, DUVA_SCOPE);
            if (DUVA_SUCCESS != rc) {
                break;
            }
            duva_buffer_t inner;
            DUVA_CONSTRUCT(&inner, duva_buffer_t);
            cnt = 1;
            DUVA_BFROPS_UNPACK(rc, peer, &copy, &inner, &cnt, DUVA_BUFFER);
            std::string keys;
            while (DUVA_SUCCESS == rc) {
                duva_kval_t kv;
                DUVA_CONSTRUCT(&kv, duva_kval_t);
                cnt = 1;
                duva_status_t krc;
                DUVA_BFROPS_UNPACK(krc, peer, &inner, &kv, &cnt, DUVA_KVAL);
                if (DUVA_SUCCESS == krc && nullptr != kv.key) {
                    keys += (keys.empty() ? "" : ",") + std::string(kv.key);
                }
                DUVA_DESTRUCT(&kv);
                if (DUVA_SUCCESS != krc) {
                    break;
                }
            }
            DUVA_DESTRUCT(&inner);
            line += " s" + std::to_string(scope) + "=[" + keys + "]";
        }
    } else if (DUVA_SUCCESS == rc && 4 == cmd) {
        char *ns = nullptr;
        duva_rank_t rank = 0;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &ns, &cnt, DUVA_STRING);
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &rank, &cnt, DUVA_PROC_RANK);
        // A time-out is shown when the get gives one.
        std::string timeout;
        unpack_entries(peer, &copy, &rc, [&timeout](const duva_info_t &i) {
            uint32_t secs = 0;
            if (0 == strcmp(i.key, DUVA_TIMEOUT) &&
                DUVA_SUCCESS == duva_value_get_uint32(&i.value, &secs)) {
                timeout = " timeout=" + std::to_string(secs);
            }
        });
        char *key = nullptr;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &key, &cnt, DUVA_STRING);
        line += " ns=" + std::string(nullptr == ns ? "" : ns) + " rank=" + std::to_string(rank) +
                " key=" + std::string(nullptr == key ? "" : key) + timeout;
        free(ns);
        free(key);
    } else if (DUVA_SUCCESS == rc && (9 == cmd || 23 == cmd)) {
        // A spawn request is logged whole, so that a relayed one can be
        // compared with what its sender sent; so is forwarded input, whose
        // bytes show what was read.
        static const char hex[] = "0123456789abcdef";
        line += " bytes=";
        for (const char *p = buf->base_ptr; p < buf->base_ptr + buf->bytes_used; ++p) {
            const auto b = static_cast<unsigned char>(*p);
            line += hex[b >> 4];
            line += hex[b & 0xf];
        }
    } else if (DUVA_SUCCESS == rc && 12 == cmd) {
        // An event notification: its status and the text of its breakpoint
        // entry, when it has one.
        duva_status_t code = 0;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &code, &cnt, DUVA_STATUS);
        line += " code=" + std::to_string(code);
        duva_proc_t source;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &source, &cnt, DUVA_PROC);
        unpack_entries(peer, &copy, &rc, [&line](const duva_info_t &i) {
            if (0 == strcmp(i.key, DUVA_BREAKPOINT) && DUVA_STRING == i.value.type) {
                line += " breakpoint=" + std::string(i.value.data.string);
            }
        });
    } else if (DUVA_SUCCESS == rc && 13 == cmd) {
        // An event registration: the statuses it is for.
        size_t ncodes = 0;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &ncodes, &cnt, DUVA_SIZE);
        if (DUVA_SUCCESS == rc && 0 < ncodes && ncodes < 64) {
            std::vector<duva_status_t> codes(ncodes);
            cnt = static_cast<int32_t>(ncodes);
            DUVA_BFROPS_UNPACK(rc, peer, &copy, codes.data(), &cnt, DUVA_STATUS);
            line += " codes=";
            for (size_t i = 0; DUVA_SUCCESS == rc && i < ncodes; ++i) {
                line += (0 == i ? "" : ",") + std::to_string(codes[i]);
            }
        }
    } else if (DUVA_SUCCESS == rc && 3 == cmd) {
        size_t nprocs = 0;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, &copy, &nprocs, &cnt, DUVA_SIZE);
        line += " n=" + std::to_string(nprocs);
        if (DUVA_SUCCESS == rc && 1 == nprocs) {
            duva_proc_t p;
            cnt = 1;
            DUVA_BFROPS_UNPACK(rc, peer, &copy, &p, &cnt, DUVA_PROC);
            line += " " + std::string(p.nspace) + ":" + std::to_string(p.rank);
        }
    }
    DUVA_DESTRUCT(&copy);
    return line;
}

// Notes the request, then lets the server answer it unless told not to.
inline void recorder(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf, void *cbdata)
{
    int cmd = -1;
    log_line(log_path, describe(peer, buf, &cmd));
    if (0 != unanswered.count(cmd)) {
        return;
    }
    if (0 != held.count(cmd)) {
        // The answer waits (and with it the server's progress thread) until
        // a client releases it, at most 30 s.
        pollfd pfd{release_fd, POLLIN, 0};
        char c;
        if (1 == poll(&pfd, 1, 30000)) {
            (void) !read(release_fd, &c, 1);
        }
    }
    if (4 == cmd && bad_get) {
        answer_bad_get(peer, hdr);
        return;
    }
    if (0 == cmd && bad_init) {
        answer_bad_init(peer, hdr);
        return;
    }
    duva_server_message_handler(peer, hdr, buf, cbdata);
}

// A host whose spawn answers from a thread of its own, after it has handed
// the server output of the new job "spawned" (standard output of ranks 0
// and 1, standard error of rank 0) and of another job "other" (standard
// output), which the server caches: nobody has asked for it yet.
inline std::thread spawn_thread;

inline duva_status_t spawn_after_output(const duva_proc_t *, const duva_info_t[], size_t,
                                        const duva_app_t[], size_t, duva_spawn_cbfunc_t cbfunc,
                                        void *cbdata)
{
    if (spawn_thread.joinable()) {
        return DUVA_ERR_NOT_SUPPORTED; // one spawn a server
    }
    spawn_thread = std::thread([cbfunc, cbdata] {
        const struct {
            const char *nspace;
            duva_rank_t rank;
            duva_iof_channel_t channel;
            const char *text;
        } chunks[] = {
            {"spawned", 0, DUVA_IOF_STDOUT, "zero\n"},
            {"spawned", 0, DUVA_IOF_STDERR, "zero on stderr\n"},
            {"other", 0, DUVA_IOF_STDOUT, "other job\n"},
            {"spawned", 1, DUVA_IOF_STDOUT, "one\n"},
        };
        for (const auto &c : chunks) {
            duva_proc_t src;
            memset(&src, 0, sizeof(src));
            snprintf(src.nspace, sizeof(src.nspace), "%s", c.nspace);
            src.rank = c.rank;
            duva_byte_object_t bo{const_cast<char *>(c.text), strlen(c.text)};
            (void) DUVa_server_IOF_deliver(&src, c.channel, &bo, nullptr, 0, nullptr, nullptr);
        }
        char nspace[] = "spawned";
        cbfunc(DUVA_SUCCESS, nspace, cbdata);
    });
    return DUVA_SUCCESS;
}

// Raises DEBUGGER-RELEASE for every process of the namespace each time a
// line holding the namespace's name comes through fd; an empty line ends.
inline int debugger_fd = -1;
inline std::thread debugger_thread;

inline void release_for_debugger(const std::string &nspace)
{
    log_line(log_path, "release " + nspace);
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", nspace.c_str());
    all.rank = DUVA_RANK_WILDCARD;
    duva_info_t target;
    memset(&target, 0, sizeof(target));
    snprintf(target.key, sizeof(target.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
    target.value.type = DUVA_PROC;
    target.value.data.proc = &all;
    const duva_status_t rc = DUVa_Notify_event(DUVA_ERR_DEBUGGER_RELEASE, nullptr,
                                               DUVA_RANGE_CUSTOM, &target, 1, nullptr, nullptr);
    if (DUVA_SUCCESS != rc) {
        log_line(log_path, "release failed " + std::to_string(rc));
    }
}

inline void serve_debugger_releases()
{
    std::string line;
    char c;
    while (1 == read(debugger_fd, &c, 1)) {
        if ('\n' != c) {
            line += c;
            continue;
        }
        if (line.empty()) {
            return;
        }
        release_for_debugger(line);
        line.clear();
    }
}

struct Install {
    duva_event_t ev;
    duva_sync_lock_t lock;
};

// The transport's own handling of a lost peer, kept while the server
// notes each loss ("NSPACE:RANK") in a log of its own before handling it.
inline void (*lost_handler)(duva_peer_t *) = nullptr;
inline std::string lost_path;

inline void note_lost(duva_peer_t *peer)
{
    duva_proc_t name;
    duva_ptl_base_peer_name(peer, &name);
    log_line(lost_path, std::string(name.nspace) + ":" + std::to_string(name.rank));
    if (nullptr != lost_handler) {
        lost_handler(peer);
    }
}

inline void install_recorder(int, short, void *cbdata)
{
    auto *in = static_cast<Install *>(cbdata);
    if (note_lost != duva_ptl_hooks.peer_lost) {
        lost_handler = duva_ptl_hooks.peer_lost;
        duva_ptl_hooks.peer_lost = note_lost;
    }
    duva_ptl_posted_recv_t *r;
    DUVA_LIST_FOREACH(r, &duva_ptl_base.posted_recvs, duva_ptl_posted_recv_t)
    {
        if (DUVA_PTL_TAG_ANY == r->tag && duva_server_message_handler == r->cbfunc) {
            r->cbfunc = recorder;
        }
    }
    duva_sync_lock_wakeup(&in->lock);
}

} // namespace server_side

struct ServerOptions {
    int nprocs = 2;
    std::set<int> unanswered; // commands the server leaves unanswered
    bool bad_init = false;    // job data the client's store refuses
    std::set<int> held;       // commands answered only once a client releases them
    bool bad_get = false;     // gets answered with a reply holding no status
    // Environment of the server process ("NAME=value"), set before it starts.
    std::vector<std::string> env;
    // Per-rank data the server registers with the job ("duva.pdata"): rank,
    // key and text value.
    struct ProcDatum {
        duva_rank_t rank;
        std::string key;
        std::string value;
    };
    std::vector<ProcDatum> proc_data;
    // Job-wide entries added to the job data: 32-bit numbers and texts.
    std::vector<std::pair<std::string, uint32_t>> job_numbers;
    std::vector<std::pair<std::string, std::string>> job_texts;
    // The server raises DEBUGGER-RELEASE when the test asks for it
    // (release_debugger()), and notes "release NSPACE" in its log first.
    bool debugger_release = false;
    // The host's spawn is server_side::spawn_after_output (without it the
    // server has no host), and the server writes no output of its own.
    bool spawn_after_output = false;
    // Attributes set true at the server's start-up (a gateway server,
    // output-format flags), and a file its standard output goes to.
    std::vector<std::string> init_flags;
    std::string stdout_path;
    // Run in the server process once its job is registered, before it
    // reports its address: a test's own set-up of the server.
    std::function<void()> in_server;
};

class TestServer
{
  public:
    TestServer(const ScratchDir &dir, ServerOptions opt = {})
        : log_(dir.join("server.log")), lost_(dir.join("server.lost")), dir_(dir.path())
    {
        int ready[2];
        int control[2];
        if (0 != pipe(ready) || 0 != pipe(control)) {
            return;
        }
        pid_ = fork();
        if (0 == pid_) {
            close(ready[0]);
            close(control[1]);
            alarm(90);
            serve(opt, ready[1], control[0]);
            _exit(0);
        }
        close(ready[1]);
        close(control[0]);
        control_ = control[1];
        char buf[512] = {0};
        size_t got = 0;
        while (got < sizeof(buf) - 1) {
            if (!read_full(ready[0], buf + got, 1, 30000)) {
                break;
            }
            if ('\n' == buf[got]) {
                buf[got] = '\0';
                break;
            }
            ++got;
        }
        close(ready[0]);
        uri_ = buf;
    }
    ~TestServer() { stop(); }
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    const std::string &uri() const { return uri_; }
    bool up() const { return !uri_.empty(); }

    // Ends the server and waits for it.
    void stop()
    {
        if (0 <= control_) {
            close(control_);
            control_ = -1;
        }
        reap(10000);
    }
    void kill_now()
    {
        if (0 < pid_) {
            kill(pid_, SIGKILL);
        }
        reap(10000);
    }

    // The file the server notes the requests it received in.
    const std::string &log_path() const { return log_; }
    // The requests the server received, in order.
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        return lines;
    }
    // The peers whose connection the server lost, in order.
    std::vector<std::string> losses() const
    {
        std::vector<std::string> lines;
        std::ifstream in(lost_);
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        return lines;
    }
    // The logged requests of one command.
    std::vector<std::string> log(int cmd) const
    {
        std::vector<std::string> out;
        const std::string prefix = "cmd=" + std::to_string(cmd);
        for (const std::string &l : log()) {
            if (0 == l.compare(0, prefix.size(), prefix) &&
                (l.size() == prefix.size() || ' ' == l[prefix.size()])) {
                out.push_back(l);
            }
        }
        return out;
    }

  private:
    void serve(const ServerOptions &opt, int ready, int control)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.c_str(), 1);
        server_side::log_path = log_;
        server_side::lost_path = lost_;
        server_side::unanswered = opt.unanswered;
        server_side::bad_init = opt.bad_init;
        server_side::held = opt.held;
        // Opened for reading and writing, so that opening it never waits
        // and a client's write-only open finds a reader.
        const std::string fifo = dir_ + "/release";
        if (!opt.held.empty() &&
            (0 != mkfifo(fifo.c_str(), 0600) ||
             0 > (server_side::release_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC)))) {
            _exit(2);
        }
        server_side::bad_get = opt.bad_get;
        const std::string debugger_fifo = dir_ + "/debugger";
        if (opt.debugger_release &&
            (0 != mkfifo(debugger_fifo.c_str(), 0600) ||
             0 > (server_side::debugger_fd = open(debugger_fifo.c_str(), O_RDWR | O_CLOEXEC)))) {
            _exit(2);
        }
        for (const std::string &e : opt.env) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        duva_server_module_t host{};
        host.spawn = server_side::spawn_after_output;
        duva_info_t quiet;
        memset(&quiet, 0, sizeof(quiet));
        snprintf(quiet.key, sizeof(quiet.key), "%s", DUVA_IOF_LOCAL_OUTPUT);
        quiet.value.type = DUVA_BOOL;
        quiet.value.data.flag = false;
        const bool spawns = opt.spawn_after_output;
        std::vector<duva_info_t> init;
        if (spawns) {
            init.push_back(quiet);
        }
        for (const std::string &flag : opt.init_flags) {
            duva_info_t f;
            memset(&f, 0, sizeof(f));
            snprintf(f.key, sizeof(f.key), "%s", flag.c_str());
            f.value.type = DUVA_BOOL;
            f.value.data.flag = true;
            init.push_back(f);
        }
        if (!opt.stdout_path.empty()) {
            const int fd = open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || STDOUT_FILENO != dup2(fd, STDOUT_FILENO)) {
                _exit(2);
            }
            close(fd);
        }
        if (DUVA_SUCCESS != DUVa_server_init(spawns ? &host : nullptr,
                                             init.empty() ? nullptr : init.data(), init.size())) {
            _exit(2);
        }
        std::vector<duva_info_t> job(2);
        memset(job.data(), 0, job.size() * sizeof(duva_info_t));
        snprintf(job[0].key, sizeof(job[0].key), "%s", "duva.job.size");
        auto n = static_cast<uint32_t>(opt.nprocs);
        duva_value_load(&job[0].value, &n, DUVA_UINT32);
        snprintf(job[1].key, sizeof(job[1].key), "%s", "duva.local.size");
        duva_value_load(&job[1].value, &n, DUVA_UINT32);
        for (const auto &[key, number] : opt.job_numbers) {
            duva_info_t entry;
            memset(&entry, 0, sizeof(entry));
            snprintf(entry.key, sizeof(entry.key), "%s", key.c_str());
            entry.value.type = DUVA_UINT32;
            entry.value.data.uint32 = number;
            job.push_back(entry);
        }
        for (const auto &[key, t] : opt.job_texts) {
            duva_info_t entry;
            memset(&entry, 0, sizeof(entry));
            snprintf(entry.key, sizeof(entry.key), "%s", key.c_str());
            entry.value.type = DUVA_STRING;
            entry.value.data.string = const_cast<char *>(t.c_str());
            job.push_back(entry);
        }
        // Each datum becomes one "duva.pdata" entry: the rank, then the key.
        std::vector<std::vector<duva_info_t>> pdata(opt.proc_data.size());
        std::vector<duva_data_array_t> arrays(opt.proc_data.size());
        for (size_t i = 0; i < opt.proc_data.size(); ++i) {
            const ServerOptions::ProcDatum &d = opt.proc_data[i];
            pdata[i].resize(2);
            memset(pdata[i].data(), 0, 2 * sizeof(duva_info_t));
            snprintf(pdata[i][0].key, sizeof(pdata[i][0].key), "%s", "duva.rank");
            pdata[i][0].value.type = DUVA_PROC_RANK;
            pdata[i][0].value.data.rank = d.rank;
            snprintf(pdata[i][1].key, sizeof(pdata[i][1].key), "%s", d.key.c_str());
            pdata[i][1].value.type = DUVA_STRING;
            pdata[i][1].value.data.string = const_cast<char *>(d.value.c_str());
            arrays[i] = duva_data_array_t{DUVA_INFO, 2, pdata[i].data()};
            duva_info_t entry;
            memset(&entry, 0, sizeof(entry));
            snprintf(entry.key, sizeof(entry.key), "%s", "duva.pdata");
            entry.value.type = DUVA_DATA_ARRAY;
            entry.value.data.darray = &arrays[i];
            job.push_back(entry);
        }
        (void) DUVa_server_register_nspace("ns", opt.nprocs, job.data(), job.size(), nullptr,
                                           nullptr);
        for (int r = 0; r < opt.nprocs; ++r) {
            duva_proc_t p;
            memset(&p, 0, sizeof(p));
            snprintf(p.nspace, sizeof(p.nspace), "%s", "ns");
            p.rank = static_cast<duva_rank_t>(r);
            (void) DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr);
        }
        if (opt.in_server) {
            opt.in_server();
        }
        if (0 <= server_side::debugger_fd) {
            server_side::debugger_thread = std::thread(server_side::serve_debugger_releases);
        }
        server_side::Install in;
        duva_sync_lock_construct(&in.lock);
        duva_threadshift(&in.ev, nullptr, server_side::install_recorder, &in);
        duva_sync_lock_wait(&in.lock);
        const std::string line =
            std::string(nullptr == duva_ptl_base.listener.uri ? "" : duva_ptl_base.listener.uri) +
            "\n";
        (void) !write(ready, line.data(), line.size());
        close(ready);
        char c;
        while (0 < read(control, &c, 1)) {
        }
        if (server_side::spawn_thread.joinable()) {
            server_side::spawn_thread.join();
        }
        if (server_side::debugger_thread.joinable()) {
            (void) !write(server_side::debugger_fd, "\n", 1);
            server_side::debugger_thread.join();
        }
        (void) DUVa_server_finalize();
    }

    void reap(int timeout_ms)
    {
        if (pid_ <= 0) {
            return;
        }
        int status = 0;
        if (reap_within(pid_, timeout_ms, &status)) {
            pid_ = -1;
            return;
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string log_;
    std::string lost_;
    std::string dir_;
    std::string uri_;
    pid_t pid_ = -1;
    int control_ = -1;
};

// A client process: the environment a launcher would give rank, then body,
// whose report comes back through a pipe.
class TestClient
{
  public:
    using Body = std::function<void(ClientReport &)>;

    // uri empty: no server address at all.
    TestClient(const ScratchDir &dir, const std::string &uri, int rank, const Body &body,
               bool with_identity = true)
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
            unsetenv("DUVA_SERVER_URI41");
            if (!uri.empty()) {
                setenv("DUVA_SERVER_URI41", uri.c_str(), 1);
            }
            if (with_identity) {
                setenv("DUVA_NAMESPACE", "ns", 1);
                setenv("DUVA_RANK", std::to_string(rank).c_str(), 1);
            } else {
                unsetenv("DUVA_NAMESPACE");
                unsetenv("DUVA_RANK");
            }
            ClientReport rep;
            memset(&rep, 0, sizeof(rep));
            for (int32_t &x : rep.v) {
                x = INT32_MIN;
            }
            body(rep);
            (void) !write(fds[1], &rep, sizeof(rep));
            close(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~TestClient()
    {
        if (0 <= fd_) {
            close(fd_);
        }
        if (0 < pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    // True once the child has written its report (it is not read).
    bool reported() const
    {
        pollfd pfd{fd_, POLLIN, 0};
        return 1 == poll(&pfd, 1, 0);
    }

    // The report, or false when none came in time (the child is killed).
    bool wait(ClientReport *rep, int timeout_ms = 50000)
    {
        const bool got = read_full(fd_, rep, sizeof(*rep), timeout_ms);
        if (!got && 0 < pid_) {
            kill(pid_, SIGKILL);
        }
        if (0 < pid_) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return got;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

inline int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until the server has logged count requests of cmd, at most 30 s.
// The server is another process that notes each request in its log file:
// the file is read again each time it changes.
inline bool wait_for_request(const TestServer &srv, int cmd, size_t count = 1)
{
    return wait_for_file(
        srv.log_path(), [&](const std::string &) { return srv.log(cmd).size() >= count; }, 30000);
}

// Called in a client: lets the server answer one request of a command it
// holds (ServerOptions::held). dir is the test's scratch directory.
inline bool release_held(const ScratchDir &dir)
{
    const int fd = open(dir.join("release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const bool sent = 0 <= fd && 1 == write(fd, "r", 1);
    if (0 <= fd) {
        close(fd);
    }
    return sent;
}

// Has the server raise DEBUGGER-RELEASE for every process of nspace
// (ServerOptions::debugger_release).
inline bool release_debugger(const ScratchDir &dir, const std::string &nspace)
{
    const int fd = open(dir.join("debugger").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string line = nspace + "\n";
    const bool sent =
        0 <= fd && static_cast<ssize_t>(line.size()) == write(fd, line.data(), line.size());
    if (0 <= fd) {
        close(fd);
    }
    return sent;
}

// A callback's outcome, filled on the progress thread; the test waits on it.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::atomic<int> status{1};
    std::atomic<size_t> refid{0};
};

inline void op_done(duva_status_t status, void *cbdata)
{
    auto *o = static_cast<Outcome *>(cbdata);
    std::lock_guard<std::mutex> g(o->mu);
    o->status = status;
    o->done = true;
    o->cv.notify_all();
}

// True once the outcome is in, false after timeout_ms.
inline bool wait_outcome(Outcome &o, int timeout_ms = 20000)
{
    std::unique_lock<std::mutex> lk(o.mu);
    return o.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return o.done; });
}

// What the callback of a request still out at finalize saw: how often it
// ran and the last status it was given. With ask_again it also asks for a
// new fence, as a caller that tries again would, and keeps that answer.
struct CutShort {
    std::atomic<int> calls{0};
    std::atomic<int> status{1};
    bool ask_again = false;
    std::atomic<int> again{1};
};

inline void cut_short_op(duva_status_t status, void *cbdata)
{
    auto *c = static_cast<CutShort *>(cbdata);
    c->status = status;
    if (c->ask_again) {
        c->again = DUVa_Fence_nb(nullptr, 0, nullptr, 0, nullptr, nullptr);
    }
    ++c->calls;
}

inline void cut_short_lookup(duva_status_t status, duva_pdata_t[], size_t, void *cbdata)
{
    cut_short_op(status, cbdata);
}

inline void cut_short_value(duva_status_t status, duva_value_t *, void *cbdata)
{
    cut_short_op(status, cbdata);
}

// In the address-sanitizer build, whether the leak checker finds a block
// nothing points to any more (1) or none (0); 0 in every other build. A
// child that ends with _exit never runs the checker by itself.
inline int leaks_now()
{
#if DUVA_SANITIZE_ADDRESS
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

} // namespace duva_test

#endif /* DUVA_TEST_CLIENT_CLIENT_SERVER_H */
