/*
 * Reads a text file of "key = value" lines and hands each pair to a callback in file order. Blank
 * lines and lines starting with "#" are passed over, and malformed lines are reported without
 * ending the read. A process-wide mutex is held for the whole read, callbacks included, and guards
 * the shared line number that a callback can consult.
 */
#include "util/keyval_parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "util/show_help.h"

extern "C" {
int duva_util_keyval_parse_lineno = 0;
}

namespace
{

// One file at a time: the line number is process-wide. Recursive so that a
// callback may read another file.
std::recursive_mutex parse_mutex;

// The result points into the caller's text and is not terminated at its end; text made up of
// blanks gives an empty view.
std::string_view trim(std::string_view s)
{
    const char *blanks = " \t\r\n\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (std::string_view::npos == first) {
        return {};
    }
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool has_blank(std::string_view s)
{
    return std::string_view::npos != s.find_first_of(" \t\r\n\f\v");
}

} // namespace

extern "C" {

int duva_util_keyval_parse_init(void) noexcept
{
    return DUVA_SUCCESS;
}

int duva_util_keyval_parse_finalize(void) noexcept
{
    return DUVA_SUCCESS;
}

int duva_util_keyval_parse(const char *filename, duva_keyval_parse_fn_t callback) noexcept
{
    if (nullptr == filename || nullptr == callback) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::lock_guard<std::recursive_mutex> g(parse_mutex);
    FILE *fp = fopen(filename, "re");
    if (nullptr == fp) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Kept so that a callback reading another file finds its own line number back afterwards.
    int saved_lineno = duva_util_keyval_parse_lineno;
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    int lineno = 0;
    int rc = DUVA_SUCCESS;
    try {
        // getline reuses and enlarges raw, so views into it hold only until the next line is read.
        while ((n = getline(&raw, &cap, fp)) >= 0) {
            ++lineno;
            // A NUL inside a line ends the line's text.
            std::string_view line =
                trim(std::string_view(raw, strnlen(raw, static_cast<size_t>(n))));
            if (line.empty() || '#' == line[0]) {
                continue;
            }
            size_t eq = line.find('=');
            std::string_view key = std::string_view::npos == eq ? line : trim(line.substr(0, eq));
            // "a b = c" is rejected for the blank inside its key, and "= c" for having no key.
            if (std::string_view::npos == eq || key.empty() || has_blank(key)) {
                duva_show_help("help-duva-util.txt", "keyval:parse-error", 1, filename, lineno,
                               std::string(line).c_str());
                continue;
            }
            // Copies supply the terminators the callback needs; they last only for this pass, so a
            // callback must copy what it keeps.
            std::string key_text(key);
            std::string value_text(trim(line.substr(eq + 1)));
            duva_util_keyval_parse_lineno = lineno;
            // "key =" reaches the callback with a null value, not an empty string.
            callback(key_text.c_str(), value_text.empty() ? nullptr : value_text.c_str());
        }
    } catch (...) {
        // No exception may leave this noexcept function. Pairs already handed over are not taken
        // back.
        rc = DUVA_ERR_OUT_OF_RESOURCE;
    }
    free(raw);
    fclose(fp);
    duva_util_keyval_parse_lineno = saved_lineno;
    return rc;
}

int duva_util_keyval_save_internal_envars(duva_keyval_parse_fn_t callback) noexcept
{
    (void) callback;
    return DUVA_SUCCESS;
}

} // extern "C"
