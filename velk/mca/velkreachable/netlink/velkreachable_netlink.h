/*
 * The reachability component that asks the kernel's routing table whether
 * a remote interface is on a local network, behind a gateway, or not
 * reachable.
 */
#ifndef VELK_MCA_VELKREACHABLE_NETLINK_VELKREACHABLE_NETLINK_H
#define VELK_MCA_VELKREACHABLE_NETLINK_VELKREACHABLE_NETLINK_H

#include "velk/mca/velkreachable/velkreachable.h"

extern velk_mca_base_component_t velk_velkreachable_netlink_component;
extern velk_reachable_base_module_t velk_velkreachable_netlink_module;

/* How often init was called more than fini. */
extern int velk_velkreachable_netlink_users;

#endif /* VELK_MCA_VELKREACHABLE_NETLINK_VELKREACHABLE_NETLINK_H */
