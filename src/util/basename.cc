/*
 * Splits a path into its last component and its directory part, each returned as a new text.
 */
#include "util/basename.h"

#include <libgen.h>

#include <cstdlib>
#include <cstring>

extern "C" {

char *duva_basename(const char *filename) noexcept
{
    if (nullptr == filename) {
        return nullptr;
    }
    size_t len = strlen(filename);
    while (len > 0 && '/' == filename[len - 1]) {
        --len;
    }
    if (0 == len) {
        return strdup('\0' == filename[0] ? "" : "/");
    }
    // For "/usr/lib//" len is now 8 and start stops at 5, giving "lib".
    size_t start = len;
    while (start > 0 && '/' != filename[start - 1]) {
        --start;
    }
    return strndup(filename + start, len - start);
}

char *duva_dirname(const char *filename) noexcept
{
    if (nullptr == filename) {
        return nullptr;
    }
    // dirname may change its argument and return a pointer into it, so it gets a copy that is
    // freed only after the result is duplicated.
    char *copy = strdup(filename);
    if (nullptr == copy) {
        return nullptr;
    }
    char *result = strdup(dirname(copy));
    free(copy);
    return result;
}

} // extern "C"
