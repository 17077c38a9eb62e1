/*
 * Adds the node's IPv4 interfaces to the shared interface list when the component is opened. The
 * scanner reports errors and found names through two callbacks and hands each accepted interface
 * to a third, which builds and appends its record. The open function then merges the scanner's
 * result with the callback's own failure into one status.
 */
#include "mca/pif/posix_ipv4/pif_posix_ipv4.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mca/pif/base/base.h"
#include "util/if_scan.h"
#include "util/output.h"

namespace
{

int if_posix_open();

} // namespace

extern "C" {

duva_pif_base_component_t mca_pif_posix_ipv4_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pif, 2, 0, 0, posix_ipv4, if_posix_open, nullptr, nullptr, nullptr);

uint32_t duva_pif_posix_ipv4_prefix(uint32_t netmask) noexcept
{
    return duva::if_scan::prefix_of(netmask);
}
}

namespace
{

int if_posix_open()
{
    const int out = duva_pif_base_framework.framework_output;
    // Set by the callback below, so that running out of memory can be told from a failed scan.
    int ret = DUVA_SUCCESS;
    const bool listed = duva::if_scan::ipv4(
        [](const std::string &text) { duva_output(0, "duva_ifinit: %s", text.c_str()); },
        [out](const std::string &name) {
            duva_output_verbose(1, out, "found interface %s", name.c_str());
        },
        [&](duva::if_scan::Interface &&found) {
            auto *intf = DUVA_NEW(duva_pif_t);
            if (nullptr == intf) {
                duva_output(0, "duva_ifinit: unable to allocated %lu bytes\n",
                            (unsigned long) sizeof(duva_pif_t));
                ret = DUVA_ERR_OUT_OF_RESOURCE;
                return false;
            }
            snprintf(intf->if_name, sizeof(intf->if_name), "%s", found.name.c_str());
            // Numbering continues over records of other components: after three IPv6 records the
            // first one here gets 4.
            intf->if_index = (int) duva_list_get_size(&duva_if_list) + 1;
            intf->if_kernel_index = (uint16_t) found.kernel_index;
            intf->af_family = AF_INET;
            intf->if_flags = found.flags;
            // Fills just the start of the larger if_addr; the constructor has zeroed the rest.
            memcpy(&intf->if_addr, &found.addr, sizeof(struct sockaddr_in));
            intf->if_mask = found.prefix;
            // The size is that of the destination, so six bytes are copied.
            memcpy(intf->if_mac, found.mac, sizeof(intf->if_mac));
            intf->ifmtu = found.mtu;
            duva_output_verbose(1, out, "adding interface %s", intf->if_name);
            duva_list_append(&duva_if_list, &intf->super);
            return true;
        });
    // A scan that failed by itself becomes the general error, while an out-of-memory status from
    // the callback is kept and returned below.
    if (!listed && DUVA_SUCCESS == ret) {
        return DUVA_ERROR;
    }
    return ret;
}

} // namespace
