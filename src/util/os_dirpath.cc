/*
 * Creates directory trees, tests their mode and emptiness, and removes them. Creation tries the
 * cheap cases first, an existing path and a single missing directory, before it builds the path
 * prefix by prefix. Removal runs through remove_tree, which calls itself for subdirectories;
 * duva_os_dirpath_destroy checks the top directory and wraps its callback as a filter, while
 * dirpath_remove takes the options directly.
 */
#include "util/os_dirpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/argv.h"
#include "util/os_path.h"
#include "util/show_help.h"

namespace
{

// Adds the bits of mode that the existing entry lacks.
duva_status_t add_missing_mode(const char *path, const struct stat &st, mode_t mode)
{
    if ((st.st_mode & mode) == mode) {
        return DUVA_SUCCESS;
    }
    // The mask 07777 drops the file type and keeps the existing permission bits, so an entry of
    // 0550 asked for 0700 becomes 0750.
    if (0 != chmod(path, (st.st_mode & 07777) | mode)) {
        int err = errno;
        duva_show_help("help-duva-util.txt", "dir-mode", 1, path, static_cast<int>(mode),
                       strerror(err));
        return DUVA_ERR_PERM;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_os_dirpath_create(const char *path, mode_t mode) noexcept
{
    if (nullptr == path) {
        return DUVA_ERR_BAD_PARAM;
    }
    struct stat st;
    if (0 == stat(path, &st)) {
        return add_missing_mode(path, st, mode);
    }
    if (0 == mkdir(path, mode)) {
        return DUVA_SUCCESS;
    }

    // Build the path again component by component, making each prefix.
    char **parts = duva_argv_split(path, '/');
    if (nullptr == parts) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    int count = duva_argv_count(parts);
    std::string prefix;
    duva_status_t rc = DUVA_SUCCESS;
    try {
        for (int i = 0; i < count; ++i) {
            if (0 == i) {
                if ('/' == path[0]) {
                    prefix = "/";
                }
            } else if (prefix.empty() || '/' != prefix.back()) {
                prefix += '/';
            }
            // The result of mkdir is ignored because the prefix may exist already; the stat after
            // it decides. "/a/b" is tried as "/a" and then as "/a/b".
            prefix += parts[i];
            (void) mkdir(prefix.c_str(), mode);
            if (0 != stat(prefix.c_str(), &st)) {
                int err = errno;
                duva_show_help("help-duva-util.txt", "mkdir-failed", 1, prefix.c_str(),
                               strerror(err));
                rc = DUVA_ERROR;
                break;
            }
            if (i == count - 1) {
                rc = add_missing_mode(prefix.c_str(), st, mode);
            }
        }
    } catch (...) {
        // Growing the string can throw. Catching it here keeps the exception inside the noexcept
        // function and lets parts be freed.
        rc = DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_argv_free(parts);
    return rc;
}

duva_status_t duva_os_dirpath_access(const char *path, mode_t mode) noexcept
{
    struct stat st;
    if (nullptr == path || 0 != stat(path, &st)) {
        return DUVA_ERR_NOT_FOUND;
    }
    // The bits are compared as stored, whoever is calling: a directory of mode 0700 fails a
    // request for 0755.
    mode_t want = 0 == mode ? 0700 : mode;
    return (st.st_mode & want) == want ? DUVA_SUCCESS : DUVA_ERROR;
}

bool duva_os_dirpath_is_empty(const char *path) noexcept
{
    if (nullptr == path) {
        return true;
    }
    DIR *dp = opendir(path);
    if (nullptr == dp) {
        return false;
    }
    bool empty = true;
    while (struct dirent *ep = readdir(dp)) {
        if (0 != strcmp(ep->d_name, ".") && 0 != strcmp(ep->d_name, "..")) {
            empty = false;
            break;
        }
    }
    closedir(dp);
    return empty;
}

duva_status_t duva_os_dirpath_destroy(const char *path, bool recursive,
                                      duva_os_dirpath_destroy_callback_fn_t cbfunc) noexcept
{
    if (nullptr == path) {
        return DUVA_ERROR;
    }
    struct stat st;
    // lstat: a symbolic link named as the tree is not a directory to empty.
    if (0 != lstat(path, &st)) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (!S_ISDIR(st.st_mode)) {
        return DUVA_ERROR;
    }
    if ((st.st_mode & 0700) != 0700) {
        // A directory its owner cannot fully use is not walked. It is removed if empty, but the
        // result is an error either way.
        if (duva_os_dirpath_is_empty(path)) {
            rmdir(path);
        }
        return DUVA_ERROR;
    }
    duva::DirpathRemoval how;
    how.recursive = recursive;
    if (nullptr != cbfunc) {
        // The C callback travels as the context pointer. The lambda captures nothing, so it
        // converts to a plain function pointer, and it drops the full path and stat result that
        // the callback does not take.
        how.context = reinterpret_cast<void *>(cbfunc);
        how.filter = [](void *context, const char *dir, const char *name, const char *,
                        const struct stat &) {
            return reinterpret_cast<duva_os_dirpath_destroy_callback_fn_t>(context)(dir, name);
        };
    }
    return duva::dirpath_remove(path, how);
}

} // extern "C"

namespace duva
{

namespace
{

// Removes the entries of one directory, then the directory itself when it is empty. A failure
// stays in rc through later successes. An entry the filter keeps is no failure, so the result can
// be 0 while the directory remains.
duva_status_t remove_tree(const char *path, const DirpathRemoval &how, bool top) noexcept
{
    int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        return DUVA_ERROR;
    }
    DIR *dp = fdopendir(dfd);
    if (nullptr == dp) {
        // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes
        // it.
        close(dfd);
        return DUVA_ERROR;
    }
    duva_status_t rc = DUVA_SUCCESS;
    while (struct dirent *ep = readdir(dp)) {
        if (0 == strcmp(ep->d_name, ".") || 0 == strcmp(ep->d_name, "..")) {
            continue;
        }
        char *filename = duva_os_path(false, path, ep->d_name, nullptr);
        if (nullptr == filename) {
            rc = DUVA_ERROR;
            continue;
        }
        struct stat st;
        if (0 != lstat(filename, &st)) {
            free(filename);
            continue;
        }
        const bool is_dir = S_ISDIR(st.st_mode);
        // This test comes before the filter, so without recursion the filter is not asked about
        // directories.
        if (is_dir && !how.recursive) {
            rc = DUVA_ERROR;
        } else if (nullptr != how.filter &&
                   !how.filter(how.context, path, ep->d_name, filename, st)) {
            // Kept.
        } else if (is_dir) {
            // Starting from an error makes a subdirectory that cannot be entered count as a
            // failure even when the rmdir below removes it.
            duva_status_t sub = DUVA_ERROR;
            if ((st.st_mode & 0700) == 0700) {
                sub = remove_tree(filename, how, false);
            } else if (duva_os_dirpath_is_empty(filename)) {
                rmdir(filename);
            }
            if (DUVA_SUCCESS != sub) {
                rc = sub;
                if (how.stop_at_failed_subdir) {
                    free(filename);
                    break;
                }
            }
        } else if (0 != unlink(filename)) {
            rc = DUVA_ERROR;
        }
        free(filename);
    }
    closedir(dp);
    // This runs after an early stop too. remove_top spares only the outermost directory.
    if ((!top || how.remove_top) && duva_os_dirpath_is_empty(path)) {
        rmdir(path);
    }
    return rc;
}

} // namespace

duva_status_t dirpath_remove(const char *path, const DirpathRemoval &how) noexcept
{
    if (nullptr == path) {
        return DUVA_ERROR;
    }
    // A missing path, a plain file or a symbolic link fails at the open in remove_tree and gives
    // DUVA_ERROR.
    return remove_tree(path, how, true);
}

} // namespace duva
