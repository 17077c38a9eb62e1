/*
 * Parses command lines behind a C interface and edits argument arrays. Options are registered from
 * tables, a parse then records the values of every occurrence, and the queries and the usage text
 * read from the same object. Options must be added before the parse that should know them, and
 * each parse discards the results of the one before. Separate from that object, the argv functions
 * change a null-terminated heap array in place, and the walk over deprecated options hands such an
 * array to a caller's conversion. Failures come back as a status, null or zero, because no
 * exception may leave these functions.
 */
#include "velk/core/cmd_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// A registered option together with what the last parse found for it. Either name may be missing,
// '\0' or an empty string, but a table entry lacking both ends the table.
struct Option {
    char short_name = '\0';
    std::string long_name;
    int num_params = 0;
    int type = VELK_CMD_LINE_TYPE_STRING;
    int group = 0;
    std::string description;
    // One inner vector for each time the option was given, holding num_params strings. An option
    // without parameters adds an empty vector, so its uses can still be counted.
    std::vector<std::vector<std::string>> occurrences;
};

constexpr int status_bad_param = -5;
constexpr int status_nomem = -2;

// Runs f, turning a failed allocation into the out-of-memory status.
template <class F> int guarded(F &&f) noexcept
{
    // The callers are noexcept, so an exception escaping from here would end the program. Only a
    // failed allocation is caught; a status returned by f passes through.
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return status_nomem;
    }
}

