/*
 * Answers questions about the node's network interfaces by walking duva_if_list in order, with no
 * lock and no changes to the list. The by_* selectors turn a name, index or kernel index into the
 * first matching record, and the exported functions then return one field of it or copy it out
 * through read_if. Host look-ups go through by_address, which resolves the text first and then
 * tests each resolved address against the records. duva_ifmatches sits on top: it combines the
 * name look-up with the network parsing of duva_iftupletoaddr to decide whether an interface is
 * selected.
 */
#include "util/if.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include "mca/pif/base/base.h"
#include "mca/pif/pif.h"
#include "util/net.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// Calls fn on each record of the interface list in order until it returns
// true; gives that record, or none.
template <typename Pred> duva_pif_t *find_if_record(Pred pred)
{
    for (duva_list_item_t *it = duva_list_get_first(&duva_if_list);
         it != duva_list_get_end(&duva_if_list); it = duva_list_get_next(it)) {
        // The cast relies on the list item being the start of each record, so a pointer to the
        // item is also a pointer to the record.
        auto *intf = reinterpret_cast<duva_pif_t *>(it);
        if (pred(intf)) {
            return intf;
        }
    }
    return nullptr;
}

duva_pif_t *by_name(const char *name)
{
    // A null name counts as not found, because strcmp may not be given a null pointer.
    if (nullptr == name) {
        return nullptr;
    }
    return find_if_record([name](duva_pif_t *i) { return 0 == strcmp(i->if_name, name); });
}

duva_pif_t *by_index(int index)
{
    return find_if_record([index](duva_pif_t *i) { return i->if_index == index; });
}

duva_pif_t *by_kindex(int kindex)
{
    return find_if_record([kindex](duva_pif_t *i) { return (int) i->if_kernel_index == kindex; });
}

void copy_name(const duva_pif_t *intf, char *if_name, int length)
{
    // Without room for even the terminator nothing is written; a length of 0 would otherwise put
    // the terminator before the buffer.
    if (nullptr == if_name || length <= 0) {
        return;
    }
    strncpy(if_name, intf->if_name, length - 1);
    // strncpy adds no terminator when the name fills the space, so it is set here. With length 4,
    // "eth0" becomes "eth".
    if_name[length - 1] = '\0';
}

// Copies at most the size of the address record, whatever the caller asks.
void copy_addr(const duva_pif_t *intf, struct sockaddr *if_addr, size_t length)
{
    memcpy(if_addr, &intf->if_addr, std::min(length, sizeof(intf->if_addr)));
}

// Asks for addresses of either family. On true the caller owns *res and must release it with
// freeaddrinfo; on false there is nothing to release.
bool resolve(const char *host, struct addrinfo **res)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from listing the same address once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    *res = nullptr;
    return 0 == getaddrinfo(host, nullptr, &hints, res);
}

// Reads up to four decimal numbers separated by dots, most significant
// octet first; missing trailing numbers count as 0. Stops at the first
// character that is neither a digit nor a dot.
duva_status_t read_dotted(const char *text, uint32_t *out)
{
    uint32_t addr = 0;
    const char *p = text;
    for (int octet = 0; octet < 4; ++octet) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            break;
        }
        unsigned long value = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + (*p - '0');
            // Checking after each digit keeps value small however long the run of digits is, so it
            // cannot overflow.
            if (value > 255) {
                return DUVA_ERR_FABRIC_NOT_PARSEABLE;
            }
            ++p;
        }
        // The first number lands in the top byte: "10.1" gives 10 << 24 | 1 << 16, which is
        // 0x0A010000.
        addr |= static_cast<uint32_t>(value) << (8 * (3 - octet));
        if ('.' != *p) {
            break;
        }
        // A run of dots counts as one separator, so "10..1" reads like "10.1".
        while ('.' == *p) {
            ++p;
        }
    }
    *out = addr;
    return DUVA_SUCCESS;
}

