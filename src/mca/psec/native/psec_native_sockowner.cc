#include "mca/psec/native/psec_native_sockowner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>
#include <new>
#include <string_view>

namespace
{

std::mutex root_lock;
std::string proc_root = "/proc";

// Splits off the next blank-separated field of rest.
std::string_view next_field(std::string_view &rest)
{
    size_t start = rest.find_first_not_of(" \t\n");
    if (std::string_view::npos == start) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\n");
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(std::string_view::npos == end ? rest.size() : end);
    return field;
}

template <typename T> bool parse_hex(std::string_view text, T *out)
{
    if (text.empty() || text.size() > 2 * sizeof(T)) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

void map_v4(uint32_t raw, uint8_t out[16])
{
    memset(out, 0, 16);
    out[10] = 0xff;
    out[11] = 0xff;
    memcpy(out + 12, &raw, 4);
}

// "AAAAAAAA:PPPP" (IPv4) or 32 hex digits and ":PPPP" (IPv6). The kernel
// prints each 32-bit word of the address as the number the host reads
// from its bytes, so the parsed number is stored back in host order to get
// the bytes again.
bool parse_endpoint(std::string_view text, bool v6, uint8_t addr[16], uint16_t *port)
{
    size_t colon = text.find(':');
    if (std::string_view::npos == colon || !parse_hex(text.substr(colon + 1), port)) {
        return false;
    }
    std::string_view hex = text.substr(0, colon);
    if (!v6) {
        uint32_t raw;
        if (8 != hex.size() || !parse_hex(hex, &raw)) {
            return false;
        }
        map_v4(raw, addr);
        return true;
    }
    if (32 != hex.size()) {
        return false;
    }
    for (int word = 0; word < 4; ++word) {
        uint32_t raw;
        if (!parse_hex(hex.substr(8 * word, 8), &raw)) {
            return false;
        }
        memcpy(addr + 4 * word, &raw, 4);
    }
    return true;
}

bool endpoint_of(const struct sockaddr_storage &ss, uint8_t addr[16], uint16_t *port)
{
    if (AF_INET == ss.ss_family) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(&ss);
        map_v4(in->sin_addr.s_addr, addr);
        *port = ntohs(in->sin_port);
        return true;
    }
    if (AF_INET6 == ss.ss_family) {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(&ss);
        memcpy(addr, in6->sin6_addr.s6_addr, 16);
        *port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

enum class Scan { found, absent, unreadable };

// Looks through one table for the entry whose local end is (addr, port)
// and whose remote end is (raddr, rport).
Scan scan_table(const std::string &path, bool v6, const uint8_t addr[16], uint16_t port,
                const uint8_t raddr[16], uint16_t rport, uid_t *uid)
{
    FILE *fp = fopen(path.c_str(), "re");
    if (nullptr == fp) {
        return Scan::unreadable;
    }
    Scan result = Scan::absent;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (0 < (n = getline(&line, &cap, fp))) {
        duva_psec_sock_entry_t entry;
        if (!duva_psec_native_parse_sock_line(line, static_cast<size_t>(n), v6, &entry)) {
            continue;
        }
        // A listening socket has no remote end; a socket in TIME_WAIT, and
        // one in FIN_WAIT2 whose owner has closed it, are no longer owned by
        // anyone and the kernel prints uid 0 for them. The table gives no
        // way to tell the latter from a root peer's half-closed socket, so
        // such an entry never vouches for root.
        if (DUVA_PSEC_TCP_LISTEN == entry.state || DUVA_PSEC_TCP_TIME_WAIT == entry.state ||
            (DUVA_PSEC_TCP_FIN_WAIT2 == entry.state && 0 == entry.uid)) {
            continue;
        }
        if (entry.local_port == port && entry.remote_port == rport &&
            0 == memcmp(entry.local_addr, addr, 16) && 0 == memcmp(entry.remote_addr, raddr, 16)) {
            *uid = entry.uid;
            result = Scan::found;
            break;
        }
    }
    free(line);
    fclose(fp);
    return result;
}

// The owner of the peer's end as the socket tables under root give it.
duva_status_t owner_from_tables(const std::string &root, const uint8_t peer_addr[16],
                                uint16_t peer_port, const uint8_t my_addr[16], uint16_t my_port,
                                uid_t *uid)
{
    // The peer's end may sit in either table: an IPv4 socket in tcp, an
    // IPv6 one (also one using an IPv4-mapped address) in tcp6.
    bool readable = false;
    for (bool v6 : {false, true}) {
        Scan s = scan_table(root + (v6 ? "/net/tcp6" : "/net/tcp"), v6, peer_addr, peer_port,
                            my_addr, my_port, uid);
        if (Scan::found == s) {
            return DUVA_SUCCESS;
        }
        readable = readable || Scan::absent == s;
    }
    return readable ? DUVA_ERR_NOT_FOUND : DUVA_ERR_IN_ERRNO;
}

bool is_v4_mapped(const uint8_t addr[16])
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return 0 == memcmp(addr, prefix, sizeof(prefix));
}

enum class Ask { socket, absent, unusable };

// One descriptor, closed on every path.
struct Fd {
    int fd;
    ~Fd()
    {
        if (0 <= fd) {
            close(fd);
        }
    }
};

// Asks the kernel's socket diagnostics for the TCP socket whose local end
// is (addr, port) and whose remote end is (raddr, rport). The kernel looks
// it up in its connection hash table, as it does for an arriving packet.
// socket: *entry and *inode describe what the kernel found, which may be
// another socket than the one asked for (the lookup falls back to a
// listener of the local port); absent: the kernel holds no such socket, or
// it cannot answer for TCP at all (both give ENOENT); unusable: anything
// else.
Ask ask_kernel(const uint8_t addr[16], uint16_t port, const uint8_t raddr[16], uint16_t rport,
               duva_psec_sock_entry_t *entry, uint32_t *inode)
{
    Fd nl{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (nl.fd < 0) {
        return Ask::unusable;
    }
    constexpr uint32_t kSeq = 1;
    struct {
        struct nlmsghdr nlh;
        struct inet_diag_req_v2 req;
    } msg;
    memset(&msg, 0, sizeof(msg));
    msg.nlh.nlmsg_len = sizeof(msg);
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = kSeq;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0U;
    msg.req.id.idiag_sport = htons(port);
    msg.req.id.idiag_dport = htons(rport);
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // A connection between IPv4 addresses is asked for as an IPv4 one: the
    // kernel keeps it in the IPv4 table whichever family its sockets have.
    if (is_v4_mapped(addr) && is_v4_mapped(raddr)) {
        msg.req.sdiag_family = AF_INET;
        memcpy(&msg.req.id.idiag_src[0], addr + 12, 4);
        memcpy(&msg.req.id.idiag_dst[0], raddr + 12, 4);
    } else {
        msg.req.sdiag_family = AF_INET6;
        memcpy(msg.req.id.idiag_src, addr, 16);
        memcpy(msg.req.id.idiag_dst, raddr, 16);
    }
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do {
        n = sendto(nl.fd, &msg, sizeof(msg), 0, reinterpret_cast<struct sockaddr *>(&kernel),
                   sizeof(kernel));
    } while (n < 0 && EINTR == errno);
    if (n != static_cast<ssize_t>(sizeof(msg))) {
        return Ask::unusable;
    }
    // The kernel answers within the send, so the reply is already queued.
    alignas(struct nlmsghdr) unsigned char buf[8192];
    struct sockaddr_nl from;
    socklen_t fromlen = sizeof(from);
    do {
        n = recvfrom(nl.fd, buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC,
                     reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    } while (n < 0 && EINTR == errno);
    // Only the kernel (port 0) speaks for the kernel.
    if (n <= 0 || static_cast<size_t>(n) > sizeof(buf) || fromlen < sizeof(from) ||
        AF_NETLINK != from.nl_family || 0 != from.nl_pid) {
        return Ask::unusable;
    }
    int error = 0;
    switch (duva_psec_native_parse_diag_reply(buf, static_cast<size_t>(n), kSeq, entry, inode,
                                              &error)) {
    case DUVA_PSEC_DIAG_SOCKET:
        return Ask::socket;
    case DUVA_PSEC_DIAG_ERROR:
        return ENOENT == error ? Ask::absent : Ask::unusable;
    default:
        return Ask::unusable;
    }
}

bool same_ends(const duva_psec_sock_entry_t &e, const uint8_t addr[16], uint16_t port,
               const uint8_t raddr[16], uint16_t rport)
{
    return e.local_port == port && e.remote_port == rport && 0 == memcmp(e.local_addr, addr, 16) &&
           0 == memcmp(e.remote_addr, raddr, 16);
}

// What the kernel's socket diagnostics say about the owner of the peer's
// end; DUVA_ERR_NOT_SUPPORTED when they cannot say and the tables must be
// read instead.
duva_status_t owner_from_kernel(const uint8_t peer_addr[16], uint16_t peer_port,
                                const uint8_t my_addr[16], uint16_t my_port, uid_t *uid)
{
    duva_psec_sock_entry_t e;
    uint32_t inode = 0;
    const Ask asked = ask_kernel(peer_addr, peer_port, my_addr, my_port, &e, &inode);
    if (Ask::unusable == asked) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (Ask::socket == asked && same_ends(e, peer_addr, peer_port, my_addr, my_port)) {
        // A listening socket has no remote end; a socket in TIME_WAIT, and
        // one in FIN_WAIT2 its owner has closed (kept without a socket
        // file), are no longer owned by anyone, and the kernel gives uid 0
        // for them.
        if (DUVA_PSEC_TCP_LISTEN == e.state || DUVA_PSEC_TCP_TIME_WAIT == e.state ||
            (DUVA_PSEC_TCP_FIN_WAIT2 == e.state && 0 == inode && 0 == e.uid)) {
            return DUVA_ERR_NOT_FOUND;
        }
        // A half-open connection not yet accepted is a request the
        // diagnostics give no owner for; the tables give its listener's.
        if (DUVA_PSEC_TCP_SYN_RECV == e.state && 0 == inode) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        *uid = e.uid;
        return DUVA_SUCCESS;
    }
    // No such socket, or only a listener on the peer's port. ENOENT also
    // comes from a kernel that cannot answer for TCP at all: our own end,
    // which certainly exists, tells the two apart.
    const Ask own = ask_kernel(my_addr, my_port, peer_addr, peer_port, &e, &inode);
    if (Ask::socket == own && same_ends(e, my_addr, my_port, peer_addr, peer_port)) {
        return DUVA_ERR_NOT_FOUND;
    }
    return DUVA_ERR_NOT_SUPPORTED;
}

} // namespace

extern "C" duva_psec_diag_reply_t duva_psec_native_parse_diag_reply(const void *buf, size_t len,
                                                                    uint32_t seq,
                                                                    duva_psec_sock_entry_t *entry,
                                                                    uint32_t *inode,
                                                                    int *error) noexcept
{
    const auto *p = static_cast<const unsigned char *>(buf);
    while (len >= sizeof(struct nlmsghdr)) {
        struct nlmsghdr h;
        memcpy(&h, p, sizeof(h));
        if (h.nlmsg_len < sizeof(h) || h.nlmsg_len > len) {
            return DUVA_PSEC_DIAG_MALFORMED;
        }
        const unsigned char *body = p + sizeof(h);
        const size_t body_len = h.nlmsg_len - sizeof(h);
        if (h.nlmsg_seq == seq && NLMSG_ERROR == h.nlmsg_type) {
            int e;
            if (body_len < sizeof(e)) {
                return DUVA_PSEC_DIAG_MALFORMED;
            }
            memcpy(&e, body, sizeof(e));
            // 0 is an acknowledgement, which was not asked for.
            if (0 <= e || INT_MIN == e) {
                return DUVA_PSEC_DIAG_MALFORMED;
            }
            *error = -e;
            return DUVA_PSEC_DIAG_ERROR;
        }
        if (h.nlmsg_seq == seq && SOCK_DIAG_BY_FAMILY == h.nlmsg_type) {
            struct inet_diag_msg m;
            if (body_len < sizeof(m)) {
                return DUVA_PSEC_DIAG_MALFORMED;
            }
            memcpy(&m, body, sizeof(m));
            if (AF_INET == m.idiag_family) {
                map_v4(m.id.idiag_src[0], entry->local_addr);
                map_v4(m.id.idiag_dst[0], entry->remote_addr);
            } else if (AF_INET6 == m.idiag_family) {
                memcpy(entry->local_addr, m.id.idiag_src, 16);
                memcpy(entry->remote_addr, m.id.idiag_dst, 16);
            } else {
                return DUVA_PSEC_DIAG_MALFORMED;
            }
            entry->local_port = ntohs(m.id.idiag_sport);
            entry->remote_port = ntohs(m.id.idiag_dport);
            entry->state = m.idiag_state;
            entry->uid = static_cast<uid_t>(m.idiag_uid);
            *inode = m.idiag_inode;
            return DUVA_PSEC_DIAG_SOCKET;
        }
        if (h.nlmsg_seq == seq && NLMSG_DONE == h.nlmsg_type) {
            return DUVA_PSEC_DIAG_MALFORMED;
        }
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step >= len) {
            break;
        }
        p += step;
        len -= step;
    }
    return DUVA_PSEC_DIAG_MALFORMED;
}

extern "C" bool duva_psec_native_parse_sock_line(const char *line, size_t len, bool v6,
                                                 duva_psec_sock_entry_t *entry) noexcept
{
    std::string_view rest(line, len);
    std::string_view slot = next_field(rest);
    if (slot.size() < 2 || ':' != slot.back()) {
        return false;
    }
    std::string_view local = next_field(rest);
    std::string_view remote = next_field(rest);
    std::string_view state = next_field(rest);
    next_field(rest); // transmit and receive queues
    next_field(rest); // timer
    next_field(rest); // retransmits
    std::string_view uid = next_field(rest);
    uint8_t st;
    if (!parse_endpoint(local, v6, entry->local_addr, &entry->local_port) ||
        !parse_endpoint(remote, v6, entry->remote_addr, &entry->remote_port) ||
        !parse_hex(state, &st) || uid.empty()) {
        return false;
    }
    entry->state = st;
    uint32_t id;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), id, 10);
    if (ec != std::errc() || end != uid.data() + uid.size()) {
        return false;
    }
    entry->uid = static_cast<uid_t>(id);
    return true;
}

