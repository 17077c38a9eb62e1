/*
 * Splits delimited text into C++ strings and copies strings into malloc'd memory that C callers
 * can free. The array builder makes each element with the single-text copier, and the give
 * functions turn its null result into DUVA_ERR_NOMEM, writing the output pointer only on success.
 */
#include "mca/preg/base/preg_base_text.h"

#include <cstdlib>
#include <cstring>

namespace duva::preg
{

std::vector<std::string> split(std::string_view text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The last field sets start to size + 1, which ends the loop. "a,,b" yields "a" and "b", since
    // the middle field has end equal to start.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (std::string_view::npos == end) {
            end = text.size();
        }
        if (end > start) {
            out.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

char *to_cstr(std::string_view bytes)
{
    auto *s = static_cast<char *>(malloc(bytes.size() + 1));
    if (nullptr != s) {
        memcpy(s, bytes.data(), bytes.size());
        s[bytes.size()] = '\0';
    }
    return s;
}

char **to_argv(const std::vector<std::string> &items)
{
    // calloc zeroes the extra slot, which becomes the terminator; an empty list still gives an
    // array.
    auto **argv = static_cast<char **>(calloc(items.size() + 1, sizeof(char *)));
    if (nullptr == argv) {
        return nullptr;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        argv[i] = to_cstr(items[i]);
        if (nullptr == argv[i]) {
            for (size_t j = 0; j < i; ++j) {
                free(argv[j]);
            }
            free(argv);
            return nullptr;
        }
    }
    return argv;
}

duva_status_t give_argv(const std::vector<std::string> &items, char ***out)
{
    char **argv = to_argv(items);
    if (nullptr == argv) {
        return DUVA_ERR_NOMEM;
    }
    *out = argv;
    return DUVA_SUCCESS;
}

duva_status_t give_text(std::string_view text, char **out)
{
    char *s = to_cstr(text);
    if (nullptr == s) {
        return DUVA_ERR_NOMEM;
    }
    *out = s;
    return DUVA_SUCCESS;
}

} // namespace duva::preg
