/*
 * Gives the library's parameters their defaults and registers them with the parameter system. Each
 * parameter is a table row: its default is written into the variable it controls, then that
 * variable's address is handed to registration. Two tables go in order, because one default in the
 * second reads a value the first has registered. Start-up runs this after duva_mca_base_var_init;
 * teardown clears the one-time flag so that a later start registers again.
 */
#include <stdint.h>

#include <span>
#include <variant>

#include "mca/base/mca_base_var.h"
#include "runtime/duva_rte.h"
#include "util/net.h"

namespace
{

bool registered = false;

// The output_limit row is stored through a size_t pointer, so a field of another width would be
// partly written or overrun.
static_assert(sizeof(size_t) == sizeof(duva_globals.output_limit), "the output limit is a size_t");

// One library parameter. Unless a row says otherwise: bind 0, flags 0,
// info level "user/basic", scope "all".
struct Param {
    const char *framework;
    const char *component;
    const char *name;
    const char *description;
    // Must agree with both the storage's real type and the alternative held in dflt; the compiler
    // checks neither, since storage is untyped.
    duva_mca_base_var_type_t type;
    void *storage;
    // The default, written into the storage before registration.
    std::variant<int, bool, size_t, const char *> dflt;
    // Rows are initialised by position, so one that changes only the level or scope must still
    // spell out the flags, as the iof rows do.
    duva_mca_base_var_flag_t flags = DUVA_MCA_BASE_VAR_FLAG_NONE;
    duva_mca_base_var_info_lvl_t level = DUVA_INFO_LVL_1;
    duva_mca_base_var_scope_t scope = DUVA_MCA_BASE_VAR_SCOPE_ALL;
};

constexpr auto INT = DUVA_MCA_BASE_VAR_TYPE_INT;
constexpr auto BOOL = DUVA_MCA_BASE_VAR_TYPE_BOOL;

duva_runtime_params_t &P = duva_runtime_params;

// The alternative held in dflt selects the write, so the type of a row's literal decides how many
// bytes are stored: 512 writes an int, false a bool, size_t{8388608} a size_t. A bare 8388608
// would be held as an int and fill only part of a wider size_t.
void set_default(const Param &p)
{
    if (auto *i = std::get_if<int>(&p.dflt)) {
        *static_cast<int *>(p.storage) = *i;
    } else if (auto *b = std::get_if<bool>(&p.dflt)) {
        *static_cast<bool *>(p.storage) = *b;
    } else if (auto *s = std::get_if<size_t>(&p.dflt)) {
        *static_cast<size_t *>(p.storage) = *s;
    } else if (auto *t = std::get_if<const char *>(&p.dflt)) {
        // A text still held from an earlier registration belongs to the
        // parameter system, which takes it as the default again.
        auto *text = static_cast<char **>(p.storage);
        if (nullptr == *text) {
            *text = const_cast<char *>(*t);
        }
    }
}

duva_status_t register_one(const Param &p)
{
    // The default must already be in place here, because the registration call carries no default
    // of its own, only the storage address.
    set_default(p);
    int idx = duva_mca_base_var_register("duva", p.framework, p.component, p.name, p.description,
                                         p.type, nullptr, 0, p.flags, p.level, p.scope, p.storage);
    // A negative index is itself the error status; callers have no use for an index of zero or
    // above, so it becomes DUVA_SUCCESS.
    return idx < 0 ? idx : DUVA_SUCCESS;
}

// Stops at the first failure and returns its status; rows registered before it are not undone
// here.
duva_status_t register_all(std::span<const Param> params)
{
    for (const Param &p : params) {
        if (duva_status_t rc = register_one(p); DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// The runtime's own parameters and the output parameters the rest depend on.
duva_status_t register_library_params()
{
    // The table lasts only for this call, but its texts are string literals, so the pointers given
    // to registration stay valid afterwards.
    const Param params[] = {
        {"duva", "net", "private_ipv4",
         "Semicolon-delimited list of CIDR notation entries specifying what networks are "
         "considered \"private\" (default value based on RFC1918 and RFC3330)",
         DUVA_MCA_BASE_VAR_TYPE_STRING, &duva_net_private_ipv4,
         "10.0.0.0/8;172.16.0.0/12;192.168.0.0/16;169.254.0.0/16", DUVA_MCA_BASE_VAR_FLAG_SETTABLE,
         DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ},
        {"duva", nullptr, "event_caching_window",
         "Time (in seconds) to aggregate events before reporting them - this suppresses event "
         "cascades when processes abnormally terminate",
         INT, &P.event_caching_window, 1},
        {"duva", nullptr, "suppress_missing_data_warning",
         "Suppress warning that DUVa is missing job-level data that is supposed to be provided "
         "by the host RM.",
         BOOL, &P.suppress_missing_data_warning, false},
        {"duva", "client", "get_verbose", "Verbosity for client get operations", INT,
         &P.client_get_verbose, 0},
        {"duva", "client", "connect_verbose", "Verbosity for client connect operations", INT,
         &P.client_connect_verbose, 0},
        {"duva", "client", "fence_verbose", "Verbosity for client fence operations", INT,
         &P.client_fence_verbose, 0},
        {"duva", "client", "pub_verbose",
         "Verbosity for client publish, lookup, and unpublish operations", INT,
         &P.client_pub_verbose, 0},
        {"duva", "client", "spawn_verbose", "Verbosity for client spawn operations", INT,
         &P.client_spawn_verbose, 0},
        {"duva", "client", "event_verbose", "Verbosity for client event notifications", INT,
         &P.client_event_verbose, 0},
        {"duva", "client", "iof_verbose", "Verbosity for client iof operations", INT,
         &P.client_iof_verbose, 0},
        {"duva", "client", "base_verbose", "Verbosity for basic client operations", INT,
         &P.client_base_verbose, 0},
        {"duva", "server", "get_verbose", "Verbosity for server get operations", INT,
         &P.server_get_verbose, 0},
        {"duva", "server", "connect_verbose", "Verbosity for server connect operations", INT,
         &P.server_connect_verbose, 0},
        {"duva", "server", "fence_verbose", "Verbosity for server fence operations", INT,
         &P.server_fence_verbose, 0},
        {"duva", "server", "pub_verbose",
         "Verbosity for server publish, lookup, and unpublish operations", INT,
         &P.server_pub_verbose, 0},
        {"duva", "server", "spawn_verbose", "Verbosity for server spawn operations", INT,
         &P.server_spawn_verbose, 0},
        {"duva", "server", "event_verbose", "Verbosity for server event operations", INT,
         &P.server_event_verbose, 0},
        {"duva", "server", "iof_verbose", "Verbosity for server iof operations", INT,
         &P.server_iof_verbose, 0},
        {"duva", "server", "base_verbose", "Verbosity for basic server operations", INT,
         &P.server_base_verbose, 0},
        {"duva", "server", "fence_localonly_opt",
         "Optimize local-only fence opteration by eliminating the upcall to the RM (default: "
         "true)",
         BOOL, &P.server_fence_localonly_opt, true},
        {"iof", nullptr, "output_limit", "Maximum backlog of output messages [default: unlimited]",
         DUVA_MCA_BASE_VAR_TYPE_SIZE_T, &duva_globals.output_limit, size_t{2147483647},
         DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY},
        {"iof", nullptr, "xml_output", "Display all output in XML format (default: false)", BOOL,
         &duva_globals.xml_output, false, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
         DUVA_MCA_BASE_VAR_SCOPE_READONLY},
    };
    return register_all(params);
}

// The output and cache parameters; tag output defaults to the XML setting,
// so these are made after the first ones are registered.
duva_status_t register_output_and_cache_params()
{
    // The tag_output row copies xml_output while the array is being filled, so with XML output on,
    // tagging starts from true. Start-up later sizes the notification hotel from max_events, 512
    // by default, and passes event_eviction_time as its eviction time.
    const Param params[] = {
        {"iof", nullptr, "tag_output", "Tag all output with [job,rank] (default: false)", BOOL,
         &duva_globals.tag_output, duva_globals.xml_output, DUVA_MCA_BASE_VAR_FLAG_NONE,
         DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY},
        {"iof", nullptr, "timestamp_output",
         "Timestamp all application process output (default: false)", BOOL,
         &duva_globals.timestamp_output, false, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
         DUVA_MCA_BASE_VAR_SCOPE_READONLY},
        {"duva", "max", "events", "Maximum number of event notifications to cache", INT,
         &duva_globals.max_events, 512},
        {"duva", "event", "eviction_time", "Maximum number of seconds to cache an event", INT,
         &duva_globals.event_eviction_time, 120},
        {"duva", "max", "iof_cache", "Maximum number of IOF messages to cache", INT,
         &P.max_iof_cache, 1048576},
        {"duva", "max", "iof_cache_bytes",
         "Maximum number of bytes of IOF messages to cache, counting each message's data and its "
         "record; the oldest messages go first, and 0 caches none (default: 8388608, 8 MiB)",
         DUVA_MCA_BASE_VAR_TYPE_SIZE_T, &P.max_iof_cache_bytes, size_t{8388608}},
    };
    return register_all(params);
}

} // namespace

extern "C" {

duva_runtime_params_t duva_runtime_params = {};

duva_status_t duva_register_params(void) noexcept
{
    if (registered) {
        return DUVA_SUCCESS;
    }
    // Set before the work, so it stays set after a failure too. Start-up marks its parameter step
    // as done before calling here, so its teardown clears the flag even when registration failed.
    registered = true;
    duva_status_t rc = register_library_params();
    if (DUVA_SUCCESS == rc) {
        // Tag output defaults to the XML setting just registered.
        rc = register_output_and_cache_params();
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // XML output forces tagging on whatever registration left in tag_output; the default alone
    // would not hold against a setting that turned tagging off.
    if (duva_globals.xml_output) {
        duva_globals.tag_output = true;
    }
    // The topology module's parameters join when that module is built; its
    // result does not decide ours.
    if (nullptr != duva_runtime_services.hwloc_register) {
        (void) duva_runtime_services.hwloc_register();
    }
    return DUVA_SUCCESS;
}

// Clears only the flag: the variables keep their values, and start-up's teardown finalises the
// parameter system next. On the next registration set_default rewrites numbers and bools but keeps
// a text pointer that is still set.
duva_status_t duva_deregister_params(void) noexcept
{
    registered = false;
    return DUVA_SUCCESS;
}

} // extern "C"
