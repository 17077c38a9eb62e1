/*
 * Rates pairs of interfaces without asking the system, and provides the weight formula that the
 * netlink module uses too. For each pair, the addresses and the local mask give a quality, which
 * the formula scales by the bandwidths. At priority 1 the module gives way to the netlink one when
 * that is offered.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>

#include "velk/core/constants.h"
#include "velk/core/if.h"
#include "velk/mca/velkreachable/weighted/velkreachable_weighted.h"

namespace
{

int weighted_init()
{
    return VELK_SUCCESS;
}

int weighted_fini()
{
    return VELK_SUCCESS;
}

velk_reachable_t *weighted_reachable(velk_list_t *local_ifs, velk_list_t *remote_ifs)
{
    velk_reachable_t *r =
        velk_reachable_allocate(static_cast<unsigned>(velk_list_get_size(local_ifs)),
                                static_cast<unsigned>(velk_list_get_size(remote_ifs)));
    if (nullptr == r) {
        return nullptr;
    }
    int i = 0;
    velk_if_t *l;
    VELK_LIST_FOREACH(l, local_ifs, velk_if_t)
    {
        int j = 0;
        velk_if_t *rem;
        VELK_LIST_FOREACH(rem, remote_ifs, velk_if_t)
        {
            int quality = 0;
            if (AF_INET == l->af_family && AF_INET == rem->af_family) {
                // The mask is a prefix length: 24 gives 0xFFFFFF00, so addresses differing only in
                // the last byte count as the same network and rate 100, others 50. Length 0 is
                // handled apart because shifting a 32-bit value by 32 is undefined; it makes all
                // addresses match.
                const uint32_t mask = 0 == l->if_mask ? 0 : 0xFFFFFFFFu << (32 - l->if_mask);
                const bool same =
                    (velk_if_ipv4_host_order(l) & mask) == (velk_if_ipv4_host_order(rem) & mask);
                quality = same ? 100 : 50;
            }
            r->weights[i][j] =
                0 == quality ? 0
                             : velk_reachable_weight(quality, l->if_bandwidth, rem->if_bandwidth);
            ++j;
        }
        ++i;
    }
    return r;
}

int weighted_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 1;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_reachable_weighted_module);
    return VELK_SUCCESS;
}

int noop()
{
    return VELK_SUCCESS;
}

} // namespace

// The smaller bandwidth dominates, and the fraction favours equal ones: quality 100 with 1000 and
// 1000 gives 100 * 1001 = 100100, while 1000 and 10000 give 100000.
int velk_reachable_weight(int quality, uint32_t b1, uint32_t b2)
{
    const double lo = std::min(b1, b2);
    // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
    const double diff = b1 > b2 ? b1 - b2 : b2 - b1;
    return static_cast<int>(std::floor(quality * (lo + 1.0 / (diff + 1.0))));
}

velk_reachable_base_module_t velk_reachable_weighted_module = {weighted_init, weighted_fini,
                                                               weighted_reachable};

velk_mca_base_component_t velk_velkreachable_weighted_component = {
    2, 1,          0, "velk", 3, 0,    0,    "velkreachable", 2,      0,
    0, "weighted", 3, 0,      0, noop, noop, weighted_query,  nullptr};
