/*
 * Keeps, for each of four levels, a list of function records naming the attributes each function
 * accepts. Built-in tables supply the client, server and tool rows, while host rows come from
 * callers through DUVa_Register_attributes. The lists must be constructed before a registration
 * succeeds, and releasing them also resets the flags that say which tables were loaded. Server and
 * tool rows are copied in as soon as they are asked for; client rows can wait until the client
 * list is first read or added to. One mutex covers lists and flags, and a reader holds it from
 * fetching a list until it has finished walking it.
 */
#include "event/duva_attr_registry.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "duva_events.h"
#include "include/duva_globals.h"
#include "include/duva_record.h"
#include "runtime/duva_rte.h"
#include "threads/threads.h"

namespace
{

using Names = std::initializer_list<const char *>;

// One row of a built-in table. Rows hold only pointers to string literals and are never put in a
// list themselves; add_row makes a heap copy, so records from tables and from callers are released
// the same way.
struct FunctionAttrs {
    const char *function;
    // Copying a Names copies a pointer and a length, not the strings, so rows can share one
    // constant such as kNone. The constant must have static storage.
    Names attrs;
};

// A macro and not a Names constant, because these sixteen names are spliced into longer braced
// lists and one initializer_list cannot be expanded inside another. Each name added here lengthens
// the rows of DUVa_Init, DUVa_server_init and DUVa_tool_init, which must still fit the buffer in
// add_row.
#define DUVA_OUTPUT_FORMAT_ATTRS                                                                   \
    "DUVA_IOF_TAG_OUTPUT", "DUVA_TAG_OUTPUT", "DUVA_IOF_RANK_OUTPUT", "DUVA_IOF_TIMESTAMP_OUTPUT", \
        "DUVA_TIMESTAMP_OUTPUT", "DUVA_IOF_XML_OUTPUT", "DUVA_IOF_OUTPUT_TO_FILE",                 \
        "DUVA_OUTPUT_TO_FILE", "DUVA_IOF_OUTPUT_TO_DIRECTORY", "DUVA_OUTPUT_TO_DIRECTORY",         \
        "DUVA_IOF_FILE_ONLY", "DUVA_OUTPUT_NOCOPY", "DUVA_IOF_MERGE_STDERR_STDOUT",                \
        "DUVA_MERGE_STDERR_STDOUT", "DUVA_IOF_LOCAL_OUTPUT", "DUVA_IOF_FILE_PATTERN"

// The transport's attributes of every call that opens a listener or a
// connection.
#define DUVA_TCP_ATTRS                                                                             \
    "DUVA_TCP_IF_INCLUDE", "DUVA_TCP_IF_EXCLUDE", "DUVA_TCP_IPV4_PORT", "DUVA_TCP_IPV6_PORT",      \
        "DUVA_TCP_DISABLE_IPV4", "DUVA_TCP_DISABLE_IPV6"

// The markers "N/A" and "NONE" are stored like attribute names, so such a row yields a record with
// one entry, not an empty array. Code that walks the records meets them as ordinary strings.
constexpr Names kNA = {"N/A"};
constexpr Names kNone = {"NONE"};
// This and the next constants are shared by several rows, mostly a call and its _nb form, so that
// a change reaches both.
constexpr Names kGet = {"DUVA_NODE_INFO",         "DUVA_HOSTNAME", "DUVA_NODEID",
                        "DUVA_APP_INFO",          "DUVA_APPNUM",   "DUVA_SESSION_INFO",
                        "DUVA_GET_REFRESH_CACHE", "DUVA_OPTIONAL", "DUVA_DATA_SCOPE"};
constexpr Names kSpawn = {"DUVA_SETUP_APP_ENVARS"};
constexpr Names kQuery = {"DUVA_QUERY_ATTRIBUTE_SUPPORT", "DUVA_QUERY_AVAIL_SERVERS",
                          "DUVA_QUERY_REFRESH_CACHE", "DUVA_QUERY_SUPPORTED_KEYS",
                          "DUVA_QUERY_SUPPORTED_QUALIFIERS"};
constexpr Names kLog = {"DUVA_LOG_GENERATE_TIMESTAMP", "DUVA_LOG_SOURCE"};
constexpr Names kMonitor = {"DUVA_SEND_HEARTBEAT"};
constexpr Names kCred = {"DUVA_CRED_TYPE"};

// Function names should be unique within a table. Here a second row with the same name would be
// silently skipped by fill_client_table, whereas register_table would stop at it with an error.
constexpr FunctionAttrs kClientTable[] = {
    {"DUVa_Init",
     {"DUVA_GDS_MODULE", "DUVA_EVENT_BASE", "DUVA_HOSTNAME", "DUVA_NODEID",
      "DUVA_PROGRAMMING_MODEL", "DUVA_MODEL_LIBRARY_NAME", "DUVA_MODEL_LIBRARY_VERSION",
      "DUVA_THREADING_MODEL", "DUVA_NODE_INFO_ARRAY", "DUVA_EXTERNAL_PROGRESS",
      "DUVA_HOSTNAME_KEEP_FQDN", "DUVA_TOPOLOGY2", "DUVA_SERVER_URI", "DUVA_DEBUG_STOP_IN_INIT",
      DUVA_OUTPUT_FORMAT_ATTRS}},
    {"DUVa_Finalize", {"DUVA_EMBED_BARRIER"}},
    {"DUVa_Initialized", kNA},
    {"DUVa_Abort", kNA},
    {"DUVa_Store_internal", kNA},
    {"DUVa_Put", kNA},
    {"DUVa_Commit", kNA},
    {"DUVa_Fence", kNone},
    {"DUVa_Fence_nb", kNone},
    {"DUVa_Get", kGet},
    {"DUVa_Get_nb", kGet},
    {"DUVa_Publish", kNone},
    {"DUVa_Publish_nb", kNone},
    {"DUVa_Lookup", kNone},
    {"DUVa_Lookup_nb", kNone},
    {"DUVa_Unpublish", kNone},
    {"DUVa_Unpublish_nb", kNone},
    {"DUVa_Spawn", kSpawn},
    {"DUVa_Spawn_nb", kSpawn},
    {"DUVa_Connect", kNone},
    {"DUVa_Connect_nb", kNone},
    {"DUVa_Disconnect", kNone},
    {"DUVa_Disconnect_nb", kNone},
    {"DUVa_Resolve_peers", kNA},
    {"DUVa_Resolve_nodes", kNA},
    {"DUVa_Query_info", kQuery},
    {"DUVa_Query_info_nb", kQuery},
    {"DUVa_Log", kLog},
    {"DUVa_Log_nb", kLog},
    {"DUVa_Allocation_request", kNone},
    {"DUVa_Allocation_request_nb", kNone},
    {"DUVa_Job_control", kNone},
    {"DUVa_Job_control_nb", kNone},
    {"DUVa_Process_monitor", kMonitor},
    {"DUVa_Process_monitor_nb", kMonitor},
    {"DUVa_Get_credential", kCred},
    {"DUVa_Get_credential_nb", kCred},
    {"DUVa_Validate_credential", kCred},
    {"DUVa_Validate_credential_nb", kCred},
    {"DUVa_Group_construct", kNone},
    {"DUVa_Group_construct_nb", kNone},
    {"DUVa_Group_invite", kNone},
    {"DUVa_Group_invite_nb", kNone},
    {"DUVa_Group_join", kNone},
    {"DUVa_Group_join_nb", kNone},
    {"DUVa_Group_leave", kNone},
    {"DUVa_Group_leave_nb", kNone},
    {"DUVa_Group_destruct", kNone},
    {"DUVa_Group_destruct_nb", kNone},
    {"DUVa_Register_event_handler",
     {"DUVA_EVENT_HDLR_FIRST", "DUVA_EVENT_HDLR_LAST", "DUVA_EVENT_HDLR_PREPEND",
      "DUVA_EVENT_HDLR_APPEND", "DUVA_EVENT_HDLR_NAME", "DUVA_EVENT_RETURN_OBJECT",
      "DUVA_EVENT_HDLR_FIRST_IN_CATEGORY", "DUVA_EVENT_HDLR_LAST_IN_CATEGORY",
      "DUVA_EVENT_HDLR_BEFORE", "DUVA_EVENT_HDLR_AFTER", "DUVA_RANGE", "DUVA_EVENT_CUSTOM_RANGE",
      "DUVA_EVENT_AFFECTED_PROC", "DUVA_EVENT_AFFECTED_PROCS"}},
    {"DUVa_Deregister_event_handler", kNA},
    {"DUVa_Notify_event",
     {"DUVA_EVENT_NON_DEFAULT", "DUVA_EVENT_CUSTOM_RANGE", "DUVA_EVENT_AFFECTED_PROC",
      "DUVA_EVENT_AFFECTED_PROCS"}},
    {"DUVa_Error_string", kNA},
    {"DUVa_Proc_state_string", kNA},
    {"DUVa_Scope_string", kNA},
    {"DUVa_Persistence_string", kNA},
    {"DUVa_Data_range_string", kNA},
    {"DUVa_Info_directives_string", kNA},
    {"DUVa_Data_type_string", kNA},
    {"DUVa_Alloc_directive_string", kNA},
    {"DUVa_IOF_channel_string", kNA},
    {"DUVa_Job_state_string", kNA},
    {"DUVa_Get_attribute_string", kNA},
    {"DUVa_Get_attribute_name", kNA},
    {"DUVa_Get_version", kNA},
    {"DUVa_Data_pack", kNA},
    {"DUVa_Data_unpack", kNA},
    {"DUVa_Data_copy", kNA},
    {"DUVa_Data_print", kNA},
    {"DUVa_Data_copy_payload", kNA},
};

constexpr FunctionAttrs kServerTable[] = {
    {"DUVa_server_init",
     {"DUVA_SERVER_GATEWAY",
      "DUVA_SERVER_SCHEDULER",
      "DUVA_SERVER_TMPDIR",
      "DUVA_SYSTEM_TMPDIR",
      "DUVA_SERVER_NSPACE",
      "DUVA_SERVER_RANK",
      "DUVA_SERVER_SHARE_TOPOLOGY",
      "DUVA_TOPOLOGY2",
      "DUVA_TOPOLOGY",
      "DUVA_IOF_LOCAL_OUTPUT",
      "DUVA_GDS_MODULE",
      "DUVA_EVENT_BASE",
      "DUVA_HOSTNAME",
      "DUVA_NODEID",
      DUVA_TCP_ATTRS,
      "DUVA_SERVER_REMOTE_CONNECTIONS",
      "DUVA_TCP_REPORT_URI",
      "DUVA_SERVER_SESSION_SUPPORT",
      "DUVA_SERVER_SYSTEM_SUPPORT",
      "DUVA_SERVER_TOOL_SUPPORT",
      "DUVA_LAUNCHER_RENDEZVOUS_FILE",
      "DUVA_SERVER_ENABLE_MONITORING",
      DUVA_OUTPUT_FORMAT_ATTRS}},
    {"DUVa_server_finalize", kNone},
    {"DUVa_generate_regex", kNA},
    {"DUVa_generate_ppn", kNA},
    {"DUVa_server_register_nspace", {"DUVA_REGISTER_NODATA"}},
    {"DUVa_server_deregister_nspace", kNA},
    {"DUVa_server_register_client", kNA},
    {"DUVa_server_deregister_client", kNA},
    {"DUVa_server_setup_fork", kNA},
    {"DUVa_server_dmodex_request", kNA},
    {"DUVa_server_setup_application",
     {"DUVA_SETUP_APP_ENVARS", "DUVA_SETUP_APP_ALL", "DUVA_SETUP_APP_NONENVARS",
      "DUVA_ALLOC_FABRIC", "DUVA_ALLOC_FABRIC_SEC_KEY", "DUVA_ALLOC_FABRIC_ID",
      "DUVA_ALLOC_FABRIC_TYPE", "DUVA_ALLOC_FABRIC_PLANE", "DUVA_ALLOC_FABRIC_ENDPTS"}},
    {"DUVa_server_setup_local_support", kNone},
    {"DUVa_server_IOF_deliver", kNone},
    {"DUVa_server_collect_inventory", kNone},
    {"DUVa_server_deliver_inventory", kNone},
    {"DUVa_Register_attributes", kNA},
    {"DUVa_server_register_fabric",
     {"DUVA_FABRIC_PLANE", "DUVA_FABRIC_IDENTIFIER", "DUVA_FABRIC_VENDOR"}},
    {"DUVa_server_update_fabric", kNA},
    {"DUVa_server_deregister_fabric", kNA},
    {"DUVa_server_get_vertex_info", kNA},
    {"DUVa_server_get_index",
     {"DUVA_HOSTNAME", "DUVA_NODEID", "DUVA_FABRIC_DEVICE_NAME", "DUVA_FABRIC_DEVICE_VENDOR",
      "DUVA_FABRIC_DEVICE_BUS_TYPE", "DUVA_FABRIC_DEVICE_PCI_DEVID"}},
};

// DUVa_tool_init is the longest row of the three tables: 22 names of its own, 6 from
// DUVA_TCP_ATTRS and 16 from DUVA_OUTPUT_FORMAT_ATTRS make 44, or 45 slots with the terminator,
// out of the 64 in add_row.
constexpr FunctionAttrs kToolTable[] = {
    {"DUVa_tool_init",
     {"DUVA_GDS_MODULE",
      "DUVA_EVENT_BASE",
      "DUVA_HOSTNAME",
      "DUVA_NODEID",
      "DUVA_TOOL_DO_NOT_CONNECT",
      "DUVA_DEBUG_STOP_IN_INIT",
      "DUVA_TOOL_NSPACE",
      "DUVA_TOOL_RANK",
      "DUVA_FWD_STDIN",
      "DUVA_LAUNCHER",
      "DUVA_SERVER_TMPDIR",
      "DUVA_SYSTEM_TMPDIR",
      "DUVA_TOOL_CONNECT_OPTIONAL",
      "DUVA_RECONNECT_SERVER",
      "DUVA_TOOL_ATTACHMENT_FILE",
      "DUVA_CONNECT_MAX_RETRIES",
      "DUVA_CONNECT_RETRY_DELAY",
      "DUVA_CONNECT_TO_SYSTEM",
      "DUVA_CONNECT_SYSTEM_FIRST",
      "DUVA_SERVER_PIDINFO",
      "DUVA_SERVER_NSPACE",
      "DUVA_SERVER_URI",
      DUVA_TCP_ATTRS,
      DUVA_OUTPUT_FORMAT_ATTRS}},
    {"DUVa_tool_finalize", kNA},
    {"DUVa_tool_connect_to_server",
     {"DUVA_CONNECT_TO_SYSTEM", "DUVA_CONNECT_SYSTEM_FIRST", "DUVA_SERVER_PIDINFO",
      "DUVA_SERVER_NSPACE", "DUVA_SERVER_URI", "DUVA_CONNECT_RETRY_DELAY",
      "DUVA_CONNECT_MAX_RETRIES", "DUVA_RECONNECT_SERVER", "DUVA_TOOL_ATTACHMENT_FILE"}},
    {"DUVa_IOF_pull", kNone},
    {"DUVa_IOF_deregister", kNone},
    {"DUVa_IOF_push", {"DUVA_IOF_PUSH_STDIN", "DUVA_IOF_COMPLETE"}},
};

#undef DUVA_OUTPUT_FORMAT_ATTRS

// Guards the four lists and their constructed flag. It is the registry's own
// lock, not duva_global_lock: the query handler runs on the progress thread,
// and initialisation and finalisation hold duva_global_lock while they wait
// for that thread.
std::mutex registry_lock;

// Each flag is set only after the whole table is in its list, and is cleared when the lists are
// released. The host level has no flag because it has no built-in table.
bool client_registered = false;
bool server_registered = false;
bool tool_registered = false;
// A client's start-up asks for its table on use: the first reader of the
// client list (or registration into it) fills it, under the registry's lock.
bool client_wanted = false;

// Also frees a half-built copy: copy_names allocates with calloc, so the slot after the last
// finished string is NULL and ends the walk. If the second of three copies fails, names[0] is
// freed and the loop stops at names[1].
void free_names(char **names)
{
    if (nullptr == names) {
        return;
    }
    for (char **n = names; nullptr != *n; ++n) {
        free(*n);
    }
    free(names);
}

using TrkDesc = duva::record::Desc<duva_attribute_trk_t, duva_list_item_t,
                                   duva::record::Owned<&duva_attribute_trk_t::function>,
                                   duva::record::Argv<&duva_attribute_trk_t::attrs>>;

// Maps a level key to its list by string comparison, NULL for a null or unknown key. It only
// returns the address of a global, so it needs no lock and says nothing about whether the list is
// constructed.
duva_list_t *list_of(const char *level)
{
    if (nullptr == level) {
        return nullptr;
    }
    if (0 == strcmp(level, DUVA_CLIENT_ATTRIBUTES)) {
        return &duva_client_attrs;
    }
    if (0 == strcmp(level, DUVA_SERVER_ATTRIBUTES)) {
        return &duva_server_attrs;
    }
    if (0 == strcmp(level, DUVA_HOST_ATTRIBUTES)) {
        return &duva_host_attrs;
    }
    if (0 == strcmp(level, DUVA_TOOL_ATTRIBUTES)) {
        return &duva_tool_attrs;
    }
    return nullptr;
}

// A deep copy of a NULL-terminated name array; false when memory runs out.
bool copy_names(char *const *src, char ***out)
{
    *out = nullptr;
    // A function may be registered without attributes; its record then has a NULL attrs, while an
    // empty source array gives an array holding just the terminator. Readers must cope with both.
    if (nullptr == src) {
        return true;
    }
    size_t n = 0;
    while (nullptr != src[n]) {
        ++n;
    }
    // The extra zeroed slot is the terminator, and the zeroed rest lets free_names stop correctly
    // after a failed strdup.
    auto **names = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (nullptr == names) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        names[i] = strdup(src[i]);
        if (nullptr == names[i]) {
            free_names(names);
            return false;
        }
    }
    *out = names;
    return true;
}

