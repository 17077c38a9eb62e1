/*
 * Implements the velk launcher personality, and also supplies the option table, value counting and
 * quote stripping that other personalities can build on. The module record at the end collects its
 * callbacks. Deprecated options are rewritten in argv by convert, which looks up in the option
 * tables how many values an option takes. Parameters found in the environment are forwarded either
 * as command-line arguments or as variables, depending on the pass, and -x options are applied on
 * the environment pass only. The master flag is shared state that decides whether the master
 * options are defined.
 */
#include "velk/mca/schizo/velk/schizo_velk.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "velk/core/output.h"
#include "velk/core/text.h"
#include "velk/mca/schizo/base/base.h"

namespace
{

// One-letter names for the value types keep each table row short.
constexpr int S = VELK_CMD_LINE_TYPE_STRING;
constexpr int I = VELK_CMD_LINE_TYPE_INT;
constexpr int B = VELK_CMD_LINE_TYPE_BOOL;

// Option groups of the usage text.
enum Group { general = 0, debug, output, input, launch, mapping, recovery, master };

} // namespace

// Each row gives the short name, long name, number of values, value type, usage group and help
// text. Only a row with neither name ends the table, so N and x may have a null long name. The
// number of values matters beyond parsing, because nvalues reads it when a deprecated option is
// converted. The hydra personality derives its own table from this one and finds its insertion
// points by long name.
const velk_cmd_line_init_t velk_schizo_velk_cmd_line_init[] = {
    {'h', "help", 0, B, general, "This help message"},
    {'V', "version", 0, B, general, "Print version and exit"},
    {'v', "verbose", 0, B, general, "Be verbose"},
    {'q', "quiet", 0, B, general, "Suppress helpful messages"},
    {'\0', "parsable", 0, B, general, "When used with --version, produce machine-readable output"},
    {'\0', "parseable", 0, B, general, "Synonym for --parsable"},
    {'\0', "launch-agent", 1, S, launch, "Name of the daemon executable on remote nodes"},
    {'\0', "max-vm-size", 1, I, launch, "Number of daemons to start"},
    {'\0', "debug-daemons", 0, B, debug, "Debug the daemons"},
    {'\0', "debug-daemons-file", 0, B, debug, "Debug the daemons, storing output in files"},
    {'\0', "leave-session-attached", 0, B, debug, "Do not discard the daemons' output"},
    {'\0', "tmpdir", 1, S, general, "Set the root of the session directory tree"},
    {'\0', "prefix", 1, S, launch, "Prefix of the installation on remote nodes"},
    {'\0', "noprefix", 0, B, launch, "Do not set a prefix on remote nodes"},
    {'\0', "mca", 2, S, general, "Pass a generic parameter (name value)"},
    {'\0', "velkmca", 2, S, general, "Pass a runtime-environment parameter (name value)"},
    {'\0', "duvamca", 2, S, general, "Pass a library parameter (name value)"},
    {'\0', "gduvamca", 2, S, general, "Pass a global library parameter (name value)"},
    {'\0', "tune", 1, S, general, "Files of parameters to apply"},
    {'\0', "forward-signals", 1, S, launch, "Additional signals to forward to the processes"},
    {'\0', "debug", 0, B, debug, "Deprecated: use --debug-devel"},
    {'\0', "debug-verbose", 1, I, debug, "Verbosity of the runtime's debug output"},
    {'d', "debug-devel", 0, B, debug, "Enable debugging of the runtime environment"},
    {'\0', "timeout", 1, I, launch, "Seconds before the job is ended"},
    {'\0', "report-state-on-timeout", 0, B, debug, "Report the job's state when it times out"},
    {'\0', "get-stack-traces", 0, B, debug, "Get stack traces of the processes when it times out"},
    {'\0', "spawn-timeout", 1, I, launch, "Seconds allowed for a spawn to complete"},
    {'\0', "allow-run-as-root", 0, B, general, "Allow execution as root (strongly discouraged)"},
    {'c', "np", 1, I, launch, "Number of processes to run"},
    {'n', "n", 1, I, launch, "Number of processes to run"},
    {'N', nullptr, 1, I, mapping, "Number of processes to run per node"},
    {'\0', "app", 1, S, launch, "Application context file"},
    {'\0', "output", 1, S, output, "Comma list of output directives"},
    {'\0', "report-child-jobs-separately", 0, B, output, "Report the exit status of child jobs"},
    {'\0', "xml", 0, B, output, "Deprecated: use --output xml"},
    {'\0', "tag-output", 0, B, output, "Deprecated: use --output tag"},
    {'\0', "timestamp-output", 0, B, output, "Deprecated: use --output timestamp"},
    {'\0', "output-directory", 1, S, output, "Deprecated: use --output dir=<path>"},
    {'\0', "output-filename", 1, S, output, "Deprecated: use --output file=<name>"},
    {'\0', "merge-stderr-to-stdout", 0, B, output, "Merge standard error into standard output"},
    {'\0', "xterm", 1, S, output, "Ranks whose output goes to an xterm window"},
    {'\0', "stream-buffering", 1, S, output, "Buffering of the processes' output streams"},
    {'\0', "stdin", 1, S, input, "Ranks that receive standard input (all, none or a rank)"},
    {'\0', "output-proctable", 1, S, output, "Deprecated: use --display map-devel"},
    {'\0', "stop-on-exec", 0, B, debug, "Stop each process at its first instruction"},
    {'s', "preload-binary", 0, B, launch, "Copy the executables to the remote nodes"},
    {'\0', "preload-files", 1, S, launch, "Files to copy to the remote nodes"},
    {'x', nullptr, 1, S, launch, "Export an environment variable (NAME or NAME=VALUE)"},
    {'\0', "wdir", 1, S, launch, "Working directory of the processes"},
    {'\0', "wd", 1, S, launch, "Synonym for --wdir"},
    {'\0', "set-cwd-to-session-dir", 0, B, launch,
     "Use the session directory as working directory"},
    {'\0', "path", 1, S, launch, "Path to search for the executables"},
    {'\0', "show-progress", 0, B, output, "Report the progress of the launch"},
    {'\0', "pset", 1, S, launch, "Name of the process set of this application"},
    {'\0', "hostfile", 1, S, mapping, "File listing the hosts to use"},
    {'\0', "machinefile", 1, S, mapping, "Synonym for --hostfile"},
    {'H', "host", 1, S, mapping, "Comma list of hosts to use"},
    {'\0', "map-by", 1, S, mapping, "Mapping policy"},
    {'\0', "rank-by", 1, S, mapping, "Ranking policy"},
    {'\0', "bind-to", 1, S, mapping, "Binding policy"},
    {'\0', "rankfile", 1, S, mapping, "File of rank-to-host assignments"},
    {'\0', "display", 1, S, output, "Comma list of things to display"},
    {'\0', "do-not-launch", 0, B, mapping, "Deprecated: use --map-by :donotlaunch"},
    {'\0', "display-devel-map", 0, B, output, "Deprecated: use --display map-devel"},
    {'\0', "display-topo", 0, B, output, "Deprecated: use --display topo"},
    {'\0', "report-bindings", 0, B, output, "Deprecated: use --display bind"},
    {'\0', "display-devel-allocation", 0, B, output, "Display the detailed allocation"},
    {'\0', "display-map", 0, B, output, "Deprecated: use --display map"},
    {'\0', "display-allocation", 0, B, output, "Deprecated: use --display allocation"},
    {'\0', "enable-recovery", 0, B, recovery, "Restart processes that fail"},
    {'\0', "max-restarts", 1, I, recovery, "Number of restarts per process"},
    {'\0', "disable-recovery", 0, B, recovery, "Do not restart processes that fail"},
    {'\0', "continuous", 0, B, recovery, "Keep the job running whatever fails"},
    {'\0', "initial-errhandler", 1, S, recovery, "Initial error handler of the processes"},
    {'\0', "display-comm", 0, B, output, "Display the communication methods chosen"},
    {'\0', "display-comm-finalize", 0, B, output, "Display the communication methods at finalize"},
    {'\0', nullptr, 0, 0, 0, nullptr},
};

