/*
 * Runs the life cycle of the transport framework around one shared state, duva_ptl_base.
 * Registration binds the parameters to fields of that state and replaces out-of-range limits;
 * opening builds the lists, the listener and the directory names, then opens the components.
 * Selection asks each component for a module, initialises it and copies the one with the highest
 * priority into duva_ptl, through which the transport is then used. Closing stops the listener,
 * removes the files and directories this process created and clears the module. A server has to
 * hand over its temporary directories before opening, because they are copied there.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "mca/ptl/base/static_components.h"
#include "util/environ.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

constexpr size_t kMegabyte = 1048576;
// In megabytes, like the parameter itself: 16 becomes 16 * 1048576 = 16777216 bytes in
// duva_ptl_base.
constexpr size_t kDefaultMaxMsgSizeMb = 16;
constexpr int kDefaultMaxUnexpected = 1024;
constexpr size_t kDefaultMaxQueuedMb = 16;

// Storage of the max_msg_size parameter, in megabytes.
size_t max_msg_size_mb = kDefaultMaxMsgSizeMb;

// Storage of the max_queued_size parameter, in megabytes.
size_t max_queued_mb = kDefaultMaxQueuedMb;

// One parameter of the table below: where its value lives and how it is
// shown. Every parameter but max_msg_size also answers to its older name
// "ptl_tcp_<name>".
struct ParamRow {
    const char *name;
    const char *help;
    duva_mca_base_var_type_t type;
    duva_mca_base_var_info_lvl_t level;
    duva_mca_base_var_scope_t scope;
    void *storage;
};

// The caller decides on the older "tcp" name: the interface lists and the rows of the table after
// them get one, while max_msg_size, accept_wait_time, max_unexpected_msgs and max_queued_size do
// not. A negative index means the registration failed, and then there is nothing to attach a
// synonym to.
int register_row(const ParamRow &row, bool synonym)
{
    int idx =
        duva_mca_base_var_register("duva", "ptl", "base", row.name, row.help, row.type, nullptr, 0,
                                   DUVA_MCA_BASE_VAR_FLAG_NONE, row.level, row.scope, row.storage);
    if (synonym && 0 <= idx) {
        duva_mca_base_var_register_synonym(idx, "duva", "ptl", "tcp", row.name,
                                           DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED);
    }
    return idx;
}

// Clearing the pointer as well lets the next open or close start from an empty field instead of
// freed memory.
void free_text(char **text)
{
    free(*text);
    *text = nullptr;
}

// Removes a file this process created, unless another server's contact
// replaced its own since, then forgets its name.
void remove_created(char **name, bool created)
{
    if (nullptr == *name) {
        return;
    }
    // A name may be set without the file being this process's work, such as a rendezvous name
    // taken from the environment at open; such a name is only forgotten. The comparison needs
    // listener.uri, so this has to run before the listener is destructed.
    if (created) {
        duva_ptl_base_remove_rendezvous_file(*name, duva_ptl_base.listener.uri);
    }
    free_text(name);
}

// Removes a temporary directory this process created, keeping the files
// other servers left in it, then forgets its name.
void remove_created_dir(char **dir, bool created)
{
    // A directory that was merely named by the server or the environment has no created flag and
    // stays on disk.
    if (nullptr != *dir && created) {
        duva_ptl_base_destroy_tmpdir(*dir, duva_ptl_base.listener.uri);
    }
    free_text(dir);
}

// strdup must not be given a null pointer, and a server may have left either directory unset.
char *copy_or_null(const char *text)
{
    return (nullptr == text) ? nullptr : strdup(text);
}

// One matching bit is enough: asking for server or launcher is true for a process that is either.
// Before mypeer exists the answer is false, so the process is then treated as neither.
bool own_type_has(uint32_t bits)
{
    return nullptr != duva_globals.mypeer && 0 != (duva_globals.mypeer->proc_type.type & bits);
}

// The server's temporary directories, borrowed from the server until the
// transport opens (see duva_ptl_base_set_server_tmpdirs).
const char *server_session_tmpdir = nullptr;
const char *server_system_tmpdir = nullptr;

} // namespace

extern "C" {

// A copy of the selected module, empty before selection and again after close.
duva_ptl_module_t duva_ptl = {};
int duva_ptl_base_output = -1;

// Hooks start out null, so a caller tests the pointer first, as the event cache does with
// event_delivered.
duva_ptl_hooks_t duva_ptl_hooks = {};

// Designated initialisers have to follow the declaration order of the struct's members. The byte
// limits are already converted here, so they hold even before any parameter is registered.
duva_ptl_base_t duva_ptl_base = {
    .initialized = false,
    .selected = false,
    .stop_thread = {-1, -1},
    .current_tag = DUVA_PTL_TAG_DYNAMIC,
    .max_msg_size = kDefaultMaxMsgSizeMb * kMegabyte,
    .ipv4_port = 0,
    .disable_ipv4_family = false,
    .ipv6_port = 0,
    .disable_ipv6_family = true,
    .accept_wait_time = DUVA_PTL_DEFAULT_ACCEPT_WAIT,
    .max_unexpected_msgs = kDefaultMaxUnexpected,
    .max_queued_bytes = kDefaultMaxQueuedMb * kMegabyte,
};

duva_status_t duva_ptl_base_register(duva_mca_base_register_flag_t) noexcept
{
    // The field holds bytes; the parameter is in megabytes.
    register_row({"max_msg_size", "Max size (in Mbytes) of a client/server msg",
                  DUVA_MCA_BASE_VAR_TYPE_SIZE_T, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
                  &max_msg_size_mb},
                 false);
    // UINT32_MAX / kMegabyte is 4095: a setting of 4095 gives 4293918720 bytes, which still fits
    // the header's length, while 4096 would not and falls back to 16. Zero would allow no message
    // at all.
    if (0 == max_msg_size_mb || max_msg_size_mb > UINT32_MAX / kMegabyte) {
        // The header carries a 32-bit length, so a larger limit means nothing.
        duva_output(0, "ptl_base_max_msg_size of %lu megabytes is out of range; using %lu",
                    (unsigned long) max_msg_size_mb, (unsigned long) kDefaultMaxMsgSizeMb);
        max_msg_size_mb = kDefaultMaxMsgSizeMb;
    }
    // Computed only after the range check, from the value that may just have been replaced.
    duva_ptl_base.max_msg_size = max_msg_size_mb * kMegabyte;

    const ParamRow lists[] = {
        {"if_include",
         "Comma-delimited list of devices and/or CIDR notation of TCP networks (e.g., "
         "\"eth0,192.168.0.0/16\").  Mutually exclusive with ptl_tcp_if_exclude.",
         DUVA_MCA_BASE_VAR_TYPE_STRING, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL,
         &duva_ptl_base.if_include},
        {"if_exclude",
         "Comma-delimited list of devices and/or CIDR notation of TCP networks to NOT use -- "
         "all devices not matching these specifications will be used (e.g., "
         "\"eth0,192.168.0.0/16\"). If set to a non-default value, it is mutually exclusive "
         "with ptl_tcp_if_include.",
         DUVA_MCA_BASE_VAR_TYPE_STRING, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL,
         &duva_ptl_base.if_exclude},
    };
    for (const ParamRow &row : lists) {
        register_row(row, true);
    }
    // The lists are registered ahead of the other rows so that this conflict shows up first. On a
    // conflict the function returns here, leaving the remaining parameters unregistered and their
    // fields as they were.
    if (nullptr != duva_ptl_base.if_include && nullptr != duva_ptl_base.if_exclude) {
        duva_show_help("help-ptl-base.txt", "include-exclude", 1, duva_ptl_base.if_include,
                       duva_ptl_base.if_exclude);
        return DUVA_ERR_NOT_AVAILABLE;
    }

    // Set before its row is registered, so an earlier registration or setting does not carry over:
    // IPv6 starts out disabled each time.
    duva_ptl_base.disable_ipv6_family = true;
    const ParamRow rest[] = {
        {"ipv4_port", "IPv4 port to be used", DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3,
         DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_ptl_base.ipv4_port},
        {"ipv6_port", "IPv6 port to be used", DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3,
         DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_ptl_base.ipv6_port},
        {"disable_ipv4_family", "Disable the IPv4 interfaces", DUVA_MCA_BASE_VAR_TYPE_BOOL,
         DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_ptl_base.disable_ipv4_family},
        {"disable_ipv6_family", "Disable the IPv6 interfaces (default:disabled)",
         DUVA_MCA_BASE_VAR_TYPE_BOOL, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
         &duva_ptl_base.disable_ipv6_family},
        {"connection_wait_time",
         "Number of seconds to wait for the server connection file to appear",
         DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
         &duva_ptl_base.wait_to_connect},
        {"max_retries", "Number of times to look for the connection file before quitting",
         DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
         &duva_ptl_base.max_retries},
        {"handshake_wait_time",
         "Number of seconds to wait for the server reply to the handshake request",
         DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
         &duva_ptl_base.handshake_wait_time},
        {"handshake_max_retries", "Number of times to retry the handshake request before giving up",
         DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
         &duva_ptl_base.handshake_max_retries},
        {"report_uri", "Output URI [- => stdout, + => stderr, or filename]",
         DUVA_MCA_BASE_VAR_TYPE_STRING, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL,
         &duva_ptl_base.report_uri},
    };
    for (const ParamRow &row : rest) {
        register_row(row, true);
    }

    register_row({"accept_wait_time",
                  "Number of seconds a server or listening tool gives a new connection to send its "
                  "whole connect message before closing it, 1 to 3600 (default 5)",
                  DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
                  &duva_ptl_base.accept_wait_time},
                 false);
    // Checked in place because the field holds the parameter directly. A value of 0 or 3601 is
    // reported and replaced by the default rather than failing the registration.
    if (duva_ptl_base.accept_wait_time < 1 ||
        duva_ptl_base.accept_wait_time > DUVA_PTL_MAX_ACCEPT_WAIT) {
        duva_output(0, "ptl_base_accept_wait_time of %d seconds is out of range; using %d",
                    duva_ptl_base.accept_wait_time, DUVA_PTL_DEFAULT_ACCEPT_WAIT);
        duva_ptl_base.accept_wait_time = DUVA_PTL_DEFAULT_ACCEPT_WAIT;
    }

    register_row({"max_unexpected_msgs",
                  "Most messages on fixed tags kept for one peer while no receive is posted for "
                  "them; a peer that sends more loses its connection (default 1024)",
                  DUVA_MCA_BASE_VAR_TYPE_INT, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
                  &duva_ptl_base.max_unexpected_msgs},
                 false);
    // Only a lower bound applies: at least one unexpected message per peer has to be allowed, and
    // any larger int is accepted.
    if (duva_ptl_base.max_unexpected_msgs < 1) {
        duva_output(0, "ptl_base_max_unexpected_msgs of %d is out of range; using %d",
                    duva_ptl_base.max_unexpected_msgs, kDefaultMaxUnexpected);
        duva_ptl_base.max_unexpected_msgs = kDefaultMaxUnexpected;
    }

    register_row({"max_queued_size",
                  "Most data (in Mbytes) waiting to be written to one peer; past it the peer's "
                  "messages are not read until half of it is written, so a peer that does not "
                  "read what it asked for cannot make this process hold more (default 16)",
                  DUVA_MCA_BASE_VAR_TYPE_SIZE_T, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
                  &max_queued_mb},
                 false);
    // Keeps the multiplication below from wrapping. The bound follows the width of size_t: with 32
    // bits it is 4095 megabytes, with 64 bits it is far beyond real memory.
    if (0 == max_queued_mb || max_queued_mb > SIZE_MAX / kMegabyte) {
        duva_output(0, "ptl_base_max_queued_size of %lu megabytes is out of range; using %lu",
                    (unsigned long) max_queued_mb, (unsigned long) kDefaultMaxQueuedMb);
        max_queued_mb = kDefaultMaxQueuedMb;
    }
    duva_ptl_base.max_queued_bytes = max_queued_mb * kMegabyte;
    return DUVA_SUCCESS;
}

// Stores only the pointers, so both strings have to stay valid until duva_ptl_base_open has copied
// them. Null is allowed and leaves that directory unset; a call after opening does not change the
// directories already in use.
void duva_ptl_base_set_server_tmpdirs(const char *session, const char *system) noexcept
{
    server_session_tmpdir = session;
    server_system_tmpdir = system;
}

duva_status_t duva_ptl_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    // Set before anything can fail, since duva_ptl_base_close does nothing while it is false. The
    // lists and the listener are constructed before the first early return, so close can destruct
    // them after a failed open.
    duva_ptl_base.initialized = true;
    DUVA_CONSTRUCT(&duva_ptl_base.posted_recvs, duva_list_t);
    DUVA_CONSTRUCT(&duva_ptl_base.unexpected_msgs, duva_list_t);
    DUVA_CONSTRUCT(&duva_ptl_base.listener, duva_listener_t);
    duva_ptl_base.listen_thread_active = false;
    // Dynamic tags start over on each open, not where an earlier run of the transport left off.
    duva_ptl_base.current_tag = DUVA_PTL_TAG_DYNAMIC;

    // sockaddr_storage is large enough for either an IPv4 or an IPv6 address.
    duva_ptl_base.connection =
        static_cast<struct sockaddr_storage *>(calloc(1, sizeof(struct sockaddr_storage)));
    if (nullptr == duva_ptl_base.connection) {
        return DUVA_ERR_NOMEM;
    }

    // Servers and launchers use the directories handed over earlier, which may be null. Other
    // processes read the environment, where duva_ptl_base_setup_fork puts a server's directories
    // for its children, and fall back to the general temporary directory.
    if (own_type_has(DUVA_PROC_SERVER | DUVA_PROC_LAUNCHER)) {
        duva_ptl_base.session_tmpdir = copy_or_null(server_session_tmpdir);
        duva_ptl_base.system_tmpdir = copy_or_null(server_system_tmpdir);
    } else {
        const char *dir = getenv("DUVA_SERVER_TMPDIR");
        duva_ptl_base.session_tmpdir = strdup(nullptr != dir ? dir : duva_util_tmpdir());
        dir = getenv("DUVA_SYSTEM_TMPDIR");
        duva_ptl_base.system_tmpdir = strdup(nullptr != dir ? dir : duva_util_tmpdir());
    }

    // "-" and "+" stand for stdout and stderr, so only other values name a file to be written and
    // later removed.
    if (nullptr != duva_ptl_base.report_uri && 0 != strcmp(duva_ptl_base.report_uri, "-") &&
        0 != strcmp(duva_ptl_base.report_uri, "+")) {
        duva_ptl_base.urifile = strdup(duva_ptl_base.report_uri);
    }

    const char *rndz = getenv("DUVA_LAUNCHER_RENDEZVOUS_FILE");
    // A process that is neither server nor launcher ignores the variable, even when it inherited
    // it from a launcher.
    if (own_type_has(DUVA_PROC_SERVER | DUVA_PROC_LAUNCHER) && nullptr != rndz) {
        duva_ptl_base.rendezvous_filename = strdup(rndz);
    }

    int rc = duva_mca_base_framework_components_open(&duva_ptl_base_framework, flags);
    // Copied whether or not the components opened; before the first open the stream is -1.
    duva_ptl_base_output = duva_ptl_base_framework.framework_output;
    return rc;
}

duva_status_t duva_ptl_base_close(void) noexcept
{
    // Makes a second close, or one without an open, harmless: the lists and the listener are
    // destructed once per open.
    if (!duva_ptl_base.initialized) {
        return DUVA_SUCCESS;
    }
    duva_ptl_base.initialized = false;
    duva_ptl_base.selected = false;
    // Listening ends before the lists, the files and the listener itself are torn down below.
    duva_ptl_base_stop_listening();
    duva_ptl_base_drop_waiting();

    if (nullptr != duva_globals.myserver) {
        duva_peer_close_socket(duva_globals.myserver);
    }

    // Null when the allocation in open failed, which free accepts.
    free(duva_ptl_base.connection);
    duva_ptl_base.connection = nullptr;
    duva_list_release_and_destruct(&duva_ptl_base.posted_recvs);
    duva_list_release_and_destruct(&duva_ptl_base.unexpected_msgs);

    // The files go by the listener's contact: only those still holding it
    // are this process's to remove.
    remove_created(&duva_ptl_base.system_filename, duva_ptl_base.created_system_filename);
    remove_created(&duva_ptl_base.session_filename, duva_ptl_base.created_session_filename);
    remove_created(&duva_ptl_base.nspace_filename, duva_ptl_base.created_nspace_filename);
    remove_created(&duva_ptl_base.pid_filename, duva_ptl_base.created_pid_filename);
    remove_created(&duva_ptl_base.rendezvous_filename, duva_ptl_base.created_rendezvous_file);
    free_text(&duva_ptl_base.uri);
    remove_created(&duva_ptl_base.urifile, duva_ptl_base.created_urifile);
    // The directories come after the files, which may lie inside them.
    remove_created_dir(&duva_ptl_base.session_tmpdir, duva_ptl_base.created_session_tmpdir);
    remove_created_dir(&duva_ptl_base.system_tmpdir, duva_ptl_base.created_system_tmpdir);
    // Destructed only now because the removals above compare against listener.uri.
    DUVA_DESTRUCT(&duva_ptl_base.listener);

    // The module's function pointers belong to a component that is about to be closed, so none may
    // be left behind for a later call.
    duva_ptl = duva_ptl_module_t{};
    return duva_mca_base_framework_components_close(&duva_ptl_base_framework, nullptr);
}

duva_status_t duva_ptl_base_select(void) noexcept
{
    // Selection runs once per open; close resets the flag.
    if (duva_ptl_base.selected) {
        return DUVA_SUCCESS;
    }
    duva_ptl_base.selected = true;

    // Starting at -1 lets a module of priority 0 win when it is alone, while a negative priority
    // is not chosen.
    int best_pri = -1;
    const duva_ptl_module_t *best = nullptr;
    duva_mca_base_component_list_item_t *cli;
    DUVA_LIST_FOREACH(cli, &duva_ptl_base_framework.framework_components,
                      duva_mca_base_component_list_item_t)
    {
        const duva_mca_base_component_t *component = cli->cli_component;
        duva_output_verbose(5, duva_ptl_base_output,
                            "mca:ptl:select: checking available component %s",
                            component->duva_mca_component_name);
        if (nullptr == component->duva_mca_query_component) {
            continue;
        }
        duva_mca_base_module_t *module = nullptr;
        int pri = 0;
        // A component may decline by returning an error or by leaving the module null; either way
        // the search goes on with the next one.
        if (DUVA_SUCCESS != component->duva_mca_query_component(&module, &pri) ||
            nullptr == module) {
            continue;
        }
        // The query hands back a generic module pointer, so each component of this framework has
        // to supply a duva_ptl_module_t behind it.
        auto *m = reinterpret_cast<const duva_ptl_module_t *>(module);
        // Initialisation comes before the priority comparison, so a module that cannot start does
        // not displace one that can.
        if (nullptr != m->init && DUVA_SUCCESS != m->init()) {
            continue;
        }
        // The earlier component keeps a tie; a module that loses is not
        // finalised, but the one it displaces is.
        if (pri > best_pri) {
            // With priorities 10, 30 and 20 in list order, the first is taken, then finalised when
            // the second displaces it; the third is initialised but not taken.
            if (nullptr != best && nullptr != best->finalize) {
                best->finalize();
            }
            best = m;
            best_pri = pri;
            // The struct is copied, not referenced: later changes a component makes to its own
            // module do not reach duva_ptl.
            duva_ptl = *m;
        }
    }
    if (nullptr == best) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "PTL");
        // The help text has already told the user, so the status asks callers not to report it
        // again.
        return DUVA_ERR_SILENT;
    }
    duva_output_verbose(5, duva_ptl_base_output, "mca:ptl:select: using component %s",
                        duva_ptl.name);
    return DUVA_SUCCESS;
}

// These three wrappers give the framework plain functions that return int, while the public ones
// return duva_status_t and are noexcept.
static int ptl_register_fn(duva_mca_base_register_flag_t flags)
{
    return duva_ptl_base_register(flags);
}

static int ptl_open_fn(duva_mca_base_open_flag_t flags)
{
    return duva_ptl_base_open(flags);
}

static int ptl_close_fn(void)
{
    return duva_ptl_base_close();
}

// Ties the register, open and close steps to duva_ptl_base_framework, the object whose component
// list selection walks. Selection is not among the functions passed, so it needs a call of its own
// after opening.
DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, ptl, "DUVa Transfer Layer", ptl_register_fn, ptl_open_fn,
                                ptl_close_fn, mca_ptl_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

} // extern "C"
