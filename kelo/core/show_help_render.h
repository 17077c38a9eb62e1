/*
 * Help rendering: finds a topic in a help file and fills in its arguments.
 *
 * A help file holds topics, each started by a line "[topic-name]" and made
 * of the lines up to the next topic; lines starting with '#' are comments.
 * A topic's text is a printf format taking the caller's arguments; only the
 * conversions s, d, i, u, x, X, o, c, e, f, g, E, G, p (with flags, width,
 * precision and the length modifiers h, l, z, j, t) and "%%" are accepted,
 * so a damaged help file can never write memory (%n) or read arguments out
 * of order.
 */
#ifndef KELO_CORE_SHOW_HELP_RENDER_H
#define KELO_CORE_SHOW_HELP_RENDER_H

#include <stdarg.h>

#include "kelo/core/kelo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directories searched for help files, in order: a NULL-terminated array
 * of owned texts, or NULL. The show-help library fills and frees it. */
KELO_EXPORT extern char **kelo_show_help_search_dirs;

/* Renders the topic of the first help file of that name (a plain file name:
 * one with '/' is refused) that holds it, framed by dashed lines when bit 0
 * of want_error_header is set. Returns a new text the caller frees, or NULL
 * when no file holds the topic, its text is not an accepted format, or
 * memory runs out. */
KELO_EXPORT char *kelo_show_help_vstring(const char *filename, const char *topic,
                                         int want_error_header, va_list ap) KELO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELO_CORE_SHOW_HELP_RENDER_H */