extern "C" duva_status_t duva_psec_native_peer_owner(int sd, uid_t *uid) noexcept
{
    struct sockaddr_storage mine = {}, theirs = {};
    socklen_t mlen = sizeof(mine), tlen = sizeof(theirs);
    if (0 != getsockname(sd, reinterpret_cast<struct sockaddr *>(&mine), &mlen) ||
        0 != getpeername(sd, reinterpret_cast<struct sockaddr *>(&theirs), &tlen)) {
        return DUVA_ERR_BAD_PARAM;
    }
    uint8_t my_addr[16], peer_addr[16];
    uint16_t my_port, peer_port;
    if (!endpoint_of(mine, my_addr, &my_port) || !endpoint_of(theirs, peer_addr, &peer_port)) {
        return DUVA_ERR_BAD_PARAM;
    }
    try {
        std::string root;
        {
            std::lock_guard<std::mutex> guard(root_lock);
            root = proc_root;
        }
        if ("/proc" == root) {
            const duva_status_t rc = owner_from_kernel(peer_addr, peer_port, my_addr, my_port, uid);
            if (DUVA_ERR_NOT_SUPPORTED != rc) {
                return rc;
            }
        }
        return owner_from_tables(root, peer_addr, peer_port, my_addr, my_port, uid);
    } catch (const std::bad_alloc &) {
        return DUVA_ERR_NOMEM;
    }
}

extern "C" void duva_psec_native_set_proc_root(const char *root) noexcept
{
    try {
        std::lock_guard<std::mutex> guard(root_lock);
        proc_root = (nullptr == root) ? "/proc" : root;
    } catch (const std::bad_alloc &) {
        // The earlier root stays.
    }
}
