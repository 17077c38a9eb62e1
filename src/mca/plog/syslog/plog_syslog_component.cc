/*
 * Registers the syslog component's console, level and facility parameters and converts the two
 * text ones to the numbers kept in duva_plog_syslog_params. The component record ties this
 * registration to the query that offers the module. syslog_register runs level_of and facility_of
 * after the matching variable is registered, because registration may replace the default text.
 */
#include <string.h>
#include <strings.h>

#include "mca/mca.h"

#include "mca/base/mca_base_var.h"
#include "mca/plog/syslog/plog_syslog.h"
#include "util/show_help.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_plog_syslog_module, 10>;

// The parameter system is given the addresses of these two pointers, so they need static lifetime.
char *level_param = nullptr;
char *facility_param = nullptr;

bool starts(const char *value, const char *prefix)
{
    // Ignores case and whatever follows the prefix, so "ERROR" and "err" both match "err".
    return 0 == strncasecmp(value, prefix, strlen(prefix));
}

// The priority a level text names, or -1.
int level_of(const char *v)
{
    // The results are syslog priorities, where 0 is the most severe. "Warning" matches the prefix
    // "warn" and gives 4, while "information" gives -1 because "info" must match as a whole.
    if (starts(v, "err")) {
        return 3;
    }
    if (0 == strcasecmp(v, "alert")) {
        return 1;
    }
    if (starts(v, "crit")) {
        return 2;
    }
    if (starts(v, "emerg")) {
        return 0;
    }
    if (starts(v, "warn")) {
        return 4;
    }
    if (starts(v, "not")) {
        return 5;
    }
    if (0 == strcasecmp(v, "info")) {
        return 6;
    }
    if (0 == strcasecmp(v, "debug") || 0 == strcasecmp(v, "dbg")) {
        return 7;
    }
    return -1;
}

// The facility code a facility text names, or -1.
int facility_of(const char *v)
{
    // Syslog facility codes keep the low three bits free for the priority: daemon is facility 3,
    // and 3 shifted left by three is 24.
    if (starts(v, "auth")) {
        return 32;
    }
    if (starts(v, "priv")) {
        return 80;
    }
    if (0 == strcasecmp(v, "daemon")) {
        return 24;
    }
    if (0 == strcasecmp(v, "user")) {
        return 8;
    }
    return -1;
}

// Declared ahead because the record below needs this function's address, while the function's body
// needs the record.
int syslog_register(void);

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_syslog_component;
const duva_mca_base_component_t mca_plog_syslog_component =
    DUVA_MCA_BASE_COMPONENT_INIT(plog, 1, 0, 0, syslog, duva::mca::nothing_to_do,
                                 duva::mca::nothing_to_do, query, syslog_register);

} // extern "C"

namespace
{

int syslog_register(void)
{
    const duva_mca_base_component_t *c = &mca_plog_syslog_component;
    duva_plog_syslog_params.console = false;
    int rc = duva_mca_base_component_var_register(
        c, "console",
        "Write directly to system console if there is an error while sending to system logger",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_ALL, &duva_plog_syslog_params.console);
    if (rc < 0) {
        return rc;
    }
    // A value still held from an earlier registration belongs to the
    // parameter system, which takes it as the default again.
    if (nullptr == level_param) {
        // The cast only fits the literal to the pointer's type; the text must not be written
        // through it.
        level_param = const_cast<char *>("info");
    }
    rc = duva_mca_base_component_var_register(
        c, "level",
        "Default syslog logging level (err, alert, crit, emerg, warning, notice, info[default], "
        "or debug)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_ALL, &level_param);
    if (rc < 0) {
        return rc;
    }
    // An unknown level is remembered rather than returned at once, so the facility is still
    // registered and checked and both mistakes are reported in one run.
    int status = DUVA_SUCCESS;
    int level = level_of(nullptr == level_param ? "" : level_param);
    if (level < 0) {
        duva_show_help("help-duva-plog.txt", "syslog:unrec-level", 1,
                       nullptr == level_param ? "" : level_param);
        // The level already in the parameters stays in force, LOG_INFO if none was set before.
        status = DUVA_ERR_NOT_SUPPORTED;
    } else {
        duva_plog_syslog_params.level = level;
    }
    if (nullptr == facility_param) {
        facility_param = const_cast<char *>("user");
    }
    rc = duva_mca_base_component_var_register(
        c, "facility",
        "Specify what type of program is logging the message (only \"auth\", \"priv\", "
        "\"daemon\", and \"user\" are supported)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_ALL, &facility_param);
    if (rc < 0) {
        return rc;
    }
    int facility = facility_of(nullptr == facility_param ? "" : facility_param);
    if (facility < 0) {
        duva_show_help("help-duva-plog.txt", "syslog:unrec-facility", 1,
                       nullptr == facility_param ? "" : facility_param);
        // Returning directly loses nothing, since a bad level would have given the same status.
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_plog_syslog_params.facility = facility;
    return status;
}

} // namespace
