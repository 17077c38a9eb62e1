/*
 * Environment arrays, the temporary directory and home directories.
 *
 * An environment array is a NULL-terminated string array (util/argv.h) of
 * "NAME=value" entries, each owned by the array. Functions that may replace
 * the array take the address of the caller's variable. When that variable is
 * the process environment itself (&environ), the platform's own calls are
 * used and no entry of the process environment is ever freed.
 */
#ifndef DUVA_UTIL_ENVIRON_H
#define DUVA_UTIL_ENVIRON_H

#include <stdbool.h>
#include <sys/types.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets name to value (NULL: "name=") in *env.
 * Returns 0; DUVA_EXISTS when the name is set and overwrite is false;
 * DUVA_ERR_BAD_PARAM for a missing env or a value of 100000 characters or
 * more (also reported as an error line); DUVA_ERR_OUT_OF_RESOURCE when memory
 * runs out; DUVA_ERR_IN_ERRNO when the platform refuses to change the process
 * environment. */
DUVA_INTERNAL_EXPORT duva_status_t duva_setenv(const char *name, const char *value, bool overwrite,
                                               char ***env) DUVA_NOEXCEPT;

/* Removes the first entry of name from *env (and frees it, unless *env is
 * the process environment). Returns 0 (also for a NULL array),
 * DUVA_ERR_NOT_FOUND, or DUVA_ERR_OUT_OF_RESOURCE. */
duva_status_t duva_unsetenv(const char *name, char ***env) DUVA_NOEXCEPT;

/* A new array: a copy of major with every variable of minor that major does
 * not set added. NULL when both are NULL. The caller frees it with
 * duva_argv_free. */
char **duva_environ_merge(char **minor, char **major) DUVA_NOEXCEPT;

/* The temporary directory: the first of TMPDIR, TEMP, TMP that is set, else
 * "/tmp". The text is borrowed from the environment. */
const char *duva_util_tmpdir(void) DUVA_NOEXCEPT;

/* The home directory of a user: HOME for the effective user when set,
 * otherwise the user database's answer. Borrowed text, valid until the next
 * call; NULL when the user is unknown. */
const char *duva_home_directory(uid_t uid) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_ENVIRON_H */
