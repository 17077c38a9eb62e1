/*
 * The pif framework's base: its record, parameters, open and close. There is
 * no select: the components fill duva_if_list when they are opened, in the
 * order linux_ipv6, posix_ipv4.
 */
#ifndef DUVA_MCA_PIF_BASE_BASE_H
#define DUVA_MCA_PIF_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pif/pif.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_mca_base_framework_t duva_pif_base_framework;

/* pif_base_do_not_resolve: the interface utilities skip host-name
 * resolution when set. pif_base_retain_loopback: stored only. */
extern bool duva_if_do_not_resolve;
extern bool duva_if_retain_loopback;

/* Registers the two parameters above. */
int duva_pif_base_register(duva_mca_base_register_flag_t flags) DUVA_NOEXCEPT;

/* The first call constructs duva_if_list and opens the components, which
 * fill it; later calls return 0. */
int duva_pif_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* After an open: releases every record, empties the list and closes the
 * components. */
int duva_pif_base_close(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PIF_BASE_BASE_H */
