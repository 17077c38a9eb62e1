/*
 * Converts deprecated options in an argv array to current ones and checks the values of five
 * options against tables of allowed words. A conversion either merges into the new option when
 * that is already present or rewrites the deprecated entry in place. The sanity check looks for
 * repeated options first, then tests directives and qualifiers, and last compares bind-to with
 * map-by. Work that builds strings runs through guarded, so that a failed allocation does not
 * escape the noexcept entry points.
 */
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/output.h"
#include "velk/mca/schizo/base/base.h"

namespace
{

constexpr const char *help_file = "help-schizo-base.txt";
constexpr const char *rmaps_help_file = "help-velk-rmaps-base.txt";

// Splits at sep, keeping empty parts ("a::b" has three).
std::vector<std::string> split(std::string_view text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        // On the last part end is npos, so the count exceeds what is left and substr cuts it at
        // the end of the text. Empty text gives one empty part, which is why callers may read
        // parts[0] without a test.
        parts.emplace_back(text.substr(start, end - start));
        if (std::string_view::npos == end) {
            return parts;
        }
        start = end + 1;
    }
}

std::string join(const char *const *list, char sep)
{
    std::string out;
    for (int i = 0; nullptr != list && nullptr != list[i]; ++i) {
        if (0 != i) {
            out += sep;
        }
        out += list[i];
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b)
{
    // Equal sizes keep the comparison inside both views, which need not end in a null character.
    return a.size() == b.size() && 0 == strncasecmp(a.data(), b.data(), a.size());
}

bool istarts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           0 == strncasecmp(text.data(), prefix.data(), prefix.size());
}

bool icontains(std::string_view text, std::string_view word)
{
    // Adding to i instead of subtracting the sizes avoids unsigned wraparound when word is longer
    // than text; the loop then does not run.
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (0 == strncasecmp(text.data() + i, word.data(), word.size())) {
            return true;
        }
    }
    return false;
}

int find_option(char **argv, int skip, const char *option)
{
    for (int i = 0; nullptr != argv[i]; ++i) {
        // The entry being converted is skipped so that it cannot be taken for an earlier use of
        // the new option. The comparison is exact, including case.
        if (i != skip && 0 == strcmp(argv[i], option)) {
            return i;
        }
    }
    return -1;
}

// The value the deprecated option gives the new option when that option is
// not given yet; empty when it gives none.
std::string new_value(std::string_view option, const char *directive, const char *modifier)
{
    const std::string d = nullptr == directive ? "" : directive;
    const std::string m = nullptr == modifier ? "" : modifier;
    if (iequals(option, "--tune")) {
        return "";
    }
    if (option == "--output") {
        if (!d.empty() && !m.empty()) {
            // Here "dir" with "/tmp/x" gives "dir=/tmp/x", while "tag" with "nocopy" gives
            // "tag:nocopy".
            return d + ((d == "dir" || d == "file") ? "=" : ":") + m;
        }
        return m.empty() ? d : m;
    }
    if (option == "--display") {
        if (!d.empty() && !m.empty()) {
            return d + ":" + m;
        }
        return m.empty() ? d : m;
    }
    if (!d.empty() && !m.empty()) {
        return d + ":" + m;
    }
    if (!m.empty()) {
        // The leading colon marks a value without a directive: "span" alone gives ":span". A later
        // conversion can then put its directive in front.
        return ":" + m;
    }
    return d;
}

// The comma list of existing followed by the entries of other not in it.
std::string merge_lists(std::string_view existing, std::string_view other)
{
    std::vector<std::string> out = split(existing, ',');
    // Splitting empty text yields one empty entry, which must not count as part of the list.
    if (existing.empty()) {
        out.clear();
    }
    for (std::string &entry : split(other, ',')) {
        if (entry.empty()) {
            continue;
        }
        bool present = false;
        for (const std::string &e : out) {
            // Entries are compared with case. Merging "tag,xml" with "xml,timestamp" gives
            // "tag,xml,timestamp", so the existing order is kept and new entries go last.
            present = present || e == entry;
        }
        if (!present) {
            out.push_back(std::move(entry));
        }
    }
    std::string joined;
    for (const std::string &e : out) {
        joined += (joined.empty() ? "" : ",") + e;
    }
    return joined;
}

