/*
 * Creating, testing and removing directory trees.
 */
#ifndef DUVA_UTIL_OS_DIRPATH_H
#define DUVA_UTIL_OS_DIRPATH_H

#include <stdbool.h>
#include <sys/types.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decides whether an entry of a directory may be removed. */
typedef bool (*duva_os_dirpath_destroy_callback_fn_t)(const char *root, const char *path);

/* Creates the directory and every missing parent with the mode; adds the
 * mode's bits to an existing last component that lacks them. Returns 0,
 * DUVA_ERR_BAD_PARAM for no path, DUVA_ERROR when a directory cannot be made
 * (help topic "mkdir-failed"), DUVA_ERR_PERM when the mode cannot be set
 * (help topic "dir-mode"). */
duva_status_t duva_os_dirpath_create(const char *path, mode_t mode) DUVA_NOEXCEPT;

/* 0 when the path exists with every bit of mode (0: 0700),
 * DUVA_ERR_NOT_FOUND when it does not exist, DUVA_ERROR otherwise. */
duva_status_t duva_os_dirpath_access(const char *path, mode_t mode) DUVA_NOEXCEPT;

/* True when the path is NULL or a directory holding no entry but "." and
 * ".."; false when it holds one or cannot be opened. */
bool duva_os_dirpath_is_empty(const char *path) DUVA_NOEXCEPT;

/* Removes the entries of a directory and then the directory itself when it
 * ended up empty. With recursive, subdirectories are destroyed too;
 * without, a subdirectory makes the result DUVA_ERROR and stays. The
 * callback, when given, may refuse entries, which then stay. Symbolic links
 * are removed as links and never followed. Returns 0, DUVA_ERROR,
 * DUVA_ERR_NOT_FOUND for a missing path. */
duva_status_t duva_os_dirpath_destroy(const char *path, bool recursive,
                                      duva_os_dirpath_destroy_callback_fn_t cbfunc) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

struct stat;

namespace duva
{

// Decides, for one entry of a tree being removed, whether it may go (false
// keeps it and, for a directory, everything below it). Called with the
// entry's directory, name, full path and lstat result.
using DirpathFilter = bool (*)(void *context, const char *dir, const char *name, const char *path,
                               const struct stat &st);

struct DirpathRemoval {
    // Descend into subdirectories; without, a subdirectory makes the result
    // DUVA_ERROR and stays.
    bool recursive = true;
    // Remove the directory itself once it is empty.
    bool remove_top = true;
    // Stop at the first subdirectory that could not be removed whole.
    bool stop_at_failed_subdir = true;
    DirpathFilter filter = nullptr;
    void *context = nullptr;
};

// The one recursive remover of the library. Removes the entries of the
// directory `path` that the filter lets go, then the directory when it is
// left empty. Directories are opened with O_NOFOLLOW and entries examined
// with lstat: a symbolic link, wherever it appears, is unlinked as a link and
// never followed into another tree. A subdirectory the owner cannot fully use
// (mode lacking 0700) is not entered; it is removed only when empty, and
// counts as a failure. Returns 0 or DUVA_ERROR.
duva_status_t dirpath_remove(const char *path, const DirpathRemoval &how) noexcept;

} // namespace duva
#endif

#endif /* DUVA_UTIL_OS_DIRPATH_H */
