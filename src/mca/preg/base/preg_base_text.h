/*
 * Text helpers the regular-expression modules share: splitting, joining and
 * handing results to C callers as malloc'd texts and string arrays.
 */
#ifndef DUVA_MCA_PREG_BASE_PREG_BASE_TEXT_H
#define DUVA_MCA_PREG_BASE_PREG_BASE_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "duva_common.h"
#include "include/duva_status.h"

namespace duva::preg
{

// Fields of `text` between separators; empty fields are dropped.
std::vector<std::string> split(std::string_view text, char sep);

// A new NUL-terminated array of new texts, or NULL when out of memory.
// The caller frees each text and the array.
char **to_argv(const std::vector<std::string> &items);

// A new copy of `bytes` with one NUL added, or NULL when out of memory.
char *to_cstr(std::string_view bytes);

// Hands a list to a C caller: 0, or DUVA_ERR_NOMEM when out of memory.
DUVA_NODISCARD duva_status_t give_argv(const std::vector<std::string> &items, char ***out);

// Hands a text to a C caller: 0, or DUVA_ERR_NOMEM when out of memory.
DUVA_NODISCARD duva_status_t give_text(std::string_view text, char **out);

// Most names or ranks one expansion may produce. A regular expression comes
// from a peer; a few bytes such as "n[1:0-2000000000]" must not be able to
// exhaust the process.
constexpr size_t kMaxExpansion = size_t{1} << 24;

} // namespace duva::preg

#endif