// The modifier of the same option that contradicts modifier, or nullptr.
const char *contrary(std::string_view option, std::string_view modifier)
{
    if (option != "--map-by") {
        return nullptr;
    }
    if (iequals(modifier, "oversubscribe")) {
        return "nooversubscribe";
    }
    if (iequals(modifier, "nooversubscribe")) {
        return "oversubscribe";
    }
    return nullptr;
}

void show_fail(const char *deprecated, const std::string &reason)
{
    (void) velk_show_help(help_file, "deprecated-fail", true, deprecated, reason.c_str());
}

int set_value(char ***argv, int at, const std::string &value)
{
    // A null slot is the end of the array, which means the option was the last entry and had no
    // value. Inserting may reallocate the array, hence the extra level of pointer.
    if (nullptr == (*argv)[at]) {
        return velk_cmd_line_argv_insert(argv, at, value.c_str());
    }
    return velk_cmd_line_argv_replace(*argv, at, value.c_str());
}

int convert(char ***argv, int index, int nvalues, const char *option, const char *directive,
            const char *modifier, bool report)
{
    const std::string_view opt = option;
    // Tested before anything is changed, so a refused modifier leaves argv as it was.
    if (nullptr != modifier && !(opt == "--map-by" || opt == "--rank-by" || opt == "--bind-to" ||
                                 opt == "--output" || opt == "--display")) {
        fprintf(stderr, "UNRECOGNIZED OPTION: %s\n", option);
        return VELK_ERR_BAD_PARAM;
    }
    // A copy is needed because the entry is replaced or deleted before the report names it.
    const std::string deprecated = (*argv)[index];
    const int argc = velk_cmd_line_argv_count(*argv);
    // Keeps later reads and deletions inside the array. With 4 entries, index 2 and nvalues 3,
    // only one entry follows, so nvalues becomes 1.
    if (index + nvalues >= argc) {
        nvalues = argc - index - 1;
    }
    int rc;

    const int j = find_option(*argv, index, option);
    if (j >= 0) {
        // When the option is the last entry, j + 1 is the terminating null and the value counts as
        // empty. The text is copied because set_value replaces that entry.
        const std::string existing = nullptr == (*argv)[j + 1] ? "" : (*argv)[j + 1];
        std::string value = existing;
        if (iequals(opt, "--tune")) {
            // After the clamp above, a positive nvalues proves that the entry after the deprecated
            // option exists. Only this first value is merged.
            value = merge_lists(existing, nvalues > 0 ? (*argv)[index + 1] : "");
        } else if (opt == "--output" || opt == "--display") {
            // The deprecated option contributes what it would have given the
            // option had it been absent.
            value = merge_lists(existing, new_value(opt, directive, modifier));
        } else {
            if (nullptr != directive) {
                // An existing ":span" with directive "core" becomes "core:span". A value that
                // already begins with the directive is kept, and another directive is a conflict,
                // returned before argv is touched.
                if (!existing.empty() && ':' == existing[0]) {
                    value = std::string(directive) + existing;
                } else if (!existing.starts_with(directive)) {
                    show_fail(deprecated.c_str(),
                              "Conflicting directives \"" + existing + " " + directive + "\"");
                    return VELK_ERR_BAD_PARAM;
                }
            }
            if (nullptr != modifier) {
                if (const char *other = contrary(opt, modifier); nullptr != other) {
                    const std::vector<std::string> parts = split(value, ':');
                    // Part 0 is the directive, so the search starts at 1. An existing
                    // "core:nooversubscribe" with modifier "oversubscribe" is refused here.
                    for (size_t k = 1; k < parts.size(); ++k) {
                        for (const std::string &q : split(parts[k], ',')) {
                            if (iequals(q, other)) {
                                show_fail(deprecated.c_str(), std::string("  Option ") + option +
                                                                  "\n  Conflicting modifiers \"" +
                                                                  q + " " + modifier + "\"");
                                return VELK_ERR_BAD_PARAM;
                            }
                        }
                    }
                }
                value += std::string(":") + modifier;
            }
        }
        // The value is written before the deprecated entries are deleted, because deletion shifts
        // what follows and would make j wrong when the option stands after index. An insertion
        // happens only at the end of the array, so index stays valid.
        if (0 != (rc = set_value(argv, j + 1, value))) {
            return rc;
        }
        if (report) {
            const std::string text = std::string(option) + " " + value;
            (void) velk_show_help(help_file, "deprecated-converted", true, deprecated.c_str(),
                                  text.c_str());
        }
        velk_cmd_line_argv_delete(*argv, index, 1 + nvalues);
        return VELK_SUCCESS;
    }

    // The option and its value are overwritten in place, and the status is nonzero although the
    // rewrite succeeded. Callers must tell it apart from a real failure.
    if (deprecated == "-N") {
        if (0 != (rc = velk_cmd_line_argv_replace(*argv, index, option)) ||
            0 != (rc = set_value(argv, index + 1, nullptr == directive ? "" : directive))) {
            return rc;
        }
        return VELK_ERR_SILENT;
    }
    if (0 != (rc = velk_cmd_line_argv_replace(*argv, index, option))) {
        return rc;
    }
    // These two keep their values, which become the new option's. With option "--tune", new_value
    // gives nothing to insert, so "--am file" turns into "--tune file".
    if (deprecated != "--am" && deprecated != "--amca") {
        velk_cmd_line_argv_delete(*argv, index + 1, nvalues);
    }
    const std::string value = new_value(opt, directive, modifier);
    if (!value.empty() && 0 != (rc = velk_cmd_line_argv_insert(argv, index + 1, value.c_str()))) {
        return rc;
    }
    if (report) {
        const std::string text = std::string(option) + " " + value;
        (void) velk_show_help(help_file, "deprecated-converted", true, deprecated.c_str(),
                              text.c_str());
    }
    return VELK_SUCCESS;
}

