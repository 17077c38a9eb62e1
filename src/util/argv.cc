/*
 * Builds, edits, splits, joins and copies NULL-terminated arrays of separately malloc'd texts. The
 * arrays carry no stored length, so calls find the end by walking to the NULL marker. Appending,
 * prepending and inserting check their arguments, choose an index and then go through
 * insert_copies, which finishes its copying before it touches the caller's array. Both splitters
 * share split_inner and differ only in what becomes of empty fields. Allocations go through the
 * duva_ calls of the allocation seam, while releases use plain free.
 */
#include "util/argv.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"

namespace
{

// A NULL array counts as empty, so callers can pass *argv before the first entry exists.
size_t count_entries(char *const *argv)
{
    size_t n = 0;
    if (nullptr != argv) {
        while (nullptr != argv[n]) {
            ++n;
        }
    }
    return n;
}

// Frees n texts but not the array holding them. It goes by count because a partly filled array has
// no end marker yet.
void free_texts(char **texts, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        free(texts[i]);
    }
}

// Inserts copies of n texts at index at (at most the entry count) of *argv,
// which may be NULL. Everything that can fail (the copies and the one
// reallocation) happens before the array is touched, so on failure the
// caller's array is exactly as it was.
duva_status_t insert_copies(char ***argv, size_t at, const char *const *texts, size_t n)
{
    // Returns early so that a NULL *argv stays NULL when there is nothing to insert.
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    const size_t count = count_entries(*argv);
    // Keeps (count + n + 1) * sizeof(char *) from wrapping. With 8-byte pointers and a 64-bit
    // size_t the quotient is 2^61 - 1, so for count 3 the largest n let through is 2^61 - 5.
    if (n > SIZE_MAX / sizeof(char *) - count - 1) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A single text is held in this local, which saves a temporary array. The later comparisons
    // with &one_copy keep free away from the stack.
    char *one_copy = nullptr;
    char **copies = &one_copy;
    if (n > 1) {
        copies = static_cast<char **>(duva_malloc(n * sizeof(char *)));
        if (nullptr == copies) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    // Counts finished copies: if the copy at index 2 fails, made stays 2 and the cleanup frees
    // entries 0 and 1.
    size_t made = 0;
    for (; made < n; ++made) {
        copies[made] = duva_strdup(texts[made]);
        if (nullptr == copies[made]) {
            break;
        }
    }
    char **grown = nullptr;
    // When a copy failed, grown stays NULL, so one branch below cleans up after either kind of
    // failure. For a NULL *argv the reallocation acts as malloc.
    if (made == n) {
        grown = static_cast<char **>(duva_realloc(*argv, (count + n + 1) * sizeof(char *)));
    }
    if (nullptr == grown) {
        free_texts(copies, made);
        if (copies != &one_copy) {
            free(copies);
        }
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // Shift the tail, end marker included, up by n.
    memmove(grown + at + n, grown + at, (count - at) * sizeof(char *));
    // The shift moves count - at entries, and the marker is written here. Inserting X and Y at 1
    // into {A, B, C} moves B and C to 3 and 4, puts the marker at 5 and fills 1 and 2.
    grown[count + n] = nullptr;
    memcpy(grown + at, copies, n * sizeof(char *));
    if (copies != &one_copy) {
        free(copies);
    }
    *argv = grown;
    return DUVA_SUCCESS;
}

// Cuts src at each delimiter. With ',' the text "a,,b," gives a and b, or a, "" and b when
// keep_empty is set.
char **split_inner(const char *src, int delimiter, bool keep_empty)
{
    if (nullptr == src || '\0' == *src) {
        return nullptr;
    }
    const char delim = static_cast<char>(delimiter);
    // The array is made once for the most fields the text can hold (one
    // more than its delimiters) rather than grown field by field: a long
    // list would otherwise leave a freed array of every size behind it.
    size_t most = 1;
    for (const char *d = strchr(src, delim); nullptr != d; d = strchr(d + 1, delim)) {
        ++most;
    }
    // For "a,,b," most is 4 (three delimiters plus one), so five slots are made, the last for the
    // end marker.
    char **argv = static_cast<char **>(duva_malloc((most + 1) * sizeof(char *)));
    if (nullptr == argv) {
        return nullptr;
    }
    size_t count = 0;
    // The array must be valid while still empty, because take frees it if the very first copy
    // fails.
    argv[0] = nullptr;
    // Takes over field and moves the marker one slot on. A NULL field means its copy failed; the
    // whole array is then freed, so the code below only has to return NULL.
    auto take = [&](char *field) {
        if (nullptr == field) {
            duva_argv_free(argv);
            return false;
        }
        argv[count] = field;
        argv[++count] = nullptr;
        return true;
    };
    const char *p = src;
    while ('\0' != *p) {
        const char *end = strchr(p, delim);
        if (p == end) {
            // An empty field.
            if (keep_empty && !take(duva_strdup(""))) {
                return nullptr;
            }
            ++p;
            continue;
        }
        const size_t len = (nullptr == end) ? strlen(p) : static_cast<size_t>(end - p);
        if (!take(duva_strndup(p, len))) {
            return nullptr;
        }
        if (nullptr == end) {
            break;
        }
        // A delimiter at the very end yields no final empty field.
        p = end + 1;
    }
    // Reached when the text holds nothing but delimiters and empty fields are dropped, as with
    // ",,".
    if (0 == count) {
        free(argv);
        return nullptr;
    }
    return argv;
}

// Writes *where only on a match, so on false the caller's value is unchanged.
bool has_entry(char **argv, const char *arg, size_t *where)
{
    for (size_t i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        if (0 == strcmp(argv[i], arg)) {
            *where = i;
            return true;
        }
    }
    return false;
}

// Gives the joins an empty result that the caller frees like any other, leaving NULL to mean that
// memory ran out.
char *empty_text()
{
    char *text = static_cast<char *>(duva_malloc(1));
    if (nullptr != text) {
        text[0] = '\0';
    }
    return text;
}

} // namespace

extern "C" {

duva_status_t duva_argv_append(int *argc, char ***argv, const char *arg) noexcept
{
    const duva_status_t rc = duva_argv_append_nosize(argv, arg);
    // The count is taken afresh from the array, so the old value of *argc does not matter. On
    // failure *argc is left alone.
    if (DUVA_SUCCESS == rc && nullptr != argc) {
        *argc = static_cast<int>(count_entries(*argv));
    }
    return rc;
}

duva_status_t duva_argv_append_nosize(char ***argv, const char *arg) noexcept
{
    if (nullptr == argv || nullptr == arg) {
        return DUVA_ERR_BAD_PARAM;
    }
    return insert_copies(argv, count_entries(*argv), &arg, 1);
}

duva_status_t duva_argv_prepend_nosize(char ***argv, const char *arg) noexcept
{
    if (nullptr == argv || nullptr == arg) {
        return DUVA_ERR_BAD_PARAM;
    }
    return insert_copies(argv, 0, &arg, 1);
}

duva_status_t duva_argv_append_unique_idx(int *idx, char ***argv, const char *arg) noexcept
{
    if (nullptr == idx || nullptr == argv || nullptr == arg) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t where = 0;
    // Without a match, the entry count is the index the new copy will get: in {a, b}, b gives 1,
    // while c is appended and gives 2. On failure *idx is not written.
    if (!has_entry(*argv, arg, &where)) {
        where = count_entries(*argv);
        const duva_status_t rc = insert_copies(argv, where, &arg, 1);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    *idx = static_cast<int>(where);
    return DUVA_SUCCESS;
}

duva_status_t duva_argv_append_unique_nosize(char ***argv, const char *arg) noexcept
{
    if (nullptr == argv || nullptr == arg) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t where = 0;
    if (has_entry(*argv, arg, &where)) {
        return DUVA_SUCCESS;
    }
    return insert_copies(argv, count_entries(*argv), &arg, 1);
}

void duva_argv_free(char **argv) noexcept
{
    if (nullptr == argv) {
        return;
    }
    for (char **p = argv; nullptr != *p; ++p) {
        free(*p);
    }
    free(argv);
}

char **duva_argv_split(const char *src_string, int delimiter) noexcept
{
    return split_inner(src_string, delimiter, false);
}

char **duva_argv_split_with_empty(const char *src_string, int delimiter) noexcept
{
    return split_inner(src_string, delimiter, true);
}

int duva_argv_count(char **argv) noexcept
{
    return static_cast<int>(count_entries(argv));
}

char *duva_argv_join(char **argv, int delimiter) noexcept
{
    // SIZE_MAX as the end is cut down to the entry count by the range version.
    return duva_argv_join_range(argv, 0, SIZE_MAX, delimiter);
}

char *duva_argv_join_range(char **argv, size_t start, size_t end, int delimiter) noexcept
{
    const size_t count = count_entries(argv);
    if (0 == count || start >= count || start >= end) {
        return empty_text();
    }
    if (end > count) {
        end = count;
    }
    // One delimiter between each pair plus the terminator: one byte per entry.
    size_t total = 0;
    for (size_t i = start; i < end; ++i) {
        total += strlen(argv[i]) + 1;
    }
    // For {"ab", "c"} total is 3 + 2 = 5, which "ab c" and its terminator fill exactly.
    char *text = static_cast<char *>(duva_malloc(total));
    if (nullptr == text) {
        return nullptr;
    }
    char *out = text;
    for (size_t i = start; i < end; ++i) {
        const size_t len = strlen(argv[i]);
        memcpy(out, argv[i], len);
        out += len;
        if (i + 1 < end) {
            *out++ = static_cast<char>(delimiter);
        }
    }
    *out = '\0';
    return text;
}

size_t duva_argv_len(char **argv) noexcept
{
    if (nullptr == argv) {
        return 0;
    }
    // Starts with the slot of the end marker. With 8-byte pointers {"ab"} gives 8 + 8 + 3 = 19.
    size_t len = sizeof(char *);
    for (char **p = argv; nullptr != *p; ++p) {
        len += sizeof(char *) + strlen(*p) + 1;
    }
    return len;
}

char **duva_argv_copy(char **argv) noexcept
{
    if (nullptr == argv) {
        return nullptr;
    }
    const size_t count = count_entries(argv);
    char **copy = static_cast<char **>(duva_malloc((count + 1) * sizeof(char *)));
    if (nullptr == copy) {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        copy[i] = duva_strdup(argv[i]);
        // Only entries 0 to i - 1 hold texts and no marker is written yet, so the cleanup goes by
        // count instead of calling duva_argv_free.
        if (nullptr == copy[i]) {
            free_texts(copy, i);
            free(copy);
            return nullptr;
        }
    }
    copy[count] = nullptr;
    return copy;
}

duva_status_t duva_argv_delete(int *argc, char ***argv, int start, int num_to_delete) noexcept
{
    // The cases with nothing to do come before the check for negative values, so a negative start
    // with a zero count still succeeds.
    if (nullptr == argv || nullptr == *argv || 0 == num_to_delete) {
        return DUVA_SUCCESS;
    }
    const size_t count = count_entries(*argv);
    if (start > 0 && static_cast<size_t>(start) > count) {
        return DUVA_SUCCESS;
    }
    if (start < 0 || num_to_delete < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    const size_t first = static_cast<size_t>(start);
    // Cuts the request to what is left: with 5 entries, start 3 and a request for 10, removed is
    // 2.
    const size_t removed = (static_cast<size_t>(num_to_delete) > count - first)
                               ? count - first
                               : static_cast<size_t>(num_to_delete);
    char **array = *argv;
    // Removing one entry at 1 from {a, b, c, d} frees b, then moves three slots down: c, d and the
    // marker.
    free_texts(array + first, removed);
    // Move the survivors and the end marker down.
    memmove(array + first, array + first + removed, (count - first - removed + 1) * sizeof(char *));
    // A failed shrink keeps the larger array, which is still valid.
    char **shrunk =
        static_cast<char **>(duva_realloc(array, (count - removed + 1) * sizeof(char *)));
    if (nullptr != shrunk) {
        *argv = shrunk;
    }
    // Unlike in duva_argv_append, *argc is lowered rather than recounted, so it has to be right on
    // entry.
    if (nullptr != argc) {
        *argc -= static_cast<int>(removed);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_argv_insert(char ***target, int start, char **source) noexcept
{
    if (nullptr == target || nullptr == *target || start < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == source) {
        return DUVA_SUCCESS;
    }
    const size_t count = count_entries(*target);
    const size_t at = (static_cast<size_t>(start) > count) ? count : static_cast<size_t>(start);
    // The source entries are counted and copied before the target is reallocated, so source may be
    // the target array itself.
    return insert_copies(target, at, source, count_entries(source));
}

duva_status_t duva_argv_insert_element(char ***target, int location, const char *source) noexcept
{
    if (nullptr == target || nullptr == *target || location < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == source) {
        return DUVA_SUCCESS;
    }
    const size_t count = count_entries(*target);
    const size_t at =
        (static_cast<size_t>(location) > count) ? count : static_cast<size_t>(location);
    // &source serves as an array of one; the count of 1 is passed along, so no end marker is
    // looked for.
    return insert_copies(target, at, &source, 1);
}

} // extern "C"
