/*
 * The interface framework's base: it opens the interface components, which
 * fill velk_if_list, and then keeps only the interfaces the messaging may
 * use, after the include or exclude setting.
 */
#ifndef VELK_MCA_VELKIF_BASE_BASE_H
#define VELK_MCA_VELKIF_BASE_BASE_H

#include "velk/core/if.h"

/* No interface is left to use. */
#define VELK_ERR_NO_INTERFACES (-16)

extern velk_mca_base_framework_t velk_velkif_base_framework;

/* The first call constructs velk_if_list, opens the components (their
 * failure is returned) and filters the list. 0 when interfaces remain;
 * -16 (after a help message when a setting removed them all) otherwise;
 * -5 when the setting cannot be parsed. Later calls return 0. */
int velk_if_base_open(void);
/* After an open: releases every record, destructs the list and closes the
 * components. */
int velk_if_base_close(void);

/* Rewrites *setting (a comma list of names and IPv4 subnets) with each
 * subnet replaced by the name of the first local interface in it; entries
 * that are malformed or match no interface are dropped with a help
 * message. Gives the resulting list (NULL-terminated, the caller frees it
 * with velk_argv_free), NULL when it is empty. which is "include" or
 * "exclude". */
char **velk_if_base_split_and_resolve(char **setting, const char *which);

#endif /* VELK_MCA_VELKIF_BASE_BASE_H */
