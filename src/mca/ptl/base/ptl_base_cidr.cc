/*
 * Interface include and exclude lists: an entry is an interface name or an
 * IPv4 network "a.b.c.d/n", which is replaced by the name of the first
 * interface of this node (in the kernel's order) whose address lies on that
 * network.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <cctype>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// Only reports the problem: resolve() then returns the empty text that drops the entry, so one bad
// entry does not stop the rest of the list.
void invalid(const char *name, const std::string &entry, const char *reason)
{
    duva_show_help("help-ptl-base.txt", "invalid if_inexclude", 1, name, entry.c_str(), reason);
}

// Gives the mask in network order, ready to apply to s_addr: 24 becomes 255.255.255.0. The prefix
// must be 0 to 32, which resolve() checks first; 0 is handled apart because shifting a 32-bit
// value by 32 is undefined.
uint32_t prefix_mask(unsigned prefix)
{
    return (0 == prefix) ? 0u : htonl(0xFFFFFFFFu << (32 - prefix));
}

// The name of the first IPv4 interface on net/prefix (network order), or
// an empty text.
std::string interface_on(uint32_t net, unsigned prefix)
{
    struct ifaddrs *all = nullptr;
    if (0 != getifaddrs(&all)) {
        return {};
    }
    const uint32_t mask = prefix_mask(prefix);
    std::string found;
    for (struct ifaddrs *ifa = all; nullptr != ifa; ifa = ifa->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (nullptr == ifa->ifa_addr || AF_INET != ifa->ifa_addr->sa_family ||
            nullptr == ifa->ifa_name) {
            continue;
        }
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(ifa->ifa_addr);
        if ((in->sin_addr.s_addr & mask) == (net & mask)) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
            // Copied because ifa_name belongs to the list that freeifaddrs() releases below.
            found = ifa->ifa_name;
            duva_output_verbose(20, duva_ptl_base_output, "ptl:tool: Found match: %s (%s)", text,
                                found.c_str());
            break;
        }
    }
    freeifaddrs(all);
    return found;
}

// Resolves one entry; an empty result drops it.
std::string resolve(const std::string &entry, const char *name)
{
    if (entry.empty()) {
        return {};
    }
    // A leading letter marks an interface name, kept without checking that such an interface
    // exists; anything else must parse as a network.
    if (isalpha(static_cast<unsigned char>(entry[0]))) {
        return entry;
    }
    const size_t slash = entry.find('/');
    if (std::string::npos == slash) {
        invalid(name, entry, "Invalid network (missing \"/\")");
        return {};
    }
    const std::string addr = entry.substr(0, slash);
    struct in_addr net;
    char *end = nullptr;
    const char *ptext = entry.c_str() + slash + 1;
    const unsigned long prefix = strtoul(ptext, &end, 10);
    if (1 != inet_pton(AF_INET, addr.c_str(), &net) || '\0' == *ptext || '\0' != *end ||
        32 < prefix) {
        invalid(name, entry, "Invalid network (inet_pton() failed)");
        return {};
    }
    duva_output_verbose(20, duva_ptl_base_output,
                        "ptl:tool: Searching for %s address+prefix: %s / %u", name, addr.c_str(),
                        static_cast<unsigned>(prefix));
    std::string ifname = interface_on(net.s_addr, static_cast<unsigned>(prefix));
    if (ifname.empty()) {
        invalid(name, entry, "Did not find interface matching this subnet");
    }
    return ifname;
}

} // namespace

extern "C" char **duva_ptl_base_split_and_resolve(char **orig_str, const char *name) noexcept
try {
    if (nullptr == orig_str || nullptr == *orig_str) {
        return nullptr;
    }
    std::vector<std::string> kept;
    const std::string text = *orig_str;
    size_t start = 0;
    // start may equal the text's size, so "eth0," yields "eth0" and a last empty piece, which
    // resolve() drops without a message.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (std::string::npos == comma) {
            comma = text.size();
        }
        std::string r = resolve(text.substr(start, comma - start), name);
        if (!r.empty()) {
            kept.push_back(std::move(r));
        }
        start = comma + 1;
    }
    char **argv = nullptr;
    for (const std::string &k : kept) {
        if (DUVA_SUCCESS != duva_argv_append_nosize(&argv, k.c_str())) {
            duva_argv_free(argv);
            return nullptr;
        }
    }
    // The string is replaced only once the list is complete, so the failure returns above leave it
    // as it was. It must come from malloc(). If no entry was kept, both it and the result are
    // null.
    free(*orig_str);
    *orig_str = (nullptr == argv) ? nullptr : duva_argv_join(argv, ',');
    return argv;
} catch (const std::bad_alloc &) {
    return nullptr;
}
