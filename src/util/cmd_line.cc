/*
 * Matches command-line arguments against a table of declared options and keeps what was found for
 * later queries. Declaring adds an Option; parsing turns each option argument and its values into
 * an Occurrence; the queries look the option up by name and walk the occurrences in order. Options
 * therefore have to be declared before the parse that should recognise them. Exceptions from the
 * strings and vectors are caught here and turned into error codes or NULL, since the callers use a
 * C interface.
 */
#include "util/cmd_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

struct duva_cmd_line_t {
    // An empty sd_name or long_name, or a '\0' short_name, means there is no name of that kind.
    // Lookups test for this before comparing.
    struct Option {
        char short_name;
        std::string sd_name;
        std::string long_name;
        int num_params;
        std::string description;
        std::string mca_param; // empty for a plain option
    };
    struct Occurrence {
        // An index into options rather than a pointer, because declaring another option may move
        // the vector's storage.
        size_t option;
        std::vector<std::string> values;
    };
    std::vector<Option> options;
    std::vector<Occurrence> occurrences;

    // The option any of whose names is opt.
    const Option *find(std::string_view opt) const
    {
        // Here opt comes without dashes, unlike the argument given to match.
        for (const Option &o : options) {
            if ((!o.sd_name.empty() && o.sd_name == opt) ||
                (!o.long_name.empty() && o.long_name == opt) ||
                ('\0' != o.short_name && 1 == opt.size() && o.short_name == opt[0])) {
                return &o;
            }
        }
        return nullptr;
    }

    // The option an argument names: "--long", "-single-dash" (or, as users
    // expect, "-long"), or "-c".
    const Option *match(std::string_view arg) const
    {
        // Two dashes reach long names only: an option with just the short name h is not found by
        // "--h".
        if (arg.size() > 2 && "--" == arg.substr(0, 2)) {
            arg.remove_prefix(2);
            for (const Option &o : options) {
                if (!o.long_name.empty() && o.long_name == arg) {
                    return &o;
                }
            }
            return nullptr;
        }
        // Three separate passes set the priority over the whole table: single-dash names, then
        // long names, then short names. If one option has the single-dash name "v" and another the
        // short name 'v', "-v" picks the first. The argument must not be empty; the parser passes
        // at least two characters.
        arg.remove_prefix(1);
        for (const Option &o : options) {
            if (!o.sd_name.empty() && o.sd_name == arg) {
                return &o;
            }
        }
        for (const Option &o : options) {
            if (!o.long_name.empty() && o.long_name == arg) {
                return &o;
            }
        }
        for (const Option &o : options) {
            if ('\0' != o.short_name && 1 == arg.size() && o.short_name == arg[0]) {
                return &o;
            }
        }
        return nullptr;
    }
};