int check_directives(const char *name, const char *const *directives, const char *const *qualifiers,
                     const char *value)
{
    // A leading colon means there is no directive to check, only qualifiers.
    if (':' == value[0]) {
        return nullptr == qualifiers
                   ? 1
                   : velk_schizo_base_check_qualifiers(name, qualifiers, value + 1);
    }
    if (0 == strcmp(value, "help") || 0 == strcmp(value, "-help") || 0 == strcmp(value, "--help")) {
        return 1;
    }
    const std::vector<std::string> parts = split(value, ':');
    // Anything from '=' on is an argument of the directive. "dir=/tmp/x" is looked up as "dir",
    // which matches "directory" because the comparison stops at the shorter text.
    const std::string directive = parts[0].substr(0, parts[0].find('='));
    bool known = false;
    for (int i = 0; nullptr != directives && nullptr != directives[i] && !known; ++i) {
        known = velk_schizo_base_match(directive.c_str(), directives[i]);
    }
    if (!known) {
        const std::string allowed = join(directives, ',');
        (void) velk_show_help(rmaps_help_file, "unrecognized-directive", true, name, value,
                              allowed.c_str());
        return 0;
    }
    // Without a qualifier table whatever follows the directive passes, including the fields of ppr
    // that are checked below.
    if (nullptr == qualifiers || parts.size() < 2) {
        return 1;
    }
    std::string quals;
    // ppr uses two colon fields for itself, a count and an object. "ppr:2:node:span" splits into
    // ppr, 2, node and span, so its qualifiers are in parts[3] and not in parts[1].
    if (0 == strcmp(name, "map-by") && iequals(directive, "ppr")) {
        static const char *const objects[] = {"slot",    "hwthread", "core", "l1cache", "l2cache",
                                              "l3cache", "package",  "node", nullptr};
        const std::string object_list = join(objects, ',');
        const std::string third = parts.size() > 2 ? parts[2] : "";
        const std::string &number = parts[1];
        // Starting from a non-empty test refuses "ppr::node". The cast matters because isdigit is
        // undefined for negative char values.
        bool whole = !number.empty();
        for (char c : number) {
            whole = whole && 0 != isdigit(static_cast<unsigned char>(c));
        }
        if (!whole) {
            const std::string given = "ppr:[Number of procs/object]:" + third;
            (void) velk_show_help(rmaps_help_file, "unrecognized-qualifier", true, name,
                                  given.c_str(), object_list.c_str());
            return 0;
        }
        // The object must match a whole word, unlike directives, which may be shortened:
        // "ppr:2:nod" is refused. So is "ppr:2", where the object is empty.
        bool object = false;
        for (int i = 0; nullptr != objects[i] && !object; ++i) {
            object = iequals(third, objects[i]);
        }
        if (!object) {
            // The brackets show the user which field was wrong and what may stand there.
            const std::string given = "ppr:" + number + ":[" + object_list + "]";
            (void) velk_show_help(rmaps_help_file, "unrecognized-qualifier", true, name,
                                  given.c_str(), object_list.c_str());
            return 0;
        }
        if (parts.size() < 4) {
            return 1;
        }
        quals = parts[3];
    } else {
        quals = parts[1];
    }
    // For "core:pe=2,span" this tests "pe=2" and then "span". The first failure ends the check,
    // its message having been shown by the qualifier check.
    for (const std::string &q : split(quals, ',')) {
        if (0 == velk_schizo_base_check_qualifiers(name, qualifiers, q.c_str())) {
            return 0;
        }
    }
    return 1;
}

