// duva_argv_split and its variant that keeps empty fields, on arbitrary
// text and delimiter: the fields joined again give the text back (without
// its empty fields for the first, without a final delimiter for the
// second), and nothing is read beyond the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/argv.h"

namespace
{

std::string join(char **argv, char delimiter)
{
    std::string out;
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        if (p != argv) {
            out += delimiter;
        }
        out += *p;
    }
    return out;
}

std::string without_empty_fields(const std::string &text, char delimiter)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (std::string::npos == end) {
            end = text.size();
        }
        if (end > start) {
            if (!out.empty()) {
                out += delimiter;
            }
            out.append(text, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte is the delimiter; the text runs to the first zero byte.
    const char delimiter = static_cast<char>(data[0]);
    const std::string text =
        std::string(reinterpret_cast<const char *>(data + 1), size - 1).c_str();
    if ('\0' == delimiter) {
        return 0;
    }
    char **fields = duva_argv_split(text.c_str(), delimiter);
    if (join(fields, delimiter) != without_empty_fields(text, delimiter)) {
        abort();
    }
    int count = duva_argv_count(fields);
    for (int i = 0; i < count; ++i) {
        if ('\0' == fields[i][0]) {
            abort(); // empty fields are dropped
        }
    }
    duva_argv_free(fields);

    // Empty fields are kept, except the one after a final delimiter.
    char **all = duva_argv_split_with_empty(text.c_str(), delimiter);
    std::string joined = join(all, delimiter);
    if (joined != text && joined + delimiter != text) {
        abort();
    }
    duva_argv_free(all);
    return 0;
}
