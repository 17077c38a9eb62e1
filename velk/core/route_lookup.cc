/*
 * Picks the longest matching up route of one interface out of the kernel's text routing table. The
 * interface index is first turned into a name, since the rows carry names, and the rows are then
 * scanned once, keeping the best so far. The gateway result is written only when some row matched.
 */
#include "velk/core/route_lookup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>

#include <cstdio>
#include <cstring>

const char *velk_route_table_path = "/proc/net/route";

int velk_reachable_netlink_rt_lookup(uint32_t, uint32_t remote, int kidx, int *has_gateway)
{
    char ifname[IF_NAMESIZE] = "";
    if (kidx <= 0 || nullptr == if_indextoname(static_cast<unsigned>(kidx), ifname)) {
        return -1;
    }
    FILE *f = fopen(velk_route_table_path, "r");
    if (nullptr == f) {
        return -1;
    }
    char line[512];
    int best_bits = -1;
    int gateway = 0;
    // The first line names the columns.
    if (nullptr == fgets(line, sizeof(line), f)) {
        fclose(f);
        return -1;
    }
    while (nullptr != fgets(line, sizeof(line), f)) {
        char iface[64];
        unsigned int dest = 0;
        unsigned int gw = 0;
        unsigned int flags = 0;
        unsigned int mask = 0;
        int refcnt = 0;
        int use = 0;
        int metric = 0;
        // The addresses are the kernel's words printed in hexadecimal: in
        // network byte order as they lie in memory.
        if (8 != sscanf(line, "%63s %x %x %x %d %d %d %x", iface, &dest, &gw, &flags, &refcnt, &use,
                        &metric, &mask)) {
            continue;
        }
        if (0 != strcmp(iface, ifname) || 0 == (flags & RTF_UP)) {
            continue;
        }
        const uint32_t d = ntohl(dest);
        const uint32_t m = ntohl(mask);
        if ((remote & m) != (d & m)) {
            continue;
        }
        const int bits = __builtin_popcount(m);
        // A default route has mask 0, so it matches any address with 0 bits and beats only the
        // initial -1; a matching /24 then replaces it. Between equal lengths the earlier row
        // stays, whatever its metric.
        if (bits > best_bits) {
            best_bits = bits;
            gateway = (0 != gw || 0 != (flags & RTF_GATEWAY)) ? 1 : 0;
        }
    }
    fclose(f);
    if (best_bits < 0) {
        return -1;
    }
    *has_gateway = gateway;
    return 0;
}
