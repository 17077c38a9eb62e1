/*
 * Checks the fork-and-exec framework makes on an application before it
 * launches it. They run in the child being prepared.
 */
#ifndef DUVA_UTIL_CONTEXT_FNS_H
#define DUVA_UTIL_CONTEXT_FNS_H

#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Changes into the application's working directory when it names one.
 * Returns 0, or DUVA_ERR_BAD_PARAM when the change fails. */
duva_status_t duva_util_check_context_cwd(duva_app_t *app) DUVA_NOEXCEPT;

/* Makes sure the command can be executed: a bare name is searched along the
 * PATH of env (the working directory standing for ".") and replaced by its
 * full path (the old text is freed, the new one is malloc'd); a name with
 * '/' must pass the execute-access test. Returns 0, DUVA_ERR_NOT_FOUND,
 * DUVA_ERR_NO_PERMISSIONS, or DUVA_ERR_BAD_PARAM for no command. */
duva_status_t duva_util_check_context_app(duva_app_t *app, char **env) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_CONTEXT_FNS_H */