namespace
{

// Single-dash and long names share one name space, because one dash can reach either. Short names
// are compared only with each other.
bool name_taken(const duva_cmd_line_t &cmd, char short_name, const char *sd_name,
                const char *long_name)
{
    for (const duva_cmd_line_t::Option &o : cmd.options) {
        auto clash = [&o](const char *name) {
            return nullptr != name && '\0' != name[0] && (o.sd_name == name || o.long_name == name);
        };
        if (clash(sd_name) || clash(long_name) ||
            ('\0' != short_name && short_name == o.short_name)) {
            return true;
        }
    }
    return false;
}

int add_option(duva_cmd_line_t *cmd, char short_name, const char *sd_name, const char *long_name,
               int num_params, const char *description, const char *mca_param)
{
    auto named = [](const char *n) { return nullptr != n && '\0' != n[0]; };
    // The NULL test has to come first, since name_taken dereferences cmd.
    if (nullptr == cmd || num_params < 0 ||
        ('\0' == short_name && !named(sd_name) && !named(long_name)) ||
        name_taken(*cmd, short_name, sd_name, long_name)) {
        return DUVA_ERR_BAD_PARAM;
    }
    try {
        cmd->options.push_back({short_name, named(sd_name) ? sd_name : "",
                                named(long_name) ? long_name : "", num_params,
                                nullptr != description ? description : "",
                                nullptr != mca_param ? mca_param : ""});
    } catch (...) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_cmd_line_t *duva_cmd_line_create(void) noexcept
{
    try {
        return new duva_cmd_line_t;
    } catch (...) {
        return nullptr; // out of memory
    }
}

void duva_cmd_line_free(duva_cmd_line_t *cmd) noexcept
{
    delete cmd;
}

int duva_cmd_line_make_opt3(duva_cmd_line_t *cmd, char short_name, const char *sd_name,
                            const char *long_name, int num_params, const char *description) noexcept
{
    return add_option(cmd, short_name, sd_name, long_name, num_params, description, nullptr);
}

int duva_cmd_line_make_opt_mca(duva_cmd_line_t *cmd, duva_cmd_line_init_t entry) noexcept
{
    return add_option(cmd, entry.ocl_cmd_short_name, entry.ocl_cmd_single_dash_name,
                      entry.ocl_cmd_long_name, entry.ocl_num_params, entry.ocl_description,
                      entry.ocl_mca_param_name);
}

int duva_cmd_line_parse(duva_cmd_line_t *cmd, int argc, char **argv) noexcept
{
    if (nullptr == cmd || argc < 0 || (argc > 0 && nullptr == argv)) {
        return DUVA_ERR_BAD_PARAM;
    }
    try {
        // Results are collected apart and moved in at the end, so a failed parse leaves the
        // earlier occurrences in place.
        std::vector<duva_cmd_line_t::Occurrence> found;
        for (int i = 1; i < argc && nullptr != argv[i]; ++i) {
            std::string_view arg = argv[i];
            // A lone "-" is shorter than two characters and so ends the options as well.
            if ("--" == arg || arg.size() < 2 || '-' != arg[0]) {
                break;
            }
            const duva_cmd_line_t::Option *o = cmd->match(arg);
            if (nullptr == o) {
                fprintf(stderr, "Unknown command line option: %s\n", argv[i]);
                return DUVA_ERR_BAD_PARAM;
            }
            // match returns a pointer into options, so the subtraction gives the option's index.
            duva_cmd_line_t::Occurrence occ{static_cast<size_t>(o - cmd->options.data()), {}};
            const int at = i;
            // The next arguments are taken as values whatever they look like, even with a leading
            // dash. Advancing i here makes the outer loop go on after the last value, while at
            // still points to the option for the message.
            for (int v = 0; v < o->num_params; ++v) {
                if (i + 1 >= argc || nullptr == argv[i + 1]) {
                    fprintf(stderr, "Command line option %s needs %d value(s)\n", argv[at],
                            o->num_params);
                    return DUVA_ERR_BAD_PARAM;
                }
                occ.values.emplace_back(argv[++i]);
            }
            found.push_back(std::move(occ));
        }
        cmd->occurrences = std::move(found);
    } catch (...) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return DUVA_SUCCESS;
}

int duva_cmd_line_get_ninsts(duva_cmd_line_t *cmd, const char *opt) noexcept
{
    if (nullptr == cmd || nullptr == opt) {
        return 0;
    }
    const duva_cmd_line_t::Option *o = cmd->find(opt);
    int n = 0;
    for (const duva_cmd_line_t::Occurrence &occ : cmd->occurrences) {
        // An unknown name leaves o NULL, so the count stays 0.
        if (nullptr != o && &cmd->options[occ.option] == o) {
            ++n;
        }
    }
    return n;
}

bool duva_cmd_line_is_taken(duva_cmd_line_t *cmd, const char *opt) noexcept
{
    return duva_cmd_line_get_ninsts(cmd, opt) > 0;
}

char *duva_cmd_line_get_param(duva_cmd_line_t *cmd, const char *opt, int inst, int idx) noexcept
{
    if (nullptr == cmd || nullptr == opt || inst < 0 || idx < 0) {
        return nullptr;
    }
    const duva_cmd_line_t::Option *o = cmd->find(opt);
    int n = 0;
    for (duva_cmd_line_t::Occurrence &occ : cmd->occurrences) {
        if (nullptr == o || &cmd->options[occ.option] != o) {
            continue;
        }
        // n counts only occurrences of this option: in "-a 1 -b 2 -a 3", with one value each, inst
        // 1 of a is the one holding "3".
        if (n++ == inst) {
            // The pointer leads into the stored string, so it lasts only until the next successful
            // parse or until cmd is freed.
            return static_cast<size_t>(idx) < occ.values.size() ? occ.values[idx].data() : nullptr;
        }
    }
    return nullptr;
}

} // extern "C"
