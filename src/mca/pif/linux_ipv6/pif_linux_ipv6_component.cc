#include "mca/pif/linux_ipv6/pif_linux_ipv6.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "mca/pif/base/base.h"
#include "util/output.h"

namespace
{

int if_linux_ipv6_open();

} // namespace

extern "C" {

duva_pif_base_component_t mca_pif_linux_ipv6_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pif, 2, 0, 0, linux_ipv6, if_linux_ipv6_open, nullptr, nullptr, nullptr);

const char *duva_pif_linux_ipv6_path = "/proc/net/if_inet6";
}

namespace
{

#define ADDR_FMT "%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x:%2x%2x"
#define ADDR_ARGS(a)                                                                               \
    a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], \
        a[15]

int if_linux_ipv6_open()
{
    FILE *f = fopen(duva_pif_linux_ipv6_path, "r");
    if (nullptr == f) {
        return DUVA_SUCCESS;
    }
    const int out = duva_pif_base_framework.framework_output;
    unsigned int a[16];
    unsigned int idx, pfxlen, scope, dadstat;
    char ifname[21];
    while (21 == fscanf(f, "%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x%2x %x %x %x %x %20s\n",
                        &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9],
                        &a[10], &a[11], &a[12], &a[13], &a[14], &a[15], &idx, &pfxlen, &scope,
                        &dadstat, ifname)) {
        duva_output_verbose(1, out, "found interface " ADDR_FMT " scope %x\n", ADDR_ARGS(a), scope);
        // Only global addresses are listed: link-local and host-scope ones
        // cannot be reached from another node.
        if (0 != scope) {
            duva_output_verbose(1, out, "skipping interface " ADDR_FMT " scope %x\n", ADDR_ARGS(a),
                                scope);
            continue;
        }

        auto *intf = DUVA_NEW(duva_pif_t);
        if (nullptr == intf) {
            duva_output(0, "duva_ifinit: unable to allocate %lu bytes\n",
                        (unsigned long) sizeof(duva_pif_t));
            fclose(f);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        snprintf(intf->if_name, sizeof(intf->if_name), "%s", ifname);
        intf->if_index = (int) duva_list_get_size(&duva_if_list) + 1;
        intf->if_kernel_index = (uint16_t) idx;
        intf->af_family = AF_INET6;
        auto *sa6 = reinterpret_cast<struct sockaddr_in6 *>(&intf->if_addr);
        sa6->sin6_family = AF_INET6;
        for (int i = 0; i < 16; ++i) {
            sa6->sin6_addr.s6_addr[i] = (uint8_t) a[i];
        }
        sa6->sin6_scope_id = scope;
        intf->if_mask = pfxlen;
        intf->if_flags = IFF_UP;
        for (duva_list_item_t *it = duva_list_get_first(&duva_if_list);
             it != duva_list_get_end(&duva_if_list); it = duva_list_get_next(it)) {
            auto *other = reinterpret_cast<duva_pif_t *>(it);
            if (0 == strcmp(other->if_name, intf->if_name)) {
                intf->if_flags = other->if_flags;
                break;
            }
        }
        duva_list_append(&duva_if_list, &intf->super);
        duva_output_verbose(1, out, "added interface " ADDR_FMT "\n", ADDR_ARGS(a));
    }
    fclose(f);
    return DUVA_SUCCESS;
}

} // namespace
