/*
 * The connect of a tool, or of a server acting as a tool: decides which
 * server to talk to, runs the handshake and completes the connection.
 * Sources, the first that applies wins: a contact text or "file:" path
 * given as directive, an attachment file, the node's system server, a
 * server named by pid, one named by namespace, a server-address variable,
 * and last the one session server found by searching.
 *
 * Runs on the caller's thread: reading a rendezvous file may wait on a
 * timer of the progress thread.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

constexpr const char *kConnectToSystem = DUVA_CONNECT_TO_SYSTEM;
constexpr const char *kConnectSystemFirst = DUVA_CONNECT_SYSTEM_FIRST;
constexpr const char *kServerPid = DUVA_SERVER_PIDINFO;
constexpr const char *kServerNspace = DUVA_SERVER_NSPACE;
constexpr const char *kAttachmentFile = DUVA_TOOL_ATTACHMENT_FILE;
constexpr const char *kLauncherRendezvous = DUVA_LAUNCHER_RENDEZVOUS_FILE;
constexpr const char *kProcPid = DUVA_PROC_PID;
constexpr const char *kLauncher = DUVA_LAUNCHER;
constexpr const char *kCmdLine = DUVA_CMD_LINE;
constexpr const char *kFilePrefix = "file:";

const char *info_text(const duva_info_t &info)
{
    return (DUVA_STRING == info.value.type) ? info.value.data.string : nullptr;
}

// A list of duva_connection_t, released with its items.
struct Connections {
    duva_list_t list;
    Connections() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~Connections() { duva::records::release_and_destruct_list(&list); }
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;
    size_t size() { return duva_list_get_size(&list); }
};

// The information sent in the connect message; the values are released
// with it.
struct InfoBlock {
    std::vector<duva_info_t> items;
    ~InfoBlock()
    {
        for (duva_info_t &i : items) {
            duva_value_destruct(&i.value);
        }
    }
    void copy(const duva_info_t &src)
    {
        duva_info_t i = {};
        memcpy(i.key, src.key, sizeof(i.key));
        i.flags = src.flags & ~DUVA_INFO_ARRAY_END;
        // A value that cannot be copied (memory ran out) goes empty of its
        // type, as one add() cannot load does; the server reads the rest.
        (void) duva_value_xfer(&i.value, &src.value);
        items.push_back(i);
    }
    void add(const char *key, const void *data, duva_data_type_t type)
    {
        duva_info_t i = {};
        snprintf(i.key, sizeof(i.key), "%s", key);
        duva_value_load(&i.value, data, type);
        items.push_back(i);
    }
};

// The server chosen: where it listens and what the handshake checks.
struct Contact {
    std::string nspace;
    duva_rank_t rank = 0;
    std::string uri;
    std::optional<uid_t> server_uid; // from a rendezvous file
};

// What the attributes ask for besides the directives.
struct Request {
    bool to_system = false;
    bool system_first = false;
    std::optional<pid_t> pid;
    std::optional<std::string> nspace;
    std::optional<std::string> attachment;
};

// Picks the one server of the records: several with different addresses
// are ambiguous. Sets the peer's protocol and version from the record.
duva_status_t choose(duva_peer_t *peer, Connections &found, Contact *out)
{
    auto *first = reinterpret_cast<duva_connection_t *>(duva_list_get_first(&found.list));
    if (0 == found.size()) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_connection_t *conn;
    DUVA_LIST_FOREACH(conn, &found.list, duva_connection_t)
    {
        if (0 != strcmp(conn->uri, first->uri)) {
            duva_show_help("help-ptl-base.txt", "too-many-conns", 1);
            return DUVA_ERR_UNREACH;
        }
    }
    peer->protocol = DUVA_PROTOCOL_V2;
    duva_ptl_base_set_peer_version(peer, first->version);
    out->nspace = first->nspace;
    out->rank = first->rank;
    out->uri = first->uri;
    out->server_uid = first->server_uid;
    return DUVA_SUCCESS;
}

duva_status_t from_file(duva_peer_t *peer, const char *filename, Contact *out)
{
    Connections found;
    if (DUVA_SUCCESS != duva_ptl_base_parse_uri_file(filename, &found.list)) {
        return DUVA_ERR_UNREACH;
    }
    return choose(peer, found, out);
}

duva_status_t from_contact_text(const char *text, Contact *out)
{
    char *nspace = nullptr;
    char *suri = nullptr;
    if (DUVA_SUCCESS != duva_ptl_base_parse_uri(text, &nspace, &out->rank, &suri)) {
        return DUVA_ERR_BAD_PARAM;
    }
    out->nspace = nspace;
    out->uri = suri;
    free(nspace);
    free(suri);
    return DUVA_SUCCESS;
}

// Searches where servers write their tool files (the session directory),
// then the system directory, for the named file (whole name) or files
// beginning with it.
duva_status_t search(duva_peer_t *peer, const std::string &name, bool whole_name, Contact *out)
{
    Connections found;
    duva_status_t failed = DUVA_SUCCESS;
    const char *dirs[] = {duva_ptl_base.session_tmpdir, duva_ptl_base.system_tmpdir};
    for (size_t d = 0; d < 2; ++d) {
        if (nullptr == dirs[d] || (1 == d && nullptr != dirs[0] && 0 == strcmp(dirs[0], dirs[1]))) {
            continue;
        }
        const duva_status_t rc =
            duva_ptl_base_df_search(dirs[d], name.c_str(), whole_name, &found.list);
        if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_FOUND != rc) {
            failed = rc;
        }
    }
    if (0 == found.size() || DUVA_SUCCESS != failed) {
        if (1 < found.size()) {
            duva_show_help("help-ptl-base.txt", "too-many-conns", 1);
        }
        return DUVA_ERR_UNREACH;
    }
    return choose(peer, found, out);
}

// Reads the attributes: what they ask for, and what goes to the server.
duva_status_t scan(const duva_info_t *info, size_t ninfo, Request *req, InfoBlock *block)
{
    const bool launcher = 0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_LAUNCHER);
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        const duva_info_t &item = info[n];
        if (duva_key_is(item.key, kConnectToSystem)) {
            req->to_system = duva_info_true(&item);
        } else if (duva_key_is(item.key, kConnectSystemFirst)) {
            req->system_first = duva_info_true(&item);
        } else if (duva_key_is(item.key, kServerPid)) {
            uint32_t pid;
            if (DUVA_SUCCESS != duva_value_get_uint32(&item.value, &pid)) {
                return DUVA_ERR_BAD_PARAM;
            }
            req->pid = static_cast<pid_t>(pid);
        } else if (duva_key_is(item.key, kServerNspace)) {
            const char *ns = info_text(item);
            if (nullptr == ns || (req->nspace.has_value() && *req->nspace != ns)) {
                return DUVA_ERR_BAD_PARAM;
            }
            req->nspace = ns;
        } else if (duva_key_is(item.key, kAttachmentFile)) {
            const char *path = info_text(item);
            if (nullptr == path) {
                return DUVA_ERR_BAD_PARAM;
            }
            req->attachment = path;
        } else if (duva_key_is(item.key, kLauncherRendezvous)) {
            const char *path = info_text(item);
            if (launcher && nullptr != path) {
                char *copy = strdup(path);
                if (nullptr == copy) {
                    return DUVA_ERR_NOMEM;
                }
                free(duva_ptl_base.rendezvous_filename);
                duva_ptl_base.rendezvous_filename = copy;
            }
        } else {
            block->copy(item);
        }
    }
    const pid_t me = getpid();
    block->add(kProcPid, &me, DUVA_PID);
    if (launcher) {
        const bool yes = true;
        block->add(kLauncher, &yes, DUVA_BOOL);
    }
    char *cmd = duva_ptl_base_get_cmd_line();
    if (nullptr != cmd) {
        block->add(kCmdLine, cmd, DUVA_STRING);
        free(cmd);
    }
    block->items.back().flags |= DUVA_INFO_ARRAY_END;
    return DUVA_SUCCESS;
}

std::string host_file(const char *fmt, const std::string &tail)
{
    char *name = nullptr;
    if (0 > asprintf(&name, fmt, duva_globals.hostname, tail.c_str())) {
        throw std::bad_alloc();
    }
    std::string out = name;
    free(name);
    return out;
}

// Finds the server, in the order of precedence.
duva_status_t find_server(duva_peer_t *peer, const std::string &uri, const Request &req,
                          Contact *out)
{
    if (!uri.empty()) {
        if (0 == uri.compare(0, strlen(kFilePrefix), kFilePrefix)) {
            const std::string path = uri.substr(strlen(kFilePrefix));
            duva_output_verbose(2, duva_ptl_base_output,
                                "ptl:tool:tool getting connection info from %s", path.c_str());
            return from_file(peer, path.c_str(), out);
        }
        return from_contact_text(uri.c_str(), out);
    }
    if (req.attachment.has_value()) {
        const duva_status_t rc = from_file(peer, req.attachment->c_str(), out);
        if (DUVA_SUCCESS == rc) {
            duva_output_verbose(2, duva_ptl_base_output,
                                "ptl:tool:tool attempt connect to rendezvous server at %s",
                                out->uri.c_str());
        }
        return rc;
    }
    if (req.to_system || req.system_first) {
        if (nullptr == duva_ptl_base.system_tmpdir) {
            return DUVA_ERR_NOMEM;
        }
        const std::string file =
            std::string(duva_ptl_base.system_tmpdir) + "/duva.sys." + duva_globals.hostname;
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl:tool:tool looking for system server at %s", file.c_str());
        const duva_status_t rc = from_file(peer, file.c_str(), out);
        if (DUVA_SUCCESS == rc) {
            return rc;
        }
        if (req.to_system) {
            duva_output_verbose(2, duva_ptl_base_output, "ptl:tool: connecting to system failed");
            return DUVA_ERR_UNREACH;
        }
    }
    if (req.pid.has_value()) {
        const std::string name = host_file("duva.%s.tool.%s", std::to_string(*req.pid));
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl:tool:tool searching for given session server %s", name.c_str());
        return search(peer, name, true, out);
    }
    if (req.nspace.has_value()) {
        const std::string name = host_file("duva.%s.tool.%s", *req.nspace);
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl:tool:tool searching for given nspace server %s", name.c_str());
        return search(peer, name, true, out);
    }
    const char *contact = nullptr;
    const duva_status_t vrc = duva_ptl_base_check_server_uris(peer, &contact);
    if (nullptr != contact) {
        if (DUVA_SUCCESS != vrc) {
            return vrc;
        }
        duva_globals.mypeer->proc_type.type |=
            DUVA_PROC_CLIENT_TOOL | DUVA_PROC_TOOL | DUVA_PROC_CLIENT;
        char *nspace = nullptr;
        char *suri = nullptr;
        const duva_status_t rc = duva_ptl_base_parse_uri(contact, &nspace, &out->rank, &suri);
        if (DUVA_SUCCESS == rc) {
            out->nspace = nspace;
            out->uri = suri;
        }
        free(nspace);
        free(suri);
        return rc;
    }
    const std::string name = host_file("duva.%s.tool%s", "");
    duva_output_verbose(2, duva_ptl_base_output, "ptl:tool:tool searching for session server %s",
                        name.c_str());
    return search(peer, name, false, out);
}

duva_status_t connect_to_peer(duva_peer_t *peer, duva_info_t info[], size_t ninfo)
{
    duva_output_verbose(2, duva_ptl_base_output, "ptl:base: connecting to server");
    duva_status_t rc = duva_ptl_base_check_directives(info, ninfo);
    // A contact text given as directive names the server of this connect
    // only; a later connect that names its server otherwise must not be
    // sent back to this one.
    const std::string uri = (nullptr == duva_ptl_base.uri) ? "" : duva_ptl_base.uri;
    free(duva_ptl_base.uri);
    duva_ptl_base.uri = nullptr;
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    Request req;
    InfoBlock block;
    if (DUVA_SUCCESS != (rc = scan(info, ninfo, &req, &block))) {
        return rc;
    }
    duva_globals.mypeer->protocol = DUVA_PROTOCOL_V2;

    Contact contact;
    if (DUVA_SUCCESS != (rc = find_server(peer, uri, req, &contact))) {
        return rc;
    }
    // A server found through a rendezvous file must run as the user the
    // file names before anything, the credential least of all, is sent.
    rc = duva_ptl_base_make_checked_connection(
        peer, contact.uri.c_str(), block.items.data(), block.items.size(),
        contact.server_uid.has_value() ? &*contact.server_uid : nullptr);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_ptl_base_output,
                        "tool_peer_try_connect: Connection across to server succeeded");
    duva_ptl_base_complete_connection(peer, contact.nspace.c_str(), contact.rank,
                                      contact.uri.c_str());
    return DUVA_SUCCESS;
}

} // namespace

extern "C" duva_status_t duva_ptl_base_connect_to_peer(duva_peer_t *peer, duva_info_t info[],
                                                       size_t ninfo) noexcept
try {
    return connect_to_peer(peer, info, ninfo);
} catch (const std::bad_alloc &) {
    return DUVA_ERR_NOMEM;
}
