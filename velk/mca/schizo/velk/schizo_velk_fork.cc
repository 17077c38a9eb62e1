/*
 * Prepares the environment of a process about to be started: setup_fork marks it as launched, then
 * replays the job's envar records and after them the application's on the same array. Because of
 * that order an application record works on what the job records left, and can override it. The
 * first failing step ends the replay, and changes made before it stay in place.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "velk/core/output.h"
#include "velk/core/text.h"
#include "velk/mca/schizo/velk/schizo_velk.h"

namespace
{

// The value of name in env, or nullptr.
const char *env_get(char **env, const char *name)
{
    const size_t n = strlen(name);
    for (int i = 0; nullptr != env && nullptr != env[i]; ++i) {
        if (0 == strncmp(env[i], name, n) && '=' == env[i][n]) {
            return env[i] + n + 1;
        }
    }
    return nullptr;
}

void env_unset(char **env, const char *name)
{
    const size_t n = strlen(name);
    for (int i = 0; nullptr != env && nullptr != env[i]; ++i) {
        // The character after the name must end it, so "PATH" does not hit "PATHX=1"; an entry
        // without "=" is removed too, although env_get would not find it.
        if (0 == strncmp(env[i], name, n) && ('=' == env[i][n] || '\0' == env[i][n])) {
            velk_cmd_line_argv_delete(env, i, 1);
            return;
        }
    }
}

int apply(const velk_schizo_envar_t &e, bool job, char ***env)
{
    // A record is compared only with the codes of its own scope; a code equal to none of these
    // five changes nothing and still gives success.
    const int unset = job ? VELK_JOB_UNSET_ENVAR : VELK_APP_UNSET_ENVAR;
    const int set = job ? VELK_JOB_SET_ENVAR : VELK_APP_SET_ENVAR;
    const int add = job ? VELK_JOB_ADD_ENVAR : VELK_APP_ADD_ENVAR;
    const int prepend = job ? VELK_JOB_PREPEND_ENVAR : VELK_APP_PREPEND_ENVAR;
    const int append = job ? VELK_JOB_APPEND_ENVAR : VELK_APP_APPEND_ENVAR;
    if (nullptr == e.name) {
        return VELK_SUCCESS;
    }
    const char *value = nullptr == e.value ? "" : e.value;
    if (unset == e.code) {
        env_unset(*env, e.name);
        return VELK_SUCCESS;
    }
    if (set == e.code || add == e.code) {
        const int rc = velk_setenv(e.name, value, set == e.code, env);
        // A -11 counts as success, so the records that follow are still applied.
        return -11 == rc ? VELK_SUCCESS : rc;
    }
    if (prepend == e.code || append == e.code) {
        const char *old = env_get(*env, e.name);
        // Without an old value there is nothing to join, so no separator is written. With
        // separator ":" and old value "/b", prepending "/a" gives "/a:/b" and appending it gives
        // "/b:/a".
        if (nullptr == old) {
            return velk_setenv(e.name, value, true, env);
        }
        const std::string joined = prepend == e.code ? std::string(value) + e.separator + old
                                                     : std::string(old) + e.separator + value;
        return velk_setenv(e.name, joined.c_str(), true, env);
    }
    return VELK_SUCCESS;
}

} // namespace

int velk_schizo_velk_setup_fork(velk_schizo_fork_t *fork) noexcept
{
    if (nullptr == fork || nullptr == fork->app_env) {
        return VELK_ERR_BAD_PARAM;
    }
    try {
        int rc = velk_setenv("VELK_LAUNCHED", "1", true, fork->app_env);
        for (int i = 0; VELK_SUCCESS == rc && i < fork->num_job_envars; ++i) {
            rc = apply(fork->job_envars[i], true, fork->app_env);
        }
        for (int i = 0; VELK_SUCCESS == rc && i < fork->num_app_envars; ++i) {
            rc = apply(fork->app_envars[i], false, fork->app_env);
        }
        return rc;
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}
