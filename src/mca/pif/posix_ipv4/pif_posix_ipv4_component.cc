#include "mca/pif/posix_ipv4/pif_posix_ipv4.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mca/pif/base/base.h"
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
    if (0 == netmask) {
        return 0;
    }
    return 32u - (uint32_t) __builtin_ctz(netmask);
}
}

namespace
{

constexpr int initial_ifconf_size = 400;
constexpr int max_ifconf_size = 10 * 1024 * 1024;

// Lists the interface configurations, doubling the buffer until two calls
// in a row report the same length. Returns the buffer (the caller frees it)
// or NULL after printing why.
char *list_interfaces(int sd, struct ifconf *ifconf)
{
    int ifc_len = initial_ifconf_size;
    int lastlen = 0;
    while (ifc_len < max_ifconf_size) {
        char *buf = static_cast<char *>(calloc(1, (size_t) ifc_len));
        if (nullptr == buf) {
            duva_output(0, "duva_ifinit: unable to allocated %lu bytes\n", (unsigned long) ifc_len);
            return nullptr;
        }
        ifconf->ifc_len = ifc_len;
        ifconf->ifc_buf = buf;
        if (ioctl(sd, SIOCGIFCONF, ifconf) < 0) {
            // EINVAL means the buffer is too small; the first call may fail
            // for that reason too.
            if (EINVAL != errno && 0 != lastlen) {
                duva_output(0,
                            "duva_ifinit: ioctl(SIOCGIFCONF)                             failed "
                            "with errno=%d",
                            errno);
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
    duva_output(0, "duva_ifinit: unable to find network interfaces.");
    return nullptr;
}

// Fills one record from the interface requests. A request that fails
// drops this interface only; the others are still listed.
bool fill_interface(int sd, const struct ifreq *listed, duva_pif_t *intf)
{
    struct ifreq ifr;
    memcpy(&ifr, listed, sizeof(ifr));
    if (ioctl(sd, SIOCGIFINDEX, &ifr) < 0) {
        duva_output(0, "duva_ifinit: ioctl(SIOCGIFINDEX) failed with errno=%d", errno);
        return false;
    }
    intf->if_kernel_index = (uint16_t) ifr.ifr_ifindex;

    memcpy(&ifr, listed, sizeof(ifr));
    if (ioctl(sd, SIOCGIFADDR, &ifr) < 0) {
        duva_output(0, "duva_ifinit: ioctl(SIOCGIFADDR) failed with errno=%d", errno);
        return false;
    }
    if (AF_INET != ifr.ifr_addr.sa_family) {
        return false;
    }
    memcpy(&intf->if_addr, &ifr.ifr_addr, sizeof(struct sockaddr_in));

    memcpy(&ifr, listed, sizeof(ifr));
    if (ioctl(sd, SIOCGIFNETMASK, &ifr) < 0) {
        duva_output(0, "duva_ifinit: ioctl(SIOCGIFNETMASK) failed with errno=%d", errno);
        return false;
    }
    const auto *mask = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
    intf->if_mask = duva_pif_posix_ipv4_prefix(ntohl(mask->sin_addr.s_addr));

    memcpy(&ifr, listed, sizeof(ifr));
    if (ioctl(sd, SIOCGIFHWADDR, &ifr) < 0) {
        duva_output(0, "duva_ifinit: ioctl(SIOCGIFHWADDR) failed with errno=%d", errno);
        return false;
    }
    memcpy(intf->if_mac, ifr.ifr_hwaddr.sa_data, sizeof(intf->if_mac));

    memcpy(&ifr, listed, sizeof(ifr));
    if (ioctl(sd, SIOCGIFMTU, &ifr) < 0) {
        duva_output(0, "duva_ifinit: ioctl(SIOCGIFMTU) failed with errno=%d", errno);
        return false;
    }
    intf->ifmtu = ifr.ifr_mtu;
    return true;
}

int if_posix_open()
{
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
        duva_output(0, "duva_ifinit: socket() failed with errno=%d\n", errno);
        return DUVA_ERROR;
    }
    struct ifconf ifconf;
    char *buf = list_interfaces(sd, &ifconf);
    if (nullptr == buf) {
        close(sd);
        return DUVA_ERROR;
    }

    const int out = duva_pif_base_framework.framework_output;
    int ret = DUVA_SUCCESS;
    const size_t count = (size_t) ifconf.ifc_len / sizeof(struct ifreq);
    for (size_t i = 0; i < count; ++i) {
        const struct ifreq *listed = &ifconf.ifc_req[i];
        if (AF_INET != listed->ifr_addr.sa_family) {
            continue;
        }
        struct ifreq ifr;
        memcpy(&ifr, listed, sizeof(ifr));
        if (ioctl(sd, SIOCGIFFLAGS, &ifr) < 0) {
            duva_output(0, "duva_ifinit: ioctl(SIOCGIFFLAGS) failed with errno=%d", errno);
            continue;
        }
        // Down interfaces and bonding slaves carry no traffic of their own;
        // loopback interfaces are kept.
        if (0 == (ifr.ifr_flags & IFF_UP) || 0 != (ifr.ifr_flags & IFF_SLAVE)) {
            continue;
        }

        auto *intf = DUVA_NEW(duva_pif_t);
        if (nullptr == intf) {
            duva_output(0, "duva_ifinit: unable to allocated %lu bytes\n",
                        (unsigned long) sizeof(duva_pif_t));
            ret = DUVA_ERR_OUT_OF_RESOURCE;
            break;
        }
        snprintf(intf->if_name, sizeof(intf->if_name), "%.*s", (int) IFNAMSIZ, listed->ifr_name);
        intf->if_index = (int) duva_list_get_size(&duva_if_list) + 1;
        intf->af_family = AF_INET;
        intf->if_flags = ifr.ifr_flags;
        duva_output_verbose(1, out, "found interface %s", intf->if_name);

        if (!fill_interface(sd, listed, intf)) {
            DUVA_RELEASE(intf);
            continue;
        }
        duva_output_verbose(1, out, "adding interface %s", intf->if_name);
        duva_list_append(&duva_if_list, &intf->super);
    }
    free(buf);
    close(sd);
    return ret;
}

} // namespace
