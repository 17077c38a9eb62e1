/*
 * Sets up the state shared by the component system on the first open and takes it down on the last
 * close; a count turns the calls in between into no-ops. Opening builds the default search path,
 * registers the base parameters, points output stream 0 where the verbose parameter says, and
 * finally initialises the component repository. The order matters: the stream can be described
 * once the verbose text is settled, and the paths have to exist before they serve as a default.
 */
#include "mca/base/base.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_var_group.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/argv.h"
#include "util/environ.h"
#include "util/output.h"

extern "C" {

// Holds the default path until registration, and afterwards the text owned by the parameter
// system, which is why closing does not free it.
char *duva_mca_base_component_path = nullptr;
char *duva_mca_base_system_default_path = nullptr;
char *duva_mca_base_user_default_path = nullptr;
bool duva_mca_base_component_show_load_errors = false;
bool duva_mca_base_component_track_load_errors = false;
bool duva_mca_base_component_disable_dlopen = false;
}

namespace
{

int open_count = 0;
// Storage of the "verbose" parameter; owned by the parameter system.
char *verbose_text = nullptr;

// Compares just the length of the prefix, ignoring case, so "LEVEL:5" matches "level".
bool starts_with_nocase(const char *text, const char *prefix)
{
    return 0 == strncasecmp(text, prefix, strlen(prefix));
}

// A base parameter still registered from an earlier open holds a text the
// parameter system owns; it must not be replaced by a new default before
// registering again, or the system would free the new default as its own.
bool still_registered(const char *name)
{
    return 0 <= duva_mca_base_var_find("duva", "mca", "base", name);
}

// Registers one base parameter and, unless told otherwise, its deprecated
// synonym "mca_<name>". Results are not looked at: a parameter that cannot
// be registered keeps the default its storage holds.
void register_base_param(const char *name, const char *description, duva_mca_base_var_type_t type,
                         void *storage, bool with_synonym)
{
    int idx = duva_mca_base_var_register("duva", "mca", "base", name, description, type, nullptr, 0,
                                         DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
                                         DUVA_MCA_BASE_VAR_SCOPE_READONLY, storage);
    if (with_synonym && 0 <= idx) {
        (void) duva_mca_base_var_register_synonym(idx, "duva", "mca", nullptr, name,
                                                  DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED);
    }
}

// Fills a stream description from the "verbose" text, a comma list of
// stderr, stdout, syslog..., file[:suffix], fileappend and level[:N].
void parse_verbose(char *text, duva_output_stream_t *lds)
{
    DUVA_CONSTRUCT(lds, duva_output_stream_t);
    if (nullptr == text) {
        lds->lds_syslog_ident = "zena";
        lds->lds_want_stderr = true;
        return;
    }
    char **elems = duva_argv_split(text, ',');
    for (int i = 0; nullptr != elems && nullptr != elems[i]; ++i) {
        const char *e = elems[i];
        if (0 == strcasecmp(e, "syslog") || starts_with_nocase(e, "syslogpri:") ||
            starts_with_nocase(e, "syslogid:")) {
            // The syslog forms are recognised but not acted on: they give a message and choose no
            // destination.
            duva_output(0, "syslog support requested but not available on this system");
        } else if (0 == strcasecmp(e, "stdout")) {
            lds->lds_want_stdout = true;
        } else if (0 == strcasecmp(e, "stderr")) {
            lds->lds_want_stderr = true;
        } else if (0 == strcasecmp(e, "file") || 0 == strcasecmp(e, "file:")) {
            // A bare "file:" is caught here, before the prefix test below would store an empty
            // suffix.
            lds->lds_want_file = true;
        } else if (starts_with_nocase(e, "file:")) {
            lds->lds_want_file = true;
            free(lds->lds_file_suffix);
            // Skips the five characters of "file:". With "file:a,file:b" the first copy has been
            // freed and the suffix ends up as "b".
            lds->lds_file_suffix = strdup(e + 5);
        } else if (0 == strcasecmp(e, "fileappend")) {
            lds->lds_want_file = true;
            lds->lds_want_file_append = true;
        } else if (starts_with_nocase(e, "level")) {
            // e[5] is the character after "level": "level:10" gives 10, while "level" and "level5"
            // have no colon there and give 0.
            lds->lds_verbose_level = (':' == e[5]) ? atoi(e + 6) : 0;
        }
    }
    duva_argv_free(elems);
    // A text such as "level:5" names no destination, and without this the stream would have none.
    if (!lds->lds_want_stdout && !lds->lds_want_stderr && !lds->lds_want_file) {
        lds->lds_want_stderr = true;
    }
}

} // namespace

