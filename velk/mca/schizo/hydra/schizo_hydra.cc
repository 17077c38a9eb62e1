/*
 * Implements the MPICH-style launcher personality as a set of callbacks collected in the module
 * record at the end. Its options come from the velk table with a few rows added and one dropped.
 * Deprecated spellings are rewritten in argv through convert, which
 * velk_cmd_line_process_deprecated receives as a callback together with the option list. The help
 * and environment callbacks query the parsed cli, so the options have to be defined and the
 * command line parsed before them. State kept between calls is limited to two function-local
 * statics, the option table and the sanity tables, though parse_cli may also change the process
 * environment.
 */
#include "velk/mca/schizo/hydra/schizo_hydra.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/output.h"
#include "velk/core/text.h"
#include "velk/mca/schizo/base/base.h"
#include "velk/mca/schizo/velk/schizo_velk.h"

namespace
{

// The hydra table is the velk general table with the MPICH-style
// additions; it is built once from it.
std::vector<velk_cmd_line_init_t> build_table()
{
    // Rows are matched by long name, so renaming "mca", "host", "initial-errhandler" or
    // "allow-run-as-root" in the velk table would silently lose the additions tied to it, and
    // renaming "spawn-timeout" would let that option back in. Added rows use group 0, which the
    // velk table calls general.
    std::vector<velk_cmd_line_init_t> out;
    constexpr int S = VELK_CMD_LINE_TYPE_STRING;
    constexpr int B = VELK_CMD_LINE_TYPE_BOOL;
    for (const velk_cmd_line_init_t *e = velk_schizo_velk_cmd_line_init;
         '\0' != e->short_name || nullptr != e->long_name; ++e) {
        // Short-only options such as N and x have a null long name; they become "" here, match no
        // test below and are copied unchanged.
        const std::string_view name = nullptr == e->long_name ? "" : e->long_name;
        if (name == "spawn-timeout") {
            continue;
        }
        if (name == "mca") {
            out.push_back({'\0', "zenamca", 2, S, 0, "Pass a programming-model parameter"});
            out.push_back({'\0', "gzenamca", 2, S, 0, "Pass a global programming-model parameter"});
        } else if (name == "host") {
            out.push_back({'\0', "default-hostfile", 1, S, 0, "Default host file"});
        } else if (name == "initial-errhandler") {
            out.push_back({'\0', "with-ft", 1, S, 0, "Fault-tolerance mode"});
        }
        out.push_back(*e);
        if (name == "allow-run-as-root") {
            out.push_back({'\0', "fwd-mpirun-port", 0, B, 0, "Forward the launcher's port"});
        }
    }
    // The loop stops at the velk table's end marker without copying it, so the new table needs its
    // own.
    out.push_back({'\0', nullptr, 0, 0, 0, nullptr});
    return out;
}

const std::vector<velk_cmd_line_init_t> &table()
{
    // Built on the first call. If building throws, the static stays uninitialised and the next
    // call tries again. The array does not change afterwards, so pointers into it remain valid.
    static const std::vector<velk_cmd_line_init_t> t = build_table();
    return t;
}

// This text and the one for --map-by spell out the replacements made in native_value, so a change
// there has to be repeated here.
constexpr const char *bind_to_help =
    "--bind-to <object>: bind each process to the given object:\n"
    "  none, hwthread, core, l1cache, l2cache, l3cache, package\n"
    "  (MPICH forms: rr becomes core, machine none, socket package)";
constexpr const char *map_by_help =
    "--map-by <object>: map the processes onto the given objects:\n"
    "  slot, hwthread, core, l1cache to l5cache, package, node, seq, dist, ppr, rankfile\n"
    "  (MPICH forms: machine becomes slot, socket package; B, C, N, S and T\n"
    "  stand for slot, core, numa, package and hwthread)";

// The list ends with nullptr. convert_one acts on five of these names and answers VELK_SUCCESS for
// the others. --bind-to and --map-by are current options, listed because their values may still be
// in MPICH form.
constexpr const char *deprecated[] = {"--genv",
                                      "--genvlist",
                                      "--genvnone",
                                      "--genvall",
                                      "--f",
                                      "--hosts",
                                      "--wdir",
                                      "--env",
                                      "--envlist",
                                      "--envnone",
                                      "--envall",
                                      "--launcher",
                                      "--launcher-exec",
                                      "--enable-x",
                                      "--disable-x",
                                      "--rmk",
                                      "--topolib",
                                      "--bind-to",
                                      "--map-by",
                                      "--membend",
                                      "--demux",
                                      "--verbose",
                                      "--info",
                                      "--print-all-exitcodes",
                                      "--iface",
                                      "--ppn",
                                      "--profile",
                                      "--prepend-rank",
                                      "--prepend-pattern",
                                      "--outfile-pattern",
                                      "--errfile-pattern",
                                      "--nameserver",
                                      "--disable-auto-cleanup",
                                      "--disable-hostname-propagation",
                                      "--order-nodes",
                                      "--localhost",
                                      "--usize",
                                      "--pmi-port",
                                      "--skip-launch-node",
                                      "--gpus-per-proc",
                                      nullptr};

bool contains(std::string_view text, std::string_view word)
{
    return std::string_view::npos != text.find(word);
}

bool icontains(std::string_view text, std::string_view word)
{
    // Adding word.size() to i, rather than subtracting it from text.size(), avoids unsigned
    // wrap-around when the word is longer than the text; the loop then does not run and the result
    // is false.
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (0 == strncasecmp(text.data() + i, word.data(), word.size())) {
            return true;
        }
    }
    return false;
}

