/*
 * Adds the node's IPv6 addresses to the shared interface list. All work happens in the open
 * function, which passes three callbacks to the table scanner: two log the addresses found or
 * skipped, the third turns an accepted one into a record. The list must be constructed before this
 * runs.
 */
#include "mca/pif/linux_ipv6/pif_linux_ipv6.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "mca/pif/base/base.h"
#include "util/if_scan.h"
#include "util/output.h"

namespace
{

// Declared early because the component record below needs its address.
int if_linux_ipv6_open();

} // namespace

extern "C" {

duva_pif_base_component_t mca_pif_linux_ipv6_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pif, 2, 0, 0, linux_ipv6, if_linux_ipv6_open, nullptr, nullptr, nullptr);

// The pointer itself is not const, so it can be redirected; that must happen before the open,
// which reads it.
const char *duva_pif_linux_ipv6_path = "/proc/net/if_inet6";
}

namespace
{

int if_linux_ipv6_open()
{
    const int out = duva_pif_base_framework.framework_output;
    // Carries an allocation failure out of the callback, which can return only a bool.
    bool nomem = false;
    duva::if_scan::ipv6_table(
        duva_pif_linux_ipv6_path,
        [out](const char *addr, unsigned scope) {
            duva_output_verbose(1, out, "found interface %s scope %x\n", addr, scope);
        },
        [out](const char *addr, unsigned scope) {
            duva_output_verbose(1, out, "skipping interface %s scope %x\n", addr, scope);
        },
        [&](duva::if_scan::Interface &&found, const char *addr) {
            auto *intf = DUVA_NEW(duva_pif_t);
            if (nullptr == intf) {
                duva_output(0, "duva_ifinit: unable to allocate %lu bytes\n",
                            (unsigned long) sizeof(duva_pif_t));
                nomem = true;
                return false;
            }
            snprintf(intf->if_name, sizeof(intf->if_name), "%s", found.name.c_str());
            // Counts the records before this one is appended: with three listed, the new one gets
            // 4.
            intf->if_index = (int) duva_list_get_size(&duva_if_list) + 1;
            intf->if_kernel_index = (uint16_t) found.kernel_index;
            intf->af_family = AF_INET6;
            memcpy(&intf->if_addr, &found.addr, sizeof(intf->if_addr));
            // A length, not a bit mask: 64 for a /64 network.
            intf->if_mask = found.prefix;
            intf->if_flags = found.flags;
            // Another address of an interface already listed shares its
            // flags.
            for (duva_list_item_t *it = duva_list_get_first(&duva_if_list);
                 it != duva_list_get_end(&duva_if_list); it = duva_list_get_next(it)) {
                // The cast relies on super being the first member of duva_pif_t.
                auto *other = reinterpret_cast<duva_pif_t *>(it);
                if (0 == strcmp(other->if_name, intf->if_name)) {
                    // The first match is enough, since later records of that name added here
                    // already took its flags.
                    intf->if_flags = other->if_flags;
                    break;
                }
            }
            // Comes last, so that the count and the search above do not see the new record; the
            // list owns it from here.
            duva_list_append(&duva_if_list, &intf->super);
            duva_output_verbose(1, out, "added interface %s\n", addr);
            return true;
        });
    // Records added before a failure stay listed until the framework closes.
    return nomem ? DUVA_ERR_OUT_OF_RESOURCE : DUVA_SUCCESS;
}

} // namespace
