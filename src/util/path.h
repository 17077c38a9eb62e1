/*
 * Finding files along search paths, and file-system queries.
 *
 * Every text returned is malloc'd and owned by the caller; NULL means "not
 * found" (or that memory ran out on the way).
 */
#ifndef DUVA_UTIL_PATH_H
#define DUVA_UTIL_PATH_H

#include <stdbool.h>
#include <stdint.h>
#include <unistd.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True when the path starts with '/'. */
bool duva_path_is_absolute(const char *path) DUVA_NOEXCEPT;

/* The full name of fname in path (from the root when path is NULL) when it
 * is a regular file, socket or device whose owner bits grant every flag of
 * mode (X_OK, W_OK, R_OK); NULL otherwise. Directories and pipes never
 * qualify. */
char *duva_path_access(const char *fname, const char *path, int mode) DUVA_NOEXCEPT;

/* The first qualifying fname along the NULL-terminated directory list. An
 * entry "$VAR" or "$VAR/rest" is expanded from envv (NULL-terminated
 * NAME=value entries) before the process environment; an unset variable
 * skips the entry. An absolute fname is tested alone. */
char *duva_path_find(const char *fname, char **pathv, int mode, char **envv) DUVA_NOEXCEPT;

/* duva_path_find along PATH (from envv first, then the process
 * environment), empty components dropped. With wrkdir, every "." component
 * stands for wrkdir, which is searched last when no component is ".". */
char *duva_path_findv(const char *fname, int mode, char **envv, const char *wrkdir) DUVA_NOEXCEPT;

/* The canonical absolute path of an executable: a name with '/' is taken
 * relative to the current directory (or as it is when absolute), a bare name
 * is searched along PATH. NULL when it cannot be resolved. */
char *duva_find_absolute_path(const char *app_name) DUVA_NOEXCEPT;

/* True when the path lies on a network file system (lustre, nfs, autofs,
 * panfs, gpfs, pvfs2); the file system's name is stored as a malloc'd text
 * in *fstype when given (NULL when false). A missing path is judged by its
 * nearest existing parent. */
bool duva_path_nfs(const char *fname, char **fstype) DUVA_NOEXCEPT;

/* Stores the bytes available to unprivileged users on the path's file
 * system in *out_avail. Returns 0, or DUVA_ERROR (with *out_avail 0 when
 * given). */
int duva_path_df(const char *path, uint64_t *out_avail) DUVA_NOEXCEPT;

/* True when a process of user uid and group gid could reach path: it is
 * absolute, and every directory above it exists and lets that user search
 * it (owner, group or other bits as they apply; uid 0 passes). Says nothing
 * of the final entry itself, which need not exist. A process acting for
 * another user (a server for its clients) checks a path the user named
 * with this before it looks at the path with its own rights. */
bool duva_path_reachable_by(const char *path, uid_t uid, gid_t gid) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_PATH_H */
