/*
 * Text utilities of the runtime environment: NULL-terminated string arrays
 * (argv), environment arrays, formatted allocation and path joining.
 * Arrays and strings are allocated with malloc and owned by the caller.
 */
#ifndef VELK_CORE_TEXT_H
#define VELK_CORE_TEXT_H

#include <stdarg.h>

/* Appends a copy of arg to *argv (created when NULL), *argc counting. */
int velk_argv_append(int *argc, char ***argv, const char *arg);
/* Appends without a count. */
int velk_argv_append_nosize(char ***argv, const char *arg);
/* Appends arg only when no entry equals it. */
int velk_argv_append_unique_nosize(char ***argv, const char *arg);
int velk_argv_prepend_nosize(char ***argv, const char *arg);
void velk_argv_free(char **argv);
int velk_argv_count(char **argv);
char **velk_argv_copy(char **argv);
/* Splits text at delimiter; empty fields are dropped. */
char **velk_argv_split(const char *text, int delimiter);
/* Joins the entries with delimiter; an empty array gives "". */
char *velk_argv_join(char **argv, int delimiter);
/* Removes num_to_delete entries from start. */
int velk_argv_delete(int *argc, char ***argv, int start, int num_to_delete);

/* Sets name=value in *env (created when NULL); overwrite false keeps an
 * existing entry. 0, or -11 (exists) when kept. */
int velk_setenv(const char *name, const char *value, bool overwrite, char ***env);

/* Formats into a new string; -1 (and *out NULL) when memory runs out. */
int velk_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Joins the NULL-terminated parts with '/', with a leading '/' when
 * relative is 0. */
char *velk_os_path(int relative, ...);

#endif /* VELK_CORE_TEXT_H */
