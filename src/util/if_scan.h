/*
 * Discovery of the node's network interfaces: the IPv4 addresses through
 * the interface requests of a datagram socket, the IPv6 ones from the
 * kernel's table of IPv6 addresses. Shared by the library's interface
 * components and the runtime environment's, which turn each entry into
 * their own record.
 */
#ifndef DUVA_UTIL_IF_SCAN_H
#define DUVA_UTIL_IF_SCAN_H

#ifdef __cplusplus

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace duva::if_scan
{

// One address of one interface.
struct Interface {
    std::string name;
    int kernel_index = -1;
    int family = 0;
    int flags = 0;
    struct sockaddr_storage addr = {};
    // Prefix length in bits.
    uint32_t prefix = 0;
    uint8_t mac[6] = {};
    int mtu = 0;
};

// The prefix length of an IPv4 netmask in host order.
inline uint32_t prefix_of(uint32_t netmask)
{
    return 0 == netmask ? 0 : 32u - static_cast<uint32_t>(__builtin_ctz(netmask));
}

// Lists the interface configurations, doubling the buffer until two calls
// in a row report the same length. The buffer (the caller frees it), or
// NULL after reporting why.
template <class Report> char *list_configurations(int sd, struct ifconf *ifconf, Report &report)
{
    constexpr int initial_size = 400;
    constexpr int max_size = 10 * 1024 * 1024;
    int ifc_len = initial_size;
    int lastlen = 0;
    while (ifc_len < max_size) {
        char *buf = static_cast<char *>(calloc(1, static_cast<size_t>(ifc_len)));
        if (nullptr == buf) {
            report("unable to allocate " + std::to_string(ifc_len) + " bytes");
            return nullptr;
        }
        ifconf->ifc_len = ifc_len;
        ifconf->ifc_buf = buf;
        if (ioctl(sd, SIOCGIFCONF, ifconf) < 0) {
            // EINVAL means the buffer is too small; the first call may fail
            // for that reason too.
            if (EINVAL != errno && 0 != lastlen) {
                report("ioctl(SIOCGIFCONF) failed with errno=" + std::to_string(errno));
                free(buf);
                return nullptr;
            }
        } else {
            if (ifconf->ifc_len == lastlen && ifconf->ifc_len > 0) {
                return buf;
            }
            lastlen = ifconf->ifc_len;
        }
        free(buf);
        ifc_len *= 2;
    }
    report("unable to find network interfaces.");
    return nullptr;
}

// Fills one entry from the interface requests; false (reported) when one
// fails, which drops this interface only.
template <class Report>
bool fill_ipv4(int sd, const struct ifreq *listed, Interface &intf, Report &report)
{
    struct ifreq ifr;
    auto request = [&](unsigned long code, const char *what) {
        memcpy(&ifr, listed, sizeof(ifr));
        if (ioctl(sd, code, &ifr) < 0) {
            report(std::string("ioctl(") + what + ") failed with errno=" + std::to_string(errno));
            return false;
        }
        return true;
    };
    if (!request(SIOCGIFINDEX, "SIOCGIFINDEX")) {
        return false;
    }
    intf.kernel_index = ifr.ifr_ifindex;
    if (!request(SIOCGIFADDR, "SIOCGIFADDR")) {
        return false;
    }
    if (AF_INET != ifr.ifr_addr.sa_family) {
        return false;
    }
    memcpy(&intf.addr, &ifr.ifr_addr, sizeof(struct sockaddr_in));
    if (!request(SIOCGIFNETMASK, "SIOCGIFNETMASK")) {
        return false;
    }
    const auto *mask = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
    intf.prefix = prefix_of(ntohl(mask->sin_addr.s_addr));
    if (!request(SIOCGIFHWADDR, "SIOCGIFHWADDR")) {
        return false;
    }
    memcpy(intf.mac, ifr.ifr_hwaddr.sa_data, sizeof(intf.mac));
    if (!request(SIOCGIFMTU, "SIOCGIFMTU")) {
        return false;
    }
    intf.mtu = ifr.ifr_mtu;
    return true;
}

// Hands the IPv4 interfaces that are up and not bonding slaves (loopback
// kept) to add(Interface &&), in the kernel's order; report(text) gets every
// failure, found(name) each interface looked at. false when the interfaces
// cannot be listed at all (add returns false to stop early after a failure
// of its own, which is then the result).
template <class Report, class Found, class Add> bool ipv4(Report &&report, Found &&found, Add &&add)
{
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
        report("socket() failed with errno=" + std::to_string(errno));
        return false;
    }
    struct ifconf ifconf;
    char *buf = list_configurations(sd, &ifconf, report);
    if (nullptr == buf) {
        close(sd);
        return false;
    }
    const size_t count = static_cast<size_t>(ifconf.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count; ++i) {
        const struct ifreq *listed = &ifconf.ifc_req[i];
        if (AF_INET != listed->ifr_addr.sa_family) {
            continue;
        }
        struct ifreq ifr;
        memcpy(&ifr, listed, sizeof(ifr));
        if (ioctl(sd, SIOCGIFFLAGS, &ifr) < 0) {
            report("ioctl(SIOCGIFFLAGS) failed with errno=" + std::to_string(errno));
            continue;
        }
        // Down interfaces and bonding slaves carry no traffic of their own.
        if (0 == (ifr.ifr_flags & IFF_UP) || 0 != (ifr.ifr_flags & IFF_SLAVE)) {
            continue;
        }
        Interface intf;
        intf.name.assign(listed->ifr_name, strnlen(listed->ifr_name, IFNAMSIZ));
        intf.family = AF_INET;
        intf.flags = ifr.ifr_flags;
        found(intf.name);
        if (!fill_ipv4(sd, listed, intf, report)) {
            continue;
        }
        if (!add(std::move(intf))) {
            free(buf);
            close(sd);
            return false;
        }
    }
    free(buf);
    close(sd);
    return true;
}

