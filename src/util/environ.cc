/*
 * Edits and merges "NAME=value" arrays and looks up the temporary and home directories. Edits take
 * one of two routes: the process environment is changed through setenv and unsetenv, while another
 * array is changed directly, its entries freed and its storage regrown. Such an array and its
 * entries must therefore come from the heap. Merging works on a private copy and passes each minor
 * entry through duva_setenv without overwriting, which is how major's values win.
 */
#include "util/environ.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/alloc_seam.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/printf.h"

extern char **environ;

namespace
{

// Values this long are refused: nobody needs them, and they are the mark of
// an unterminated or corrupted text.
constexpr size_t kMaxValueLength = 100000;

// The process environment is edited only through the platform's calls. A
// caller may hand in &environ or another variable holding the same array.
bool is_process_environ(char ***env)
{
    // The second test reads *env, so callers must have ruled out a null env first.
    return env == &environ || *env == environ;
}

duva_status_t status_from_errno(int err)
{
    switch (err) {
    case EINVAL:
        return DUVA_ERR_BAD_PARAM;
    case ENOMEM:
        return DUVA_ERR_OUT_OF_RESOURCE;
    // errno is left for the caller to read.
    default:
        return DUVA_ERR_IN_ERRNO;
    }
}

} // namespace

extern "C" {

duva_status_t duva_setenv(const char *name, const char *value, bool overwrite, char ***env) noexcept
{
    if (nullptr == env || nullptr == name) {
        return DUVA_ERR_BAD_PARAM;
    }
    // strnlen stops at the limit, so an unterminated text is not read beyond it. A value of 99999
    // characters passes, one of 100000 is refused.
    if (nullptr != value && kMaxValueLength == strnlen(value, kMaxValueLength)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }

    if (is_process_environ(env)) {
        int rc = nullptr == value ? unsetenv(name) : setenv(name, value, overwrite ? 1 : 0);
        return 0 == rc ? DUVA_SUCCESS : status_from_errno(errno);
    }

    // The entry is built by copying (a caller such as the server's fork
    // set-up makes some twenty per process it starts), and the array takes
    // it over without another copy.
    const size_t name_length = strlen(name);
    const size_t value_length = (nullptr == value) ? 0 : strlen(value);
    char **found = nullptr;
    size_t count = 0;
    // The walk goes on after a match because count must cover the whole array in case it has to
    // grow; found keeps the first match.
    for (char **e = *env; nullptr != e && nullptr != *e; ++e, ++count) {
        // Testing for '=' right after the name keeps "PATH" from matching "PATHS=x".
        if (nullptr == found && 0 == strncmp(*e, name, name_length) && '=' == (*e)[name_length]) {
            found = e;
        }
    }
    if (nullptr != found && !overwrite) {
        return DUVA_EXISTS;
    }
    // Two extra bytes hold '=' and the terminator: name "A" with value "bc" takes 1 + 2 + 2 = 5.
    char *entry = static_cast<char *>(duva_malloc(name_length + value_length + 2));
    if (nullptr == entry) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(entry, name, name_length);
    entry[name_length] = '=';
    // value may be null when its length is 0, and memcpy must not be given a null pointer.
    if (0 < value_length) {
        memcpy(entry + name_length + 1, value, value_length);
    }
    entry[name_length + 1 + value_length] = '\0';
    if (nullptr != found) {
        // The old entry goes only after the new one is complete, so a failed allocation leaves it
        // in place and value may even point into it.
        free(*found);
        *found = entry; // the array owns the new entry now
        return DUVA_SUCCESS;
    }
    // Room for the new entry and the closing NULL: an array of 3 entries grows to 5 pointers.
    char **grown = static_cast<char **>(duva_realloc(*env, (count + 2) * sizeof(char *)));
    if (nullptr == grown) {
        free(entry);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    grown[count] = entry;
    grown[count + 1] = nullptr;
    *env = grown;
    return DUVA_SUCCESS;
}

duva_status_t duva_unsetenv(const char *name, char ***env) noexcept
{
    if (nullptr == env || nullptr == *env) {
        return DUVA_SUCCESS;
    }
    if (nullptr == name) {
        return DUVA_ERR_BAD_PARAM;
    }
    char *search = nullptr;
    // With '=' as part of the search text, only a whole name can match.
    if (duva_asprintf(&search, "%s=", name) < 0) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    size_t search_len = strlen(search);
    char **found = nullptr;
    for (char **e = *env; nullptr != *e; ++e) {
        if (0 == strncmp(*e, search, search_len)) {
            found = e;
            break;
        }
    }
    free(search);
    // The search also runs for the process environment, because unsetenv itself reports success
    // for a name that is not set.
    if (nullptr == found) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (is_process_environ(env)) {
        return 0 == unsetenv(name) ? DUVA_SUCCESS : status_from_errno(errno);
    }
    free(*found);
    // Moves the later entries down one place, closing NULL included; the array keeps its allocated
    // size.
    for (char **e = found; nullptr != *e; ++e) {
        e[0] = e[1];
    }
    return DUVA_SUCCESS;
}

char **duva_environ_merge(char **minor, char **major) noexcept
{
    if (nullptr == major) {
        return nullptr == minor ? nullptr : duva_argv_copy(minor);
    }
    char **merged = duva_argv_copy(major);
    if (nullptr == merged) {
        return nullptr;
    }
    if (nullptr == minor) {
        return merged;
    }
    for (char **e = minor; nullptr != *e; ++e) {
        const char *eq = strchr(*e, '=');
        duva_status_t rc;
        if (nullptr == eq) {
            // An entry without '=' is taken whole as a name and added as "NAME=".
            rc = duva_setenv(*e, nullptr, false, &merged);
        } else {
            // Only the first '=' separates: "A=b=c" gives name "A" and value "b=c".
            char *name = strndup(*e, static_cast<size_t>(eq - *e));
            if (nullptr == name) {
                duva_argv_free(merged);
                return nullptr;
            }
            rc = duva_setenv(name, eq + 1, false, &merged);
            free(name);
        }
        // DUVA_EXISTS just means that the variable is already in merged. Any other failure drops
        // the whole result, so the caller never gets a partial merge.
        if (DUVA_SUCCESS != rc && DUVA_EXISTS != rc) {
            duva_argv_free(merged);
            return nullptr;
        }
    }
    return merged;
}

const char *duva_util_tmpdir(void) noexcept
{
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) {
        const char *value = getenv(name);
        // A variable set to an empty text still counts as set and ends the search.
        if (nullptr != value) {
            return value;
        }
    }
    return "/tmp";
}

const char *duva_home_directory(uid_t uid) noexcept
{
    if (uid == geteuid()) {
        const char *home = getenv("HOME");
        if (nullptr != home) {
            return home;
        }
    }
    // The record's texts live in a per-thread buffer, so that concurrent
    // callers do not overwrite each other's answer.
    static thread_local std::vector<char> storage;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 4096 is then the first try.
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    struct passwd pwd;
    struct passwd *found = nullptr;
    for (;;) {
        storage.resize(size);
        int rc = getpwuid_r(uid, &pwd, storage.data(), storage.size(), &found);
        // ERANGE means the buffer was too small, so it doubles, 4096 to 8192 and so on, until size
        // reaches 1 MiB; a failure at that size is final.
        if (ERANGE == rc && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        break;
    }
    if (nullptr == found || nullptr == pwd.pw_dir) {
        return nullptr;
    }
    // pwd is local, but pw_dir points into storage, which outlives the call.
    return pwd.pw_dir;
}

} // extern "C"
