/*
 * Help topics: the texts of every user-facing error message.
 *
 * A help file holds topics, each started by a line "[topic-name]" and made
 * of the lines up to the next topic; lines starting with '#' are comments.
 * A topic's text is a printf format that takes the arguments the caller
 * passes after the error-header flag (conversions: s, d, i, u, x, X, o, c,
 * e, f, g, p with flags, width, precision and the length modifiers h, l, ll,
 * z, j, t; '%%' for a percent sign).
 *
 * Help files are looked up by name in the help search directories: the
 * installed package data directory, the source tree's help directory, and
 * any added with duva_show_help_add_dir. A file name must not contain '/'.
 */
#ifndef DUVA_UTIL_SHOW_HELP_H
#define DUVA_UTIL_SHOW_HELP_H

#include <stdarg.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the help output stream (standard error, no prefix) and sets up the
 * search directories. Returns 0. */
int duva_show_help_init(void) DUVA_NOEXCEPT;

/* Closes the help stream and forgets the search directories. Returns 0;
 * harmless when not initialised. */
int duva_show_help_finalize(void) DUVA_NOEXCEPT;

/* Adds a copy of a directory to search, after those already there. Returns
 * 0, or DUVA_ERR_OUT_OF_RESOURCE. */
int duva_show_help_add_dir(const char *directory) DUVA_NOEXCEPT;

/* Renders the topic with its arguments and writes it to standard error in
 * one write, framed by dashed lines when want_error_header is non-zero. A
 * missing file or topic, or a topic text that is not a safe format, gives
 * one line naming the file and the topic instead. Returns 0. */
int duva_show_help(const char *filename, const char *topic, int want_error_header,
                   ...) DUVA_NOEXCEPT;
int duva_show_vhelp(const char *filename, const char *topic, int want_error_header,
                    va_list ap) DUVA_NOEXCEPT;

/* The text duva_show_help would write, as a new malloc'd text the caller
 * frees; NULL when memory runs out. */
char *duva_show_help_string(const char *filename, const char *topic, int want_error_header,
                            ...) DUVA_NOEXCEPT;
char *duva_show_help_vstring(const char *filename, const char *topic, int want_error_header,
                             va_list ap) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <cstddef>
#include <string>
#include <string_view>

namespace duva::help
{

// How a help topic quotes a text argument: whole up to max_quoted bytes; a
// longer one (a variable set to a megabyte, say) as about its first
// excerpt_head and last excerpt_tail bytes, cut between UTF-8 characters,
// around a note of how many bytes were left out, so that one message cannot
// flood standard error and both ends of a long path or list stay readable.
// duva_show_help and its string forms apply it to every "%s" argument.
constexpr size_t max_quoted = 400;
constexpr size_t excerpt_head = 240;
constexpr size_t excerpt_tail = 100;
std::string excerpt(std::string_view text);

} // namespace duva::help
#endif

#endif /* DUVA_UTIL_SHOW_HELP_H */
