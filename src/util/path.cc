/*
 * Finds files along directory lists and asks the kernel about file systems and directory rights.
 * The searches build on each other: duva_find_absolute_path hands a bare name to duva_path_findv,
 * which turns PATH into a list for duva_path_find, which has duva_path_access test the candidate
 * in each directory until one passes. The two file-system queries go through retry wrappers, as a
 * network mount can answer ESTALE for a moment.
 */
#include "util/path.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/argv.h"
#include "util/os_path.h"

namespace
{

// Counts the first call too: a path that keeps answering ESTALE is asked 5 times in all.
constexpr int kStaleRetries = 5;
constexpr size_t kPathBuffer = 4097;

struct NetworkFs {
    const char *name;
    unsigned long type;
    // The bits of f_type that count in the comparison. That field can be signed, so a type with
    // bit 31 set, such as panfs's, may arrive sign-extended; masking drops the upper copies.
    unsigned long mask;
};

constexpr NetworkFs kNetworkFs[] = {
    {"lustre", 0x0BD00BD0UL, 0xFFFFFFFFUL}, {"nfs", 0x6969UL, 0xFFFFUL},
    {"autofs", 0x0187UL, 0xFFFFUL},         {"panfs", 0xAAD7AAEAUL, 0xFFFFFFFFUL},
    {"gpfs", 0x47504653UL, 0xFFFFFFFFUL},   {"pvfs2", 0x20030528UL, 0xFFFFFFFFUL},
};

// The value of a variable: the first NAME=value of envv, else the process
// environment's.
const char *lookup_var(const std::string &name, char **envv)
{
    for (char **e = envv; nullptr != e && nullptr != *e; ++e) {
        // The '=' test keeps a name from matching a longer one: PATH does not match "PATHS=x". The
        // result points into envv or the environment, so callers must not free it.
        if (0 == strncmp(*e, name.c_str(), name.size()) && '=' == (*e)[name.size()]) {
            return *e + name.size() + 1;
        }
    }
    return getenv(name.c_str());
}

int statfs_retry(const char *path, struct statfs *buf)
{
    int rc;
    int tries = 0;
    do {
        rc = statfs(path, buf);
    } while (0 != rc && ESTALE == errno && ++tries < kStaleRetries);
    return rc;
}

int statvfs_retry(const char *path, struct statvfs *buf)
{
    int rc;
    int tries = 0;
    do {
        rc = statvfs(path, buf);
    } while (0 != rc && ESTALE == errno && ++tries < kStaleRetries);
    return rc;
}

} // namespace