// Added after the general table when velk_schizo_velk_is_master is set. nvalues searches it
// whatever the flag says. Its names must stay distinct from those of the general table, since that
// table is searched first.
const velk_cmd_line_init_t velk_schizo_velk_master_cmd_line_init[] = {
    {'\0', "no-ready-msg", 0, B, master, "Do not print a ready message"},
    {'\0', "daemonize", 0, B, master, "Run in the background"},
    {'\0', "system-server", 0, B, master, "Act as the system server"},
    {'\0', "set-sid", 0, B, master, "Detach from the terminal's session"},
    {'\0', "report-pid", 1, S, master, "Print the process id to a file, \"-\" or \"+\""},
    {'\0', "report-uri", 1, S, master, "Print the contact text to a file, \"-\" or \"+\""},
    {'\0', "test-suicide", 1, B, master, "Die after this many seconds (testing)"},
    {'\0', "default-hostfile", 1, S, master, "Default host file"},
    {'\0', "singleton", 1, S, master, "Act for the given singleton"},
    {'\0', "keepalive", 1, I, master, "Pipe whose closing ends the master"},
    {'\0', nullptr, 0, 0, 0, nullptr},
};

// Read when velk_schizo_velk_define_cli runs, so it has to be set before that call; a later change
// does not add or remove options.
bool velk_schizo_velk_is_master = false;

