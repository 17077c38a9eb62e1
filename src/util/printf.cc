/*
 * Formats text through the platform's vsnprintf. The other entry points all end in duva_vasprintf,
 * which builds the whole text on the heap; the bounded forms then copy what fits and free it, so
 * they too can return -1 when memory runs out.
 */
#include "util/printf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int duva_vasprintf(char **ptr, const char *fmt, va_list ap) noexcept
{
    *ptr = nullptr;
    // Measure first, then format into an exact allocation: the platform's
    // formatter knows every conversion, so the text is always complete.
    va_list measure;
    // Each pass walks its own copy, since a va_list cannot be walked twice; the caller's ap stays
    // unread.
    va_copy(measure, ap);
    int length = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length < 0 || INT_MAX == length) {
        errno = ENOMEM;
        return -1;
    }
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (nullptr == text) {
        errno = ENOMEM;
        return -1;
    }
    va_list fill;
    va_copy(fill, ap);
    int written = vsnprintf(text, static_cast<size_t>(length) + 1, fmt, fill);
    va_end(fill);
    // A second length that differs means the text may be incomplete, so it is dropped.
    if (written != length) {
        free(text);
        errno = ENOMEM;
        return -1;
    }
    *ptr = text;
    return length;
}

int duva_asprintf(char **ptr, const char *fmt, ...) noexcept
{
    va_list ap;
    va_start(ap, fmt);
    int length = duva_vasprintf(ptr, fmt, ap);
    va_end(ap);
    return length;
}

int duva_vsnprintf(char *str, size_t size, const char *fmt, va_list ap) noexcept
{
    char *text;
    int length = duva_vasprintf(&text, fmt, ap);
    if (length < 0) {
        return length;
    }
    if (nullptr != str && size > 0) {
        // With size 4 and the text "hello", copy is 3: str gets "hel" and a terminator, and 5 is
        // returned.
        size_t copy = static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
        memcpy(str, text, copy);
        str[copy] = '\0';
    }
    free(text);
    return length;
}

int duva_snprintf(char *str, size_t size, const char *fmt, ...) noexcept
{
    va_list ap;
    va_start(ap, fmt);
    int length = duva_vsnprintf(str, size, fmt, ap);
    va_end(ap);
    return length;
}

} // extern "C"