// Reads the address as IPv4 without looking at the family, so callers must pass a record whose
// af_family is AF_INET.
uint32_t ipv4_host_order(const duva_pif_t *intf)
{
    return ntohl(reinterpret_cast<const struct sockaddr_in *>(&intf->if_addr)->sin_addr.s_addr);
}

// The first interface that match(address, interface) accepts for one of
// the addresses if_addr resolves to, in their order, handed to take, whose
// result is returned; DUVA_ERR_NOT_FOUND without one, or when names are not
// to be resolved.
template <typename Match, typename Take> int by_address(const char *if_addr, Match match, Take take)
{
    // Tested before resolve so that no name service is consulted when resolving is turned off.
    if (duva_if_do_not_resolve) {
        return DUVA_ERR_NOT_FOUND;
    }
    struct addrinfo *res;
    if (nullptr == if_addr || !resolve(if_addr, &res)) {
        return DUVA_ERR_NOT_FOUND;
    }
    int rc = DUVA_ERR_NOT_FOUND;
    // The order of the resolved addresses wins over list order: every record is tried for the
    // first address before the second is considered. The loop ends as soon as take gives anything
    // other than DUVA_ERR_NOT_FOUND.
    for (struct addrinfo *r = res; nullptr != r && DUVA_ERR_NOT_FOUND == rc; r = r->ai_next) {
        duva_pif_t *intf = find_if_record([&](duva_pif_t *i) { return match(r, i); });
        if (nullptr != intf) {
            rc = take(intf);
        }
    }
    freeaddrinfo(res);
    return rc;
}

