/*
 * Harvesting environment variables by name prefix into environment-setting
 * records ("duva.envar.set" key/values holding a DUVA_ENVAR), so that a
 * launched process gets the same settings.
 */
#ifndef DUVA_UTIL_HARVEST_H
#define DUVA_UTIL_HARVEST_H

#include "duva_common.h"
#include "class/duva_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Adds a record to ilist (a list of duva_kval_t, owned by the caller) for
 * every variable of the process environment whose name starts with one of
 * the NULL-terminated include prefixes (a trailing '*' is ignored), or
 * updates the value of the record already there for that name; then removes
 * and releases every record whose name starts with one of the exclude
 * prefixes (excvars may be NULL). 0; DUVA_ERR_BAD_PARAM for an environment entry without
 * '='; DUVA_ERR_NOMEM when a record cannot be made. Records added before a failure
 * stay on the list.
 */
duva_status_t duva_util_harvest_envars(char **incvars, char **excvars,
                                       duva_list_t *ilist) DUVA_NOEXCEPT;

/* Appends to ilist a new record (the list's) that sets name to value,
 * separated by ':' from a value already set. 0, or DUVA_ERR_NOMEM with
 * nothing appended. */
duva_status_t duva_util_append_envar(duva_list_t *ilist, const char *name,
                                     const char *value) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_HARVEST_H */