extern "C" {

bool duva_path_is_absolute(const char *path) noexcept
{
    return nullptr != path && '/' == path[0];
}

char *duva_path_access(const char *fname, const char *path, int mode) noexcept
{
    if (nullptr == fname) {
        return nullptr;
    }
    char *fullpath = nullptr == path ? duva_os_path(false, fname, nullptr)
                                     : duva_os_path(false, path, fname, nullptr);
    if (nullptr == fullpath) {
        return nullptr;
    }
    struct stat st;
    // The type bits of regular files, sockets and devices include S_IFREG or
    // S_IFCHR; those of directories and pipes include neither.
    bool ok = 0 == stat(fullpath, &st) && (st.st_mode & (S_IFREG | S_IFCHR)) != 0;
    // st is filled only when stat succeeded, so each check tests ok first. A mode with none of
    // these flags accepts whatever passed the type test.
    if (ok && (mode & X_OK) && !(st.st_mode & S_IXUSR)) {
        ok = false;
    }
    if (ok && (mode & W_OK) && !(st.st_mode & S_IWUSR)) {
        ok = false;
    }
    if (ok && (mode & R_OK) && !(st.st_mode & S_IRUSR)) {
        ok = false;
    }
    if (!ok) {
        free(fullpath);
        return nullptr;
    }
    return fullpath;
}

char *duva_path_find(const char *fname, char **pathv, int mode, char **envv) noexcept
{
    if (nullptr == fname) {
        return nullptr;
    }
    if (duva_path_is_absolute(fname)) {
        return duva_path_access(fname, nullptr, mode);
    }
    for (char **p = pathv; nullptr != p && nullptr != *p; ++p) {
        const char *dir = *p;
        if ('$' != dir[0]) {
            char *found = duva_path_access(fname, dir, mode);
            if (nullptr != found) {
                return found;
            }
            continue;
        }
        try {
            // For "$HOME/bin", var is the 4 characters "HOME" and slash points at "/bin", which is
            // appended to the value; for "$HOME" the value alone is the directory.
            const char *slash = strchr(dir, '/');
            std::string var = nullptr == slash
                                  ? std::string(dir + 1)
                                  : std::string(dir + 1, static_cast<size_t>(slash - dir - 1));
            const char *value = lookup_var(var, envv);
            if (nullptr == value) {
                continue;
            }
            std::string expanded = value;
            if (nullptr != slash) {
                expanded += slash;
            }
            char *found = duva_path_access(fname, expanded.c_str(), mode);
            if (nullptr != found) {
                return found;
            }
        } catch (...) {
            // Running out of memory ends the search: going on could return a file from a later
            // directory although this one comes first.
            return nullptr;
        }
    }
    return nullptr;
}

char *duva_path_findv(const char *fname, int mode, char **envv, const char *wrkdir) noexcept
{
    const char *path = lookup_var("PATH", envv);
    char **dirs = nullptr == path ? nullptr : duva_argv_split(path, ':');
    if (nullptr != wrkdir) {
        bool replaced = false;
        for (char **d = dirs; nullptr != d && nullptr != *d; ++d) {
            if (0 == strcmp(*d, ".")) {
                // PATH "/bin:.:/usr/bin" with wrkdir "/w" is searched as /bin, /w, /usr/bin. The
                // copy is made before the old entry is freed, so that on failure the list is still
                // whole for duva_argv_free.
                char *copy = strdup(wrkdir);
                if (nullptr == copy) {
                    duva_argv_free(dirs);
                    return nullptr;
                }
                free(*d);
                *d = copy;
                replaced = true;
            }
        }
        if (!replaced && DUVA_SUCCESS != duva_argv_append_nosize(&dirs, wrkdir)) {
            duva_argv_free(dirs);
            return nullptr;
        }
    }
    if (nullptr == dirs) {
        return nullptr;
    }
    char *found = duva_path_find(fname, dirs, mode, envv);
    duva_argv_free(dirs);
    return found;
}

char *duva_find_absolute_path(const char *app_name) noexcept
{
    if (nullptr == app_name) {
        return nullptr;
    }
    char *abs_app = nullptr;
    if ('/' == app_name[0]) {
        abs_app = strdup(app_name);
    } else if ('.' == app_name[0] || nullptr != strchr(app_name, '/')) {
        // A leading '.' counts as relative even without a slash, so ".tool" is not searched along
        // PATH. The realpath call below removes "./" and "../" parts from the joined name.
        char cwd[kPathBuffer];
        if (nullptr == getcwd(cwd, sizeof(cwd))) {
            return nullptr;
        }
        abs_app = duva_os_path(false, cwd, app_name, nullptr);
    } else {
        abs_app = duva_path_findv(app_name, X_OK, nullptr, nullptr);
    }
    if (nullptr == abs_app) {
        return nullptr;
    }
    // realpath may write up to PATH_MAX bytes into a buffer it is given, so the size must not fall
    // below that. It fails for a file that does not exist, which gives a NULL result.
    char *resolved =
        static_cast<char *>(malloc(kPathBuffer > PATH_MAX ? kPathBuffer : PATH_MAX + 1));
    if (nullptr != resolved && nullptr == realpath(abs_app, resolved)) {
        free(resolved);
        resolved = nullptr;
    }
    free(abs_app);
    return resolved;
}

bool duva_path_nfs(const char *fname, char **fstype) noexcept
{
    if (nullptr != fstype) {
        *fstype = nullptr;
    }
    if (nullptr == fname) {
        return false;
    }
    std::string file;
    try {
        file = fname;
    } catch (...) {
        return false;
    }
    struct statfs fsbuf;
    struct statvfs vfsbuf;
    int fsrc;
    for (;;) {
        fsrc = statfs_retry(file.c_str(), &fsbuf);
        // Saved at once, because the statvfs call can overwrite errno before the EPERM test.
        int fs_errno = errno;
        int vfsrc = statvfs_retry(file.c_str(), &vfsbuf);
        // One success is enough to show that the path exists. When both fail, "/mnt/a/b" is
        // retried as "/mnt/a" and then "/mnt", where only the leading slash is left and the loop
        // gives up.
        if (!(0 != fsrc && 0 != vfsrc)) {
            break;
        }
        if (EPERM == fs_errno || EPERM == errno) {
            return false;
        }
        // Look at the parent: a file that does not exist yet lies on the
        // file system of its directory.
        size_t slash = file.find_last_of('/');
        if (std::string::npos == slash || 0 == slash) {
            return false;
        }
        file.resize(slash);
    }
    if (0 != fsrc) {
        return false;
    }
    unsigned long type = static_cast<unsigned long>(fsbuf.f_type);
    for (const NetworkFs &fs : kNetworkFs) {
        if ((type & fs.mask) == fs.type) {
            if (nullptr != fstype) {
                *fstype = strdup(fs.name);
            }
            return true;
        }
    }
    return false;
}

int duva_path_df(const char *path, uint64_t *out_avail) noexcept
{
    if (nullptr == path || nullptr == out_avail) {
        return DUVA_ERROR;
    }
    *out_avail = 0;
    struct statfs buf;
    if (0 != statfs_retry(path, &buf)) {
        return DUVA_ERROR;
    }
    // Both counts are taken whole: large file systems have more free blocks
    // than 32 bits hold.
    uint64_t blocks = static_cast<uint64_t>(buf.f_bavail);
    // Dividing first finds an overflow without causing one: a product beyond 64 bits is stored as
    // UINT64_MAX. A block size of 0 divides by 1 instead and gives 0 bytes.
    uint64_t bsize = static_cast<uint64_t>(buf.f_bsize);
    *out_avail = blocks > UINT64_MAX / (bsize ? bsize : 1) ? UINT64_MAX : blocks * bsize;
    return DUVA_SUCCESS;
}

bool duva_path_reachable_by(const char *path, uid_t uid, gid_t gid) noexcept
{
    if (nullptr == path || '/' != path[0]) {
        return false;
    }
    std::string prefix;
    const char *p = path;
    // Each directory above the last component, from the root down.
    for (const char *slash = strchr(p + 1, '/'); nullptr != slash; slash = strchr(slash + 1, '/')) {
        // For "/a/b/c" this tests "/a" and then "/a/b"; "c" has no slash after it and is left out.
        prefix.assign(path, static_cast<size_t>(slash - path));
        if (prefix.empty()) {
            continue;
        }
        struct stat st;
        if (0 != stat(prefix.c_str(), &st) || !S_ISDIR(st.st_mode)) {
            return false;
        }
        if (0 == uid) {
            continue;
        }
        // Just one class applies, as in the kernel's own check: an owner whose bit is clear is
        // refused even when group or others may search.
        const mode_t bit = (st.st_uid == uid) ? S_IXUSR : (st.st_gid == gid) ? S_IXGRP : S_IXOTH;
        if (0 == (st.st_mode & bit)) {
            return false;
        }
    }
    return true;
}

} // extern "C"
