#include "util/environ.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {

const char *duva_util_tmpdir(void)
{
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) {
        const char *value = getenv(name);
        if (nullptr != value) {
            return value;
        }
    }
    return "/tmp";
}

const char *duva_home_directory(uid_t uid)
{
    if (uid == geteuid()) {
        const char *home = getenv("HOME");
        if (nullptr != home) {
            return home;
        }
    }
    // The answer lives in a per-thread buffer so that concurrent callers do
    // not overwrite each other's text.
    static thread_local std::vector<char> storage;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    struct passwd pwd;
    struct passwd *found = nullptr;
    for (;;) {
        storage.resize(size);
        int rc = getpwuid_r(uid, &pwd, storage.data(), storage.size(), &found);
        if (ERANGE == rc && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        break;
    }
    if (nullptr == found || nullptr == pwd.pw_dir) {
        return nullptr;
    }
    return pwd.pw_dir;
}

} // extern "C"
