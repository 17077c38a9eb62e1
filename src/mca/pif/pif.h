/*
 * The interface list: one record per address of each network interface of
 * the node, filled by the pif framework's components when the framework is
 * opened at start-up and only read afterwards.
 */
#ifndef DUVA_MCA_PIF_PIF_H
#define DUVA_MCA_PIF_PIF_H

#include <stdint.h>
#include <sys/socket.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DUVA_IF_NAMESIZE 256

/* One address of one interface. */
typedef struct duva_pif_t {
    duva_list_item_t super;
    char if_name[DUVA_IF_NAMESIZE + 1];
    /* The library's own number: the list's length plus one when added. */
    int if_index;
    /* The kernel's interface index; 0xFFFF when unknown. */
    uint16_t if_kernel_index;
    /* AF_INET or AF_INET6. */
    uint16_t af_family;
    /* IFF_UP, IFF_LOOPBACK, ... */
    int if_flags;
    int if_speed;
    struct sockaddr_storage if_addr;
    /* Prefix length in bits. */
    uint32_t if_mask;
    uint32_t if_bandwidth;
    uint8_t if_mac[6];
    int ifmtu;
} duva_pif_t;
DUVA_CLASS_DECLARATION(duva_pif_t);

/* The node's interfaces in the order the components added them; the list
 * owns its records. */
extern duva_list_t duva_if_list;

/* A pif component does its work in its open function; it has no query. */
typedef duva_mca_base_component_t duva_pif_base_component_t;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PIF_PIF_H */
