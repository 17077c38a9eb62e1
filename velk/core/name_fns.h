/*
 * Process names as text: "NAMESPACE.RANK", the rank a decimal number or
 * "*" for the wildcard rank.
 */
#ifndef VELK_CORE_NAME_FNS_H
#define VELK_CORE_NAME_FNS_H

#include "velk/core/constants.h"

/* Reads name from text. 0, or -5 when the text is not a process name (no
 * ".", an empty or over-long namespace, a rank that is not a number below
 * the reserved ranks or "*"); *name is unchanged then. */
int velk_util_convert_string_to_process_name(velk_process_name_t *name, const char *text);

#endif /* VELK_CORE_NAME_FNS_H */
