/*
 * Handles null-terminated arrays of strings, environment lists of the same form, and formatted
 * strings and paths. Arrays and their strings are separate C heap blocks, and an array owns its
 * strings, so velk_argv_free releases both. Functions that grow an array take its address because
 * realloc may move it. Counting and appending treat a null array as empty, and appending gives -2
 * when memory runs out.
 */
#include "velk/core/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

int velk_argv_count(char **argv)
{
    int n = 0;
    while (nullptr != argv && nullptr != argv[n]) {
        ++n;
    }
    return n;
}

int velk_argv_append_nosize(char ***argv, const char *arg)
{
    int n = velk_argv_count(*argv);
    auto **p = static_cast<char **>(realloc(*argv, sizeof(char *) * static_cast<size_t>(n + 2)));
    if (nullptr == p) {
        return -2;
    }
    *argv = p;
    // With two strings present there are four slots: the new string goes to index 2 and the
    // terminator to index 3. If strdup fails, the null stored here still ends the old strings
    // correctly.
    p[n] = strdup(arg);
    if (nullptr == p[n]) {
        return -2;
    }
    p[n + 1] = nullptr;
    return 0;
}

int velk_argv_append(int *argc, char ***argv, const char *arg)
{
    int rc = velk_argv_append_nosize(argv, arg);
    if (0 == rc) {
        *argc = velk_argv_count(*argv);
    }
    return rc;
}

int velk_argv_append_unique_nosize(char ***argv, const char *arg)
{
    for (int i = 0; nullptr != *argv && nullptr != (*argv)[i]; ++i) {
        if (0 == strcmp((*argv)[i], arg)) {
            return 0;
        }
    }
    return velk_argv_append_nosize(argv, arg);
}

int velk_argv_prepend_nosize(char ***argv, const char *arg)
{
    int n = velk_argv_count(*argv);
    auto **p = static_cast<char **>(realloc(*argv, sizeof(char *) * static_cast<size_t>(n + 2)));
    if (nullptr == p) {
        return -2;
    }
    *argv = p;
    char *copy = strdup(arg);
    if (nullptr == copy) {
        return -2;
    }
    memmove(p + 1, p, sizeof(char *) * static_cast<size_t>(n + 1));
    p[0] = copy;
    return 0;
}

void velk_argv_free(char **argv)
{
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        free(argv[i]);
    }
    free(argv);
}

char **velk_argv_copy(char **argv)
{
    if (nullptr == argv) {
        return nullptr;
    }
    char **out = nullptr;
    for (int i = 0; nullptr != argv[i]; ++i) {
        if (0 != velk_argv_append_nosize(&out, argv[i])) {
            velk_argv_free(out);
            return nullptr;
        }
    }
    // An empty but non-null array is copied as an array holding just the terminator, so null is
    // left to mean null input or failed memory.
    if (nullptr == out) {
        out = static_cast<char **>(calloc(1, sizeof(char *)));
    }
    return out;
}

char **velk_argv_split(const char *text, int delimiter)
{
    char **out = nullptr;
    std::string field;
    for (const char *p = text;; ++p) {
        if ('\0' == *p || delimiter == *p) {
            // Empty fields are dropped: "a,,b," split at the comma gives a and b. Text without a
            // single non-empty field gives null, the same result as running out of memory.
            if (!field.empty() && 0 != velk_argv_append_nosize(&out, field.c_str())) {
                velk_argv_free(out);
                return nullptr;
            }
            field.clear();
            if ('\0' == *p) {
                break;
            }
        } else {
            field.push_back(*p);
        }
    }
    return out;
}

char *velk_argv_join(char **argv, int delimiter)
{
    std::string out;
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        // Separators go only between strings, so a null or empty array gives an allocated empty
        // string rather than null.
        if (0 < i) {
            out.push_back(static_cast<char>(delimiter));
        }
        out += argv[i];
    }
    return strdup(out.c_str());
}

int velk_argv_delete(int *argc, char ***argv, int start, int num_to_delete)
{
    int n = velk_argv_count(*argv);
    if (start < 0 || num_to_delete < 0 || start >= n) {
        return 0;
    }
    int end = (start + num_to_delete > n) ? n : start + num_to_delete;
    for (int i = start; i < end; ++i) {
        free((*argv)[i]);
    }
    // The terminator moves with the tail: deleting 2 of 5 strings from start 1 gives end 3 and
    // moves 3 pointers down to slot 1. The block keeps its allocated size.
    memmove(*argv + start, *argv + end, sizeof(char *) * static_cast<size_t>(n - end + 1));
    if (nullptr != argc) {
        *argc = velk_argv_count(*argv);
    }
    return 0;
}

int velk_setenv(const char *name, const char *value, bool overwrite, char ***env)
{
    std::string entry = std::string(name) + "=" + ((nullptr == value) ? "" : value);
    size_t nlen = strlen(name);
    for (int i = 0; nullptr != *env && nullptr != (*env)[i]; ++i) {
        // The test for '=' keeps the name PATH from matching PATH_X=1. Once strncmp agrees the
        // entry has at least nlen characters, so index nlen is within it.
        if (0 == strncmp((*env)[i], name, nlen) && '=' == (*env)[i][nlen]) {
            if (!overwrite) {
                return -11;
            }
            char *copy = strdup(entry.c_str());
            if (nullptr == copy) {
                return -2;
            }
            // The old entry is freed only once its replacement exists, so a failed strdup leaves
            // the environment unchanged.
            free((*env)[i]);
            (*env)[i] = copy;
            return 0;
        }
    }
    return velk_argv_append_nosize(env, entry.c_str());
}

int velk_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = vasprintf(out, fmt, ap);
    va_end(ap);
    // vasprintf may leave the pointer undefined on failure; null lets the caller pass it to free
    // in either case.
    if (rc < 0) {
        *out = nullptr;
    }
    return rc;
}

char *velk_os_path(int relative, ...)
{
    // relative is an int, not a bool: va_start after a parameter whose type
    // a call promotes is undefined.
    va_list ap;
    va_start(ap, relative);
    std::string path;
    const char *part;
    bool first = true;
    // The arguments must end with a null of pointer type. Parts a and b give a/b when relative is
    // nonzero and /a/b when it is zero; without parts the results are an empty string and a single
    // slash.
    while (nullptr != (part = va_arg(ap, const char *))) {
        if (!first || !relative) {
            path.push_back('/');
        }
        path += part;
        first = false;
    }
    va_end(ap);
    if (path.empty() && !relative) {
        path = "/";
    }
    return strdup(path.c_str());
}