int sanity(velk_cmd_line_t *cli, const velk_schizo_base_sanity_tables_t *t)
{
    struct Checked {
        const char *name;
        const char *const *directives;
        const char *const *qualifiers;
    };
    const Checked checked[] = {
        {"map-by", t->map_by_directives, t->map_by_qualifiers},
        {"rank-by", t->rank_by_directives, t->rank_by_qualifiers},
        {"bind-to", t->bind_to_directives, t->bind_to_qualifiers},
        {"output", t->output_directives, t->output_qualifiers},
        {"display", t->display_directives, t->display_qualifiers},
    };
    // Repeats are ruled out for the five options before a value is looked at, because the checks
    // below read only the first instance.
    for (const Checked &c : checked) {
        if (velk_cmd_line_get_ninsts(cli, c.name) > 1) {
            (void) velk_show_help(help_file, "multi-instances", true, c.name);
            return VELK_ERR_SILENT;
        }
    }
    for (const Checked &c : checked) {
        // An option without a value gives null here and is passed over.
        const char *value = velk_cmd_line_get_param(cli, c.name, 0, 0);
        if (nullptr != value &&
            0 == velk_schizo_base_check_directives(c.name, c.directives, c.qualifiers, value)) {
            return VELK_ERR_SILENT;
        }
    }
    const char *bind = velk_cmd_line_get_param(cli, "bind-to", 0, 0);
    // Binding to hardware threads requires map-by to name them as the processors: "hwthread"
    // passes with "core:hwtcpus" but not with "core" or without map-by. Case does not matter.
    if (nullptr != bind && istarts_with(bind, "HWTHREAD")) {
        const char *map = velk_cmd_line_get_param(cli, "map-by", 0, 0);
        if (nullptr == map || !icontains(map, "HWTCPUS")) {
            (void) velk_show_help(rmaps_help_file, "invalid-combination", true);
            return VELK_ERR_SILENT;
        }
    }
    return VELK_SUCCESS;
}

// Runs f, turning a failed allocation into the out-of-memory status.
template <class F> int guarded(F &&f) noexcept
{
    // Only a failed allocation is caught. Another exception would reach the noexcept boundary and
    // end the program, so f must not throw anything else.
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}

const char *const map_by_directives[] = {"slot",    "hwthread", "core", "l1cache", "l2cache",
                                         "l3cache", "package",  "node", "seq",     "dist",
                                         "ppr",     "rankfile", nullptr};
