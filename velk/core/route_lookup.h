/*
 * The kernel's IPv4 routing table, read from its text form: which route a
 * message from a local address to a remote one takes, and whether it goes
 * through a gateway.
 */
#ifndef VELK_CORE_ROUTE_LOOKUP_H
#define VELK_CORE_ROUTE_LOOKUP_H

#include <stdint.h>

/* The table read (default "/proc/net/route"); tests point it at a file of
 * their own. */
extern const char *velk_route_table_path;

/* Looks up the route to remote (host order) leaving through the interface
 * of kernel index kidx (local is the source address, which the table does
 * not constrain): the up route of that interface with the longest prefix
 * containing remote. 0 and *has_gateway (1 when the route goes through a
 * gateway), or -1 when there is no such route or the table cannot be
 * read. */
int velk_reachable_netlink_rt_lookup(uint32_t local, uint32_t remote, int kidx, int *has_gateway);

#endif /* VELK_CORE_ROUTE_LOOKUP_H */
