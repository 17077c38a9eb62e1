/*
 * Opens the interface components, which fill velk_if_list, and then cuts that shared list down to
 * the usable IPv4 interfaces. The include or exclude setting is first resolved from names and
 * subnets to plain names, then each remaining interface is matched against the result. Without a
 * setting, loopback interfaces are dropped as long as other records are on the list. A static flag
 * pairs open with close, and the list may be used only between them.
 */
#include <arpa/inet.h>
#include <ctype.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/text.h"
#include "velk/mca/velkif/base/base.h"

namespace
{

constexpr const char *help_file = "help-oob-tcp.txt";

const velk_mca_base_component_t *static_components[] = {&velk_velkif_linux_ipv6_component,
                                                        &velk_velkif_posix_ipv4_component, nullptr};

bool frame_opened = false;

void drop(const char *which, const char *entry, const char *reason)
{
    (void) velk_show_help(help_file, "invalid if_inexclude", true, which,
                          velk_process_info.nodename, entry, reason);
}

// The name of the first interface whose IPv4 address lies in the subnet.
const velk_if_t *in_subnet(uint32_t net, uint32_t prefix)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its own mask, which matches
    // every IPv4 address. Prefix 24 shifts by 8 and gives 0xFFFFFF00.
    const uint32_t mask = 0 == prefix ? 0 : 0xFFFFFFFFu << (32 - prefix);
    velk_if_t *intf;
    VELK_LIST_FOREACH(intf, &velk_if_list, velk_if_t)
    {
        if (AF_INET == intf->af_family && (velk_if_ipv4_host_order(intf) & mask) == (net & mask)) {
            return intf;
        }
    }
    return nullptr;
}

void remove_if(velk_if_t *intf)
{
    // Unlinked before the release, because the release may free the record while its neighbours
    // still point to it.
    velk_list_remove_item(&velk_if_list, &intf->super);
    VELK_RELEASE(intf);
}