extern "C" {

int duva_mca_base_open(void) noexcept
{
    if (0 != open_count++) {
        return DUVA_SUCCESS;
    }

    free(duva_mca_base_system_default_path);
    duva_mca_base_system_default_path = nullptr;
    if (nullptr != duva_pinstall_dirs.pkglibdir) {
        duva_mca_base_system_default_path = strdup(duva_pinstall_dirs.pkglibdir);
        if (nullptr == duva_mca_base_system_default_path) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    free(duva_mca_base_user_default_path);
    duva_mca_base_user_default_path = nullptr;
    const char *home = duva_home_directory(geteuid());
    if (nullptr != home &&
        0 > asprintf(&duva_mca_base_user_default_path, "%s/.duva/components", home)) {
        // asprintf leaves the pointer undefined when it fails, so it is set back before a later
        // free can see it.
        duva_mca_base_user_default_path = nullptr;
        return DUVA_ERR_OUT_OF_RESOURCE;
    }

    // The default path lists the installed directory first, then the
    // user's; either may be unknown.
    char *default_path = nullptr;
    int n;
    if (nullptr != duva_mca_base_system_default_path &&
        nullptr != duva_mca_base_user_default_path) {
        // With "/opt/lib" and a home of "/home/u" this gives "/opt/lib:/home/u/.duva/components".
        n = asprintf(&default_path, "%s%c%s", duva_mca_base_system_default_path, ':',
                     duva_mca_base_user_default_path);
    } else {
        const char *only = nullptr != duva_mca_base_system_default_path
                               ? duva_mca_base_system_default_path
                               : duva_mca_base_user_default_path;
        // With neither directory known the default is an allocated empty string, not nullptr, so
        // the code below can treat it like the others.
        n = asprintf(&default_path, "%s", nullptr == only ? "" : only);
    }
    if (0 > n) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }

    // When the parameter is still registered the new default is not stored, and the pointer
    // comparison below then frees it.
    if (!still_registered("component_path")) {
        duva_mca_base_component_path = default_path;
    }
    register_base_param("component_path", "Path where to look for additional components",
                        DUVA_MCA_BASE_VAR_TYPE_STRING, &duva_mca_base_component_path, true);
    // The parameter system keeps its own copy of the default; a failed
    // registration leaves ours in place, and then it stays.
    if (duva_mca_base_component_path != default_path) {
        free(default_path);
    }

    // Reset before registering, since the storage supplies the default and a value from an earlier
    // open could still be there.
    duva_mca_base_component_show_load_errors = false;
    register_base_param("component_show_load_errors",
                        "Whether to show errors for components that failed to load or not",
                        DUVA_MCA_BASE_VAR_TYPE_BOOL, &duva_mca_base_component_show_load_errors,
                        true);
    duva_mca_base_component_track_load_errors = false;
    register_base_param("component_track_load_errors",
                        "Whether to track errors for components that failed to load or not",
                        DUVA_MCA_BASE_VAR_TYPE_BOOL, &duva_mca_base_component_track_load_errors,
                        false);
    duva_mca_base_component_disable_dlopen = false;
    register_base_param("component_disable_dlopen",
                        "Whether to attempt to disable opening dynamic components or not",
                        DUVA_MCA_BASE_VAR_TYPE_BOOL, &duva_mca_base_component_disable_dlopen, true);
    if (!still_registered("verbose")) {
        verbose_text = const_cast<char *>("stderr");
    }
    register_base_param(
        "verbose",
        "Specifies where the default error output stream goes (this is separate from distinct "
        "help messages).  Accepts a comma-delimited list of: stderr, stdout, syslog, "
        "syslogpri:<notice|info|debug>, syslogid:<str> (where str is the prefix string for all "
        "syslog notices), file[:filename] (if filename is not specified, a default filename is "
        "used), fileappend (if not specified, the file is opened for truncation), level[:N] (if "
        "specified, integer verbose level; otherwise, 0 is implied)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, &verbose_text, true);

    duva_output_stream_t lds;
    // Read after registration, when verbose_text holds the value set for the parameter and not
    // just the default.
    parse_verbose(verbose_text, &lds);

    // Zeroed and filled up to 63 characters, so the name is terminated even when gethostname cuts
    // it off.
    char hostname[64] = {0};
    (void) gethostname(hostname, sizeof(hostname) - 1);
    char *prefix = nullptr;
    // Host "node1" and process 42 give "[node1:00042] "; a process number of more than five digits
    // is printed in full.
    if (0 > asprintf(&prefix, "[%s:%05d] ", hostname, (int) getpid())) {
        DUVA_DESTRUCT(&lds);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    lds.lds_prefix = prefix;
    (void) duva_output_reopen(0, &lds);
    duva_output_verbose(10, 0, "mca: base: opening components at %s",
                        nullptr == duva_mca_base_component_path ? ""
                                                                : duva_mca_base_component_path);
    free(prefix);
    DUVA_DESTRUCT(&lds);

    // Comes last, when the search path and the dlopen switch have their values; a failure here is
    // the result of the open.
    return duva_mca_base_component_repository_init();
}

int duva_mca_base_close(void) noexcept
{
    // The old count is compared: after two opens the first close sees 2 and returns, the second
    // sees 1 and does the work.
    if (1 != open_count--) {
        return DUVA_SUCCESS;
    }
    // This drops the base parameters, whose texts belong to the parameter system, so just the two
    // default paths allocated by the open are freed by hand.
    int group = duva_mca_base_var_group_find("duva", "mca", "base");
    if (0 <= group) {
        (void) duva_mca_base_var_group_deregister(group);
    }
    free(duva_mca_base_system_default_path);
    duva_mca_base_system_default_path = nullptr;
    free(duva_mca_base_user_default_path);
    duva_mca_base_user_default_path = nullptr;
    (void) duva_mca_base_component_repository_finalize();
    (void) duva_mca_base_component_find_finalize();
    // Stream 0 is closed last, so the steps before it can still write messages.
    duva_output_close(0);
    return DUVA_SUCCESS;
}
}
