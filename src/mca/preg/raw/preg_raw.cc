/*
 * Passes a list through unencoded: generating puts a marker in front of the text, and parsing
 * drops the marker and splits the rest. The marker is also how parsing, copying and packing
 * recognise text meant for this module; without it they answer DUVA_ERR_TAKE_NEXT_OPTION, leaving
 * the text to another module.
 */
#include "mca/preg/raw/preg_raw.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mca/preg/base/preg_base_buffer.h"
#include "mca/preg/base/preg_base_text.h"

namespace
{

using duva::preg::give_argv;
using duva::preg::give_text;
using duva::preg::split;

constexpr std::string_view kMark = "raw:";

bool is_raw(const char *input)
{
    return nullptr != input && 0 == strncmp(input, kMark.data(), kMark.size());
}

duva_status_t raw_generate(const char *input, char **regex)
{
    if (nullptr == input || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Text that already carries the marker is copied as it stands, so generating twice does not
    // stack markers.
    if (is_raw(input)) {
        return give_text(input, regex);
    }
    // "n1,n2" becomes "raw:n1,n2".
    return give_text(std::string(kMark) + input, regex);
}

duva_status_t raw_parse(const char *regexp, char sep, char ***out)
{
    if (!is_raw(regexp)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return give_argv(split(regexp + kMark.size(), sep), out);
}

duva_status_t raw_parse_nodes(const char *regexp, char ***names)
{
    return raw_parse(regexp, ',', names);
}

duva_status_t raw_parse_procs(const char *regexp, char ***procs)
{
    return raw_parse(regexp, ';', procs);
}

duva_status_t raw_copy(char **dest, size_t *len, const char *input)
{
    if (!is_raw(input)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    size_t n = strlen(input);
    duva_status_t rc = give_text(std::string_view(input, n), dest);
    // The length counts the terminating NUL: "raw:a" gives 6. On failure *len is left untouched.
    if (DUVA_SUCCESS == rc) {
        *len = n + 1;
    }
    return rc;
}

duva_status_t raw_pack(duva_buffer_t *buffer, const char *input)
{
    if (nullptr == buffer || !is_raw(input)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // The NUL goes into the buffer along with the text.
    return duva::preg::append_bytes(buffer, input, strlen(input) + 1);
}

duva_status_t raw_unpack(duva_buffer_t *buffer, char **regex)
{
    if (nullptr == buffer || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    return duva::preg::take_text(buffer, kMark.data(), kMark.size(), regex);
}

} // namespace

extern "C" {

duva_preg_base_module_t duva_preg_raw_module = {
    "raw",           raw_generate, raw_generate, raw_parse_nodes,
    raw_parse_procs, raw_copy,     raw_pack,     raw_unpack,
};

} // extern "C"