// The MPICH-style object of a --bind-to or --map-by value in the native
// form; the qualifiers after the first ":" are kept.
std::string native_value(std::string_view option, std::string_view value)
{
    // Without a colon, find gives npos, so object is the whole value and rest is empty. For
    // "socket:pe=2" the colon is at 6, object is "socket" and rest is ":pe=2", which yields
    // "package:pe=2".
    const size_t colon = value.find(':');
    const std::string_view object = value.substr(0, colon);
    const std::string rest(std::string_view::npos == colon ? "" : value.substr(colon));
    const char *now = nullptr;
    if (option == "--bind-to") {
        // These are substring tests and the first match wins. "machine" means none when binding
        // but slot when mapping, so the two options need separate chains. The capital letters
        // below apply to every option other than --bind-to.
        if (contains(object, "rr")) {
            now = "core";
        } else if (contains(object, "machine")) {
            now = "none";
        } else if (contains(object, "socket")) {
            now = "package";
        }
    } else if (contains(object, "machine")) {
        now = "slot";
    } else if (contains(object, "socket")) {
        now = "package";
    } else if (!object.empty()) {
        // MPICH names topology levels by capital letters; a native object
        // name (lower case) is left as it is.
        switch (object[0]) {
        case 'B':
            now = "slot";
            break;
        case 'C':
            now = "core";
            break;
        case 'N':
            now = "numa";
            break;
        case 'S':
            now = "package";
            break;
        case 'T':
            now = "hwthread";
            break;
        default:
            break;
        }
    }
    // A null now means that nothing had to be translated, and the value is returned whole,
    // qualifiers included.
    return nullptr == now ? std::string(value) : now + rest;
}

// Rewrites the option at argv[i] into its native form. Conversions that pass false as the last
// argument of velk_schizo_base_convert turn its success into VELK_ERR_SILENT, while the one that
// passes true hands its result on unchanged. Real failures are passed through in both cases.
int convert_one(const char *option, char ***argv, int i)
{
    const std::string_view opt = option;
    // Null when the option is the last argument, so each branch that uses the value has to test it
    // first.
    const char *value = (*argv)[i + 1];
    if (opt == "--prepend-rank") {
        const int rc = velk_schizo_base_convert(argv, i, 0, "--output", nullptr, "rank", false);
        return VELK_SUCCESS == rc ? VELK_ERR_SILENT : rc;
    }
    if (opt == "--skip-launch-node") {
        return velk_schizo_base_convert(argv, i, 0, "--map-by", nullptr, "NOLOCAL", true);
    }
    if (opt == "--outfile-pattern") {
        if (nullptr == value) {
            return VELK_ERR_BAD_PARAM;
        }
        // The value is copied into a string of its own because the conversion edits the argv it
        // came from. "--outfile-pattern log" passes on "file" with "log:pattern", and "pattern" is
        // one of the qualifiers listed in output_qualifiers.
        const std::string pattern = std::string(value) + ":pattern";
        const int rc =
            velk_schizo_base_convert(argv, i, 1, "--output", "file", pattern.c_str(), false);
        return VELK_SUCCESS == rc ? VELK_ERR_SILENT : rc;
    }
    // The option itself stays and at most its value changes, hence VELK_SCHIZO_KEPT even after a
    // replacement. A missing value is left as it is, and a value already in native form is not
    // replaced.
    if (opt == "--bind-to" || opt == "--map-by") {
        if (nullptr != value) {
            const std::string now = native_value(opt, value);
            if (now != value) {
                const int rc = velk_cmd_line_argv_replace(*argv, i + 1, now.c_str());
                if (VELK_SUCCESS != rc) {
                    return rc;
                }
            }
        }
        return VELK_SCHIZO_KEPT;
    }
    return VELK_SUCCESS;
}

