/*
 * The posix_ipv4 component of pif: the node's IPv4 interfaces that are up,
 * with their addresses, masks, hardware addresses and MTUs, read through
 * interface requests on a datagram socket.
 */
#ifndef DUVA_MCA_PIF_POSIX_IPV4_PIF_POSIX_IPV4_H
#define DUVA_MCA_PIF_POSIX_IPV4_PIF_POSIX_IPV4_H

#include "mca/pif/pif.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_COMPONENT_EXPORT extern duva_pif_base_component_t mca_pif_posix_ipv4_component;

/* Prefix length of an IPv4 netmask in host byte order: 0 for 0, else 32
 * minus the number of trailing zero bits. */
uint32_t duva_pif_posix_ipv4_prefix(uint32_t netmask) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
