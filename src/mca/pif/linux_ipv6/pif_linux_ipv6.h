/*
 * The linux_ipv6 component of pif: the node's global-scope IPv6 addresses,
 * read from the kernel's address table.
 */
#ifndef DUVA_MCA_PIF_LINUX_IPV6_PIF_LINUX_IPV6_H
#define DUVA_MCA_PIF_LINUX_IPV6_PIF_LINUX_IPV6_H

#include "mca/pif/pif.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_COMPONENT_EXPORT extern duva_pif_base_component_t mca_pif_linux_ipv6_component;

/* The file the component reads, "/proc/net/if_inet6"; tests point it at a
 * captured copy. */
extern const char *duva_pif_linux_ipv6_path;

#ifdef __cplusplus
}
#endif

#endif
