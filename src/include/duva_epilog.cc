/*
 * The epilog: the files and directories a process leaves to be removed at
 * its end, and their removal.
 */
#include "include/duva_globals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "include/duva_globals_internal.h"
#include "util/argv.h"
#include "util/os_dirpath.h"
#include "util/output.h"

using namespace duva::records;

namespace
{

/* ---- clean-up records ---- */

void cleanup_file_construct(duva_cleanup_file_t *cf)
{
    cf->path = nullptr;
    cf->uid = static_cast<uid_t>(-1);
    cf->gid = static_cast<gid_t>(-1);
}
void cleanup_file_destruct(duva_cleanup_file_t *cf)
{
    free(cf->path);
    cf->path = nullptr;
}

void cleanup_dir_construct(duva_cleanup_dir_t *cd)
{
    cd->path = nullptr;
    cd->recurse = false;
    cd->leave_topdir = false;
    cd->uid = static_cast<uid_t>(-1);
    cd->gid = static_cast<gid_t>(-1);
}
void cleanup_dir_destruct(duva_cleanup_dir_t *cd)
{
    free(cd->path);
    cd->path = nullptr;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_cleanup_file_t, duva_list_item_t, cleanup_file_construct,
                    cleanup_file_destruct);
DUVA_CLASS_INSTANCE(duva_cleanup_dir_t, duva_list_item_t, cleanup_dir_construct,
                    cleanup_dir_destruct);

void duva_epilog_construct(duva_epilog_t *epi) noexcept
{
    epi->lists = nullptr;
}

void duva_epilog_destruct(duva_epilog_t *epi) noexcept
{
    duva_epilog_lists_t *l = epi->lists;
    if (nullptr == l) {
        return;
    }
    release_and_destruct_list(&l->cleanup_dirs);
    release_and_destruct_list(&l->cleanup_files);
    release_and_destruct_list(&l->ignores);
    free(l);
    epi->lists = nullptr;
}

duva_epilog_lists_t *duva_epilog_lists(duva_epilog_t *epi) noexcept
{
    if (nullptr == epi->lists) {
        auto *l = static_cast<duva_epilog_lists_t *>(malloc(sizeof(duva_epilog_lists_t)));
        if (nullptr == l) {
            return nullptr;
        }
        DUVA_CONSTRUCT(&l->cleanup_dirs, duva_list_t);
        DUVA_CONSTRUCT(&l->cleanup_files, duva_list_t);
        DUVA_CONSTRUCT(&l->ignores, duva_list_t);
        epi->lists = l;
    }
    return epi->lists;
}

} // extern "C"

/* ---------------------------------------------------------------------- */
/* Executing an epilog                                                     */

