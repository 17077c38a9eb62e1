// Range options ("1-3,5,-1!") and range splitting on arbitrary text: the
// expansion stays within its bound and every entry is a decimal number (or
// "-1" alone, or a final "BANG").
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/argv.h"
#include "util/parse_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = std::string(reinterpret_cast<const char *>(data), size).c_str();

    char **out = nullptr;
    duva_util_parse_range_options(text.c_str(), &out);
    const int count = duva_argv_count(out);
    if (count > (1 << 20) + 1) {
        abort();
    }
    for (int i = 0; i < count; ++i) {
        const std::string entry = out[i];
        if ("BANG" == entry && i == count - 1) {
            continue;
        }
        size_t start = ('-' == entry[0]) ? 1 : 0;
        if (start == entry.size()) {
            abort();
        }
        for (size_t j = start; j < entry.size(); ++j) {
            if (!isdigit(static_cast<unsigned char>(entry[j]))) {
                abort();
            }
        }
    }
    duva_argv_free(out);

    char **starts = nullptr;
    char **ends = nullptr;
    duva_util_get_ranges(text.c_str(), &starts, &ends);
    if (duva_argv_count(starts) != duva_argv_count(ends)) {
        abort();
    }
    duva_argv_free(starts);
    duva_argv_free(ends);
    return 0;
}
