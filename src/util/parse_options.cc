/*
 * Breaks comma-separated range text into string arrays that the caller owns. One function expands
 * every range into its single numbers, while the other keeps only the texts of the two ends. Both
 * split at commas first and then at dashes, and free the temporary arrays before returning.
 */
#include "util/parse_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/argv.h"
#include "util/output.h"

namespace {

// The buffer has ample room for any 32-bit int, which takes at most 11 characters and a
// terminator.
void append_number(char ***output, int value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    (void) duva_argv_append_nosize(output, text);
}

} // namespace

extern "C" {

void duva_util_parse_range_options(const char *input, char ***output) noexcept
{
    if (nullptr == input) {
        return;
    }
    // The text is cut at the '!' in place, which the caller's const input does not allow.
    char *copy = strdup(input);
    if (nullptr == copy) {
        return;
    }
    char *bang = strchr(copy, '!');
    if (nullptr != bang) {
        *bang = '\0';
    }
    char **pieces = duva_argv_split(copy, ',');
    for (char **p = pieces; nullptr != p && nullptr != *p; ++p) {
        char **parts = duva_argv_split(*p, '-');
        int nparts = duva_argv_count(parts);
        if (1 == nparts) {
            // The whole piece is converted here, not parts[0], because splitting at '-' takes the
            // sign away.
            if (-1 == atoi(*p)) {
                // "-1" stands for everything: it replaces whatever was listed.
                duva_argv_free(*output);
                *output = nullptr;
                (void) duva_argv_append_nosize(output, "-1");
                duva_argv_free(parts);
                break;
            }
            append_number(output, atoi(parts[0]));
        } else if (nparts > 1) {
            int start = atoi(parts[0]);
            int end = atoi(parts[1]);
            // "3-5" appends "3", "4" and "5"; "5-3" does not enter the loop.
            for (int n = start; n <= end; ++n) {
                append_number(output, n);
                if (n == end) {
                    break; // no overflow past INT_MAX
                }
            }
        }
        duva_argv_free(parts);
    }
    duva_argv_free(pieces);
    // Added after the loop, so it also follows a lone "-1": "-1!" gives "-1" and "BANG".
    if (nullptr != bang) {
        (void) duva_argv_append_nosize(output, "BANG");
    }
    free(copy);
}

void duva_util_get_ranges(const char *inp, char ***startpts, char ***endpts) noexcept
{
    if (nullptr == inp) {
        return;
    }
    char **pieces = duva_argv_split(inp, ',');
    for (char **p = pieces; nullptr != p && nullptr != *p; ++p) {
        char **parts = duva_argv_split(*p, '-');
        int nparts = duva_argv_count(parts);
        // Both arrays grow together, so equal indexes form a pair. Starting from empty arrays,
        // "1-3,5" gives starts "1", "5" and ends "3", "5".
        if (2 == nparts) {
            (void) duva_argv_append_nosize(startpts, parts[0]);
            (void) duva_argv_append_nosize(endpts, parts[1]);
        } else if (1 == nparts) {
            (void) duva_argv_append_nosize(startpts, parts[0]);
            (void) duva_argv_append_nosize(endpts, parts[0]);
        } else {
            duva_output(0, "Unknown parse error on string: %s(%s)", inp, *p);
        }
        duva_argv_free(parts);
    }
    duva_argv_free(pieces);
}

} // extern "C"
