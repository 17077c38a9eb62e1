#include "mca/preg/native/preg_native.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "mca/preg/base/base.h"
#include "mca/preg/base/preg_base_buffer.h"
#include "mca/preg/base/preg_base_text.h"
#include "util/output.h"

namespace
{

using duva::preg::give_argv;
using duva::preg::give_text;
using duva::preg::kMaxExpansion;
using duva::preg::split;

// Longest letter prefix a grouped name may have; longer names travel as
// plain elements.
constexpr size_t kMaxPrefix = 49;
// Longest run of digits read as a node number: larger numbers do not fit
// the 32-bit range start, so such names travel as plain elements.
constexpr size_t kMaxNumberDigits = 9;

struct Range {
    uint32_t start;
    uint32_t cnt;
};

// One group of names: those sharing prefix, number width and suffix, in
// runs of consecutive numbers. A plain name is a group with the whole name
// as prefix and no ranges.
struct Group {
    std::string prefix;
    std::string suffix;
    bool plain = false;
    size_t num_digits = 0;
    std::vector<Range> ranges;
};

struct Name {
    bool plain = true;
    std::string prefix;
    std::string suffix;
    size_t num_digits = 0;
    uint32_t number = 0;
};

Name classify(const std::string &name)
{
    Name n;
    size_t first_digit = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (isdigit(c)) {
            if (std::string::npos == first_digit) {
                first_digit = i;
            }
        } else if (!isalpha(c)) {
            return n; // anything but letters and digits: a plain name
        }
    }
    if (std::string::npos == first_digit || first_digit > kMaxPrefix) {
        return n;
    }
    size_t end = first_digit;
    while (end < name.size() && isdigit(static_cast<unsigned char>(name[end]))) {
        ++end;
    }
    if (end - first_digit > kMaxNumberDigits) {
        return n;
    }
    n.plain = false;
    n.prefix = name.substr(0, first_digit);
    n.num_digits = end - first_digit;
    n.number = static_cast<uint32_t>(std::stoul(name.substr(first_digit, n.num_digits)));
    n.suffix = name.substr(end);
    return n;
}

// The group a numbered name extends, or nullptr: only the group made last,
// and only when prefix, number width and suffix agree. Extending an earlier
// group would move the name in front of those that came between, and the
// expression must give the names back in their order, since the ranks per
// node are listed in that order too.
Group *find_group(std::vector<Group> &groups, const Name &n)
{
    if (groups.empty()) {
        return nullptr;
    }
    Group &g = groups.back();
    if (g.plain || g.prefix != n.prefix || g.suffix != n.suffix || g.num_digits != n.num_digits) {
        return nullptr;
    }
    return &g;
}

