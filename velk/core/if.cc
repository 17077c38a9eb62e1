/*
 * Fills one shared list with a record for each interface address found, and answers whether an
 * interface matches a list of names and subnets. Each component's open function runs a scan, turns
 * its findings into records through make and appends them. velk_ifmatches only reads that list, so
 * its answers depend on which components have been opened before. IPv4 addresses are compared in
 * host order.
 */
#include "velk/core/if.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "src/util/if_scan.h"
#include "velk/core/constants.h"
#include "velk/core/output.h"

namespace
{

void if_construct(velk_if_t *obj)
{
    memset(obj->if_name, 0, sizeof(obj->if_name));
    obj->if_index = -1;
    obj->if_kernel_index = -1;
    obj->af_family = 0;
    obj->if_flags = 0;
    memset(&obj->if_addr, 0, sizeof(obj->if_addr));
    obj->if_mask = 0;
    obj->if_bandwidth = 0;
    memset(obj->if_mac, 0, sizeof(obj->if_mac));
    obj->ifmtu = 0;
}

// Reads "a.b.c.d/len" into a network and mask in host order.
bool parse_subnet(const char *entry, uint32_t *net, uint32_t *mask)
{
    const char *slash = strchr(entry, '/');
    if (nullptr == slash) {
        return false;
    }
    const std::string addr(entry, static_cast<size_t>(slash - entry));
    struct in_addr in;
    if (1 != inet_pton(AF_INET, addr.c_str(), &in)) {
        return false;
    }
    char *end = nullptr;
    const long bits = strtol(slash + 1, &end, 10);
    if (end == slash + 1 || '\0' != *end || bits < 0 || bits > 32) {
        return false;
    }
    *mask = 0 == bits ? 0 : 0xFFFFFFFFu << (32 - bits);
    *net = ntohl(in.s_addr) & *mask;
    return true;
}

// Turns a scan result into a record that is not on the list yet; the caller has to append it.
velk_if_t *make(const duva::if_scan::Interface &found)
{
    auto *intf = VELK_NEW(velk_if_t);
    if (nullptr == intf) {
        return nullptr;
    }
    snprintf(intf->if_name, sizeof(intf->if_name), "%s", found.name.c_str());
    // Numbers continue over both address families: with two records listed, the new one gets 3.
    // Each record must be appended before the next is made, or two would share a number.
    intf->if_index = static_cast<int>(velk_list_get_size(&velk_if_list)) + 1;
    intf->if_kernel_index = found.kernel_index;
    intf->af_family = found.family;
    intf->if_flags = found.flags;
    memcpy(&intf->if_addr, &found.addr, sizeof(intf->if_addr));
    intf->if_mask = found.prefix;
    memcpy(intf->if_mac, found.mac, sizeof(intf->if_mac));
    intf->ifmtu = found.mtu;
    return intf;
}

int ipv6_open()
{
    // Carries an allocation failure out of the callback, whose own result is just a bool.
    bool nomem = false;
    duva::if_scan::ipv6_table(
        velk_velkif_linux_ipv6_path, [](const char *, unsigned) {}, [](const char *, unsigned) {},
        [&](duva::if_scan::Interface &&found, const char *) {
            velk_if_t *intf = make(found);
            if (nullptr == intf) {
                nomem = true;
                return false;
            }
            velk_if_t *other;
            VELK_LIST_FOREACH(other, &velk_if_list, velk_if_t)
            {
                // The flags come from the first listed record of the same name. The new record is
                // not on the list yet, so it cannot match itself; with no earlier record it keeps
                // the flags from the scan.
                if (0 == strcmp(other->if_name, intf->if_name)) {
                    intf->if_flags = other->if_flags;
                    break;
                }
            }
            velk_list_append(&velk_if_list, &intf->super);
            return true;
        });
    // Only an allocation failure is reported; any other outcome of the scan counts as success.
    return nomem ? VELK_ERR_OUT_OF_RESOURCE : VELK_SUCCESS;
}

int ipv4_open()
{
    int rc = VELK_SUCCESS;
    const bool listed = duva::if_scan::ipv4(
        [](const std::string &text) { velk_output(0, "velk_ifinit: %s", text.c_str()); },
        [](const std::string &) {},
        [&](duva::if_scan::Interface &&found) {
            velk_if_t *intf = make(found);
            if (nullptr == intf) {
                rc = VELK_ERR_OUT_OF_RESOURCE;
                return false;
            }
            velk_list_append(&velk_if_list, &intf->super);
            return true;
        });
    // An allocation failure keeps its own status; VELK_ERROR is for a scan that failed for another
    // reason.
    return (!listed && VELK_SUCCESS == rc) ? VELK_ERROR : rc;
}

} // namespace