// Called back from a noexcept function, so a bad_alloc leaving it would end the program; it
// becomes an error code instead.
int convert(const char *option, char ***argv, int i)
{
    try {
        return convert_one(option, argv, i);
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}

// These lists replace the base ones in hydra_tables. Each ends with nullptr, which has to stay
// last when a name is added.
const char *const map_by_directives[] = {"slot",    "hwthread", "core",    "l1cache",  "l2cache",
                                         "l3cache", "l4cache",  "l5cache", "package",  "node",
                                         "seq",     "dist",     "ppr",     "rankfile", nullptr};
const char *const output_directives[] = {
    "tag", "rank", "timestamp", "xml", "merge-stderr-to-stdout", "directory", "filename", nullptr};
const char *const output_qualifiers[] = {"nocopy", "pattern", nullptr};

velk_schizo_base_sanity_tables_t hydra_tables()
{
    // Starts from a copy of the base tables, so the fields not replaced below keep the base values
    // and the shared tables are not modified.
    velk_schizo_base_sanity_tables_t t = velk_schizo_base_sanity_tables;
    t.map_by_directives = map_by_directives;
    t.output_directives = output_directives;
    t.output_qualifiers = output_qualifiers;
    return t;
}

void job_info(velk_cmd_line_t *, void *) {}
int allow_run_as_root(velk_cmd_line_t *)
{
    // Running as root is accepted without the option or the environment variables that the velk
    // personality asks for.
    return VELK_SUCCESS;
}

} // namespace

