#include "mca/psec/native/psec_native_sockowner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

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
        // A listening socket has no remote end; a socket in TIME_WAIT is no
        // longer owned by anyone and the kernel prints uid 0 for it.
        if (DUVA_PSEC_TCP_LISTEN == entry.state || DUVA_PSEC_TCP_TIME_WAIT == entry.state) {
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

} // namespace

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