// read(*intf) for a known interface: DUVA_SUCCESS, or DUVA_ERROR for none.
template <typename Read> int read_if(duva_pif_t *intf, Read read)
{
    if (nullptr == intf) {
        return DUVA_ERROR;
    }
    read(*intf);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

int duva_ifnametoindex(const char *if_name) noexcept
{
    duva_pif_t *intf = by_name(if_name);
    return (nullptr == intf) ? -1 : intf->if_index;
}

int duva_ifnametokindex(const char *if_name) noexcept
{
    duva_pif_t *intf = by_name(if_name);
    return (nullptr == intf) ? DUVA_IF_KINDEX_UNKNOWN : (int) intf->if_kernel_index;
}

int duva_ifnametoaddr(const char *if_name, struct sockaddr *if_addr, int length) noexcept
{
    return read_if(by_name(if_name), [&](duva_pif_t &i) {
        // A zero or negative length copies nothing but still reports success for a known
        // interface. The test also keeps a negative length from turning into a huge size_t.
        if (length > 0) {
            copy_addr(&i, if_addr, static_cast<size_t>(length));
        }
    });
}

int duva_ifindextokindex(int if_index) noexcept
{
    duva_pif_t *intf = by_index(if_index);
    return (nullptr == intf) ? -1 : (int) intf->if_kernel_index;
}

int duva_ifindextoaddr(int if_index, struct sockaddr *if_addr, unsigned int length) noexcept
{
    return read_if(by_index(if_index), [&](duva_pif_t &i) { copy_addr(&i, if_addr, length); });
}

int duva_ifkindextoaddr(int if_kindex, struct sockaddr *if_addr, unsigned int length) noexcept
{
    return read_if(by_kindex(if_kindex), [&](duva_pif_t &i) { copy_addr(&i, if_addr, length); });
}

int duva_ifindextomask(int if_index, uint32_t *if_mask, int length) noexcept
{
    return read_if(by_index(if_index), [&](duva_pif_t &i) {
        if (length > 0) {
            // Never more than the prefix-length field holds.
            memcpy(if_mask, &i.if_mask, std::min(static_cast<size_t>(length), sizeof(i.if_mask)));
        }
    });
}

int duva_ifindextomac(int if_index, uint8_t if_mac[6]) noexcept
{
    // Six bytes are copied whatever the caller holds, so if_mac must have room for all of them.
    return read_if(by_index(if_index), [&](duva_pif_t &i) { memcpy(if_mac, i.if_mac, 6); });
}

int duva_ifindextomtu(int if_index, int *mtu) noexcept
{
    return read_if(by_index(if_index), [&](duva_pif_t &i) { *mtu = i.ifmtu; });
}

int duva_ifindextoflags(int if_index, uint32_t *flags) noexcept
{
    return read_if(by_index(if_index),
                   [&](duva_pif_t &i) { *flags = static_cast<uint32_t>(i.if_flags); });
}

int duva_ifindextoname(int if_index, char *if_name, int length) noexcept
{
    return read_if(by_index(if_index), [&](duva_pif_t &i) { copy_name(&i, if_name, length); });
}

int duva_ifkindextoname(int if_kindex, char *if_name, int length) noexcept
{
    return read_if(by_kindex(if_kindex), [&](duva_pif_t &i) { copy_name(&i, if_name, length); });
}

bool duva_ifisloopback(int if_index) noexcept
{
    duva_pif_t *intf = by_index(if_index);
    // An unknown index gives false, the same answer as an interface that is not loopback.
    return nullptr != intf && 0 != (intf->if_flags & IFF_LOOPBACK);
}

int duva_ifcount(void) noexcept
{
    // Counts records, not interfaces: one interface with two addresses adds two, while duva_ifnext
    // steps over records that share the current index.
    return static_cast<int>(duva_list_get_size(&duva_if_list));
}

int duva_ifbegin(void) noexcept
{
    if (duva_list_is_empty(&duva_if_list)) {
        return -1;
    }
    return reinterpret_cast<duva_pif_t *>(duva_list_get_first(&duva_if_list))->if_index;
}

int duva_ifnext(int if_index) noexcept
{
    // The walk restarts from the first record with this index, so no iteration state is kept
    // between calls. Begin with duva_ifbegin and pass each result back in until -1 comes out.
    duva_pif_t *current = by_index(if_index);
    if (nullptr == current) {
        return -1;
    }
    for (duva_list_item_t *it = duva_list_get_next(&current->super);
         it != duva_list_get_end(&duva_if_list); it = duva_list_get_next(it)) {
        auto *intf = reinterpret_cast<duva_pif_t *>(it);
        if (intf->if_index != if_index) {
            return intf->if_index;
        }
    }
    return -1;
}

int duva_ifaddrtoname(const char *if_addr, char *if_name, int length) noexcept
{
    return by_address(
        if_addr,
        [](const struct addrinfo *r, const duva_pif_t *i) {
            // Both addresses are in network byte order, so they can be compared without
            // conversion.
            if (AF_INET == r->ai_family && AF_INET == i->af_family) {
                const auto *a = reinterpret_cast<const struct sockaddr_in *>(r->ai_addr);
                const auto *b = reinterpret_cast<const struct sockaddr_in *>(&i->if_addr);
                return a->sin_addr.s_addr == b->sin_addr.s_addr;
            }
            if (AF_INET6 == r->ai_family && AF_INET6 == i->af_family) {
                const auto *a = reinterpret_cast<const struct sockaddr_in6 *>(r->ai_addr);
                const auto *b = reinterpret_cast<const struct sockaddr_in6 *>(&i->if_addr);
                // Only the 16 address bytes are compared; port and scope id play no part.
                return 0 == memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr));
            }
            return false;
        },
        [&](const duva_pif_t *intf) {
            copy_name(intf, if_name, length);
            return static_cast<int>(DUVA_SUCCESS);
        });
}

int duva_ifaddrtokindex(const char *if_addr) noexcept
{
    return by_address(
        if_addr,
        [](const struct addrinfo *r, const duva_pif_t *i) {
            // The families must agree first, so that if_mask is applied to addresses of the same
            // kind.
            return r->ai_family == i->af_family &&
                   duva_net_samenetwork(r->ai_addr,
                                        reinterpret_cast<const struct sockaddr *>(&i->if_addr),
                                        i->if_mask);
        },
        [](const duva_pif_t *intf) { return static_cast<int>(intf->if_kernel_index); });
}

