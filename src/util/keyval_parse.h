/*
 * Reader of key = value files (the parameter files).
 *
 * One pair per line: "key = value". Blank lines and lines whose first
 * non-blank character is '#' are skipped. The key is the text before the
 * first '=', the value the text after it (so "a = b = c" gives the value
 * "b = c"); both are stripped of surrounding blanks. A line that names no key
 * or has no '=' is reported through the help topic "keyval:parse-error" and
 * skipped.
 */
#ifndef DUVA_UTIL_KEYVAL_PARSE_H
#define DUVA_UTIL_KEYVAL_PARSE_H

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called once per pair, in file order. Both texts are borrowed for the
 * duration of the call; value is NULL when the line gives none ("key ="). */
typedef void (*duva_keyval_parse_fn_t)(const char *key, const char *value);

/* The line of the pair being handed to the callback (1 for the first line).
 * Valid inside the callback. */
extern int duva_util_keyval_parse_lineno;

/* Set up and tear down the reader. Both return 0. */
int duva_util_keyval_parse_init(void) DUVA_NOEXCEPT;
int duva_util_keyval_parse_finalize(void) DUVA_NOEXCEPT;

/* Reads the file and calls the callback once per pair in file order.
 * Returns 0, DUVA_ERR_BAD_PARAM for a missing name or callback,
 * DUVA_ERR_NOT_FOUND when the file cannot be opened (a missing parameter
 * file is normal, so nothing is printed). Files are read one at a time: a
 * second thread waits. */
int duva_util_keyval_parse(const char *filename, duva_keyval_parse_fn_t callback) DUVA_NOEXCEPT;

/* Parameter files carry no environment settings in this reader: returns 0
 * and never calls the callback. */
int duva_util_keyval_save_internal_envars(duva_keyval_parse_fn_t callback) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_KEYVAL_PARSE_H */
