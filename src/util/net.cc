/*
 * Answers questions about IPv4 and IPv6 socket addresses: host text, port, loopback, shared
 * network, and whether an IPv4 address lies outside the configured private networks. duva_net_init
 * turns the parameter text into a table that duva_net_addr_isipv4public scans without a lock, so
 * init and finalize must not run while another thread is scanning. Host text goes into a buffer
 * per thread, whose key is made under a lock by init or by the first duva_net_get_hostname.
 */
#include "util/net.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {
char *duva_net_private_ipv4 = nullptr;
}

namespace
{

// The address stays in network byte order so that a lookup can compare it with s_addr directly;
// the prefix length is turned into a mask at each comparison.
struct private_ipv4_t {
    uint32_t addr;    // network byte order
    uint32_t netmask; // prefix length
};

// Built once by duva_net_init and only read afterwards; the last entry has
// address 0.
private_ipv4_t *private_ipv4 = nullptr;

constexpr size_t hostname_buffer_size = 1026;
constexpr socklen_t hostname_text_limit = 1025;

// The per-thread host-text buffers hang off one key. The key is created by
// duva_net_init or, when nobody called that, on the first use, so that
// duva_net_get_hostname always has a buffer of the calling thread's own.
std::mutex hostname_key_lock;
std::atomic<bool> hostname_key_created{false};
pthread_key_t hostname_key;

// Makes the key unless it exists. The flag is tested under the lock, so of two threads arriving
// together the second finds the key made. On failure the flag stays false and a later call tries
// again. The registered free releases a thread's buffer when that thread exits.
int create_hostname_key()
{
    std::lock_guard<std::mutex> guard(hostname_key_lock);
    if (hostname_key_created.load(std::memory_order_relaxed)) {
        return 0;
    }
    const int rc = pthread_key_create(&hostname_key, free);
    if (0 == rc) {
        hostname_key_created.store(true, std::memory_order_release);
    }
    return rc;
}

// Reads "a.b.c.d/n": four octets of at most 255 and a prefix of at most 32.
bool parse_private_entry(const char *text, private_ipv4_t *entry)
{
    unsigned int a, b, c, d, bits;
    if (5 != sscanf(text, "%u.%u.%u.%u/%u", &a, &b, &c, &d, &bits)) {
        return false;
    }
    if (a > 255 || b > 255 || c > 255 || d > 255 || bits > 32) {
        return false;
    }
    entry->addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    entry->netmask = bits;
    return true;
}

} // namespace