// Entries ending in '=' take an argument. They match "pe=2" because only the length of the shorter
// text, here "pe=", is compared. The final nullptr ends the search.
const char *const map_by_qualifiers[] = {
    "pe=",     "span",    "oversubscribe", "nooversubscribe", "nolocal", "hwtcpus",     "corecpus",
    "device=", "inherit", "noinherit",     "pe-list=",        "file=",   "donotlaunch", nullptr};
const char *const rank_by_directives[] = {"slot",    "hwthread", "core", "l1cache", "l2cache",
                                          "l3cache", "package",  "node", nullptr};
const char *const rank_by_qualifiers[] = {"span", "fill", nullptr};
const char *const bind_to_directives[] = {"none",    "hwthread", "core",    "l1cache",
                                          "l2cache", "l3cache",  "package", nullptr};
const char *const bind_to_qualifiers[] = {"overload-allowed", "if-supported", "ordered", "report",
                                          nullptr};
const char *const output_directives[] = {"tag",       "timestamp", "xml",  "merge-stderr-to-stdout",
                                         "directory", "filename",  nullptr};
const char *const output_qualifiers[] = {"nocopy", nullptr};
const char *const display_directives[] = {"allocation", "map",  "bind",
                                          "map-devel",  "topo", nullptr};
const char *const display_qualifiers[] = {"none", nullptr};

} // namespace

// The initialisers are positional and share one type, so a swapped pair would still compile. Keep
// them in the order of the struct's fields.
const velk_schizo_base_sanity_tables_t velk_schizo_base_sanity_tables = {
    map_by_directives,  map_by_qualifiers,  rank_by_directives, rank_by_qualifiers,
    bind_to_directives, bind_to_qualifiers, output_directives,  output_qualifiers,
    display_directives, display_qualifiers};

// Either text may be the shorter: "dir" matches "directory", and "pe=4" matches "pe=". An empty
// text agrees with anything, since no characters are compared.
bool velk_schizo_base_match(const char *a, const char *b) noexcept
{
    const size_t n = std::min(strlen(a), strlen(b));
    return 0 == strncasecmp(a, b, n);
}

int velk_schizo_base_convert(char ***argv, int index, int nvalues, const char *option,
                             const char *directive, const char *modifier, bool report) noexcept
{
    // The worker reads the entry at index and searches the whole array, so both must be valid
    // before it runs.
    if (nullptr == argv || nullptr == *argv || nullptr == option || index < 0 ||
        index >= velk_cmd_line_argv_count(*argv)) {
        return VELK_ERR_BAD_PARAM;
    }
    return guarded(
        [&] { return convert(argv, index, nvalues, option, directive, modifier, report); });
}

int velk_schizo_base_check_qualifiers(const char *name, const char *const *allowed,
                                      const char *given) noexcept
{
    for (int i = 0; nullptr != allowed && nullptr != allowed[i]; ++i) {
        if (velk_schizo_base_match(given, allowed[i])) {
            return 1;
        }
    }
    // Only building the message can run out of memory. The result is 0 either way, so the status
    // of guarded is not used.
    guarded([&] {
        const std::string list = join(allowed, ',');
        (void) velk_show_help(rmaps_help_file, "unrecognized-qualifier", true, name, given,
                              list.c_str());
        return 0;
    });
    return 0;
}

int velk_schizo_base_check_directives(const char *name, const char *const *directives,
                                      const char *const *qualifiers, const char *value) noexcept
{
    if (nullptr == name || nullptr == value) {
        return 0;
    }
    // Stays 0 if an allocation fails, so a value that could not be checked is reported as invalid.
    int ok = 0;
    (void) guarded([&] {
        ok = check_directives(name, directives, qualifiers, value);
        return 0;
    });
    return ok;
}

int velk_schizo_base_sanity_with(velk_cmd_line_t *cli,
                                 const velk_schizo_base_sanity_tables_t *tables) noexcept
{
    if (nullptr == cli || nullptr == tables) {
        return VELK_ERR_BAD_PARAM;
    }
    return guarded([&] { return sanity(cli, tables); });
}

int velk_schizo_base_sanity(velk_cmd_line_t *cli) noexcept
{
    return velk_schizo_base_sanity_with(cli, &velk_schizo_base_sanity_tables);
}
