/*
 * The connecting side of the handshake: the connect message, the socket
 * connect with its attempts, the reply handling of clients and tools, the
 * completion that hands the socket to the progress thread, and the blocking
 * socket operations both sides of the handshake use.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "duva_attributes.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/bfrops/bfrops.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// Counts the tries of one duva_ptl_base_connect() call. The handshake retries come on top: each of
// them may use up to this many again.
constexpr int kConnectAttempts = 11;
// Keeps bits 0, 2 and 3 of the process type. The client reply is expected only if exactly
// DUVA_PROC_CLIENT remains after masking; every other result takes the tool path.
constexpr uint32_t kClientMask = 0xD;

// duva_ptl_base_server_answered. Atomic: tools may connect from several
// threads at once.
std::atomic<bool> server_answered{false};

const char *own_nspace()
{
    return duva_globals.myid.nspace;
}

// Both parts are needed: a namespace without a valid rank does not count. For processes that are
// not clients this decides whether they send their own name (flags 4 and 7) or are given one by
// the server (flags 3 and 6).
bool usable_identity()
{
    return '\0' != duva_globals.myid.nspace[0] && DUVA_RANK_INVALID != duva_globals.myid.rank;
}

const char *name_or_empty(const char *name)
{
    return nullptr == name ? "" : name;
}

// Appends raw bytes at *cursor.
void put(char **cursor, const void *src, size_t n)
{
    // A credential may be empty with a null pointer, and memcpy() must not be given null even for
    // zero bytes. There is no bounds check here: the caller's buffer must have been sized for
    // everything that is put.
    if (0 < n) {
        memcpy(*cursor, src, n);
        *cursor += n;
    }
}

// Numbers in the message body go out in network order, unlike the length in the header.
void put_u32(char **cursor, uint32_t v)
{
    const uint32_t net = htonl(v);
    put(cursor, &net, sizeof(net));
}

// The terminating NUL is sent too and is what separates one text from the next, so each text costs
// strlen() + 1 bytes in the size count.
void put_text(char **cursor, const char *text)
{
    put(cursor, text, strlen(text) + 1);
}

// Setting the descriptor to -1 makes a second call harmless and keeps a number the system may
// reuse from being closed by mistake.
void close_socket(int *sd)
{
    if (0 <= *sd) {
        shutdown(*sd, SHUT_RDWR);
        close(*sd);
        *sd = -1;
    }
}

// Reads a 256-byte namespace field; the last byte is forced to NUL so a
// field without one is cut at 255 characters.
duva_status_t recv_nspace(int sd, char out[DUVA_MAX_NSLEN + 1])
{
    // The field has a fixed width, so the whole of it is read even for a short name; otherwise the
    // next read would start in its padding. The NUL is set on failure too, but the text before it
    // then means nothing.
    duva_status_t rc = duva_ptl_base_recv_blocking(sd, out, DUVA_MAX_NSLEN + 1);
    out[DUVA_MAX_NSLEN] = '\0';
    return rc;
}

// The value is written only on success, so callers must test the result before they use it.
duva_status_t recv_u32(int sd, uint32_t *v)
{
    uint32_t net;
    duva_status_t rc = duva_ptl_base_recv_blocking(sd, reinterpret_cast<char *>(&net), sizeof(net));
    if (DUVA_SUCCESS == rc) {
        *v = ntohl(net);
    }
    return rc;
}

// Gives a peer record the namespace and rank records it lacks.
bool ensure_records(duva_peer_t *peer)
{
    if (nullptr == peer->nptr) {
        peer->nptr = DUVA_NEW(duva_namespace_t);
    }
    if (nullptr == peer->info) {
        peer->info = DUVA_NEW(duva_rank_info_t);
    }
    return nullptr != peer->nptr && nullptr != peer->info;
}

// The namespace and rank records each free their own string, hence two copies. Both are made
// before an old one is freed, so running out of memory leaves the previous name in place, and
// nspace may even point at that old name.
bool set_server_name(duva_peer_t *peer, const char *nspace, duva_rank_t rank)
{
    if (!ensure_records(peer)) {
        return false;
    }
    char *a = strdup(nspace);
    char *b = strdup(nspace);
    if (nullptr == a || nullptr == b) {
        free(a);
        free(b);
        return false;
    }
    free(peer->nptr->nspace);
    peer->nptr->nspace = a;
    free(peer->info->pname.nspace);
    peer->info->pname.nspace = b;
    peer->info->pname.rank = rank;
    return true;
}

// A server asking for a security handshake cannot be served: the security
// modules of this library perform none, and going on as if one had been
// done would accept a server whose check never ran.
duva_status_t refuse_handshake()
{
    duva_output_verbose(2, duva_ptl_base_output,
                        "server asked for a security handshake; none is available");
    return DUVA_ERR_READY_FOR_HANDSHAKE;
}

} // namespace

extern "C" {

// Adds to *sz the bytes the identity part of the message will take; it does not reset it. User and
// group id take 4 each, the name n + 1 and the rank 4, so "job7" adds 17 with ids and 9 without.
// These sums must match what duva_ptl_base_construct_message() writes for the same flag.
uint8_t duva_ptl_base_set_flag(size_t *sz) noexcept
{
    const uint32_t type = duva_globals.mypeer->proc_type.type;
    const size_t n = strlen(own_nspace());
    const bool client = 0 != (type & DUVA_PROC_CLIENT);
    // Launchers are sorted out first because the later tests would also match a launcher that is a
    // client or a tool.
    if (0 != (type & DUVA_PROC_LAUNCHER)) {
        if (client) {
            *sz += n + 13;
            return 8;
        }
        if (usable_identity()) {
            *sz += n + 13;
            return 7;
        }
        *sz += 8;
        return 6;
    }
    // A client that is also a tool is passed over here and gets flag 5 below.
    if (client && 0 == (type & DUVA_PROC_TOOL)) {
        if (0 != (type & DUVA_PROC_CLIENT_SYSTEM)) {
            *sz += n + 13;
            return 9;
        }
        *sz += n + 5;
        return 0;
    }
    // Clients are not asked for a usable identity; that test matters only for the tools and
    // launchers that may have no name yet.
    if (client) {
        *sz += n + 13;
        return 5;
    }
    if (usable_identity()) {
        *sz += n + 13;
        return 4;
    }
    *sz += 8;
    return 3;
}

// The caller must have set the peer's flag and started *sz with the result of
// duva_ptl_base_set_flag(). On success the caller frees *msgout, and *sz counts header and body.
// On failure *msgout is null, though *sz may already have grown.
duva_status_t duva_ptl_base_construct_message(duva_peer_t *peer, char **msgout, size_t *sz,
                                              duva_info_t *info, size_t ninfo) noexcept
{
    *msgout = nullptr;
    const uint8_t flag = peer->proc_type.flag;
    // Flags 1, 2 and anything above 9 have no layout below.
    if (!(0 == flag || (3 <= flag && flag <= 9))) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_byte_object_t cred = {nullptr, 0};
    if (nullptr == own->psec || nullptr == own->psec->create_cred) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_status_t rc =
        own->psec->create_cred(duva_globals.mypeer, nullptr, 0, nullptr, nullptr, &cred);
    if (DUVA_SUCCESS != rc) {
        free(cred.bytes);
        return rc;
    }
    const char *psec = own->psec->name;
    const char *bfrops = (nullptr == own->bfrops) ? "" : own->bfrops->version;
    // This name comes from the record of the server being connected to, while the security and
    // packing names come from this process's own namespace. A missing module is sent as an empty
    // text.
    const char *gds = (nullptr == peer->nptr || nullptr == peer->nptr->gds)
                          ? ""
                          : name_or_empty(peer->nptr->gds->name);
    *sz += strlen(psec) + strlen(bfrops) + strlen(gds) + cred.size + 17;

    duva::ObjRef<duva_buffer_t> buf;
    if (nullptr != info) {
        buf.reset(DUVA_NEW(duva_buffer_t));
        if (!buf) {
            free(cred.bytes);
            return DUVA_ERR_NOMEM;
        }
        size_t n = ninfo; // DUVA_SIZE is a size_t
        duva_status_t prc;
        // The count goes ahead of the array, so the reader knows how many entries to unpack.
        DUVA_BFROPS_PACK(prc, duva_globals.mypeer, buf.get(), &n, 1, DUVA_SIZE);
        DUVA_BFROPS_PACK(prc, duva_globals.mypeer, buf.get(), info, static_cast<int32_t>(n),
                         DUVA_INFO);
        (void) prc;
        *sz += buf->bytes_used;
    }

    char *msg = static_cast<char *>(calloc(1, DUVA_PTL_HDR_SIZE + *sz));
    if (nullptr == msg) {
        free(cred.bytes);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // The header's length is in the sender's byte order: servers read it as
    // it stands, and every peer of one host shares that order.
    const uint32_t all_ones = 0xFFFFFFFFu;
    // The length covers the body only; the header's own size is added to *sz after the message is
    // filled.
    const uint32_t body = static_cast<uint32_t>(*sz);
    char *c = msg;
    put(&c, &all_ones, 4);
    put(&c, &all_ones, 4);
    put(&c, &body, 4);
    // These four header bytes stay zero from calloc().
    c += 4;

    put_text(&c, psec);
    put_u32(&c, static_cast<uint32_t>(cred.size));
    put(&c, cred.bytes, cred.size);
    free(cred.bytes);
    put(&c, &flag, 1);
    // Flag 0 is the one layout without user and group id, which is why duva_ptl_base_set_flag()
    // counts 8 bytes less for it.
    if (0 != flag) {
        put_u32(&c, static_cast<uint32_t>(geteuid()));
        put_u32(&c, static_cast<uint32_t>(getegid()));
    }
    // True for 0, 4, 5, 7, 8 and 9. With 3 and 6 there is no name to send;
    // duva_ptl_base_tool_handshake() reads the assigned one from the reply.
    if (0 == flag || (4 <= flag && flag != 6)) {
        put_text(&c, own_nspace());
        put_u32(&c, duva_globals.myid.rank);
    }
    put_text(&c, DUVA_PTL_CONNECT_VERSION);
    put_text(&c, bfrops);
    put(&c, &own->buffer_type, 1);
    put_text(&c, gds);
    if (buf) {
        put(&c, buf->base_ptr, buf->bytes_used);
    }
    // The closing zero byte is already there: calloc.
    *msgout = msg;
    *sz += DUVA_PTL_HDR_SIZE;
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_setup_connection(const char *uri, struct sockaddr_storage *connection,
                                             size_t *len) noexcept
{
    memset(connection, 0, sizeof(*connection));
    if (nullptr == uri || strlen(uri) < 7) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    char *host = strdup(uri + 7);
    if (nullptr == host) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    // The last colon is the one before the port; an IPv6 address such as "[::1]:5000" has others
    // before it.
    char *colon = strrchr(host, ':');
    if (nullptr == colon) {
        free(host);
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    *colon = '\0';
    char *port_text = colon + 1;
    char *end = nullptr;
    // strtoul() reports overflow only through errno, and does not clear an older value.
    errno = 0;
    const unsigned long port = strtoul(port_text, &end, 10);
    if ('\0' == *port_text || '\0' != *end || 0 != errno || port > 65535) {
        free(host);
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    // Every other scheme is read as IPv6; it is not checked to be "tcp6".
    if (0 == strncmp(uri, "tcp4", 4)) {
        auto *in = reinterpret_cast<struct sockaddr_in *>(connection);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = inet_addr(host);
        if (INADDR_NONE == in->sin_addr.s_addr) {
            free(host);
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return DUVA_ERR_BAD_PARAM;
        }
        in->sin_port = htons(static_cast<uint16_t>(port));
        *len = sizeof(struct sockaddr_in);
    } else {
        char *a = host;
        size_t n = strlen(a);
        // The brackets are optional: "[::1]" and "::1" both reach inet_pton() as "::1".
        if (0 < n && ']' == a[n - 1]) {
            a[n - 1] = '\0';
        }
        if ('[' == a[0]) {
            ++a;
        }
        auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(connection);
        in6->sin6_family = AF_INET6;
        if (1 != inet_pton(AF_INET6, a, &in6->sin6_addr)) {
            // The text comes from a variable that may be huge: quoted as a
            // help message quotes it.
            duva_output(0, "ptl_tcp_parse_uri: Could not convert %s\n",
                        duva::help::excerpt(a).c_str());
            free(host);
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return DUVA_ERR_BAD_PARAM;
        }
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        *len = sizeof(struct sockaddr_in6);
    }
    free(host);
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_connect(struct sockaddr_storage *addr, socklen_t len, int *fd) noexcept
{
    *fd = -1;
    duva_output_verbose(2, duva_ptl_base_output,
                        "ptl_base_connect: attempting to connect to server");
    // Each try gets a new socket, since the state of one whose connect failed is not specified. A
    // socket() failure uses up a try as well, and there is no pause between tries. *fd stays -1
    // unless one succeeds; then the caller owns it.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        int sd = socket(addr->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (0 > sd) {
            duva_output(0, "duva:create_socket: socket() failed: %s (%d)\n", strerror(errno),
                        errno);
            continue;
        }
        duva_output_verbose(2, duva_ptl_base_output,
                            "duva_ptl_base_connect: attempting to connect to server on socket %d",
                            sd);
        int rc;
        do {
            rc = connect(sd, reinterpret_cast<struct sockaddr *>(addr), len);
        } while (0 > rc && EINTR == errno);
        if (0 == rc) {
            *fd = sd;
            return DUVA_SUCCESS;
        }
        // Logged before the socket is closed, as closing may change errno.
        duva_output_verbose(2, duva_ptl_base_output, "Connect failed: %s (%d)", strerror(errno),
                            errno);
        close_socket(&sd);
    }
    return DUVA_ERR_UNREACH;
}

duva_status_t duva_ptl_base_make_connection(duva_peer_t *peer, const char *uri, duva_info_t *info,
                                            size_t ninfo) noexcept
{
    // A null user id means that the owner of the server is not checked.
    return duva_ptl_base_make_checked_connection(peer, uri, info, ninfo, nullptr);
}

duva_status_t duva_ptl_base_make_checked_connection(duva_peer_t *peer, const char *uri,
                                                    duva_info_t *info, size_t ninfo,
                                                    const uid_t *server_uid) noexcept
{
    struct sockaddr_storage addr;
    size_t addrlen = 0;
    duva_status_t rc = duva_ptl_base_setup_connection(uri, &addr, &addrlen);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // A setting of 0 or less still gives one attempt.
    const int max_attempts =
        (1 < duva_ptl_base.handshake_max_retries) ? duva_ptl_base.handshake_max_retries : 1;
    for (int attempt = 1;; ++attempt) {
        server_answered = false;
        // Not retried here, since duva_ptl_base_connect() has already made its own tries. The loop
        // runs again only if the wait for the first reply times out.
        rc = duva_ptl_base_connect(&addr, static_cast<socklen_t>(addrlen), &peer->sd);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // Nothing, the credential least of all, goes to a server that is
        // not run by the user it must be run by.
        if (nullptr != server_uid &&
            DUVA_SUCCESS != duva_ptl_base_check_server_owner(peer, *server_uid)) {
            close_socket(&peer->sd);
            return DUVA_ERR_UNREACH;
        }
        duva_output_verbose(2, duva_ptl_base_output, "duva:ptl SEND CONNECT ACK");
        // Starts at 1 for the zero byte that closes the message.
        size_t sz = 1;
        // The flag has to be stored before the message is built, as the message layout is chosen
        // from it and the tool handshake reads it again.
        peer->proc_type.flag = duva_ptl_base_set_flag(&sz);
        char *msg = nullptr;
        rc = duva_ptl_base_construct_message(peer, &msg, &sz, info, ninfo);
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
            close_socket(&peer->sd);
            return rc;
        }
        rc = duva_ptl_base_send_blocking(peer->sd, msg, sz);
        free(msg);
        // The server took the connection: a reply and an end of the
        // connection both count as its answer; only a wait for the reply
        // that runs out does not.
        server_answered = true;
        if (DUVA_SUCCESS != rc) {
            DUVA_ERROR_LOG(DUVA_ERR_UNREACH);
            close_socket(&peer->sd);
            return DUVA_ERR_UNREACH;
        }

        duva_output_verbose(2, duva_ptl_base_output, "duva: RECV CONNECT ACK FROM SERVER");
        struct timeval save;
        socklen_t savelen = sizeof(save);
        bool timeout_set = false;
        // The new time-out is set only if the old one could be read, so there is always something
        // to put back.
        if (0 == getsockopt(peer->sd, SOL_SOCKET, SO_RCVTIMEO, &save, &savelen)) {
            struct timeval tv = {duva_ptl_base.handshake_wait_time, 0};
            timeout_set = 0 == setsockopt(peer->sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        }
        auto restore = [&] {
            if (timeout_set && 0 != setsockopt(peer->sd, SOL_SOCKET, SO_RCVTIMEO, &save, savelen)) {
                duva_output_verbose(2, duva_ptl_base_output,
                                    "duva: could not reset setsockopt SO_RCVTIMEO");
            }
        };
        uint32_t status;
        rc = recv_u32(peer->sd, &status);
        if (DUVA_SUCCESS != rc) {
            // The option can only be reset while the socket is still open, so this comes before
            // the close.
            restore();
            close_socket(&peer->sd);
            // Only a time-out gives this code. The mark is cleared after the last attempt too, so
            // duva_ptl_base_server_answered() then tells a silent server from one that hung up.
            if (DUVA_ERR_TEMP_UNAVAILABLE == rc) {
                server_answered = false;
                if (attempt < max_attempts) {
                    continue;
                }
            }
            return rc;
        }
        const auto first = static_cast<duva_status_t>(status);
        if (DUVA_PROC_CLIENT == (duva_globals.mypeer->proc_type.type & kClientMask)) {
            // The handshakes read further fields under the same receive time-out, which is put
            // back after them. A time-out in there ends the attempt and is not retried.
            rc = duva_ptl_base_client_handshake(peer, first);
        } else {
            rc = duva_ptl_base_tool_handshake(peer, first);
        }
        restore();
        if (DUVA_SUCCESS != rc) {
            close_socket(&peer->sd);
        }
        return rc;
    }
}

// Takes the status already read from the socket; on success one more number follows, this
// process's index at the server. The socket is left open on failure, for the caller to close.
duva_status_t duva_ptl_base_client_handshake(duva_peer_t *peer, duva_status_t rc) noexcept
{
    if (DUVA_ERR_READY_FOR_HANDSHAKE == rc) {
        return refuse_handshake();
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_ptl_base_output, "duva: RECV CONNECT CONFIRMATION");
    uint32_t index;
    rc = recv_u32(peer->sd, &index);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_globals.pindex = static_cast<int>(index);
    return DUVA_SUCCESS;
}

// The reply is read strictly in order: the first status (already in rc), the assigned name and
// rank for flags 3 and 6 only, the server's name and rank, then a second status. Reading a field
// the server did not send, or skipping one, would shift all that follow.
duva_status_t duva_ptl_base_tool_handshake(duva_peer_t *peer, duva_status_t rc) noexcept
{
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // These are the flags whose message carried no name, so the server chooses one and it becomes
    // this process's identity.
    if (3 == peer->proc_type.flag || 6 == peer->proc_type.flag) {
        char nspace[DUVA_MAX_NSLEN + 1];
        uint32_t rank;
        if (DUVA_SUCCESS != (rc = recv_nspace(peer->sd, nspace)) ||
            DUVA_SUCCESS != (rc = recv_u32(peer->sd, &rank))) {
            return rc;
        }
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", nspace);
        duva_globals.myid.rank = rank;
    }
    char srv[DUVA_MAX_NSLEN + 1];
    uint32_t srvrank;
    if (DUVA_SUCCESS != (rc = recv_nspace(peer->sd, srv)) ||
        DUVA_SUCCESS != (rc = recv_u32(peer->sd, &srvrank))) {
        return rc;
    }
    // The server's name is recorded before the second status is known, so the peer may carry it
    // even if the handshake then fails.
    if (!set_server_name(peer, srv, srvrank)) {
        return DUVA_ERR_NOMEM;
    }
    duva_output_verbose(2, duva_ptl_base_output,
                        "duva: RECV CONNECT CONFIRMATION FOR TOOL %s:%d FROM SERVER %s:%d",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), srv,
                        static_cast<int>(srvrank));
    uint32_t second;
    if (DUVA_SUCCESS != (rc = recv_u32(peer->sd, &second))) {
        return rc;
    }
    // A first status of success is not enough: the server can still refuse with this one.
    rc = static_cast<duva_status_t>(second);
    if (DUVA_ERR_READY_FOR_HANDSHAKE == rc) {
        return refuse_handshake();
    }
    return rc;
}

bool duva_ptl_base_server_answered(void) noexcept
{
    return server_answered;
}

void duva_ptl_base_clear_server_answered(void) noexcept
{
    server_answered = false;
}

void duva_ptl_base_complete_connection(duva_peer_t *peer, const char *nspace, duva_rank_t rank,
                                       const char *uri) noexcept
{
    duva_globals_set_connected(true);
    // A failure here is only logged, and the connection is completed all the same.
    if (!set_server_name(peer, nspace, rank)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
    }
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    char *text = nullptr;
    if (nullptr != gds && nullptr != gds->store &&
        0 < asprintf(&text, "%s.%u;%s", nspace, static_cast<unsigned>(rank), uri)) {
        duva_kval_t *kv = DUVA_NEW(duva_kval_t);
        if (nullptr != kv) {
            kv->key = strdup(DUVA_SERVER_URI);
            kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            if (nullptr != kv->key && nullptr != kv->value) {
                duva_value_load(kv->value, text, DUVA_STRING);
                duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s",
                                    duva_globals.myid.nspace,
                                    static_cast<int>(duva_globals.myid.rank), gds->name);
                duva_status_t rc = gds->store(&duva_globals.myid, DUVA_INTERNAL, kv);
                if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
                    DUVA_ERROR_LOG(rc);
                }
            }
            // Drops this function's own reference, also when the key or value could not be
            // allocated.
            DUVA_RELEASE(kv);
        }
    }
    free(text);
    // Comes last, because the progress thread may use the peer from here on and its name must be
    // in place by then.
    if (DUVA_SUCCESS != duva_ptl_base_start_peer(peer)) {
        DUVA_ERROR_LOG(DUVA_ERR_UNREACH);
    }
}

// Writes *sockopt only on failure, so the caller must set it to true beforehand and look at it
// afterwards; the return value is DUVA_SUCCESS either way. The old time-out is left in *save for
// the caller to put back.
duva_status_t duva_ptl_base_set_timeout(duva_peer_t *peer, struct timeval *save, socklen_t *sz,
                                        bool *sockopt) noexcept
{
    struct timeval tv = {duva_ptl_base.handshake_wait_time, 0};
    *sz = sizeof(*save);
    if (0 != getsockopt(peer->sd, SOL_SOCKET, SO_RCVTIMEO, save, sz) ||
        0 != setsockopt(peer->sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv))) {
        *sockopt = false;
    }
    return DUVA_SUCCESS;
}

void duva_ptl_base_setup_socket(duva_peer_t *) noexcept {}

// The current flags are read first so that only O_NONBLOCK changes. Failures are logged but not
// returned, so the result does not prove that the mode was set.
duva_status_t duva_ptl_base_set_nonblocking(int sd) noexcept
{
    int flags = fcntl(sd, F_GETFL, 0);
    if (0 > flags) {
        duva_output(0, "ptl:base:set_nonblocking: fcntl(F_GETFL) failed: %s (%d)\n",
                    strerror(errno), errno);
    } else if (0 > fcntl(sd, F_SETFL, flags | O_NONBLOCK)) {
        duva_output(0, "ptl:base:set_nonblocking: fcntl(F_SETFL) failed: %s (%d)\n",
                    strerror(errno), errno);
    }
    return DUVA_SUCCESS;
}

// Clears O_NONBLOCK and keeps the other flags; as in its counterpart, a failure shows only in the
// log.
duva_status_t duva_ptl_base_set_blocking(int sd) noexcept
{
    int flags = fcntl(sd, F_GETFL, 0);
    if (0 > flags) {
        duva_output(0, "ptl:base:set_blocking: fcntl(F_GETFL) failed: %s (%d)\n", strerror(errno),
                    errno);
    } else if (0 > fcntl(sd, F_SETFL, flags & ~O_NONBLOCK)) {
        duva_output(0, "ptl:base:set_blocking: fcntl(F_SETFL) failed: %s (%d)\n", strerror(errno),
                    errno);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_send_blocking(int sd, const char *ptr, size_t size) noexcept
{
    duva_output_verbose(8, duva_ptl_base_output, "send blocking of %lu bytes to socket %d",
                        static_cast<unsigned long>(size), sd);
    size_t done = 0;
    while (done < size) {
        // send() may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns
        // a closed peer into an error return where SIGPIPE could end the process.
        ssize_t n = send(sd, ptr + done, size - done, MSG_NOSIGNAL);
        if (0 > n) {
            if (EINTR == errno) {
                continue;
            }
            if (EAGAIN == errno || EWOULDBLOCK == errno) {
                // On a socket with a send time-out this is its expiry: a
                // peer that stopped reading is not waited for.
                duva_output_verbose(8, duva_ptl_base_output,
                                    "blocking_send received error %d:%s from remote - giving up",
                                    errno, strerror(errno));
                return DUVA_ERR_UNREACH;
            }
            duva_output_verbose(
                8, duva_ptl_base_output,
                "ptl:base:peer_send_blocking: send() to socket %d failed: %s (%d)\n", sd,
                strerror(errno), errno);
            return DUVA_ERR_UNREACH;
        }
        done += static_cast<size_t>(n);
    }
    duva_output_verbose(8, duva_ptl_base_output, "blocking send complete to socket %d", sd);
    return DUVA_SUCCESS;
}

// Returns success only when all bytes have arrived. After a failure part of them may have been
// consumed, and the count is not reported, so the read cannot be resumed. A size of 0 succeeds
// without touching the socket.
duva_status_t duva_ptl_base_recv_blocking(int sd, char *data, size_t size) noexcept
{
    duva_output_verbose(8, duva_ptl_base_output, "waiting for blocking recv of %lu bytes",
                        static_cast<unsigned long>(size));
    size_t done = 0;
    while (done < size) {
        // MSG_WAITALL can still return early, for example after a signal, hence the loop. A
        // receive time-out applies to each call, not to the whole read.
        ssize_t n = recv(sd, data + done, size - done, MSG_WAITALL);
        if (0 == n) {
            duva_output_verbose(8, duva_ptl_base_output,
                                "ptl:base:recv_blocking: remote closed connection");
            return DUVA_ERR_UNREACH;
        }
        if (0 > n) {
            if (EINTR == errno) {
                continue;
            }
            if (EAGAIN == errno || EWOULDBLOCK == errno) {
                duva_output_verbose(8, duva_ptl_base_output,
                                    "blocking_recv received error %d:%s from remote - cycling",
                                    errno, strerror(errno));
                // Kept apart from DUVA_ERR_UNREACH because the connecting side retries on this
                // code alone.
                return DUVA_ERR_TEMP_UNAVAILABLE;
            }
            duva_output_verbose(8, duva_ptl_base_output,
                                "blocking_recv received error %d:%s from remote - aborting", errno,
                                strerror(errno));
            return DUVA_ERR_UNREACH;
        }
        done += static_cast<size_t>(n);
    }
    duva_output_verbose(8, duva_ptl_base_output, "blocking receive complete from remote");
    return DUVA_SUCCESS;
}

char *duva_ptl_base_get_cmd_line(void) noexcept
{
    char area[512];
    snprintf(area, sizeof(area), "/proc/%lu/cmdline", static_cast<unsigned long>(getpid()));
    FILE *fp = fopen(area, "r");
    if (nullptr == fp) {
        return nullptr;
    }
    // The buffer that held the path is reused for the content; one byte is left free for the NUL
    // set below. The caller frees the returned copy.
    const size_t n = fread(area, 1, sizeof(area) - 1, fp);
    fclose(fp);
    if (0 == n) {
        return nullptr;
    }
    area[n] = '\0';
    return strdup(area);
}

} // extern "C"
