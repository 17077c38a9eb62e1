/*
 * Process names for debug and error output: "[namespace,rank]".
 *
 * Each thread owns a ring of 16 text buffers; every call writes the next
 * buffer and returns it. A returned text stays valid until the ring has gone
 * round once more on the same thread, which is enough for it to be an
 * argument of one output call. The texts are never freed by the caller.
 */
#ifndef DUVA_UTIL_NAME_FNS_H
#define DUVA_UTIL_NAME_FNS_H

#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A process name by reference: a namespace text and a rank. Records that
 * embed one (peers, namespaces) own the text; the printers only read it. */
typedef struct duva_name_t {
    char *nspace;
    duva_rank_t rank;
} duva_name_t;

/* "WILDCARD", "UNDEF", or the rank in decimal (one buffer). */
const char *duva_util_print_rank(duva_rank_t rank) DUVA_NOEXCEPT;

/* "[nspace,rank]" (two buffers), or "[NO-NAME]" for NULL (one buffer). */
const char *duva_util_print_name_args(const duva_proc_t *name) DUVA_NOEXCEPT;

/* As duva_util_print_name_args; "[NO-NAME]" when name or its namespace is
 * NULL. */
const char *duva_util_print_name_ref_args(const duva_name_t *name) DUVA_NOEXCEPT;

/* Every function above returns "NULL" when the thread's buffers cannot be
 * had (an error line says why). */

/* Namespaces match when either is empty (or NULL) or the first 255
 * characters agree; ranks when either is the wildcard or they are equal. A
 * process matches when both its namespace and its rank do; neither process
 * may be NULL. */
bool duva_util_nspace_match(const char *a, const char *b) DUVA_NOEXCEPT;
bool duva_util_proc_match(const duva_proc_t *a, const duva_proc_t *b) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_NAME_FNS_H */