bool duva_ifislocal(const char *hostname) noexcept
{
    // The name is only a by-product here; the answer depends on the status alone, so a shortened
    // name would not change it.
    char addrname[100];
    return DUVA_SUCCESS == duva_ifaddrtoname(hostname, addrname, sizeof(addrname));
}

duva_status_t duva_iftupletoaddr(const char *inaddr, uint32_t *net, uint32_t *mask) noexcept
{
    duva_status_t rc = DUVA_SUCCESS;
    if (nullptr != mask) {
        *mask = 0xFFFFFFFFu;
        const char *slash = strchr(inaddr, '/');
        if (nullptr != slash) {
            const char *after = slash + 1;
            if (nullptr != strchr(after, '.')) {
                rc = read_dotted(after, mask);
            } else {
                const long bits = strtol(after, nullptr, 10);
                // A count of 0 would shift a 32-bit value by 32 below, which is undefined, and
                // text without a number reads as 0 too. For "/24" the shift is 8 and the mask
                // 0xFFFFFF00.
                if (bits < 1 || bits > 31) {
                    duva_output(0, "duva_iftupletoaddr: unknown mask");
                    return DUVA_ERR_FABRIC_NOT_PARSEABLE;
                }
                *mask = 0xFFFFFFFFu << (32 - bits);
            }
        } else {
            // Without a slash, the number of octets written gives the mask: "10" has no dot and
            // gets 0xFF000000, "10.1" has one and gets 0xFFFF0000, and a full address gets all
            // ones.
            static const uint32_t by_dots[] = {0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u, 0xFFFFFFFFu};
            const long dots = std::count(inaddr, inaddr + strlen(inaddr), '.');
            if (dots > 3) {
                duva_output(0, "duva_iftupletoaddr: unknown mask");
                return DUVA_ERR_FABRIC_NOT_PARSEABLE;
            }
            *mask = by_dots[dots];
        }
    }
    if (nullptr != net) {
        rc = read_dotted(inaddr, net);
    }
    return rc;
}

duva_status_t duva_ifmatches(int kidx, char **nets) noexcept
{
    // Separates an interface that does not exist from one that is merely not selected; any record
    // will do, whatever its family.
    if (nullptr == by_kindex(kidx)) {
        return DUVA_ERROR;
    }
    // Networks are IPv4; the interface's first IPv4 record gives its
    // address even when an IPv6 record of it comes first in the list.
    duva_pif_t *ipv4 = find_if_record([kidx](duva_pif_t *i) {
        return (int) i->if_kernel_index == kidx && AF_INET == i->af_family;
    });
    for (int i = 0; nullptr != nets && nullptr != nets[i]; ++i) {
        const char *entry = nets[i];
        const bool is_name = std::any_of(entry, entry + strlen(entry), [](char c) {
            return 0 != isalpha(static_cast<unsigned char>(c));
        });
        if (is_name) {
            duva_pif_t *named = by_name(entry);
            // An interface without a kernel number is never selected by name, even if kidx is
            // itself 65535.
            if (nullptr != named && DUVA_IF_KINDEX_UNKNOWN != named->if_kernel_index &&
                (int) named->if_kernel_index == kidx) {
                return DUVA_SUCCESS;
            }
            continue;
        }
        uint32_t netaddr = 0;
        uint32_t netmask = 0;
        const duva_status_t rc = duva_iftupletoaddr(entry, &netaddr, &netmask);
        // An unreadable entry ends the search with its status, but only when no earlier entry
        // matched, since entries are taken in order.
        if (DUVA_SUCCESS != rc) {
            duva_show_help("help-duva-util.txt", "invalid-net-mask", true, entry);
            return rc;
        }
        if (nullptr != ipv4 && (ipv4_host_order(ipv4) & netmask) == netaddr) {
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_NOT_FOUND;
}

} // extern "C"
