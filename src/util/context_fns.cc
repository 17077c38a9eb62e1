/*
 * Moves the calling process into an application's directory and checks that its command can be
 * executed, storing the resolved path in app->cmd.
 */
#include "util/context_fns.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "util/path.h"

extern "C" {

duva_status_t duva_util_check_context_cwd(duva_app_t *app) noexcept
{
    // A null app or cwd means there is nothing to change and counts as success.
    if (nullptr != app && nullptr != app->cwd && 0 != chdir(app->cwd)) {
        return DUVA_ERR_BAD_PARAM;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_util_check_context_app(duva_app_t *app, char **env) noexcept
{
    if (nullptr == app || nullptr == app->cmd) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == strchr(app->cmd, '/')) {
        char *full = duva_path_findv(app->cmd, X_OK, env, app->cwd);
        if (nullptr == full) {
            return DUVA_ERR_NOT_FOUND;
        }
        // Freed only once the search has succeeded, so app->cmd is unchanged on
        // DUVA_ERR_NOT_FOUND.
        free(app->cmd);
        app->cmd = full;
        return DUVA_SUCCESS;
    }
    if (0 != access(app->cmd, X_OK)) {
        return DUVA_ERR_NO_PERMISSIONS;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