VELK_CLASS_INSTANCE(velk_if_t, velk_list_item_t, if_construct, nullptr);

velk_list_t velk_if_list;
char *velk_if_include = nullptr;
char *velk_if_exclude = nullptr;
const char *velk_velkif_linux_ipv6_path = "/proc/net/if_inet6";

uint32_t velk_if_ipv4_host_order(const velk_if_t *intf)
{
    if (AF_INET != intf->af_family) {
        return 0;
    }
    return ntohl(reinterpret_cast<const struct sockaddr_in *>(&intf->if_addr)->sin_addr.s_addr);
}

// Works in two steps: picks one record to stand for the interface, then tries the entries in
// order. The first match ends the search, so a malformed entry after it goes unnoticed, while one
// before it fails the call. A null nets matches nothing.
int velk_ifmatches(int kidx, char **nets)
{
    velk_if_t *intf = nullptr;
    velk_if_t *it;
    VELK_LIST_FOREACH(it, &velk_if_list, velk_if_t)
    {
        // A record of another family is taken only while nothing better is known, so an interface
        // without IPv4 can still match by name. For an IPv6 record followed by two IPv4 records,
        // the first IPv4 one is chosen.
        if (it->if_kernel_index == kidx && (nullptr == intf || AF_INET == it->af_family)) {
            // The first IPv4 record of the interface gives its address.
            if (nullptr == intf || AF_INET != intf->af_family) {
                intf = it;
            }
        }
    }
    if (nullptr == intf) {
        return VELK_ERR_NOT_FOUND;
    }
    for (int i = 0; nullptr != nets && nullptr != nets[i]; ++i) {
        const char *entry = nets[i];
        // The cast is needed because isalpha is undefined for negative char values other than EOF.
        if (0 != isalpha(static_cast<unsigned char>(entry[0]))) {
            velk_if_t *named;
            VELK_LIST_FOREACH(named, &velk_if_list, velk_if_t)
            {
                // The name must belong to this kernel index; a name of another interface, or an
                // unknown one, is passed over without an error.
                if (0 == strcmp(named->if_name, entry) && named->if_kernel_index == kidx) {
                    return VELK_SUCCESS;
                }
            }
            continue;
        }
        uint32_t net = 0;
        uint32_t mask = 0;
        if (!parse_subnet(entry, &net, &mask)) {
            return VELK_ERR_NOT_PARSEABLE;
        }
        if (AF_INET == intf->af_family && (velk_if_ipv4_host_order(intf) & mask) == net) {
            return VELK_SUCCESS;
        }
    }
    return VELK_ERR_NOT_FOUND;
}

velk_mca_base_component_t velk_velkif_linux_ipv6_component = {
    2, 1, 0, "velk",    3,       0,       0,      "velkif", 2, 0, 0, "linux_ipv6",
    3, 0, 0, ipv6_open, nullptr, nullptr, nullptr};
// Differs from the IPv6 table only in the component name and the open function.
velk_mca_base_component_t velk_velkif_posix_ipv4_component = {
    2, 1, 0, "velk",    3,       0,       0,      "velkif", 2, 0, 0, "posix_ipv4",
    3, 0, 0, ipv4_open, nullptr, nullptr, nullptr};
