/*
 * Joins path components, given as arguments ended by a null pointer, into one newly allocated
 * string that the caller frees, measuring in a first pass and copying in a second.
 */
#include "util/os_path.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxPathBytes = 4097; // 4096 characters and the terminator

} // namespace

extern "C" char *duva_os_path(bool relative, ...) noexcept
{
    // First pass: the size, counting a separator for every component.
    va_list ap;
    va_start(ap, relative);
    size_t total = relative ? 2 : 1; // "." and the terminator
    size_t count = 0;
    for (const char *c = va_arg(ap, const char *); nullptr != c; c = va_arg(ap, const char *)) {
        total += strlen(c) + 1;
        if ('/' != c[0]) {
            ++total;
        }
        ++count;
    }
    va_end(ap);

    if (0 == count) {
        return strdup(relative ? "./" : "/");
    }
    // The limit applies to the estimate, which exceeds the need by one byte per component: "tmp"
    // and "x" count 9, while "/tmp/x" takes 7 with its terminator.
    if (total > kMaxPathBytes) {
        return nullptr;
    }
    char *path = static_cast<char *>(malloc(total));
    if (nullptr == path) {
        return nullptr;
    }
    size_t pos = 0;
    if (relative) {
        path[pos++] = '.';
    }
    va_start(ap, relative);
    for (const char *c = va_arg(ap, const char *); nullptr != c; c = va_arg(ap, const char *)) {
        // A component with its own leading '/' gets no second one; an empty component adds a lone
        // '/'.
        if ('/' != c[0]) {
            path[pos++] = '/';
        }
        size_t len = strlen(c);
        memcpy(path + pos, c, len);
        pos += len;
    }
    va_end(ap);
    path[pos] = '\0';
    return path;
}
