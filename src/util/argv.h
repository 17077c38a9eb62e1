/*
 * String arrays: NULL-terminated arrays of separately allocated texts, as
 * used for environments, argument vectors, split parameter values and search
 * paths.
 *
 * The array and every text in it are malloc'd and owned by whoever holds the
 * array, who frees it with duva_argv_free (C callers may also free each text
 * and then the array). A NULL array is the empty array for every reader.
 * Functions that grow or replace an array take the address of the caller's
 * array reference and update it. Texts passed in are always copied; the
 * caller keeps its own.
 *
 * Every function that fails leaves the caller's array valid and unchanged.
 */
#ifndef DUVA_UTIL_ARGV_H
#define DUVA_UTIL_ARGV_H

#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends a copy of arg and sets *argc to the new number of entries.
 * 0, DUVA_ERR_BAD_PARAM for a missing argument, DUVA_ERR_OUT_OF_RESOURCE when memory runs out. */
duva_status_t duva_argv_append(int *argc, char ***argv, const char *arg) DUVA_NOEXCEPT;

/* Appends a copy of arg. 0, DUVA_ERR_BAD_PARAM or DUVA_ERR_OUT_OF_RESOURCE. */
duva_status_t duva_argv_append_nosize(char ***argv, const char *arg) DUVA_NOEXCEPT;

/* Inserts a copy of arg before the first entry. 0, DUVA_ERR_BAD_PARAM or DUVA_ERR_OUT_OF_RESOURCE.
 */
duva_status_t duva_argv_prepend_nosize(char ***argv, const char *arg) DUVA_NOEXCEPT;

/* Gives in *idx the index of the first entry equal to arg (exact,
 * case-sensitive), appending a copy first when there is none. 0, DUVA_ERR_BAD_PARAM or
 * DUVA_ERR_OUT_OF_RESOURCE. */
duva_status_t duva_argv_append_unique_idx(int *idx, char ***argv, const char *arg) DUVA_NOEXCEPT;

/* Appends a copy of arg unless an equal entry exists. 0, DUVA_ERR_BAD_PARAM or
 * DUVA_ERR_OUT_OF_RESOURCE. */
duva_status_t duva_argv_append_unique_nosize(char ***argv, const char *arg) DUVA_NOEXCEPT;

/* Frees every text and then the array. NULL is allowed. */
void duva_argv_free(char **argv) DUVA_NOEXCEPT;

/* New array of the fields of src_string between delimiters, empty fields
 * dropped; NULL for a NULL or empty text or when memory runs out. A trailing
 * delimiter never yields a final empty field. The caller owns the result. */
char **duva_argv_split(const char *src_string, int delimiter) DUVA_NOEXCEPT;

/* As duva_argv_split, but an empty field between two delimiters or before
 * the first one is kept as an empty text. */
char **duva_argv_split_with_empty(const char *src_string, int delimiter) DUVA_NOEXCEPT;

/* Number of entries; 0 for NULL. */
int duva_argv_count(char **argv) DUVA_NOEXCEPT;

/* New text of all entries with the delimiter between them; a new empty text
 * for NULL or an empty array; NULL when memory runs out. The caller frees it. */
char *duva_argv_join(char **argv, int delimiter) DUVA_NOEXCEPT;

/* New text of entries start up to, not including, end (or the end of the
 * array, whichever comes first); a new empty text when the array is empty,
 * start is past the last entry or start is not below end; NULL when memory
 * runs out. The caller frees it. */
char *duva_argv_join_range(char **argv, size_t start, size_t end, int delimiter) DUVA_NOEXCEPT;

/* Bytes the array occupies: (entries + 1) references plus each text with its
 * terminator; 0 for NULL. */
size_t duva_argv_len(char **argv) DUVA_NOEXCEPT;

/* New deep copy; NULL for NULL or when memory runs out. The caller owns it. */
char **duva_argv_copy(char **argv) DUVA_NOEXCEPT;

/* Removes and frees up to num_to_delete entries from start on, and lowers
 * *argc by the number removed. 0 (also when there is nothing to do or start
 * is past the end), DUVA_ERR_BAD_PARAM for a negative start or count. */
duva_status_t duva_argv_delete(int *argc, char ***argv, int start, int num_to_delete) DUVA_NOEXCEPT;

/* Inserts copies of every entry of source at start (at the end when start is
 * past the last entry). 0 (also for a NULL source), DUVA_ERR_BAD_PARAM for a missing array or
 * a negative start, DUVA_ERR_OUT_OF_RESOURCE when memory runs out. */
duva_status_t duva_argv_insert(char ***target, int start, char **source) DUVA_NOEXCEPT;

/* Inserts a copy of source at location (at the end when location is past the
 * last entry). 0 (also for a NULL source), DUVA_ERR_BAD_PARAM for a missing array or a
 * negative location, DUVA_ERR_OUT_OF_RESOURCE when memory runs out. */
duva_status_t duva_argv_insert_element(char ***target, int location,
                                       const char *source) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_ARGV_H */