// Accepts one optional sign and then at least one digit: "-5" and "+12" pass, while "", "-" and
// "1.5" do not. The range is not checked, so a number too large for an int passes too.
bool is_number(std::string_view v)
{
    if (!v.empty() && ('-' == v[0] || '+' == v[0])) {
        v.remove_prefix(1);
    }
    if (v.empty()) {
        return false;
    }
    for (char c : v) {
        if (0 == isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

struct velk_cmd_line_t {
    std::vector<Option> options;
    int tail = 0;

    // Looks a name up without its dashes, "c" or "config". A single character may match a short
    // name or a one-letter long name; the first option in order of registration wins.
    Option *find(std::string_view name)
    {
        for (Option &o : options) {
            if ((1 == name.size() && '\0' != o.short_name && o.short_name == name[0]) ||
                (!o.long_name.empty() && o.long_name == name)) {
                return &o;
            }
        }
        return nullptr;
    }
    const Option *find(std::string_view name) const
    {
        return const_cast<velk_cmd_line_t *>(this)->find(name);
    }
    // The option an argument names: "-c" by short name, "--name" and
    // "-name" by long name; nullptr for anything else.
    Option *from_arg(std::string_view arg)
    {
        if (arg.size() < 2 || '-' != arg[0]) {
            return nullptr;
        }
        // Two dashes reach long names only: "--c" does not find the short name c.
        if ('-' == arg[1]) {
            arg.remove_prefix(2);
            for (Option &o : options) {
                if (!o.long_name.empty() && o.long_name == arg) {
                    return &o;
                }
            }
            return nullptr;
        }
        arg.remove_prefix(1);
        // With one dash a short name goes before a long name of the same letter. Letters are not
        // bundled: "-np" is looked up as the long name "np", not as n and p.
        if (1 == arg.size()) {
            for (Option &o : options) {
                if ('\0' != o.short_name && o.short_name == arg[0]) {
                    return &o;
                }
            }
        }
        for (Option &o : options) {
            if (!o.long_name.empty() && o.long_name == arg) {
                return &o;
            }
        }
        return nullptr;
    }
};

extern "C" {

velk_cmd_line_t *velk_cmd_line_create(void) noexcept
{
    return new (std::nothrow) velk_cmd_line_t;
}

void velk_cmd_line_free(velk_cmd_line_t *cmd) noexcept
{
    delete cmd;
}

int velk_cmd_line_add(velk_cmd_line_t *cmd, const velk_cmd_line_init_t *table) noexcept
{
    if (nullptr == cmd || nullptr == table) {
        return status_bad_param;
    }
    return guarded([&] {
        // New options are gathered here and join cmd only after the whole table has been checked,
        // so a rejected table leaves the registered options as they were.
        std::vector<Option> added;
        for (const velk_cmd_line_init_t *e = table;
             '\0' != e->short_name || nullptr != e->long_name; ++e) {
            if (e->num_params < 0 || e->num_params > 2) {
                return status_bad_param;
            }
            auto taken = [&](const Option &o) {
                return ('\0' != e->short_name && o.short_name == e->short_name) ||
                       (nullptr != e->long_name && o.long_name == e->long_name);
            };
            // Checking the new entries as well catches a name used twice within the same table.
            for (const auto *list : {&cmd->options, &added}) {
                for (const Option &o : *list) {
                    if (taken(o)) {
                        return status_bad_param;
                    }
                }
            }
            Option o;
            o.short_name = e->short_name;
            o.long_name = nullptr == e->long_name ? "" : e->long_name;
            o.num_params = e->num_params;
            o.type = e->type;
            o.group = e->group;
            o.description = nullptr == e->description ? "" : e->description;
            added.push_back(std::move(o));
        }
        cmd->options.insert(cmd->options.end(), added.begin(), added.end());
        return 0;
    });
}

int velk_cmd_line_parse(velk_cmd_line_t *cmd, bool ignore_unknown, int argc, char **argv) noexcept
{
    if (nullptr == cmd || argc < 0 || (argc > 0 && nullptr == argv)) {
        return status_bad_param;
    }
    return guarded([&] {
        // Starts afresh, so a parse can be repeated; strings handed out earlier by
        // velk_cmd_line_get_param are gone after this.
        for (Option &o : cmd->options) {
            o.occurrences.clear();
        }
        // The value when every argument is consumed. It also stays in place when the parse fails,
        // as do the occurrences recorded before the error.
        cmd->tail = argc;
        int i = 1;
        while (i < argc) {
            const std::string_view arg = argv[i];
            if ("--" == arg) {
                // The tail begins after the marker: for "prog -v -- a" it is 3, the index of "a".
                cmd->tail = i + 1;
                break;
            }
            Option *o = cmd->from_arg(arg);
            if (nullptr == o) {
                // An unregistered "-5" or a lone "-" is no unknown option but the first plain
                // argument, which ends the parse.
                if (arg.size() > 1 && '-' == arg[0] && !is_number(arg)) {
                    // Skips the unknown option alone, as its parameter count is not known. In
                    // "--foo 7 -v" the 7 is then taken for a plain argument and -v is not parsed.
                    if (ignore_unknown) {
                        ++i;
                        continue;
                    }
                    fprintf(stderr, "%s: Error: unknown option \"%s\"\n", argv[0], argv[i]);
                    return status_bad_param;
                }
                cmd->tail = i;
                break;
            }
            // The last parameter sits at i + num_params and must lie below argc: with argc 3, an
            // option at index 2 that takes one parameter fails.
            if (i + o->num_params >= argc) {
                fprintf(stderr, "%s: Error: option \"%s\" did not have enough parameters (%d)\n",
                        argv[0], argv[i], o->num_params);
                return status_bad_param;
            }
            std::vector<std::string> values;
            // Parameters are taken as they stand, even when they begin with a dash or are "--".
            for (int k = 1; k <= o->num_params; ++k) {
                if (VELK_CMD_LINE_TYPE_INT == o->type && !is_number(argv[i + k])) {
                    fprintf(stderr, "%s: Error: option \"%s\" needs a number, not \"%s\"\n",
                            argv[0], argv[i], argv[i + k]);
                    return status_bad_param;
                }
                values.emplace_back(argv[i + k]);
            }
            o->occurrences.push_back(std::move(values));
            i += 1 + o->num_params;
        }
        return 0;
    });
}

bool velk_cmd_line_is_taken(const velk_cmd_line_t *cmd, const char *opt) noexcept
{
    return velk_cmd_line_get_ninsts(cmd, opt) > 0;
}

// An unknown option, one that was not given and a null argument all yield 0. The name is passed
// without dashes.
int velk_cmd_line_get_ninsts(const velk_cmd_line_t *cmd, const char *opt) noexcept
{
    if (nullptr == cmd || nullptr == opt) {
        return 0;
    }
    const Option *o = cmd->find(opt);
    return nullptr == o ? 0 : static_cast<int>(o->occurrences.size());
}

// The string belongs to cmd and lasts until the next parse or velk_cmd_line_free. A missing
// occurrence or parameter gives null.
const char *velk_cmd_line_get_param(const velk_cmd_line_t *cmd, const char *opt, int inst,
                                    int idx) noexcept
{
    if (nullptr == cmd || nullptr == opt || inst < 0 || idx < 0) {
        return nullptr;
    }
    const Option *o = cmd->find(opt);
    if (nullptr == o || static_cast<size_t>(inst) >= o->occurrences.size() ||
        static_cast<size_t>(idx) >= o->occurrences[inst].size()) {
        return nullptr;
    }
    return o->occurrences[inst][idx].c_str();
}

int velk_cmd_line_get_tail_index(const velk_cmd_line_t *cmd) noexcept
{
    return nullptr == cmd ? 0 : cmd->tail;
}

char *velk_cmd_line_get_usage_msg(const velk_cmd_line_t *cmd) noexcept
{
    if (nullptr == cmd) {
        return nullptr;
    }
    try {
        // The map puts groups in ascending order, and within a group the options keep the order in
        // which they were added.
        std::map<int, std::vector<const Option *>> by_group;
        for (const Option &o : cmd->options) {
            by_group[o.group].push_back(&o);
        }
        std::string text;
        for (const auto &[group, options] : by_group) {
            for (const Option *o : options) {
                std::string names;
                if ('\0' != o->short_name) {
                    names = std::string("-") + o->short_name;
                }
                if (!o->long_name.empty()) {
                    names += (names.empty() ? "" : "|") + std::string("--") + o->long_name;
                }
                for (int k = 0; k < o->num_params; ++k) {
                    names += " <arg" + std::to_string(k) + ">";
                }
                // Descriptions start in a common column after 32 characters of names, such as
                // "-c|--config <arg0>". Longer names get one space, so that the two do not run
                // together.
                if (names.size() < 32) {
                    names.resize(32, ' ');
                } else {
                    names += " ";
                }
                text += "   " + names + o->description + "\n";
            }
        }
        // A heap copy that the caller has to free; null if the copy fails.
        return strdup(text.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int velk_cmd_line_process_deprecated(char ***argv, const char *const *deprecated,
                                     velk_cmd_line_convert_fn_t convert) noexcept
{
    if (nullptr == argv || nullptr == *argv || nullptr == deprecated || nullptr == convert) {
        return status_bad_param;
    }
    int i = 1;
    // Every conversion either moves on or turns the option into one that is
    // not deprecated (or one whose conversion keeps it), so the walk ends;
    // the bound only guards against a conversion that would not.
    int budget = 64 * (velk_cmd_line_argv_count(*argv) + 1);
    // The array is read through *argv on every round, because a conversion may have reallocated
    // it.
    while (nullptr != (*argv)[i] && budget-- > 0) {
        const char *arg = (*argv)[i];
        if (0 == strcmp(arg, "--")) {
            break;
        }
        const char *match = nullptr;
        for (int k = 0; nullptr != deprecated[k]; ++k) {
            if (0 == strcmp(arg, deprecated[k])) {
                // Points into the deprecated list and not into argv, so it stays valid when the
                // conversion frees the argument.
                match = deprecated[k];
                break;
            }
        }
        if (nullptr == match) {
            ++i;
            continue;
        }
        const int rc = convert(match, argv, i);
        // The index stays, so whatever the conversion put there is examined again and may itself
        // be deprecated.
        if (0 == rc || -43 == rc) {
            continue;
        }
        // With these statuses the walk goes on past the argument. Any other one ends it, with the
        // conversions made so far left in place.
        if (-46 == rc || -72 == rc || -13 == rc) {
            ++i;
            continue;
        }
        return rc;
    }
    return 0;
}

int velk_cmd_line_argv_count(char **argv) noexcept
{
    int n = 0;
    while (nullptr != argv && nullptr != argv[n]) {
        ++n;
    }
    return n;
}

void velk_cmd_line_argv_delete(char **argv, int index, int count) noexcept
{
    const int n = velk_cmd_line_argv_count(argv);
    if (index < 0 || index >= n || count <= 0) {
        return;
    }
    // Cut to what exists: with 5 arguments, index 3 and count 9 removes 2.
    if (index + count > n) {
        count = n - index;
    }
    for (int k = index; k < index + count; ++k) {
        free(argv[k]);
    }
    // The extra one moves the terminating null too: with 5 arguments, removing 2 at index 1 moves
    // 3 pointers. The array keeps its allocated size.
    memmove(&argv[index], &argv[index + count], sizeof(char *) * (n - index - count + 1));
}

int velk_cmd_line_argv_insert(char ***argv, int index, const char *text) noexcept
{
    const int n = velk_cmd_line_argv_count(*argv);
    if (index < 0 || index > n || nullptr == text) {
        return status_bad_param;
    }
    // Copied before the array is touched, so a failure leaves *argv as it was.
    char *copy = strdup(text);
    if (nullptr == copy) {
        return status_nomem;
    }
    // Room for the old entries, the new one and the null. The array must come from malloc, and
    // after success the old pointer is dead, which is why *argv is updated. A null *argv starts a
    // new array.
    auto *grown = static_cast<char **>(realloc(*argv, sizeof(char *) * (n + 2)));
    if (nullptr == grown) {
        free(copy);
        return status_nomem;
    }
    // Moves the entries without the null, which is written afresh below; index n therefore
    // appends.
    memmove(&grown[index + 1], &grown[index], sizeof(char *) * (n - index));
    grown[index] = copy;
    grown[n + 1] = nullptr;
    *argv = grown;
    return 0;
}

// The index is not checked and must name an existing argument. The copy is made before the old
// string is freed, so text may point into that string, and a failed copy changes nothing.
int velk_cmd_line_argv_replace(char **argv, int index, const char *text) noexcept
{
    char *copy = strdup(text);
    if (nullptr == copy) {
        return status_nomem;
    }
    free(argv[index]);
    argv[index] = copy;
    return 0;
}

} // extern "C"
