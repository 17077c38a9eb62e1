/*
 * Range options: "1-3,5" style lists.
 */
#ifndef DUVA_UTIL_PARSE_OPTIONS_H
#define DUVA_UTIL_PARSE_OPTIONS_H

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends to *output (a string array) the decimal text of every number the
 * comma-separated list of numbers and ranges "a-b" names; a range whose end
 * is below its start adds nothing. A piece "-1" replaces the whole array by
 * the single entry "-1" and ends the list. A '!' cuts the text there and
 * appends "BANG" last. NULL input leaves the array unchanged. */
void duva_util_parse_range_options(const char *input, char ***output) DUVA_NOEXCEPT;

/* Splits "a-b,c" into the texts of the starts ("a", "c") and the ends ("b",
 * "c"), appended to the two string arrays. A piece with more than one '-'
 * is reported on stream 0 and skipped. */
void duva_util_get_ranges(const char *inp, char ***startpts, char ***endpts) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_PARSE_OPTIONS_H */
