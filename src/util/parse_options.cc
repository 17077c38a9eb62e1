#include "util/parse_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "util/argv.h"
#include "util/output.h"

namespace
{

// Most numbers one list may add. The text may come from a parameter or a
// peer, and "0-2000000000" must not be able to exhaust the process.
constexpr size_t kMaxRangeEntries = size_t{1} << 20;

using Argv = std::unique_ptr<char *, void (*)(char **)>;

// Appends the texts to the string array in one reallocation, so that a long
// list costs time linear in its length. Leaves the array as it was when
// memory runs out.
void append_all(char ***output, const std::vector<std::string> &texts)
{
    if (texts.empty()) {
        return;
    }
    size_t have = 0;
    for (char **a = *output; nullptr != a && nullptr != *a; ++a) {
        ++have;
    }
    auto **grown =
        static_cast<char **>(realloc(*output, (have + texts.size() + 1) * sizeof(char *)));
    if (nullptr == grown) {
        return;
    }
    *output = grown;
    for (const std::string &t : texts) {
        char *copy = strdup(t.c_str());
        if (nullptr == copy) {
            break;
        }
        grown[have++] = copy;
    }
    grown[have] = nullptr;
}

} // namespace

extern "C" {

void duva_util_parse_range_options(const char *input, char ***output) noexcept
{
    if (nullptr == input) {
        return;
    }
    char *copy = strdup(input);
    if (nullptr == copy) {
        return;
    }
    char *bang = strchr(copy, '!');
    if (nullptr != bang) {
        *bang = '\0';
    }
    std::vector<std::string> numbers;
    bool replaced = false;
    try {
        Argv pieces(duva_argv_split(copy, ','), duva_argv_free);
        for (char **p = pieces.get(); nullptr != p && nullptr != *p; ++p) {
            Argv holder(duva_argv_split(*p, '-'), duva_argv_free);
            char **parts = holder.get();
            int nparts = duva_argv_count(parts);
            if (1 == nparts) {
                if (-1 == atoi(*p)) {
                    // "-1" stands for everything: it replaces whatever was
                    // listed.
                    replaced = true;
                    numbers.clear();
                    break;
                }
                if (numbers.size() < kMaxRangeEntries) {
                    numbers.push_back(std::to_string(atoi(parts[0])));
                } else {
                    duva_output(0, "range list too long: %s", *p);
                }
            } else if (nparts > 1) {
                int64_t start = atoi(parts[0]);
                int64_t end = atoi(parts[1]);
                if (end >= start &&
                    static_cast<uint64_t>(end - start) >= kMaxRangeEntries - numbers.size()) {
                    duva_output(0, "range too long: %s", *p);
                } else {
                    for (int64_t n = start; n <= end; ++n) {
                        numbers.push_back(std::to_string(n));
                    }
                }
            }
        }
        if (replaced) {
            duva_argv_free(*output);
            *output = nullptr;
            numbers.assign(1, "-1");
        }
        if (nullptr != bang) {
            numbers.emplace_back("BANG");
        }
        append_all(output, numbers);
    } catch (const std::bad_alloc &) {
        // Out of memory: the array keeps what it had.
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