duva_status_t native_generate_node_regex(const char *input, char **regex)
{
    if (nullptr == input || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::vector<Group> groups;
    for (const auto &name : split(input, ',')) {
        Name n = classify(name);
        if (n.plain) {
            Group g;
            g.prefix = name;
            g.plain = true;
            groups.push_back(std::move(g));
            continue;
        }
        if (Group *g = find_group(groups, n)) {
            Range &last = g->ranges.back();
            if (n.number == last.start + last.cnt) {
                ++last.cnt;
            } else {
                g->ranges.push_back({n.number, 1});
            }
            continue;
        }
        Group g;
        g.prefix = n.prefix;
        g.suffix = n.suffix;
        g.num_digits = n.num_digits;
        g.ranges.push_back({n.number, 1});
        groups.push_back(std::move(g));
    }
    if (groups.empty()) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    std::string out = "duva[";
    for (size_t i = 0; i < groups.size(); ++i) {
        const Group &g = groups[i];
        if (i > 0) {
            out += ',';
        }
        if (g.plain) {
            out += g.prefix;
            continue;
        }
        out += g.prefix;
        out += '[' + std::to_string(g.num_digits) + ':';
        for (size_t r = 0; r < g.ranges.size(); ++r) {
            const Range &rg = g.ranges[r];
            if (r > 0) {
                out += ',';
            }
            out += std::to_string(rg.start);
            if (rg.cnt > 1) {
                out += '-' + std::to_string(rg.start + rg.cnt - 1);
            }
        }
        out += ']';
        out += g.suffix;
    }
    out += ']';
    return give_text(out, regex);
}

// Reads a decimal number of at most nine digits at text[*pos]; false when
// there is none.
bool read_number(std::string_view text, size_t *pos, uint32_t *value)
{
    size_t start = *pos;
    uint64_t v = 0;
    while (*pos < text.size() && isdigit(static_cast<unsigned char>(text[*pos]))) {
        if (*pos - start >= kMaxNumberDigits) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(text[*pos] - '0');
        ++*pos;
    }
    if (*pos == start) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// One rank item, N or N-M with N <= M.
bool read_rank_item(std::string_view item, uint32_t *first, uint32_t *last)
{
    size_t pos = 0;
    if (!read_number(item, &pos, first)) {
        return false;
    }
    *last = *first;
    if (pos < item.size()) {
        if ('-' != item[pos]) {
            return false;
        }
        ++pos;
        if (!read_number(item, &pos, last) || *last < *first) {
            return false;
        }
    }
    return pos == item.size();
}

duva_status_t native_generate_ppn(const char *input, char **ppn)
{
    if (nullptr == input || nullptr == ppn) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::string out = "duva[";
    bool any_node = false;
    for (const auto &node : split(input, ';')) {
        std::vector<Range> ranges;
        for (const auto &item : split(node, ',')) {
            uint32_t first = 0;
            uint32_t last = 0;
            if (!read_rank_item(item, &first, &last)) {
                return DUVA_ERR_BAD_PARAM;
            }
            if (!ranges.empty() && ranges.back().start + ranges.back().cnt == first) {
                ranges.back().cnt += last - first + 1;
            } else {
                ranges.push_back({first, last - first + 1});
            }
        }
        if (any_node) {
            out += ';';
        }
        any_node = true;
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (r > 0) {
                out += ',';
            }
            out += std::to_string(ranges[r].start);
            if (ranges[r].cnt > 1) {
                out += '-' + std::to_string(ranges[r].start + ranges[r].cnt - 1);
            }
        }
    }
    out += ']';
    // Only worth it when it is shorter than what it replaces.
    if (!any_node || out.size() > strlen(input)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return give_text(out, ppn);
}

// Checks the "duva[" ... "]" frame and hands back what is inside.
duva_status_t open_frame(const char *regexp, std::string_view *inside)
{
    std::string_view text(regexp);
    if (text.empty()) {
        return DUVA_ERR_BAD_PARAM;
    }
    text.remove_suffix(1);
    size_t bracket = text.find('[');
    if (std::string_view::npos == bracket) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (text.substr(0, bracket) != "duva") {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    *inside = text.substr(bracket + 1);
    return DUVA_SUCCESS;
}

// What one expansion may still produce: a count of names or ranks, and the
// bytes of their texts, terminators and array slots. A regular expression
// comes from a peer; its few bytes must not make the process allocate
// without limit.
class Budget
{
  public:
    Budget() : bytes_left_(duva_preg_base_expand_limit) {}

    // Takes room for count items of at most item_bytes text bytes each;
    // false when the expansion would go beyond either bound.
    bool take(uint64_t count, size_t item_bytes)
    {
        uint64_t per_item = item_bytes + 1 + sizeof(char *);
        if (count > kMaxExpansion - items_ || count > bytes_left_ / per_item) {
            return false;
        }
        items_ += count;
        bytes_left_ -= count * per_item;
        return true;
    }

  private:
    uint64_t items_ = 0;
    uint64_t bytes_left_;
};

// Decimal digits of v.
size_t digits_of(uint64_t v)
{
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Widths beyond any number's length only add zeros; cap them so a forged
// width cannot ask for a huge name.
constexpr size_t kMaxWidth = 10;

// Reads one range item, N or N-M; a range with anything else, including
// text after its last number, is refused rather than half read.
duva_status_t read_range_item(std::string_view range, uint32_t *first, uint32_t *last)
{
    size_t pos = 0;
    if (!read_number(range, &pos, first)) {
        return DUVA_ERR_NOT_FOUND;
    }
    *last = *first;
    if (pos == range.size()) {
        return DUVA_SUCCESS;
    }
    if ('-' != range[pos]) {
        return DUVA_ERR_BAD_PARAM;
    }
    ++pos;
    if (!read_number(range, &pos, last)) {
        return DUVA_ERR_NOT_FOUND;
    }
    return pos == range.size() ? DUVA_SUCCESS : DUVA_ERR_BAD_PARAM;
}

// Expands the ranges text of one element, appending prefix, number padded
// with zeros to the width, and suffix for every number.
duva_status_t expand_ranges(std::string_view prefix, size_t width, std::string_view ranges,
                            std::string_view suffix, Budget *budget,
                            std::vector<std::string> *names)
{
    auto items = split(ranges, ',');
    if (items.empty()) {
        return DUVA_ERR_NOT_FOUND;
    }
    const int w = static_cast<int>(width > kMaxWidth ? kMaxWidth : width);
    for (const auto &range : items) {
        uint32_t first = 0;
        uint32_t last = 0;
        duva_status_t rc = read_range_item(range, &first, &last);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (last < first) {
            continue;
        }
        size_t name_bytes =
            prefix.size() + std::max(static_cast<size_t>(w), digits_of(last)) + suffix.size();
        if (!budget->take(uint64_t{last} - first + 1, name_bytes)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        for (uint64_t v = first; v <= last; ++v) {
            char digits[32];
            snprintf(digits, sizeof(digits), "%0*llu", w, static_cast<unsigned long long>(v));
            std::string name(prefix);
            name += digits;
            name += suffix;
            names->push_back(std::move(name));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t native_parse_nodes(const char *regexp, char ***names)
{
    if (nullptr == names) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::vector<std::string> out;
    if (nullptr == regexp) {
        return give_argv(out, names);
    }
    std::string_view rest;
    duva_status_t rc = open_frame(regexp, &rest);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    Budget budget;
    try {
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            size_t bracket = rest.find('[');
            if (std::string_view::npos == bracket ||
                (std::string_view::npos != comma && comma < bracket)) {
                size_t end = std::string_view::npos == comma ? rest.size() : comma;
                if (end > 0) {
                    if (!budget.take(1, end)) {
                        return DUVA_ERR_OUT_OF_RESOURCE;
                    }
                    out.emplace_back(rest.substr(0, end));
                }
                rest.remove_prefix(std::min(rest.size(), end + 1));
                continue;
            }
            std::string_view prefix = rest.substr(0, bracket);
            size_t colon = rest.find(':', bracket);
            size_t close = rest.find(']', bracket);
            if (std::string_view::npos == colon || std::string_view::npos == close ||
                close < colon) {
                DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
                return DUVA_ERR_BAD_PARAM;
            }
            std::string_view width_text = rest.substr(bracket + 1, colon - bracket - 1);
            size_t wpos = 0;
            uint32_t width = 0;
            if (!read_number(width_text, &wpos, &width) || wpos != width_text.size()) {
                return DUVA_ERR_BAD_PARAM;
            }
            std::string_view ranges = rest.substr(colon + 1, close - colon - 1);
            size_t end = rest.find(',', close);
            if (std::string_view::npos == end) {
                end = rest.size();
            }
            std::string_view suffix = rest.substr(close + 1, end - close - 1);
            rc = expand_ranges(prefix, width, ranges, suffix, &budget, &out);
            if (DUVA_SUCCESS != rc) {
                DUVA_ERROR_LOG(rc);
                return rc;
            }
            rest.remove_prefix(std::min(rest.size(), end + 1));
        }
    } catch (const std::bad_alloc &) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return give_argv(out, names);
}

duva_status_t native_parse_procs(const char *regexp, char ***procs)
{
    if (nullptr == regexp || nullptr == procs) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::string_view rest;
    duva_status_t rc = open_frame(regexp, &rest);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    std::vector<std::string> out;
    Budget budget;
    try {
        for (const auto &node : split(rest, ';')) {
            std::string ranks;
            for (const auto &item : split(node, ',')) {
                if (std::string::npos == item.find('-')) {
                    if (!budget.take(1, item.size())) {
                        return DUVA_ERR_OUT_OF_RESOURCE;
                    }
                    if (!ranks.empty()) {
                        ranks += ',';
                    }
                    ranks += item;
                    continue;
                }
                uint32_t first = 0;
                uint32_t last = 0;
                if (!read_rank_item(item, &first, &last)) {
                    return DUVA_ERR_BAD_PARAM;
                }
                // Each rank costs its digits and a comma.
                if (!budget.take(uint64_t{last} - first + 1, digits_of(last))) {
                    return DUVA_ERR_OUT_OF_RESOURCE;
                }
                for (uint64_t v = first; v <= last; ++v) {
                    if (!ranks.empty()) {
                        ranks += ',';
                    }
                    ranks += std::to_string(v);
                }
            }
            out.push_back(std::move(ranks));
        }
    } catch (const std::bad_alloc &) {
        return DUVA_ERR_NOMEM;
    }
    return give_argv(out, procs);
}

bool is_native(const char *input)
{
    return nullptr != input && 0 == strncmp(input, "duva", 4);
}

duva_status_t native_copy(char **dest, size_t *len, const char *input)
{
    if (!is_native(input)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    size_t n = strlen(input);
    duva_status_t rc = give_text(std::string_view(input, n), dest);
    if (DUVA_SUCCESS == rc) {
        *len = n + 1;
    }
    return rc;
}

duva_status_t native_pack(duva_buffer_t *buffer, const char *input)
{
    if (nullptr == buffer || !is_native(input)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return duva::preg::append_bytes(buffer, input, strlen(input) + 1);
}

duva_status_t native_unpack(duva_buffer_t *buffer, char **regex)
{
    if (nullptr == buffer || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    return duva::preg::take_text(buffer, "duva", 4, regex);
}

} // namespace

extern "C" {

duva_preg_base_module_t duva_preg_native_module = {
    "duva",
    native_generate_node_regex,
    native_generate_ppn,
    native_parse_nodes,
    native_parse_procs,
    native_copy,
    native_pack,
    native_unpack,
};

} // extern "C"