int filter()
{
    const int out = velk_velkif_base_framework.framework_output;
    // Include wins: when both settings are given, the exclude setting is neither resolved nor
    // applied.
    const bool include = nullptr != velk_if_include;
    char **list = nullptr;
    if (include) {
        list = velk_if_base_split_and_resolve(&velk_if_include, "include");
    } else if (nullptr != velk_if_exclude) {
        list = velk_if_base_split_and_resolve(&velk_if_exclude, "exclude");
    }
    // Stays true when every entry was dropped and list is NULL, so the loopback rule below is
    // still skipped for a given setting.
    const bool have_list = include || nullptr != velk_if_exclude;
    int rc = VELK_SUCCESS;

    velk_list_item_t *item = velk_list_get_first(&velk_if_list);
    while (item != velk_list_get_end(&velk_if_list)) {
        auto *intf = reinterpret_cast<velk_if_t *>(item);
        // The successor is fetched first, since remove_if may free the current record.
        item = velk_list_get_next(item);
        if (AF_INET != intf->af_family) {
            remove_if(intf);
            continue;
        }
        velk_output_verbose(10, out, "WORKING INTERFACE %d KERNEL INDEX %d FAMILY: %s",
                            intf->if_index, intf->if_kernel_index, "V4");
        // Applied before the setting is looked at, so a name such as "virbr0" is dropped even when
        // it is on the include list.
        if (0 == strncmp(intf->if_name, "vir", 3)) {
            remove_if(intf);
            continue;
        }
        if (have_list) {
            const int m = velk_ifmatches(intf->if_kernel_index, list);
            if (VELK_ERR_NOT_PARSEABLE == m) {
                (void) velk_show_help(help_file, "not-parseable", true);
                // Leaves the loop rather than the function, so list is still freed; interfaces
                // removed up to here stay removed.
                rc = VELK_ERR_BAD_PARAM;
                break;
            }
            if (include && VELK_SUCCESS != m) {
                velk_output_verbose(
                    10, out, "%s oob:tcp:init rejecting interface %s (not in include list)",
                    velk_util_print_name_args(&velk_process_info.my_name), intf->if_name);
                remove_if(intf);
            } else if (!include && VELK_SUCCESS == m) {
                velk_output_verbose(
                    10, out, "%s oob:tcp:init rejecting interface %s (in exclude list)",
                    velk_util_print_name_args(&velk_process_info.my_name), intf->if_name);
                remove_if(intf);
            }
            // With a setting, the match alone decides, so a loopback interface named in the
            // include list is kept.
            continue;
        }
        // The size is the count at this moment: with "eth0" and "lo" on the list "lo" goes, while
        // a loopback that is the only record left stays.
        if (0 != (intf->if_flags & IFF_LOOPBACK) && velk_list_get_size(&velk_if_list) > 1) {
            velk_output_verbose(10, out, "%s if: rejecting loopback interface %s",
                                velk_util_print_name_args(&velk_process_info.my_name),
                                intf->if_name);
            remove_if(intf);
        }
    }
    velk_argv_free(list);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    // With neither setting there is no help message, only the status.
    if (0 == velk_list_get_size(&velk_if_list)) {
        if (include) {
            (void) velk_show_help(help_file, "no-included-found", true, velk_if_include);
        } else if (nullptr != velk_if_exclude) {
            (void) velk_show_help(help_file, "excluded-all", true, velk_if_exclude);
        }
        return VELK_ERR_NO_INTERFACES;
    }
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_framework_t velk_velkif_base_framework = {
    "velk", "velkif", "VELK Interfaces", static_components, -1, nullptr};

char **velk_if_base_split_and_resolve(char **setting, const char *which)
{
    if (nullptr == setting || nullptr == *setting) {
        return nullptr;
    }
    const int out = velk_velkif_base_framework.framework_output;
    char **entries = velk_argv_split(*setting, ',');
    char **result = nullptr;
    for (int i = 0; nullptr != entries && nullptr != entries[i]; ++i) {
        const char *entry = entries[i];
        // A leading letter marks a name, which is taken over without checking that such an
        // interface exists.
        if (0 != isalpha(static_cast<unsigned char>(entry[0]))) {
            (void) velk_argv_append_nosize(&result, entry);
            continue;
        }
        const char *slash = strchr(entry, '/');
        if (nullptr == slash) {
            drop(which, entry, "Invalid network entry (missing \"/\")");
            continue;
        }
        const std::string addr(entry, static_cast<size_t>(slash - entry));
        struct in_addr in;
        char *end = nullptr;
        const long prefix = strtol(slash + 1, &end, 10);
        if (1 != inet_pton(AF_INET, addr.c_str(), &in) || end == slash + 1 || '\0' != *end ||
            prefix < 0 || prefix > 32) {
            drop(which, entry, "Invalid network entry (inet_pton() failed)");
            continue;
        }
        velk_output_verbose(20, out, "%s if: Searching for %s address+prefix: %s / %u",
                            velk_util_print_name_args(&velk_process_info.my_name), which,
                            addr.c_str(), static_cast<unsigned>(prefix));
        // inet_pton gives network byte order, while in_subnet expects host order.
        const velk_if_t *match = in_subnet(ntohl(in.s_addr), static_cast<uint32_t>(prefix));
        if (nullptr == match) {
            drop(which, entry, "Did not find interface matching this subnet");
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&match->if_addr);
        (void) inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
        velk_output_verbose(20, out, "%s if: Found match: %s (%s)",
                            velk_util_print_name_args(&velk_process_info.my_name), text,
                            match->if_name);
        (void) velk_argv_append_nosize(&result, match->if_name);
    }
    velk_argv_free(entries);
    free(*setting);
    *setting = nullptr == result ? strdup("") : velk_argv_join(result, ',');
    return result;
}

int velk_if_base_open(void)
{
    if (frame_opened) {
        return VELK_SUCCESS;
    }
    // Set before the components open, so after a failure a second open returns success without
    // trying again, and close still cleans up the constructed list.
    frame_opened = true;
    VELK_CONSTRUCT(&velk_if_list, velk_list_t);
    const int rc = velk_mca_base_framework_components_open(&velk_velkif_base_framework);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    return filter();
}

int velk_if_base_close(void)
{
    if (!frame_opened) {
        return VELK_SUCCESS;
    }
    // Cleared so that a later open builds the list anew. The records are released before the list
    // that holds them is destructed, and the components close last.
    frame_opened = false;
    velk_list_release_items(&velk_if_list);
    VELK_DESTRUCT(&velk_if_list);
    return velk_mca_base_framework_components_close(&velk_velkif_base_framework);
}