// Adds function's record to list; the registry's lock is held.
duva_status_t add_function(duva_list_t *list, const char *function, char **attrs)
{
    duva_attribute_trk_t *t;
    DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
    {
        // A function appears once per list. A repeat is refused before anything is allocated, and
        // the record already there keeps its attributes. The strcmp relies on function being
        // non-null, which holds because only completed records are appended.
        if (0 == strcmp(t->function, function)) {
            return DUVA_ERR_REPEAT_ATTR_REGISTRATION;
        }
    }
    // The reference is held here until the record is complete, so either failure return below
    // drops it and leaves the list unchanged.
    duva::ObjRef<duva_attribute_trk_t> made(DUVA_NEW(duva_attribute_trk_t));
    if (!made) {
        return DUVA_ERR_NOMEM;
    }
    made->function = strdup(function);
    if (nullptr == made->function || !copy_names(attrs, &made->attrs)) {
        return DUVA_ERR_NOMEM;
    }
    // From here the list owns the record, until duva_release_registered_attrs empties the list.
    t = made.release();
    duva_list_append(list, &t->super);
    return DUVA_SUCCESS;
}

// Adds a row of a built-in table to list; the registry's lock is held.
duva_status_t add_row(duva_list_t *list, const FunctionAttrs &f)
{
    // Room for 63 names and the terminator. The loop does not check the bound, so a table row must
    // never be longer than that.
    char *names[64];
    size_t k = 0;
    for (const char *a : f.attrs) {
        // The cast only fits the char ** parameter; add_function duplicates the strings and does
        // not write to the literals.
        names[k++] = const_cast<char *>(a);
    }
    names[k] = nullptr;
    return add_function(list, f.function, names);
}