// Hands the global-scope IPv6 addresses of the table at path (the kernel's
// if_inet6 format) to add(Interface &&, address text), marked up;
// seen(address text, scope) is told of each address read, skipped(...) of
// each left out. A missing table adds
// nothing. false when add returned false (it stops the walk).
template <class Seen, class Skipped, class Add>
bool ipv6_table(const char *path, Seen &&seen, Skipped &&skipped, Add &&add)
{
    FILE *f = fopen(path, "r");
    if (nullptr == f) {
        return true;
    }
    unsigned int a[16];
    unsigned int idx, pfxlen, scope, dadstat;
    char ifname[21];
    while (21 == fscanf(f, "%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x %x %x %x %x %20s\n",
                        &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9],
                        &a[10], &a[11], &a[12], &a[13], &a[14], &a[15], &idx, &pfxlen, &scope,
                        &dadstat, ifname)) {
        char text[64];
        snprintf(text, sizeof(text), "%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x",
                 a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                 a[13], a[14], a[15]);
        seen(static_cast<const char *>(text), scope);
        // Only global addresses are listed: link-local and host-scope ones
        // cannot be reached from another node.
        if (0 != scope) {
            skipped(static_cast<const char *>(text), scope);
            continue;
        }
        Interface intf;
        intf.name = ifname;
        intf.kernel_index = static_cast<int>(idx);
        intf.family = AF_INET6;
        auto *sa6 = reinterpret_cast<struct sockaddr_in6 *>(&intf.addr);
        sa6->sin6_family = AF_INET6;
        for (int i = 0; i < 16; ++i) {
            sa6->sin6_addr.s6_addr[i] = static_cast<uint8_t>(a[i]);
        }
        sa6->sin6_scope_id = scope;
        intf.prefix = pfxlen;
        intf.flags = IFF_UP;
        if (!add(std::move(intf), static_cast<const char *>(text))) {
            fclose(f);
            return false;
        }
    }
    fclose(f);
    return true;
}

} // namespace duva::if_scan

#endif /* __cplusplus */

#endif /* DUVA_UTIL_IF_SCAN_H */
