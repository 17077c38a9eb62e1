/*
 * Fills the weight matrix by asking the kernel for a route between each pair of interfaces. Each
 * pair is first rated with a quality of 0, 50 or 100 and a verdict for the log, and the quality is
 * then combined with both bandwidths by the weighted component's formula, so the two modules give
 * weights on the same scale. Init and fini only keep the user count.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "velk/core/if.h"
#include "velk/core/output.h"
#include "velk/core/route_lookup.h"
#include "velk/mca/velkreachable/base/base.h"
#include "velk/mca/velkreachable/netlink/velkreachable_netlink.h"
#include "velk/mca/velkreachable/weighted/velkreachable_weighted.h"

namespace
{

// A family other than IPv4 or IPv6 gives the empty text.
std::string address_text(const velk_if_t *intf)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (AF_INET == intf->af_family) {
        (void) inet_ntop(AF_INET,
                         &reinterpret_cast<const struct sockaddr_in *>(&intf->if_addr)->sin_addr,
                         text, sizeof(text));
    } else if (AF_INET6 == intf->af_family) {
        (void) inet_ntop(AF_INET6,
                         &reinterpret_cast<const struct sockaddr_in6 *>(&intf->if_addr)->sin6_addr,
                         text, sizeof(text));
    }
    return text;
}

// The verdict and quality of the path from local to remote.
const char *rate(const velk_if_t *local, const velk_if_t *remote, int *quality)
{
    *quality = 0;
    // Only a pair of IPv4 interfaces is looked up; any other pair, two IPv6 ones included, keeps
    // quality 0.
    if (AF_INET != local->af_family || AF_INET != remote->af_family) {
        return "Address type mismatch";
    }
    const uint32_t l = velk_if_ipv4_host_order(local);
    const uint32_t r = velk_if_ipv4_host_order(remote);
    // Equal addresses need no route lookup.
    if (l == r) {
        *quality = 100;
        return "IPv4 SAME NETWORK";
    }
    int has_gateway = 0;
    // A non-zero result means no usable route, and the quality stays 0. Otherwise a gateway on the
    // way halves the quality from 100 to 50.
    if (0 != velk_reachable_netlink_rt_lookup(l, r, local->if_kernel_index, &has_gateway)) {
        return "IPv4 NO CONNECTION";
    }
    *quality = has_gateway ? 50 : 100;
    return has_gateway ? "IPv4 DIFFERENT NETWORK" : "IPv4 SAME NETWORK";
}

// Rows follow the order of local_ifs and columns that of remote_ifs, so a caller finds a pair's
// weight by list position. The caller owns the returned reference.
velk_reachable_t *netlink_reachable(velk_list_t *local_ifs, velk_list_t *remote_ifs)
{
    velk_reachable_t *r =
        velk_reachable_allocate(static_cast<unsigned>(velk_list_get_size(local_ifs)),
                                static_cast<unsigned>(velk_list_get_size(remote_ifs)));
    if (nullptr == r) {
        return nullptr;
    }
    const int out = velk_velkreachable_base_framework.framework_output;
    int i = 0;
    velk_if_t *l;
    VELK_LIST_FOREACH(l, local_ifs, velk_if_t)
    {
        int j = 0;
        velk_if_t *rem;
        VELK_LIST_FOREACH(rem, remote_ifs, velk_if_t)
        {
            int quality = 0;
            const char *verdict = rate(l, rem, &quality);
            r->weights[i][j] =
                0 == quality ? 0
                             : velk_reachable_weight(quality, l->if_bandwidth, rem->if_bandwidth);
            // The check comes first so that the address texts are built only when they will be
            // logged.
            if (velk_output_check_verbosity(20, out)) {
                velk_output(out, "reachable:netlink: path from %s to %s: %s",
                            address_text(l).c_str(), address_text(rem).c_str(), verdict);
            }
            ++j;
        }
        ++i;
    }
    return r;
}

int netlink_init()
{
    ++velk_velkreachable_netlink_users;
    return VELK_SUCCESS;
}

int netlink_fini()
{
    --velk_velkreachable_netlink_users;
    return VELK_SUCCESS;
}

} // namespace

// Goes up in init and down in fini, so it returns to 0 once the calls are balanced.
int velk_velkreachable_netlink_users = 0;

velk_reachable_base_module_t velk_velkreachable_netlink_module = {netlink_init, netlink_fini,
                                                                  netlink_reachable};
