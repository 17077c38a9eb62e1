/*
 * Socket-address utilities: numeric host text, port, loopback and
 * same-network tests, and the test of an IPv4 address against the list of
 * private networks. Addresses are socket-address records of family AF_INET
 * or AF_INET6.
 */
#ifndef DUVA_UTIL_NET_H
#define DUVA_UTIL_NET_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/socket.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage of the "net_private_ipv4" parameter: a ';'-separated list of
 * "a.b.c.d/n" networks treated as private. NULL means the default,
 * DUVA_NET_PRIVATE_IPV4_DEFAULT. The parameter system writes it. */
extern char *duva_net_private_ipv4;
#define DUVA_NET_PRIVATE_IPV4_DEFAULT "10.0.0.0/8;172.16.0.0/12;192.168.0.0/16;169.254.0.0/16"

/* Builds the private-network table from duva_net_private_ipv4 (malformed
 * entries are skipped; the first one is reported once with a help topic)
 * and creates the key of the per-thread host-text buffers. Returns the
 * status of the key creation. */
duva_status_t duva_net_init(void) DUVA_NOEXCEPT;

/* Frees the private-network table and the host-text key; returns 0. The
 * calling thread's host-text buffer is freed too. */
duva_status_t duva_net_finalize(void) DUVA_NOEXCEPT;

/* The netmask of a prefix length (0 to 32) in network byte order. */
uint32_t duva_net_prefix2netmask(uint32_t prefixlen) DUVA_NOEXCEPT;

/* True when the text is a numeric host address. */
bool duva_net_isaddr(const char *name) DUVA_NOEXCEPT;

/* True for 127.x.x.x (and 255.x.x.x) and for ::1. */
bool duva_net_islocalhost(const struct sockaddr *addr) DUVA_NOEXCEPT;

/* True when both addresses have one family and agree under the prefix. For
 * IPv4 a prefix of 0 means 32; for IPv6 only 0 and 64 are understood (the
 * first 64 bits). */
bool duva_net_samenetwork(const struct sockaddr *addr1, const struct sockaddr *addr2,
                          uint32_t prefixlen) DUVA_NOEXCEPT;

/* True for an IPv4 address outside every private network. */
bool duva_net_addr_isipv4public(const struct sockaddr *addr) DUVA_NOEXCEPT;

/* The numeric host text of the address, without a '%' scope suffix, in a
 * buffer of the calling thread that stays valid until the thread's next
 * call; NULL for another family or a failed conversion. Works without
 * duva_net_init. */
char *duva_net_get_hostname(const struct sockaddr *addr) DUVA_NOEXCEPT;

/* The port in host byte order, or -1 for another family. */
int duva_net_get_port(const struct sockaddr *addr) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_NET_H */