// Fills the client list from the built-in table once a client's start-up
// asked for it; the registry's lock is held. Rows already there (from a
// fill that ran out of memory part-way) are kept.
void fill_client_table()
{
    if (!client_wanted || client_registered) {
        return;
    }
    for (const FunctionAttrs &f : kClientTable) {
        const duva_status_t rc = add_row(&duva_client_attrs, f);
        // A repeat is not a failure here. If memory ran out after ten rows, the next use finds
        // those ten present, passes over them and carries on with the eleventh.
        if (DUVA_SUCCESS != rc && DUVA_ERR_REPEAT_ATTR_REGISTRATION != rc) {
            // client_registered stays false, so the next use of the client list tries again.
            return;
        }
    }
    client_registered = true;
}

// Registers a role's built-in table at once, the first time; the first
// failure ends it and is returned.
template <size_t N>
duva_status_t register_table(duva_list_t *list, const FunctionAttrs (&table)[N], bool *done)
{
    std::lock_guard<std::mutex> g(registry_lock);
    // A set flag implies constructed lists, since release clears both under the same lock; this
    // check can therefore come first.
    if (*done) {
        return DUVA_SUCCESS;
    }
    if (!duva_registered_attrs_constructed) {
        return DUVA_ERR_INIT;
    }
    for (const FunctionAttrs &f : table) {
        if (const duva_status_t rc = add_row(list, f); DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    *done = true;
    return DUVA_SUCCESS;
}

// The runtime sets the lists up and empties them.
[[maybe_unused]] const bool services_filled = [] {
    // The lambda runs during static initialisation, which puts the two functions in the runtime's
    // service table before the runtime starts. The bool exists only to give it an initialiser to
    // run in.
    duva_runtime_services.init_registered_attrs = duva_init_registered_attrs;
    duva_runtime_services.release_registered_attrs = duva_release_registered_attrs;
    return true;
}();

} // namespace

extern "C" {

DUVA_RECORD_INSTANCE(duva_attribute_trk_t, duva_list_item_t, TrkDesc);

// Zeroed storage until duva_init_registered_attrs constructs the lists, so
// duva_registered_attrs_constructed has to be checked, with the lock held, before they are
// touched.
duva_list_t duva_client_attrs;
duva_list_t duva_server_attrs;
duva_list_t duva_host_attrs;
duva_list_t duva_tool_attrs;
bool duva_registered_attrs_constructed = false;

// A second call without a release in between returns at once; constructing again would lose the
// records already in the lists.
void duva_init_registered_attrs(void) noexcept
{
    std::lock_guard<std::mutex> g(registry_lock);
    if (duva_registered_attrs_constructed) {
        return;
    }
    DUVA_CONSTRUCT(&duva_client_attrs, duva_list_t);
    DUVA_CONSTRUCT(&duva_server_attrs, duva_list_t);
    DUVA_CONSTRUCT(&duva_host_attrs, duva_list_t);
    DUVA_CONSTRUCT(&duva_tool_attrs, duva_list_t);
    duva_registered_attrs_constructed = true;
}

// Destroys all records, including those of the host level. List and record pointers obtained
// earlier are invalid afterwards. Calling it when nothing is constructed does nothing.
void duva_release_registered_attrs(void) noexcept
{
    std::lock_guard<std::mutex> g(registry_lock);
    if (!duva_registered_attrs_constructed) {
        return;
    }
    for (duva_list_t *l :
         {&duva_client_attrs, &duva_server_attrs, &duva_host_attrs, &duva_tool_attrs}) {
        duva_list_release_and_destruct(l);
    }
    duva_registered_attrs_constructed = false;
    // The next start of a role fills the new lists again.
    client_registered = server_registered = tool_registered = false;
    // Without this, a process that starts again in another role would find the client functions in
    // its new client list.
    client_wanted = false;
}

// Copies function and attrs, so the caller keeps its own strings. A null attrs is accepted; a null
// or unknown level, or a null function, gives DUVA_ERR_BAD_PARAM.
duva_status_t duva_attrs_register_function(const char *level, const char *function,
                                           char **attrs) noexcept
{
    if (nullptr == level || nullptr == function) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_list_t *list = list_of(level);
    if (nullptr == list) {
        return DUVA_ERR_BAD_PARAM;
    }
    std::lock_guard<std::mutex> g(registry_lock);
    if (!duva_registered_attrs_constructed) {
        return DUVA_ERR_INIT;
    }
    // The built-in rows go in first, so a caller that reuses a built-in name gets
    // DUVA_ERR_REPEAT_ATTR_REGISTRATION instead of taking that row's place.
    if (list == &duva_client_attrs) {
        fill_client_table();
    }
    return add_function(list, function, attrs);
}

// Loads the client table immediately. It shares client_registered with fill_client_table, so once
// either has completed the other adds nothing.
duva_status_t duva_register_client_attrs(void) noexcept
{
    return register_table(list_of(DUVA_CLIENT_ATTRIBUTES), kClientTable, &client_registered);
}

// Only records the wish, which spares start-up the copying of the whole table. Called before the
// lists are constructed it stores false, so the request is dropped and not remembered for later.
void duva_register_client_attrs_on_use(void) noexcept
{
    std::lock_guard<std::mutex> g(registry_lock);
    client_wanted = duva_registered_attrs_constructed;
}

duva_status_t duva_register_server_attrs(void) noexcept
{
    return register_table(list_of(DUVA_SERVER_ATTRIBUTES), kServerTable, &server_registered);
}

duva_status_t duva_register_tool_attrs(void) noexcept
{
    return register_table(list_of(DUVA_TOOL_ATTRIBUTES), kToolTable, &tool_registered);
}

// Callers can add only to the host level through this function; the level is fixed here.
duva_status_t DUVa_Register_attributes(char *function, char *attrs[]) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    // A finalisation that comes in between leaves the lists destroyed, which
    // the registration answers with DUVA_ERR_INIT.
    return duva_attrs_register_function(DUVA_HOST_ATTRIBUTES, function, attrs);
}

// Readers call this, then duva_attrs_level_list, walk the records, and call duva_attrs_unlock. The
// mutex is not recursive, so the registering, initialising and releasing functions here must not
// be called in between.
void duva_attrs_lock(void) noexcept
{
    registry_lock.lock();
}

void duva_attrs_unlock(void) noexcept
{
    registry_lock.unlock();
}

// Takes no lock itself: the caller must already hold it through duva_attrs_lock, because the
// client list may be filled here and the returned list can be destroyed once the lock is released.
// NULL means an unknown level or lists that are not constructed.
duva_list_t *duva_attrs_level_list(const char *level) noexcept
{
    if (!duva_registered_attrs_constructed) {
        return nullptr;
    }
    duva_list_t *list = list_of(level);
    if (list == &duva_client_attrs) {
        fill_client_table();
    }
    return list;
}

} // extern "C"