namespace
{

constexpr const char *help_file = "help-schizo-base.txt";

// A result of 0 means either an unknown option or one that takes no value. A plain flag of the
// first table is therefore looked up in the second as well, which still gives 0 because the two
// tables share no name.
int nvalues(const char *option)
{
    int n = velk_schizo_velk_num_values(velk_schizo_velk_cmd_line_init, option);
    if (0 == n) {
        n = velk_schizo_velk_num_values(velk_schizo_velk_master_cmd_line_init, option);
    }
    return n;
}

// Rewrites the deprecated option at argv[i]. Simple renames come from a table, while options whose
// value has to be moved or edited have their own branches. VELK_SCHIZO_HANDLED is returned when a
// replacement was made and announced here, VELK_SCHIZO_KEPT when the option stays without a
// message, and VELK_ERR_NOT_FOUND when no branch applies.
int convert_one(const char *option, char ***argv, int i)
{
    const std::string_view opt = option;
    const int n = nvalues(option);
    // One rename: the old option, the current option, and either a directive or a modifier for it.
    // Each row sets one of the last two and leaves the other null. "--display-map" thus becomes
    // "--display" with the directive "map", while "--do-not-launch" becomes "--map-by" with only
    // the modifier "DONOTLAUNCH".
    struct Display {
        const char *deprecated;
        const char *option;
        const char *directive;
        const char *modifier;
    };
    static constexpr Display simple[] = {
        {"--display-devel-map", "--display", "map-devel", nullptr},
        {"--output-proctable", "--display", "map-devel", nullptr},
        {"--display-map", "--display", "map", nullptr},
        {"--display-topo", "--display", "topo", nullptr},
        {"--report-bindings", "--display", "bind", nullptr},
        {"--display-allocation", "--display", "allocation", nullptr},
        {"--do-not-launch", "--map-by", nullptr, "DONOTLAUNCH"},
        {"--do-not-resolve", "--map-by", nullptr, "DONOTRESOLVE"},
        {"--tag-output", "--output", "tag", nullptr},
        {"--timestamp-output", "--output", "timestamp", nullptr},
        {"--xml", "--output", "xml", nullptr},
    };
    for (const Display &d : simple) {
        if (opt == d.deprecated) {
            // n matters for --output-proctable, which takes a value according to the option table
            // and so passes 1; the other rows pass 0.
            return velk_schizo_base_convert(argv, i, n, d.option, d.directive, d.modifier, true);
        }
    }
    // Null when the option is the last argument, because argv ends with a null entry.
    const char *value = (*argv)[i + 1];
    if (opt == "--output-directory" || opt == "--output-filename") {
        if (nullptr == value) {
            return VELK_ERR_BAD_PARAM;
        }
        // Copied because value points into the argv that the conversion is about to edit.
        // "--output-directory /tmp/out" is passed on as "dir" with "/tmp/out", and
        // --output-filename uses "file" in the same way.
        const std::string v = value;
        return velk_schizo_base_convert(
            argv, i, 1, "--output", opt == "--output-directory" ? "dir" : "file", v.c_str(), true);
    }
    if (opt == "-N") {
        if (nullptr == value) {
            return VELK_ERR_BAD_PARAM;
        }
        // "-N 4" becomes "--map-by ppr:4:node", that is, four processes per node. The count of 1
        // covers the number that followed -N.
        const std::string ppr = std::string("ppr:") + value + ":node";
        return velk_schizo_base_convert(argv, i, 1, "--map-by", ppr.c_str(), nullptr, true);
    }
    if (opt == "--debug") {
        // A flag without a value, so replacing the one entry is enough and the length of argv does
        // not change.
        const int rc = velk_cmd_line_argv_replace(*argv, i, "--debug-devel");
        if (VELK_SUCCESS != rc) {
            return rc;
        }
        (void) velk_show_help(help_file, "deprecated-converted", true, "--debug", "--debug-devel");
        return VELK_SCHIZO_HANDLED;
    }
    if (opt == "--map-by" || opt == "--rank-by" || opt == "--bind-to") {
        // A missing value is not treated as an error here, unlike for the output options and -N
        // above; the option simply stays.
        if (nullptr == value) {
            return VELK_SCHIZO_KEPT;
        }
        // Kept as a copy because the replacement below does away with the argv entry, and the old
        // text is still needed for the message.
        const std::string v = value;
        // A --map-by value with qualifiers but no object gets "core" put in front, so ":pe=2"
        // becomes "core:pe=2". This is done without a message, hence VELK_SCHIZO_KEPT.
        if (opt == "--map-by" && v.starts_with(":")) {
            const int rc = velk_cmd_line_argv_replace(*argv, i + 1, ("core" + v).c_str());
            return VELK_SUCCESS == rc ? VELK_SCHIZO_KEPT : rc;
        }
        // "socket" is the old name of "package" and has six characters, so substr(6) keeps
        // whatever follows: "socket:pe=2" becomes "package:pe=2". Only a leading "socket" counts,
        // and the user is shown the old and the new form.
        if (v.starts_with("socket")) {
            const std::string now = "package" + v.substr(6);
            const int rc = velk_cmd_line_argv_replace(*argv, i + 1, now.c_str());
            if (VELK_SUCCESS != rc) {
                return rc;
            }
            const std::string before = std::string(option) + " " + v;
            const std::string after = std::string(option) + " " + now;
            (void) velk_show_help(help_file, "deprecated-converted", true, before.c_str(),
                                  after.c_str());
            return VELK_SCHIZO_HANDLED;
        }
        return VELK_SCHIZO_KEPT;
    }
    return VELK_ERR_NOT_FOUND;
}

// Turns a bad_alloc from the string work into an error code, because the function that passes this
// callback on is noexcept.
int convert(const char *option, char ***argv, int i)
{
    try {
        return convert_one(option, argv, i);
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}

// The list ends with nullptr. --map-by, --rank-by and --bind-to are current options, listed so
// that convert_one can correct old forms of their values. An option added here also needs a row or
// a branch in convert_one, which otherwise answers VELK_ERR_NOT_FOUND.
constexpr const char *deprecated[] = {"--display-devel-map",
                                      "--display-map",
                                      "--display-topo",
                                      "--display-diff",
                                      "--report-bindings",
                                      "--display-allocation",
                                      "--do-not-launch",
                                      "--tag-output",
                                      "--timestamp-output",
                                      "--xml",
                                      "-N",
                                      "--map-by",
                                      "--rank-by",
                                      "--bind-to",
                                      "--output-proctable",
                                      "--output-filename",
                                      "--output-directory",
                                      "--debug",
                                      nullptr};

// The parameter prefixes parse_env forwards. A ZENA_MCA_ entry is forwarded
// only for the runtime environment's frameworks.
constexpr const char *zena_frameworks[] = {"errmgr", "ess",    "filem", "grpcomm", "iof",
                                           "odls",   "oob",    "plm",   "ras",     "rmaps",
                                           "rml",    "routed", "rtc",   "schizo",  "state"};

// The value of name in env, or nullptr.
const char *env_get(char **env, const char *name)
{
    // The '=' test after the first n characters keeps "PATH" from matching "PATHEXT=...". The
    // result points into the env entry and is not a copy, so it must not be used after that entry
    // is replaced. A null env gives nullptr.
    const size_t n = strlen(name);
    for (int i = 0; nullptr != env && nullptr != env[i]; ++i) {
        if (0 == strncmp(env[i], name, n) && '=' == env[i][n]) {
            return env[i] + n + 1;
        }
    }
    return nullptr;
}

// Whether --velkmca or --duvamca NAME is in argv already.
bool in_argv(char **argv, const std::string &name)
{
    // Only the name is compared, not the value, and both option spellings count. A parameter
    // already given as an argument therefore takes precedence over one from the environment.
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        if ((0 == strcmp(argv[i], "--velkmca") || 0 == strcmp(argv[i], "--duvamca")) &&
            nullptr != argv[i + 1] && name == argv[i + 1]) {
            return true;
        }
    }
    return false;
}

// Forwards MCA parameters from srcenv. With cmdline set, dstenv is an argument list and
// "VELK_MCA_rmaps_base_verbose=5" is appended as "--velkmca rmaps_base_verbose 5". Otherwise
// dstenv is an environment, the variable is set there under its full name, and the -x options
// follow. dstenv itself must not be null, which the public wrapper checks, but *dstenv may be.
int parse_env(velk_cmd_line_t *cli, char **srcenv, char ***dstenv, bool cmdline)
{
    for (int i = 0; nullptr != srcenv && nullptr != srcenv[i]; ++i) {
        const std::string_view entry = srcenv[i];
        std::string_view prefix;
        // The default also serves ZENA_MCA_ entries; only the DUVA_MCA_ prefix selects another
        // option.
        const char *opt = "--velkmca";
        if (entry.starts_with("VELK_MCA_")) {
            prefix = "VELK_MCA_";
        } else if (entry.starts_with("DUVA_MCA_")) {
            prefix = "DUVA_MCA_";
            opt = "--duvamca";
        } else if (entry.starts_with("ZENA_MCA_")) {
            // 9 is the length of "ZENA_MCA_". The rest is compared with the framework names by its
            // leading characters, so "plm_base_verbose" is accepted through "plm".
            const std::string_view param = entry.substr(9);
            bool ours = false;
            for (const char *fw : zena_frameworks) {
                ours = ours || param.starts_with(fw);
            }
            if (!ours) {
                continue;
            }
            prefix = "ZENA_MCA_";
        } else {
            continue;
        }
        // The first '=' after the prefix ends the name, so a value may itself contain '='. An
        // entry without one is skipped.
        const size_t eq = entry.find('=', prefix.size());
        if (std::string_view::npos == eq) {
            continue;
        }
        // Copies are needed because a piece of a string_view is not null-terminated, as the C
        // functions below require.
        const std::string name(entry.substr(prefix.size(), eq - prefix.size()));
        const std::string value(entry.substr(eq + 1));
        int rc = VELK_SUCCESS;
        if (cmdline) {
            // The search covers the arguments appended by earlier rounds too. If two prefixes
            // carry the same parameter name, the first entry in srcenv is used and the later one
            // is dropped.
            if (!in_argv(*dstenv, name)) {
                if (VELK_SUCCESS != (rc = velk_argv_append_nosize(dstenv, opt)) ||
                    VELK_SUCCESS != (rc = velk_argv_append_nosize(dstenv, name.c_str())) ||
                    VELK_SUCCESS != (rc = velk_argv_append_nosize(dstenv, value.c_str()))) {
                    return rc;
                }
            }
            continue;
        }
        const std::string var(entry.substr(0, eq));
        // When srcenv is the process environment itself, the value is already there, and setenv
        // could move the array while the loop walks it. For any other source the variable is
        // copied into the process, where the getenv for -x below can find it.
        if (srcenv != ::environ) {
            setenv(var.c_str(), value.c_str(), 1);
        }
        if (VELK_SUCCESS != (rc = velk_setenv(var.c_str(), value.c_str(), true, dstenv))) {
            return rc;
        }
    }
    // The -x options set variables, so they have no place in an argument list, and without a cli
    // there are none to read.
    if (cmdline || nullptr == cli) {
        return VELK_SUCCESS;
    }
    const int n = velk_cmd_line_get_ninsts(cli, "x");
    for (int k = 0; k < n; ++k) {
        char *stripped = velk_schizo_velk_strip_quotes(velk_cmd_line_get_param(cli, "x", k, 0));
        // A null parameter also gives null here, so it is reported in the same way as a failed
        // copy.
        if (nullptr == stripped) {
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        const std::string x = stripped;
        free(stripped);
        std::string name = x;
        std::string value;
        // "-x FOO=a=b" is split at the first '=' into FOO and "a=b". "-x FOO" takes the current
        // value from the process environment; if FOO is not set there, the user is told and the
        // option is skipped without failing the call.
        if (const size_t eq = x.find('='); std::string::npos != eq) {
            name = x.substr(0, eq);
            value = x.substr(eq + 1);
        } else if (const char *v = getenv(name.c_str()); nullptr != v) {
            value = v;
        } else {
            (void) velk_show_help(help_file, "missing-envar-param", true, name.c_str());
            continue;
        }
        // A variable that dstenv already holds with another value is an error, while a repeat of
        // the same value passes. "-x A=1 -x A=2" therefore fails at the second option, after A=1
        // has been set.
        if (const char *old = env_get(*dstenv, name.c_str()); nullptr != old && value != old) {
            (void) velk_show_help(help_file, "duplicate-mca-value", true, name.c_str(),
                                  value.c_str(), old);
            return VELK_ERR_BAD_PARAM;
        }
        const int rc = velk_setenv(name.c_str(), value.c_str(), true, dstenv);
        if (VELK_SUCCESS != rc) {
            return rc;
        }
    }
    return VELK_SUCCESS;
}

} // namespace

// Expects an option with its leading dashes, since the first character is dropped without a test.
// A single dash may introduce a short or a long name, so "-np" finds the long name "np". Two
// dashes match long names only, so "--N" does not find the short option N. An unknown option gives
// 0.
int velk_schizo_velk_num_values(const velk_cmd_line_init_t *table, const char *option) noexcept
{
    std::string_view opt = option;
    const bool long_form = opt.starts_with("--");
    // Limiting the count to the length matters for an empty option, because removing more
    // characters than the view holds is undefined.
    opt.remove_prefix(std::min<size_t>(long_form ? 2 : 1, opt.size()));
    for (const velk_cmd_line_init_t *e = table; '\0' != e->short_name || nullptr != e->long_name;
         ++e) {
        if ((nullptr != e->long_name && opt == e->long_name) ||
            (!long_form && 1 == opt.size() && opt[0] == e->short_name)) {
            return e->num_params;
        }
    }
    return 0;
}

// Returns a newly allocated string that the caller must free, or null if text is null or memory
// runs out. Only one matching outer pair is removed, so "'a b'" with n = 5 yields the three
// characters between the quotes, and unmatched quotes stay.
char *velk_schizo_velk_strip_quotes(const char *text) noexcept
{
    if (nullptr == text) {
        return nullptr;
    }
    const size_t n = strlen(text);
    // The length test keeps a lone quote character from serving as both the opening and the
    // closing quote, which would make n - 2 wrap around.
    if (n >= 2 &&
        (('"' == text[0] && '"' == text[n - 1]) || ('\'' == text[0] && '\'' == text[n - 1]))) {
        return strndup(text + 1, n - 2);
    }
    return strdup(text);
}

int velk_schizo_base_root_error_msg(void) noexcept
{
    // The effective user id decides, so a program running with root's rights through setuid counts
    // as root. Any other user gets VELK_SUCCESS without a message.
    if (0 != geteuid()) {
        return VELK_SUCCESS;
    }
    (void) velk_show_help(help_file, "run-as-root", true);
    return VELK_ERR_SILENT;
}

int velk_schizo_velk_define_cli(velk_cmd_line_t *cli) noexcept
{
    if (nullptr == cli) {
        return VELK_ERR_BAD_PARAM;
    }
    int rc = velk_cmd_line_add(cli, velk_schizo_velk_cmd_line_init);
    // The master options are added only if the general ones went in, so the first error is the one
    // returned.
    if (VELK_SUCCESS == rc && velk_schizo_velk_is_master) {
        rc = velk_cmd_line_add(cli, velk_schizo_velk_master_cmd_line_init);
    }
    return rc;
}

// Prints the usage text only if the parsed cli contains the help option, and then returns
// VELK_ERR_SILENT; VELK_SUCCESS means that no help was asked for.
int velk_schizo_velk_check_help(velk_cmd_line_t *cli, char **argv) noexcept
{
    if (!velk_cmd_line_is_taken(cli, "help")) {
        return VELK_SUCCESS;
    }
    const char *tool = (nullptr != argv && nullptr != argv[0]) ? argv[0] : "velk";
    // Keeps only the part after the last slash, so "/usr/bin/tool" is shown as "tool".
    if (const char *slash = strrchr(tool, '/'); nullptr != slash) {
        tool = slash + 1;
    }
    char *usage = velk_cmd_line_get_usage_msg(cli);
    (void) velk_show_help("help-qlaunch.txt", "qlaunch:usage", false, tool, "VELK", "0", tool,
                          nullptr == usage ? "" : usage, "https://velk.invalid/issues");
    // The usage text is an allocated string owned by this function. It may be null, which the
    // message replaces with an empty text and free accepts.
    free(usage);
    return VELK_ERR_SILENT;
}

// Stops at the first generic --mca with a message and VELK_ERR_SILENT, although the option table
// defines that option. Nothing is converted, and the target argument is not used.
int velk_schizo_velk_parse_cli(int argc, int start, char **argv, char ***) noexcept
{
    for (int i = 0; i < argc - start && nullptr != argv[i]; ++i) {
        if (0 == strcmp(argv[i], "--mca")) {
            const char *name = argv[i + 1];
            // argv[i + 2] may be read only if argv[i + 1] is not the terminating null entry;
            // otherwise the read would go past the end of the array.
            const char *value = nullptr == name ? nullptr : argv[i + 2];
            (void) velk_show_help(help_file, "unrecog-generic-param", true,
                                  nullptr == name ? "" : name, nullptr == value ? "" : value);
            return VELK_ERR_SILENT;
        }
    }
    return VELK_SUCCESS;
}

int velk_schizo_velk_parse_deprecated_cli(velk_cmd_line_t *, int *argc, char ***argv) noexcept
{
    const int rc = velk_cmd_line_process_deprecated(argv, deprecated, convert);
    // *argc has to follow *argv after an error too, because options before the failing one may
    // already have been rewritten.
    if (nullptr != argc) {
        *argc = velk_cmd_line_argv_count(*argv);
    }
    return rc;
}

int velk_schizo_velk_parse_env(velk_cmd_line_t *cli, char **srcenv, char ***dstenv,
                               bool cmdline) noexcept
{
    // parse_env dereferences dstenv without a test of its own, so null has to be refused here.
    if (nullptr == dstenv) {
        return VELK_ERR_BAD_PARAM;
    }
    try {
        return parse_env(cli, srcenv, dstenv, cmdline);
    } catch (const std::bad_alloc &) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
}

int velk_schizo_velk_detect_proxy(const char *cmdpath) noexcept
{
    // A given path decides alone: it must contain "velk", and the environment variable is not
    // consulted.
    if (nullptr != cmdpath) {
        return nullptr != strstr(cmdpath, "velk") ? VELK_SCHIZO_VELK_PRIORITY : 0;
    }
    const char *proxy = getenv("VELK_MCA_schizo_proxy");
    // With neither a path nor a proxy setting, this personality offers itself at its normal
    // priority. A setting that names it raises the answer to 100, and one that names another gives
    // 0.
    if (nullptr == proxy) {
        return VELK_SCHIZO_VELK_PRIORITY;
    }
    return 0 == strcmp(proxy, "velk") ? 100 : 0;
}

// The option is tried first, then the environment, and last the effective user. A user other than
// root therefore passes even without the option or the variables, through
// velk_schizo_base_root_error_msg.
int velk_schizo_velk_allow_run_as_root(velk_cmd_line_t *cli) noexcept
{
    if (velk_cmd_line_is_taken(cli, "allow-run-as-root")) {
        return VELK_SUCCESS;
    }
    const char *allow = getenv("VELK_ALLOW_RUN_AS_ROOT");
    const char *confirm = getenv("VELK_ALLOW_RUN_AS_ROOT_CONFIRM");
    // Both variables must be exactly "1"; one alone, or a value such as "yes", is not enough.
    if (nullptr != allow && nullptr != confirm && 0 == strcmp(allow, "1") &&
        0 == strcmp(confirm, "1")) {
        return VELK_SUCCESS;
    }
    return velk_schizo_base_root_error_msg();
}

namespace
{

// Fills the job_info slot with a function that does nothing, so calling the slot has no effect.
void job_info(velk_cmd_line_t *, void *) {}

} // namespace

// The order of the initialisers is the slot order of velk_schizo_base_module_t. Unlike the hydra
// record, this one fills setup_fork, and it uses the base sanity check directly because it needs
// no tables of its own.
velk_schizo_base_module_t velk_schizo_velk_module = {
    "velk",
    nullptr,
    velk_schizo_velk_define_cli,
    velk_schizo_velk_check_help,
    velk_schizo_velk_parse_cli,
    velk_schizo_velk_parse_deprecated_cli,
    velk_schizo_velk_parse_env,
    velk_schizo_velk_detect_proxy,
    velk_schizo_velk_allow_run_as_root,
    nullptr,
    velk_schizo_velk_setup_fork,
    nullptr,
    job_info,
    velk_schizo_base_sanity,
    nullptr,
};
