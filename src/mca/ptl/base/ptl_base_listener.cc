/*
 * The listener: the choice of interface and address, the listening socket,
 * the contact text and where it is reported, the rendezvous files, and the
 * listener thread that accepts connections and hands each accepted socket to
 * the progress thread.
 *
 * The listener thread touches only listen_thread_active, the stop pipe, the
 * wake-up descriptor and the listening socket, and creates pending-connection
 * records whose events it activates; everything about an accepted socket
 * happens on the progress thread.
 *
 * Connections that have not sent their connect message yet may hold only a
 * share of the descriptors (duva_ptl_base_room_to_accept). When they hold
 * it, or when accept() finds no descriptor left, the listener accepts
 * nothing more until the progress thread has made room: it asks for the
 * oldest silent connection to be closed and waits for the answer on the
 * wake-up descriptor, or, when there is nothing to close, for a pause that
 * doubles up to a second. It never spins on a full table, and the
 * connected peers are served meanwhile.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <event2/event.h>

#include "duva_attributes.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pif/base/base.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "include/duva_runtime_params.h"
#include "threads/threads.h"
#include "util/argv.h"
#include "util/if.h"
#include "util/keys.h"
#include "util/os_dirpath.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

pthread_t listen_thread_id;
bool setup_done = false;
// A listener thread was created and not joined yet.
bool thread_joinable = false;

constexpr int kBacklog = 128;
constexpr int kWaitSeconds = 2;
// Pause before accepting again when the process ran out of descriptors or
// memory and nothing could be closed: the condition usually passes once
// other connections close.
constexpr long kFirstBackoffMs = 50;
constexpr long kMaxBackoffMs = 1000;

// Counted for the tests: a listener that spins shows here.
std::atomic<uint64_t> passes{0};

// The progress thread's answers to a request for room: the descriptor the
// listener waits on and the time to try again. The descriptor is written
// under the lock, which its closing takes too.
std::mutex wake_lock;
int wake_fd = -1;
std::atomic<int64_t> retry_at_ms{-1};

int64_t now_ms()
{
    return duva_sync_now_ns() / 1000000;
}

bool thread_active()
{
    return __atomic_load_n(&duva_ptl_base.listen_thread_active, __ATOMIC_ACQUIRE);
}

void set_thread_active(bool on)
{
    __atomic_store_n(&duva_ptl_base.listen_thread_active, on, __ATOMIC_RELEASE);
}

void close_pipe()
{
    for (int &fd : duva_ptl_base.stop_thread) {
        if (0 <= fd) {
            close(fd);
            fd = -1;
        }
    }
    std::lock_guard<std::mutex> g(wake_lock);
    if (0 <= wake_fd) {
        close(wake_fd);
        wake_fd = -1;
    }
}

// Waits up to ms milliseconds or until a stop request arrives.
void backoff(long ms)
{
    struct pollfd stop = {duva_ptl_base.stop_thread[0], POLLIN, 0};
    (void) poll(&stop, 1, static_cast<int>(ms));
}

// Waits until there may be room for a new connection: asks the progress
// thread to close the oldest silent connection and waits for its answer
// (or a stop request, or the pause *delay, which then doubles). An answer
// that names a later time is waited for; one that found nothing to close
// leaves the pause.
void wait_for_room(long *delay)
{
    duva_ptl_base_ask_for_room();
    struct pollfd fds[2] = {{duva_ptl_base.stop_thread[0], POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int rc = poll(fds, (0 <= wake_fd) ? 2 : 1, static_cast<int>(*delay));
    if (0 < rc && 0 != fds[1].revents) {
        uint64_t count;
        (void) !read(wake_fd, &count, sizeof(count));
        const int64_t at = retry_at_ms.load(std::memory_order_acquire);
        const int64_t now = now_ms();
        if (0 > at) {
            backoff(*delay);
        } else if (at > now) {
            backoff(static_cast<long>(at - now));
            return;
        } else {
            *delay = kFirstBackoffMs;
            return;
        }
    }
    *delay = (2 * *delay > kMaxBackoffMs) ? kMaxBackoffMs : 2 * *delay;
}

// What an accept() that failed with err does next: true to go on listening,
// false to stop (the listening socket is unusable). *reported keeps a full
// table from being reported again until an accept succeeds.
bool after_failed_accept(int err, long *delay, bool *reported)
{
    switch (err) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
        return true;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
        // Out of descriptors or memory: report it, make room, and accept
        // again; stopping here would leave the server deaf for good.
        if (!*reported) {
            duva_output(0,
                        "listen_thread: accept() failed: %s (%d); accepting again once "
                        "there is room",
                        strerror(err), err);
            *reported = true;
        }
        if (EMFILE == err || ENFILE == err) {
            wait_for_room(delay);
        } else {
            backoff(*delay);
            *delay = (2 * *delay > kMaxBackoffMs) ? kMaxBackoffMs : 2 * *delay;
        }
        return true;
    case EINVAL:
        return false;
    default:
        duva_output(0, "listen_thread: accept() failed: %s (%d).", strerror(err), err);
        return false;
    }
}

void *listen_thread(void *)
{
    duva_output_verbose(8, duva_ptl_base_output, "listen_thread: active");
    const int lsd = duva_ptl_base.listener.socket;
    const int stop = duva_ptl_base.stop_thread[0];
    long delay = kFirstBackoffMs;
    bool reported = false;
    while (thread_active()) {
        // poll, not select: a host holding many descriptors gives these
        // numbers no select set can hold.
        struct pollfd fds[2] = {{lsd, POLLIN, 0}, {stop, POLLIN, 0}};
        int rc = poll(fds, 2, kWaitSeconds * 1000);
        passes.fetch_add(1, std::memory_order_relaxed);
        if (!thread_active()) {
            // The stopping thread closes the pipe after joining this one.
            return nullptr;
        }
        // An error or hang-up on the socket is left to accept to report.
        if (0 >= rc || 0 == fds[0].revents) {
            continue;
        }
        if (!duva_ptl_base_room_to_accept()) {
            wait_for_room(&delay);
            continue;
        }
        auto *pnd = DUVA_NEW(duva_pending_connection_t);
        if (nullptr == pnd) {
            DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
            backoff(delay);
            continue;
        }
        pnd->protocol = duva_ptl_base.listener.protocol;
        duva_event_assign(&pnd->ev, duva_globals.evbase, -1, EV_WRITE,
                          duva_ptl_base.listener.cbfunc, pnd);
        socklen_t addrlen = 128;
        pnd->sd =
            accept4(lsd, reinterpret_cast<struct sockaddr *>(&pnd->addr), &addrlen, SOCK_CLOEXEC);
        if (0 <= pnd->sd) {
            duva_output_verbose(8, duva_ptl_base_output, "listen_thread: new connection: (%d, %d)",
                                pnd->sd, errno);
            delay = kFirstBackoffMs;
            reported = false;
            duva_ptl_base_waiting_accepted();
            event_active(&pnd->ev, EV_WRITE, 1);
            continue;
        }
        const int err = errno;
        DUVA_RELEASE(pnd);
        if (!after_failed_accept(err, &delay, &reported)) {
            break;
        }
    }
    set_thread_active(false);
    return nullptr;
}

char *copy_text(const char *text)
{
    return (nullptr == text) ? nullptr : strdup(text);
}

void replace_text(char **field, const char *text)
{
    free(*field);
    *field = copy_text(text);
}

bool info_flag(const duva_info_t &info)
{
    if (DUVA_UNDEF == info.value.type) {
        return true;
    }
    if (DUVA_BOOL == info.value.type) {
        return info.value.data.flag;
    }
    return false;
}

const char *info_text(const duva_info_t &info)
{
    return (DUVA_STRING == info.value.type) ? info.value.data.string : nullptr;
}

// Writes the report of the contact text where report_uri asks.
duva_status_t report_uri(const char *uri)
{
    const char *where = duva_ptl_base.report_uri;
    if (nullptr == where) {
        return DUVA_SUCCESS;
    }
    if (0 == strcmp(where, "-")) {
        fprintf(stdout, "%s\n", uri);
        fflush(stdout);
        return DUVA_SUCCESS;
    }
    if (0 == strcmp(where, "+")) {
        fprintf(stderr, "%s\n", uri);
        fflush(stderr);
        return DUVA_SUCCESS;
    }
    char *end = nullptr;
    errno = 0;
    long fd = strtol(where, &end, 10);
    if ('\0' != *where && '\0' == *end && 0 == errno && 0 <= fd && fd <= INT32_MAX) {
        char *text = nullptr;
        if (0 > asprintf(&text, "%s;%s", duva_ptl_base.listener.varname, uri)) {
            return DUVA_ERR_NOMEM;
        }
        const size_t n = strlen(text) + 1; // the NUL travels too
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(static_cast<int>(fd), text + done, n - done);
            if (0 > w && EINTR == errno) {
                continue;
            }
            if (0 >= w) {
                break;
            }
            done += static_cast<size_t>(w);
        }
        free(text);
        close(static_cast<int>(fd));
        return DUVA_SUCCESS;
    }
    FILE *fp = fopen(where, "w");
    if (nullptr == fp) {
        duva_output(0, "Impossible to open the file %s in write mode\n", where);
        DUVA_ERROR_LOG(DUVA_ERR_FILE_OPEN_FAILURE);
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    fprintf(fp, "%s\n", uri);
    fprintf(fp, "v%s\n", DUVA_PTL_FILE_VERSION);
    fclose(fp);
    replace_text(&duva_ptl_base.urifile, where);
    duva_ptl_base.created_urifile = true;
    return DUVA_SUCCESS;
}

// Stores the contact text in the own data store under "duva.srvr.uri".
void store_uri(const char *uri)
{
    duva_gds_base_module_t *gds =
        (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr)
            ? nullptr
            : duva_globals.mypeer->nptr->gds;
    if (nullptr == gds || nullptr == gds->store) {
        return;
    }
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return;
    }
    kv->key = strdup(DUVA_SERVER_URI);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr != kv->key && nullptr != kv->value) {
        duva_value_load(kv->value, uri, DUVA_STRING);
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s",
                            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                            gds->name);
        duva_status_t rc = gds->store(&duva_globals.myid, DUVA_INTERNAL, kv);
        if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
    }
    DUVA_RELEASE(kv);
}

// Names and writes one rendezvous file; name takes the new text.
duva_status_t write_named(char **name, const char *fmt, const char *dir, const char *tail,
                          const char *uri, bool *created_dir, bool *created_file,
                          const char *banner)
{
    free(*name);
    *name = nullptr;
    if (nullptr == dir || 0 > asprintf(name, fmt, dir, duva_globals.hostname, tail)) {
        *name = nullptr;
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != banner) {
        duva_output_verbose(2, duva_ptl_base_output, "%s %s", banner, *name);
    }
    duva_status_t rc = duva_ptl_base_write_rendezvous_file(*name, uri, created_dir);
    if (DUVA_SUCCESS == rc) {
        *created_file = true;
    }
    return rc;
}

// Chooses the address to listen on into duva_ptl_base.connection. 0,
// DUVA_ERR_BAD_PARAM (unreadable interface list) or DUVA_ERR_NOT_AVAILABLE (nothing usable).
duva_status_t choose_interface()
{
    // The interface list may have been left for its first use.
    (void) duva_runtime_open_on_use(&duva_pif_base_framework);
    char **nets = nullptr;
    bool include = false;
    // Networks in the list become the names of the interfaces on them. The
    // fields themselves are parameter storage and keep the user's text.
    const char *list = duva_ptl_base.if_include;
    include = nullptr != list;
    if (!include) {
        list = duva_ptl_base.if_exclude;
    }
    if (nullptr != list) {
        char *copy = strdup(list);
        if (nullptr == copy) {
            return DUVA_ERR_NOMEM;
        }
        nets = duva_ptl_base_split_and_resolve(&copy, include ? "include" : "exclude");
        free(copy);
        // An include list none of whose entries names an interface here
        // allows none; it never widens to every interface.
        if (include && nullptr == nets) {
            return DUVA_ERR_NOT_AVAILABLE;
        }
    }
    int chosen = -1;
    for (int idx = duva_ifbegin(); 0 <= idx; idx = duva_ifnext(idx)) {
        struct sockaddr_storage addr;
        const int kidx = duva_ifindextokindex(idx);
        if (DUVA_SUCCESS !=
            duva_ifindextoaddr(idx, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr))) {
            duva_output(0, "ptl_tool: problems getting address for index %i (kernel index %i)\n",
                        idx, kidx);
            continue;
        }
        if (AF_INET != addr.ss_family && AF_INET6 != addr.ss_family) {
            continue;
        }
        char name[256] = "";
        duva_ifindextoname(idx, name, sizeof(name));
        if (0 == strncmp(name, "vir", 3)) {
            continue;
        }
        if ((AF_INET == addr.ss_family && duva_ptl_base.disable_ipv4_family) ||
            (AF_INET6 == addr.ss_family && duva_ptl_base.disable_ipv6_family)) {
            continue;
        }
        if (kidx < 1) {
            continue;
        }
        duva_output_verbose(10, duva_ptl_base_output,
                            "WORKING INTERFACE %d KERNEL INDEX %d FAMILY: %s", idx, kidx,
                            AF_INET == addr.ss_family ? "V4" : "V6");
        if (nullptr != nets) {
            duva_status_t m = duva_ifmatches(kidx, nets);
            if (DUVA_ERR_FABRIC_NOT_PARSEABLE == m) {
                duva_show_help("help-ptl-base.txt", "not-parseable", 1);
                duva_argv_free(nets);
                return DUVA_ERR_BAD_PARAM;
            }
            if (include && DUVA_SUCCESS != m) {
                duva_output_verbose(10, duva_ptl_base_output,
                                    "ptl:tool:init rejecting interface %s (not in include list)",
                                    name);
                continue;
            }
            if (!include && DUVA_SUCCESS == m) {
                duva_output_verbose(10, duva_ptl_base_output,
                                    "ptl:tool:init rejecting interface %s (in exclude list)", name);
                continue;
            }
        }
        if (duva_ifisloopback(idx)) {
            if (duva_ptl_base.remote_connections) {
                continue;
            }
            duva_output_verbose(5, duva_ptl_base_output,
                                "ptl:tool:init loopback interface %s selected", name);
            chosen = idx;
            break;
        }
        if (0 > chosen) {
            chosen = idx;
        }
    }
    duva_argv_free(nets);
    if (0 > chosen) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    memset(duva_ptl_base.connection, 0, sizeof(*duva_ptl_base.connection));
    if (DUVA_SUCCESS !=
        duva_ifindextoaddr(chosen, reinterpret_cast<struct sockaddr *>(duva_ptl_base.connection),
                           sizeof(*duva_ptl_base.connection))) {
        duva_output(0, "ptl:base: problems getting address for kernel index %i\n",
                    duva_ifindextokindex(chosen));
        return DUVA_ERR_NOT_AVAILABLE;
    }
    return DUVA_SUCCESS;
}

// Opens, binds and listens on the chosen address; builds the contact text.
duva_status_t open_socket()
{
    struct sockaddr_storage *conn = duva_ptl_base.connection;
    socklen_t len;
    int port;
    if (AF_INET6 == conn->ss_family) {
        port = duva_ptl_base.ipv6_port;
        len = sizeof(struct sockaddr_in6);
        reinterpret_cast<struct sockaddr_in6 *>(conn)->sin6_port =
            htons(static_cast<uint16_t>(port));
    } else if (AF_INET == conn->ss_family) {
        port = duva_ptl_base.ipv4_port;
        len = sizeof(struct sockaddr_in);
        reinterpret_cast<struct sockaddr_in *>(conn)->sin_port = htons(static_cast<uint16_t>(port));
    } else {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    const int reuse = (0 != port) ? 1 : 0;

    duva_listener_t *lt = &duva_ptl_base.listener;
    replace_text(&lt->varname, DUVA_PTL_URI_VARNAMES);
    lt->protocol = DUVA_PROTOCOL_V2;
    lt->cbfunc = duva_ptl_base_connection_handler;

    lt->socket = socket(conn->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (0 > lt->socket) {
        printf("%s:%d socket() failed\n", __FILE__, __LINE__);
        return DUVA_ERROR;
    }
    if (0 > setsockopt(lt->socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse))) {
        duva_output(0, "ptl:base:create_listen: unable to set the SO_REUSEADDR option (%s:%d)\n",
                    strerror(errno), errno);
        return DUVA_ERROR;
    }
    if (0 > bind(lt->socket, reinterpret_cast<struct sockaddr *>(conn), len)) {
        printf("[%u] %s:%d bind() failed for socket %d storage size %u: %s\n",
               static_cast<unsigned>(getpid()), __FILE__, __LINE__, lt->socket,
               static_cast<unsigned>(len), strerror(errno));
        return DUVA_ERROR;
    }
    socklen_t got = sizeof(*conn);
    if (0 > getsockname(lt->socket, reinterpret_cast<struct sockaddr *>(conn), &got)) {
        duva_output(0, "ptl:tool:create_listen: getsockname(): %s (%d)", strerror(errno), errno);
        return DUVA_ERROR;
    }
    if (0 > listen(lt->socket, kBacklog)) {
        printf("%s:%d listen() failed\n", __FILE__, __LINE__);
        return DUVA_ERROR;
    }
    int flags = fcntl(lt->socket, F_GETFL, 0);
    if (0 > flags) {
        printf("%s:%d fcntl(F_GETFL) failed\n", __FILE__, __LINE__);
        return DUVA_ERROR;
    }
    if (0 > fcntl(lt->socket, F_SETFL, flags | O_NONBLOCK)) {
        printf("%s:%d fcntl(F_SETFL) failed\n", __FILE__, __LINE__);
        return DUVA_ERROR;
    }

    char text[65];
    const char *scheme = nullptr;
    if (AF_INET == conn->ss_family) {
        auto *in = reinterpret_cast<struct sockaddr_in *>(conn);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
        scheme = "tcp4://";
    } else {
        auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(conn);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
        scheme = "tcp6://";
    }
    free(lt->uri);
    lt->uri = nullptr;
    if (0 > asprintf(&lt->uri, "%s.%u;%s%s:%d", duva_globals.myid.nspace,
                     static_cast<unsigned>(duva_globals.myid.rank), scheme, text, port)) {
        lt->uri = nullptr;
        return DUVA_ERR_NOMEM;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:base URI %s", lt->uri);
    return DUVA_SUCCESS;
}

duva_status_t write_files(const char *uri)
{
    duva_status_t rc;
    if (nullptr != duva_ptl_base.rendezvous_filename) {
        struct stat st;
        const bool tool = nullptr != duva_globals.mypeer &&
                          0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_TOOL);
        if (!tool || 0 != lstat(duva_ptl_base.rendezvous_filename, &st)) {
            duva_output_verbose(2, duva_ptl_base_output, "WRITING RENDEZVOUS FILE %s",
                                duva_ptl_base.rendezvous_filename);
            rc = duva_ptl_base_write_rendezvous_file(duva_ptl_base.rendezvous_filename, uri,
                                                     &duva_ptl_base.created_rendezvous_file);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    if (duva_ptl_base.system_tool) {
        rc = write_named(&duva_ptl_base.system_filename, "%s/duva.sys.%s%s",
                         duva_ptl_base.system_tmpdir, "", uri, &duva_ptl_base.created_system_tmpdir,
                         &duva_ptl_base.created_system_filename, nullptr);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    if (duva_ptl_base.session_tool) {
        rc = write_named(&duva_ptl_base.session_filename, "%s/duva.%s.tool%s",
                         duva_ptl_base.session_tmpdir, "", uri,
                         &duva_ptl_base.created_session_tmpdir,
                         &duva_ptl_base.created_session_filename, "WRITING SESSION TOOL FILE");
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    if (duva_ptl_base.tool_support) {
        char pid[32];
        snprintf(pid, sizeof(pid), ".%d", static_cast<int>(getpid()));
        rc = write_named(&duva_ptl_base.pid_filename, "%s/duva.%s.tool%s",
                         duva_ptl_base.session_tmpdir, pid, uri,
                         &duva_ptl_base.created_session_tmpdir, &duva_ptl_base.created_pid_filename,
                         "WRITING PID TOOL FILE");
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        std::string_view ns = duva_globals.myid.nspace;
        char tail[DUVA_MAX_NSLEN + 2];
        snprintf(tail, sizeof(tail), ".%.*s", static_cast<int>(ns.size()), ns.data());
        rc = write_named(&duva_ptl_base.nspace_filename, "%s/duva.%s.tool%s",
                         duva_ptl_base.session_tmpdir, tail, uri,
                         &duva_ptl_base.created_session_tmpdir,
                         &duva_ptl_base.created_nspace_filename, "WRITING NSPACE TOOL FILE");
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_ptl_base_apply_listener_info(const duva_info_t *info, size_t ninfo,
                                                bool all_keys) noexcept
{
    struct FlagKey {
        const char *key;
        bool *field;
        bool tool_too;
    };
    const FlagKey flags[] = {
        {DUVA_SERVER_SESSION_SUPPORT, &duva_ptl_base.session_tool, false},
        {DUVA_SERVER_SYSTEM_SUPPORT, &duva_ptl_base.system_tool, false},
        {DUVA_SERVER_TOOL_SUPPORT, &duva_ptl_base.tool_support, false},
        {DUVA_SERVER_REMOTE_CONNECTIONS, &duva_ptl_base.remote_connections, false},
        {DUVA_TCP_DISABLE_IPV4, &duva_ptl_base.disable_ipv4_family, true},
        {DUVA_TCP_DISABLE_IPV6, &duva_ptl_base.disable_ipv6_family, true},
    };
    // The first three fields are parameter storage, owned by the parameter
    // system; an attribute's copy is kept in attr_copies so that it is freed
    // when replaced. The directories are owned by duva_ptl_base.
    static char *attr_copies[3] = {nullptr, nullptr, nullptr};
    struct TextKey {
        const char *key;
        char **field;
        bool tool_too;
        char **copy;
    };
    const TextKey texts[] = {
        {DUVA_TCP_IF_INCLUDE, &duva_ptl_base.if_include, true, &attr_copies[0]},
        {DUVA_TCP_IF_EXCLUDE, &duva_ptl_base.if_exclude, true, &attr_copies[1]},
        {DUVA_TCP_REPORT_URI, &duva_ptl_base.report_uri, false, &attr_copies[2]},
        {DUVA_SERVER_TMPDIR, &duva_ptl_base.session_tmpdir, false, nullptr},
        {DUVA_SYSTEM_TMPDIR, &duva_ptl_base.system_tmpdir, false, nullptr},
    };
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        const duva_info_t &item = info[n];
        for (const FlagKey &f : flags) {
            if ((all_keys || f.tool_too) && duva_key_is(item.key, f.key)) {
                *f.field = info_flag(item);
            }
        }
        for (const TextKey &t : texts) {
            if ((all_keys || t.tool_too) && duva_key_is(item.key, t.key)) {
                char *text = copy_text(info_text(item));
                if (nullptr == t.copy) {
                    free(*t.field);
                } else {
                    if (*t.field == *t.copy) {
                        free(*t.copy);
                    }
                    *t.copy = text;
                }
                *t.field = text;
            }
        }
        if (duva_key_is(item.key, DUVA_TCP_IPV4_PORT) && DUVA_INT32 == item.value.type) {
            duva_ptl_base.ipv4_port = item.value.data.int32;
        } else if (duva_key_is(item.key, DUVA_TCP_IPV6_PORT) && DUVA_INT32 == item.value.type) {
            duva_ptl_base.ipv6_port = item.value.data.int32;
        }
    }
    if (nullptr != duva_ptl_base.if_include && nullptr != duva_ptl_base.if_exclude) {
        duva_show_help("help-ptl-base.txt", "include-exclude", 1, duva_ptl_base.if_include,
                       duva_ptl_base.if_exclude);
        return DUVA_ERR_SILENT;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_setup_listener(void) noexcept
{
    duva_output_verbose(2, duva_ptl_base_output, "ptl:tool setup_listener");
    if (nullptr == duva_ptl_base.connection) {
        return DUVA_ERR_INIT;
    }
    duva_status_t rc = choose_interface();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = open_socket();
    if (DUVA_SUCCESS == rc) {
        store_uri(duva_ptl_base.listener.uri);
        rc = report_uri(duva_ptl_base.listener.uri);
    }
    if (DUVA_SUCCESS == rc) {
        rc = write_files(duva_ptl_base.listener.uri);
    }
    if (DUVA_SUCCESS != rc) {
        duva_listener_t *lt = &duva_ptl_base.listener;
        if (0 <= lt->socket) {
            shutdown(lt->socket, SHUT_RDWR);
            close(lt->socket);
            lt->socket = -1;
        }
    }
    return rc;
}

duva_status_t duva_ptl_base_start_listening(duva_info_t *info, size_t ninfo) noexcept
{
    // The set-up runs once; only a stop, which closes the socket, makes the
    // next start set up again.
    if (!setup_done || 0 > duva_ptl_base.listener.socket) {
        if (nullptr == duva_ptl.setup_listener) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva_status_t rc = duva_ptl.setup_listener(info, ninfo);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        setup_done = true;
    }
    if (0 > pipe2(duva_ptl_base.stop_thread, O_CLOEXEC)) {
        DUVA_ERROR_LOG(DUVA_ERR_IN_ERRNO);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    {
        // Without it the listener waits for room by pausing only.
        std::lock_guard<std::mutex> g(wake_lock);
        wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    duva_ptl_base_forget_room_request();
    set_thread_active(true);
    if (0 != pthread_create(&listen_thread_id, nullptr, listen_thread, nullptr)) {
        set_thread_active(false);
        close_pipe();
        return DUVA_ERROR;
    }
    thread_joinable = true;
    return DUVA_SUCCESS;
}

void duva_ptl_base_stop_listening(void) noexcept
{
    duva_output_verbose(8, duva_ptl_base_output, "listen_thread: shutdown");
    if (!thread_joinable) {
        return;
    }
    // A thread that stopped on its own after an accept error has cleared the
    // flag already; it is joined all the same.
    if (thread_active()) {
        set_thread_active(false);
        const int one = 1;
        ssize_t w;
        do {
            w = write(duva_ptl_base.stop_thread[1], &one, sizeof(one));
        } while (0 > w && EINTR == errno);
        // Without the wake-up the thread still notices within one wait
        // time-out.
    }
    pthread_join(listen_thread_id, nullptr);
    thread_joinable = false;
    close_pipe();
    duva_listener_t *lt = &duva_ptl_base.listener;
    if (0 <= lt->socket) {
        shutdown(lt->socket, SHUT_RDWR);
        close(lt->socket);
        lt->socket = -1;
    }
}

void duva_ptl_base_listener_wake(int64_t retry_at) noexcept
{
    retry_at_ms.store(retry_at, std::memory_order_release);
    std::lock_guard<std::mutex> g(wake_lock);
    if (0 <= wake_fd) {
        const uint64_t one = 1;
        (void) !write(wake_fd, &one, sizeof(one));
    }
}

uint64_t duva_ptl_base_listener_passes(void) noexcept
{
    return passes.load(std::memory_order_relaxed);
}

} // extern "C"
