/*
 * The kelo layer's show-help library (libhelptext): prints or returns the
 * text of a help topic, rendered by the kelo core from the help files of the
 * search directories (see kelo/core/show_help_render.h).
 *
 * The help stream and the directory list are process-wide and unguarded:
 * initialise, finalise and add directories from one thread.
 */
#ifndef KELO_UTIL_SHOW_HELP_H
#define KELO_UTIL_SHOW_HELP_H

#include <stdarg.h>

#include "kelo/core/kelo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*kelo_show_help_fn_t)(const char *filename, const char *topic, int want_error_header,
                                   ...);
typedef int (*kelo_show_vhelp_fn_t)(const char *filename, const char *topic, int want_error_header,
                                    va_list ap);

/* Opens the help stream (standard error) and starts the search list with
 * the installed data directory. Returns 0. */
KELO_EXPORT int kelo_show_help_init(void) KELO_NOEXCEPT;

/* Closes the help stream and frees the search list. Returns 0. */
KELO_EXPORT int kelo_show_help_finalize(void) KELO_NOEXCEPT;

/* Appends a copy of a directory to the search list. Returns 0, or -1 when
 * the directory is NULL or memory runs out. */
KELO_EXPORT int kelo_show_help_add_dir(const char *directory) KELO_NOEXCEPT;

/* The rendered text (see kelo_show_help_vstring), which the caller frees,
 * or NULL. */
KELO_EXPORT char *kelo_show_help_string(const char *filename, const char *topic,
                                        int want_error_header, ...) KELO_NOEXCEPT;

/* Replaceable entry points. kelo_show_help, by default, hands its
 * arguments to whatever kelo_show_vhelp points to. kelo_show_vhelp, by
 * default, writes the rendered text to the help stream and returns 0, or
 * returns -1 and prints nothing when no text can be rendered. */
KELO_EXPORT extern kelo_show_help_fn_t kelo_show_help;
KELO_EXPORT extern kelo_show_vhelp_fn_t kelo_show_vhelp;

#ifdef __cplusplus
}
#endif

#endif /* KELO_UTIL_SHOW_HELP_H */
