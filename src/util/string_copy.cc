/*
 * Copies bytes up to the limit, taking a null source as empty text, and terminates the result.
 */
#include "util/string_copy.h"

#include <cstring>

extern "C" void duva_string_copy(char *dest, const char *src, size_t dest_len) noexcept
{
    if (0 == dest_len || nullptr == dest) {
        return;
    }
    size_t len = nullptr == src ? 0 : strnlen(src, dest_len - 1);
    if (len > 0) {
        memcpy(dest, src, len);
    }
    dest[len] = '\0';
}