namespace
{

template <typename... Args> void epilog_note(const char *fmt, Args... args)
{
    if (duva_output_check_verbosity(10, duva_globals.debug_output)) {
        duva_output(duva_globals.debug_output, fmt, args...);
    }
}

bool path_is_ignored(const char *path, duva_epilog_t *epi)
{
    duva_list_t *ignores = &epi->lists->ignores;
    for (duva_list_item_t *it = duva_list_get_first(ignores); it != duva_list_get_end(ignores);
         it = duva_list_get_next(it)) {
        // Every element of the ignore list carries its path text first.
        const char *ignored = reinterpret_cast<duva_cleanup_file_t *>(it)->path;
        if (nullptr != ignored && 0 == strcmp(ignored, path)) {
            return true;
        }
    }
    return false;
}

// The owner a record's paths must have: its own, else the epilog's.
struct Owner {
    uid_t uid;
    gid_t gid;
};

template <typename Record> Owner owner_of(const Record *rec, const duva_epilog_t *epi)
{
    if (static_cast<uid_t>(-1) != rec->uid) {
        return Owner{rec->uid, rec->gid};
    }
    return Owner{epi->uid, epi->gid};
}

bool owned_by(const struct stat &st, const Owner &o)
{
    return st.st_uid == o.uid && st.st_gid == o.gid;
}

// True when a directory above path's last component is a symbolic link (or
// cannot be looked at): removing through it would act somewhere else.
bool link_above(const char *path)
{
    std::string prefix;
    for (const char *slash = strchr(path + 1, '/'); nullptr != slash;
         slash = strchr(slash + 1, '/')) {
        prefix.assign(path, static_cast<size_t>(slash - path));
        struct stat st;
        if (0 != lstat(prefix.c_str(), &st) || S_ISLNK(st.st_mode)) {
            return true;
        }
    }
    return false;
}

struct DirCleanup {
    duva_cleanup_dir_t *cd;
    duva_epilog_t *epi;
    Owner owner;
};

// Removes what a directory holds and then the directory itself when it is
// left empty (unless the record leaves the top directory), through the
// library's one tree remover: symbolic links are removed as links and never
// followed. Ignored paths, entries of another owner and directories the
// owner cannot fully use stay.
void dirpath_destroy(const char *path, duva_cleanup_dir_t *cd, duva_epilog_t *epi)
{
    if (path_is_ignored(path, epi)) {
        return;
    }
    DirCleanup what{cd, epi, owner_of(cd, epi)};
    duva::DirpathRemoval how;
    how.recursive = cd->recurse;
    how.remove_top = !cd->leave_topdir;
    how.stop_at_failed_subdir = false;
    how.context = &what;
    how.filter = [](void *context, const char *, const char *, const char *entry,
                    const struct stat &st) {
        auto *w = static_cast<DirCleanup *>(context);
        if (path_is_ignored(entry, w->epi) || !owned_by(st, w->owner)) {
            return false;
        }
        return !S_ISDIR(st.st_mode) || S_IRWXU == (st.st_mode & S_IRWXU);
    };
    (void) duva::dirpath_remove(path, how);
}

// Walks one clean-up list: each record names one or more comma-separated
// paths; every path that exists and belongs to the epilog's owner is handed
// to act. The records are removed and released as they are done.
template <typename Record, typename Act>
void execute_cleanups(duva_epilog_t *epi, duva_list_t *list, const char *kind, Act act)
{
    duva_list_item_t *it = duva_list_get_first(list);
    while (it != duva_list_get_end(list)) {
        duva_list_item_t *next = duva_list_get_next(it);
        auto *rec = reinterpret_cast<Record *>(it);
        char **paths = (nullptr == rec->path) ? nullptr : duva_argv_split(rec->path, ',');
        for (int i = 0; nullptr != paths && nullptr != paths[i]; ++i) {
            struct stat st;
            if ('/' != paths[i][0] || link_above(paths[i])) {
                epilog_note("%s %s is not reached without a link", kind, paths[i]);
                continue;
            }
            if (0 != lstat(paths[i], &st)) {
                epilog_note("%s %s failed to stat: %d", kind, paths[i], errno);
                continue;
            }
            const Owner owner = owner_of(rec, epi);
            if (!owned_by(st, owner)) {
                epilog_note("%s %s uid/gid doesn't match: uid %lu(%lu) gid %lu(%lu)", kind,
                            rec->path, (unsigned long) st.st_uid, (unsigned long) owner.uid,
                            (unsigned long) st.st_gid, (unsigned long) owner.gid);
                continue;
            }
            act(rec, paths[i], st);
        }
        duva_argv_free(paths);
        duva_list_remove_item(list, it);
        DUVA_RELEASE(it);
        it = next;
    }
}

void execute_file_cleanups(duva_epilog_t *epi)
{
    execute_cleanups<duva_cleanup_file_t>(
        epi, &epi->lists->cleanup_files, "File",
        [](duva_cleanup_file_t *, const char *path, const struct stat &) {
            if (0 != unlink(path)) {
                epilog_note("File %s failed to unlink: %d", path, errno);
            }
        });
}

void execute_dir_cleanups(duva_epilog_t *epi)
{
    execute_cleanups<duva_cleanup_dir_t>(
        epi, &epi->lists->cleanup_dirs, "Directory",
        [epi](duva_cleanup_dir_t *cd, const char *path, const struct stat &st) {
            if (S_IRWXU != (st.st_mode & S_IRWXU)) {
                epilog_note("Directory %s lacks permissions", path);
                return;
            }
            dirpath_destroy(path, cd, epi);
        });
}

} // namespace

extern "C" void duva_execute_epilog(duva_epilog_t *epi) noexcept
{
    if (nullptr == epi->lists) {
        return;
    }
    execute_file_cleanups(epi);
    execute_dir_cleanups(epi);
}