extern "C" {

duva_status_t duva_net_init(void) noexcept
{
    const char *list =
        (nullptr == duva_net_private_ipv4) ? DUVA_NET_PRIVATE_IPV4_DEFAULT : duva_net_private_ipv4;
    char **args = duva_argv_split(list, ';');
    // Dropping the old table first lets init run again after the parameter has changed. If the
    // split or the allocation yields nothing, the pointer stays null and every IPv4 address counts
    // as public.
    free(private_ipv4);
    private_ipv4 = nullptr;
    if (nullptr != args) {
        const int count = duva_argv_count(args);
        auto *table = static_cast<private_ipv4_t *>(calloc(count + 1, sizeof(private_ipv4_t)));
        if (nullptr == table) {
            duva_output(0, "Unable to allocate memory for the private addresses array");
        } else {
            bool reported = false;
            int used = 0;
            for (int i = 0; i < count; ++i) {
                // A rejected text leaves both the slot and the count unchanged, so the next good
                // entry takes that slot. With three texts and a bad second one, slots 0 and 1 are
                // filled and slot 2 ends the table.
                if (parse_private_entry(args[i], &table[used])) {
                    ++used;
                } else if (!reported) {
                    duva_show_help("help-duva-util.txt", "malformed net_private_ipv4", true,
                                   args[i]);
                    reported = true;
                }
            }
            table[used].addr = 0;
            table[used].netmask = 0;
            private_ipv4 = table;
        }
        duva_argv_free(args);
    }
    return create_hostname_key();
}

duva_status_t duva_net_finalize(void) noexcept
{
    free(private_ipv4);
    private_ipv4 = nullptr;
    std::lock_guard<std::mutex> guard(hostname_key_lock);
    if (hostname_key_created.load(std::memory_order_relaxed)) {
        // Other threads' buffers went with their threads; this thread's goes
        // here, since deleting the key runs no destructor.
        free(pthread_getspecific(hostname_key));
        pthread_setspecific(hostname_key, nullptr);
        pthread_key_delete(hostname_key);
        // With the flag cleared, a later duva_net_get_hostname makes a new key.
        hostname_key_created.store(false, std::memory_order_release);
    }
    return DUVA_SUCCESS;
}

uint32_t duva_net_prefix2netmask(uint32_t prefixlen) noexcept
{
    if (0 == prefixlen) {
        return 0;
    }
    if (prefixlen >= 32) {
        return 0xFFFFFFFFu;
    }
    // For prefix 12 the shift gives 0x00100000, less one 0x000FFFFF, inverted 0xFFF00000, which is
    // 255.240.0.0. Prefix 0 is handled above because shifting a 32-bit value by 32 is undefined.
    return htonl(~((1u << (32 - prefixlen)) - 1));
}

bool duva_net_isaddr(const char *name) noexcept
{
    if (nullptr == name) {
        return false;
    }
    struct addrinfo hint;
    memset(&hint, 0, sizeof(hint));
    hint.ai_family = AF_UNSPEC;
    // This flag keeps getaddrinfo from looking names up, so "localhost" is refused and no name
    // service is asked.
    hint.ai_flags = AI_NUMERICHOST;
    struct addrinfo *res = nullptr;
    if (0 != getaddrinfo(name, nullptr, &hint, &res)) {
        return false;
    }
    freeaddrinfo(res);
    return true;
}

bool duva_net_islocalhost(const struct sockaddr *addr) noexcept
{
    switch (addr->sa_family) {
    case AF_INET: {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        // Network order puts the first octet at the lowest address. Masking off its top bit makes
        // 127 and 255 both compare equal to 0x7F.
        const uint8_t first = reinterpret_cast<const uint8_t *>(&in->sin_addr.s_addr)[0];
        return 0x7F == (first & 0x7F);
    }
    case AF_INET6: {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    default:
        duva_output(0, "unhandled sa_family %d passed to duva_net_islocalhost",
                    (int) addr->sa_family);
        return false;
    }
}

bool duva_net_samenetwork(const struct sockaddr *addr1, const struct sockaddr *addr2,
                          uint32_t prefixlen) noexcept
{
    if (addr1->sa_family != addr2->sa_family) {
        return false;
    }
    switch (addr1->sa_family) {
    case AF_INET: {
        // Mask and addresses are all in network byte order, so they combine without conversion.
        const uint32_t mask = duva_net_prefix2netmask(0 == prefixlen ? 32 : prefixlen);
        const auto *a = reinterpret_cast<const struct sockaddr_in *>(addr1);
        const auto *b = reinterpret_cast<const struct sockaddr_in *>(addr2);
        return (a->sin_addr.s_addr & mask) == (b->sin_addr.s_addr & mask);
    }
    case AF_INET6: {
        if (0 != prefixlen && 64 != prefixlen) {
            return false;
        }
        const auto *a = reinterpret_cast<const struct sockaddr_in6 *>(addr1);
        const auto *b = reinterpret_cast<const struct sockaddr_in6 *>(addr2);
        return 0 == memcmp(&a->sin6_addr, &b->sin6_addr, 8);
    }
    default:
        duva_output(0, "unhandled sa_family %d passed to duva_samenetwork", (int) addr1->sa_family);
        return false;
    }
}

bool duva_net_addr_isipv4public(const struct sockaddr *addr) noexcept
{
    switch (addr->sa_family) {
    case AF_INET6:
        return false;
    case AF_INET: {
        if (nullptr == private_ipv4) {
            return true;
        }
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        for (const private_ipv4_t *p = private_ipv4; 0 != p->addr; ++p) {
            if ((in->sin_addr.s_addr & duva_net_prefix2netmask(p->netmask)) == p->addr) {
                return false;
            }
        }
        return true;
    }
    default:
        duva_output(0, "unhandled sa_family %d passed to duva_net_addr_isipv4public\n",
                    (int) addr->sa_family);
        return false;
    }
}

char *duva_net_get_hostname(const struct sockaddr *addr) noexcept
{
    // The acquire load pairs with the release store made after the key was created, so a thread
    // that sees the flag set also sees the key.
    if (!hostname_key_created.load(std::memory_order_acquire) && 0 != create_hostname_key()) {
        return nullptr;
    }
    auto *name = static_cast<char *>(pthread_getspecific(hostname_key));
    if (nullptr == name) {
        // The thread keeps this buffer for its later calls, so callers must not free the returned
        // text.
        name = static_cast<char *>(malloc(hostname_buffer_size));
        if (nullptr == name) {
            duva_output(0, "duva_sockaddr2str: malloc() failed\n");
            return nullptr;
        }
        pthread_setspecific(hostname_key, name);
    }
    socklen_t addrlen;
    switch (addr->sa_family) {
    case AF_INET:
        addrlen = sizeof(struct sockaddr_in);
        break;
    case AF_INET6:
        addrlen = sizeof(struct sockaddr_in6);
        break;
    default:
        return nullptr;
    }
    const int rc =
        getnameinfo(addr, addrlen, name, hostname_text_limit, nullptr, 0, NI_NUMERICHOST);
    if (0 != rc) {
        duva_output(0, "duva_sockaddr2str failed:%s (return code %i)\n", gai_strerror(rc), rc);
        return nullptr;
    }
    // The scope of a link-local IPv6 address is not part of the host.
    char *scope = strrchr(name, '%');
    if (nullptr != scope) {
        *scope = '\0';
    }
    return name;
}

int duva_net_get_port(const struct sockaddr *addr) noexcept
{
    switch (addr->sa_family) {
    case AF_INET:
        return ntohs(reinterpret_cast<const struct sockaddr_in *>(addr)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_port);
    default:
        // Ports run from 0 to 65535, so -1 cannot be mistaken for one.
        return -1;
    }
}

} // extern "C"
