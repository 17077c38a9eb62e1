/*
 * The node's network interfaces as the runtime environment's messaging
 * sees them: the process-wide list velk_if_list, filled by the interface
 * components ("linux_ipv6", "posix_ipv4") when the velkif framework opens,
 * the include and exclude settings, and matching an interface against a
 * list of names and subnets.
 */
#ifndef VELK_CORE_IF_H
#define VELK_CORE_IF_H

#include <stdint.h>
#include <sys/socket.h>

#include "velk/core/mca.h"
#include "velk/core/object.h"

#define VELK_IF_NAMESIZE 256

/* The list cannot be parsed (velk_ifmatches). */
#define VELK_ERR_NOT_PARSEABLE (-42)

/* One address of one interface. */
typedef struct velk_if_t {
    velk_list_item_t super;
    char if_name[VELK_IF_NAMESIZE + 1];
    /* The list's own number and the kernel's; -1 until set. */
    int if_index;
    int if_kernel_index;
    /* AF_INET or AF_INET6. */
    int af_family;
    /* IFF_UP, IFF_LOOPBACK, ... */
    int if_flags;
    struct sockaddr_storage if_addr;
    /* Prefix length in bits. */
    uint32_t if_mask;
    uint32_t if_bandwidth;
    uint8_t if_mac[6];
    int ifmtu;
} velk_if_t;
VELK_CLASS_DECLARATION(velk_if_t);

/* The interfaces in the order the components added them; the list owns
 * its records. Constructed by the framework's open. */
extern velk_list_t velk_if_list;

/* The settings: comma lists of interface names and IPv4 subnets
 * ("address/prefix length"); NULL when unset. Texts from malloc, owned by
 * the core (the framework's open rewrites them). */
extern char *velk_if_include;
extern char *velk_if_exclude;

/* Whether the interface of kernel index kidx matches an entry of the
 * NULL-terminated nets (an entry starting with a letter names an
 * interface, any other is a subnet "a.b.c.d/len"). 0 on a match, -13 when
 * none matches or no interface has the index, -42 when an entry cannot be
 * parsed. */
int velk_ifmatches(int kidx, char **nets);

/* The IPv4 address of an interface in host order (0 for another family). */
uint32_t velk_if_ipv4_host_order(const velk_if_t *intf);

/* The interface components: each adds the node's interfaces of its family
 * to velk_if_list when opened. */
extern velk_mca_base_component_t velk_velkif_linux_ipv6_component;
extern velk_mca_base_component_t velk_velkif_posix_ipv4_component;
/* The table the IPv6 component reads (default "/proc/net/if_inet6"). */
extern const char *velk_velkif_linux_ipv6_path;

#endif /* VELK_CORE_IF_H */