int velk_schizo_hydra_define_cli(velk_cmd_line_t *cli) noexcept
{
    if (nullptr == cli) {
        return VELK_ERR_BAD_PARAM;
    }
    // The first call builds the option table and can run out of memory; this function is noexcept,
    // so the exception has to be caught here.
    try {
        return velk_cmd_line_add(cli, table().data());
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}

// Looks for a help request with a topic in the raw argv, then falls back to the parsed cli for the
// general usage text. VELK_ERR_SILENT means that help was printed, VELK_SUCCESS that nothing was.
int velk_schizo_hydra_check_help(velk_cmd_line_t *cli, char **argv) noexcept
{
    // Starts at 1 to skip the tool's name. The first --help or -help decides, since each path
    // after the match leaves the loop.
    for (int i = 1; nullptr != argv && nullptr != argv[i]; ++i) {
        if (0 != strcmp(argv[i], "--help") && 0 != strcmp(argv[i], "-help")) {
            continue;
        }
        const char *topic = argv[i + 1];
        // With no topic after it, -help returns at once without printing, while --help goes on to
        // the test of the parsed option. An unknown topic also goes on to that test.
        if (nullptr == topic) {
            if (0 == strcmp(argv[i], "-help")) {
                return VELK_SUCCESS;
            }
            break;
        }
        if (0 == strcmp(topic, "--bind-to")) {
            fprintf(stderr, "%s\n", bind_to_help);
            return VELK_ERR_SILENT;
        }
        if (0 == strcmp(topic, "--map-by")) {
            fprintf(stderr, "%s\n", map_by_help);
            return VELK_ERR_SILENT;
        }
        break;
    }
    if (!velk_cmd_line_is_taken(cli, "help")) {
        return VELK_SUCCESS;
    }
    const char *tool = (nullptr != argv && nullptr != argv[0]) ? argv[0] : "hydra";
    if (const char *slash = strrchr(tool, '/'); nullptr != slash) {
        tool = slash + 1;
    }
    char *usage = velk_cmd_line_get_usage_msg(cli);
    fprintf(stderr,
            "\nUsage: %s [global opts] [local opts for exec1] [exec1] [exec1 args] :[local opts "
            "for exec2] [exec2] [exec2 args] : ...\n%s\n",
            tool, nullptr == usage ? "" : usage);
    free(usage);
    return VELK_ERR_SILENT;
}

// Turns an "inherit" qualifier of --map-by into two default parameters. With a target,
// "package:inherit" appends "--velkmca rmaps_default_inherit 1" and "--velkmca
// rmaps_default_mapping_policy package:inherit"; without one, the same settings go into the
// process environment.
int velk_schizo_hydra_parse_cli(int argc, int start, char **argv, char ***target) noexcept
{
    for (int i = 0; i < argc - start && nullptr != argv[i]; ++i) {
        if (0 != strcmp(argv[i], "--map-by") || nullptr == argv[i + 1]) {
            continue;
        }
        const char *value = argv[i + 1];
        // "noinherit" contains "inherit", so the second test is needed to keep it from switching
        // inheritance on.
        if (!icontains(value, "inherit") || icontains(value, "noinherit")) {
            continue;
        }
        if (nullptr != target) {
            const char *add[] = {"--velkmca", "rmaps_default_inherit",        "1",
                                 "--velkmca", "rmaps_default_mapping_policy", value};
            for (const char *a : add) {
                // An append that fails ends the call, and the arguments already appended stay in
                // target.
                const int rc = velk_argv_append_nosize(target, a);
                if (VELK_SUCCESS != rc) {
                    return rc;
                }
            }
        } else {
            // Existing values are overwritten, so with several inheriting --map-by options the
            // last policy wins.
            setenv("VELK_MCA_rmaps_default_inherit", "1", 1);
            setenv("VELK_MCA_rmaps_default_mapping_policy", value, 1);
        }
    }
    return VELK_SUCCESS;
}

int velk_schizo_hydra_parse_deprecated_cli(velk_cmd_line_t *, int *argc, char ***argv) noexcept
{
    const int rc = velk_cmd_line_process_deprecated(argv, deprecated, convert);
    // Counted again even after an error, because conversions before the failure may already have
    // changed the length of argv.
    if (nullptr != argc) {
        *argc = velk_cmd_line_argv_count(*argv);
    }
    return rc;
}

int velk_schizo_hydra_parse_env(velk_cmd_line_t *cli, char **, char ***dstenv,
                                bool cmdline) noexcept
{
    // On the command-line pass this personality adds nothing and says so with VELK_SCHIZO_HANDLED;
    // the genv pairs are applied only on the environment pass.
    if (cmdline) {
        return VELK_SCHIZO_HANDLED;
    }
    const int n = velk_cmd_line_get_ninsts(cli, "genv");
    for (int k = 0; k < n; ++k) {
        char *name = velk_schizo_velk_strip_quotes(velk_cmd_line_get_param(cli, "genv", k, 0));
        char *value = velk_schizo_velk_strip_quotes(velk_cmd_line_get_param(cli, "genv", k, 1));
        // Preset so that a null name or value, whether from a missing parameter or a failed copy,
        // is reported as lack of memory. Both copies are freed before rc is tested, which covers
        // the error return too.
        int rc = VELK_ERR_OUT_OF_RESOURCE;
        if (nullptr != name && nullptr != value) {
            rc = velk_setenv(name, value, true, dstenv);
        }
        free(name);
        free(value);
        if (VELK_SUCCESS != rc) {
            return rc;
        }
    }
    return VELK_SUCCESS;
}

int velk_schizo_hydra_detect_proxy(const char *cmdpath) noexcept
{
    // The match may be anywhere in the path, so "/opt/mpich/bin/mpiexec" gives 100. A path that
    // does not match still leaves the decision to the environment variable, unlike in the velk
    // personality.
    if (nullptr != cmdpath &&
        (nullptr != strstr(cmdpath, "hydra") || nullptr != strstr(cmdpath, "mpich"))) {
        return 100;
    }
    const char *proxy = getenv("VELK_MCA_schizo_proxy");
    if (nullptr != proxy && (0 == strcmp(proxy, "hydra") || 0 == strcmp(proxy, "mpich"))) {
        return 100;
    }
    return 0;
}

int velk_schizo_hydra_check_sanity(velk_cmd_line_t *cli) noexcept
{
    // Static, so the base tables are copied once, on the first call, and the address passed on
    // stays valid afterwards.
    static const velk_schizo_base_sanity_tables_t tables = hydra_tables();
    return velk_schizo_base_sanity_with(cli, &tables);
}

// The initialisers are positional and must follow the slot order of velk_schizo_base_module_t.
// define_cli, allow_run_as_root and check_sanity have the same signature, so swapping them would
// still compile. setup_app, setup_fork, setup_child and finalize are left empty.
velk_schizo_base_module_t velk_schizo_hydra_module = {
    "hydra",
    nullptr,
    velk_schizo_hydra_define_cli,
    velk_schizo_hydra_check_help,
    velk_schizo_hydra_parse_cli,
    velk_schizo_hydra_parse_deprecated_cli,
    velk_schizo_hydra_parse_env,
    velk_schizo_hydra_detect_proxy,
    allow_run_as_root,
    nullptr,
    nullptr,
    nullptr,
    job_info,
    velk_schizo_hydra_check_sanity,
    nullptr,
};
