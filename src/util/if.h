/*
 * Look-ups over the node's interface list (duva_if_list, filled by the pif
 * framework with one record per interface address). Each look-up walks the
 * list in order and uses the first record that matches. "Index" is the
 * library's own number of an interface; "kernel index" is the system's.
 * Several records can share one index or kernel index (one per address of
 * the same interface).
 *
 * The list is built once at start-up and only read afterwards, so the
 * look-ups take no lock.
 */
#ifndef DUVA_UTIL_IF_H
#define DUVA_UTIL_IF_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/socket.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel index of an interface the kernel did not number. */
#define DUVA_IF_KINDEX_UNKNOWN 65535

/* Index of the named interface, or -1. */
int duva_ifnametoindex(const char *if_name) DUVA_NOEXCEPT;
/* Kernel index of the named interface, or 65535. */
int duva_ifnametokindex(const char *if_name) DUVA_NOEXCEPT;
/* Copies the first min(length, address record size) bytes of the named
 * interface's address. 0, or DUVA_ERROR when not found. */
int duva_ifnametoaddr(const char *if_name, struct sockaddr *if_addr, int length) DUVA_NOEXCEPT;
/* Kernel index of the interface with that index, or -1. */
int duva_ifindextokindex(int if_index) DUVA_NOEXCEPT;
/* Copy the first min(length, address record size) bytes of the address. */
int duva_ifindextoaddr(int if_index, struct sockaddr *if_addr, unsigned int length) DUVA_NOEXCEPT;
int duva_ifkindextoaddr(int if_kindex, struct sockaddr *if_addr, unsigned int length) DUVA_NOEXCEPT;
/* Copies the first min(length, 4) bytes of the prefix length. */
int duva_ifindextomask(int if_index, uint32_t *if_mask, int length) DUVA_NOEXCEPT;
int duva_ifindextomac(int if_index, uint8_t if_mac[6]) DUVA_NOEXCEPT;
int duva_ifindextomtu(int if_index, int *mtu) DUVA_NOEXCEPT;
int duva_ifindextoflags(int if_index, uint32_t *flags) DUVA_NOEXCEPT;
/* Copy the name, at most length - 1 characters, always terminated. */
int duva_ifindextoname(int if_index, char *if_name, int length) DUVA_NOEXCEPT;
int duva_ifkindextoname(int if_kindex, char *if_name, int length) DUVA_NOEXCEPT;
/* True when that interface is a loopback interface. */
bool duva_ifisloopback(int if_index) DUVA_NOEXCEPT;
/* Number of records in the list. */
int duva_ifcount(void) DUVA_NOEXCEPT;
/* Index of the first record, or -1 for an empty list. */
int duva_ifbegin(void) DUVA_NOEXCEPT;
/* Index of the first later record with another index, or -1. */
int duva_ifnext(int if_index) DUVA_NOEXCEPT;

/* Name of the interface that owns the host's address: 0, or DUVA_ERR_NOT_FOUND (also at
 * once when interfaces are not to be resolved). */
int duva_ifaddrtoname(const char *if_addr, char *if_name, int length) DUVA_NOEXCEPT;
/* Kernel index of the interface on the same network as the host, or DUVA_ERR_NOT_FOUND. */
int duva_ifaddrtokindex(const char *if_addr) DUVA_NOEXCEPT;
/* True when an interface of this node owns the host's address. */
bool duva_ifislocal(const char *hostname) DUVA_NOEXCEPT;

/* Reads "a.b.c.d", "a.b.c.d/n" or "a.b.c.d/m.m.m.m" into a network and a
 * mask (host byte order; either place may be NULL). 0 or DUVA_ERR_FABRIC_NOT_PARSEABLE. */
duva_status_t duva_iftupletoaddr(const char *addr, uint32_t *net, uint32_t *mask) DUVA_NOEXCEPT;

/* Whether the interface with that kernel index is selected by a
 * NULL-terminated list of interface names and networks: 0 when it is, DUVA_ERR_NOT_FOUND
 * when it is not, -1 when no interface has that kernel index, or the status
 * of an entry that cannot be read. */
duva_status_t duva_ifmatches(int kidx, char **nets) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_IF_H */
