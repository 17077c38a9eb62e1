/*
 * The client module's connect: the server named by the "duva.srvr.uri"
 * attribute, else by a server-address variable, else the system server of
 * this node through its rendezvous file. Runs on the caller's thread (the
 * rendezvous-file wait needs the progress thread free).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "mca/ptl/client/ptl_client.h"
#include "util/output.h"

namespace
{

constexpr const char *kProcPid = DUVA_PROC_PID;
constexpr const char *kCmdLine = DUVA_CMD_LINE;

// Connects to the server of a contact text the attribute or a variable gave.
duva_status_t connect_by_contact(duva_peer_t *peer, const char *contact)
{
    char *nspace = nullptr;
    char *suri = nullptr;
    duva_rank_t rank;
    duva_status_t rc = duva_ptl_base_parse_uri(contact, &nspace, &rank, &suri);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:tcp:client attempt connect to %s:%u at %s",
                        nspace, static_cast<unsigned>(rank), suri);
    rc = duva_ptl_base_make_connection(peer, suri, nullptr, 0);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "tcp_peer_try_connect: Connection across to peer %s:%u succeeded",
                            nspace, static_cast<unsigned>(rank));
        duva_ptl_base_complete_connection(peer, nspace, rank, suri);
    }
    free(nspace);
    free(suri);
    return rc;
}

// "VARNAMES;contact": tries each variable name (":"-separated) until one
// configures the peer, then connects to the contact text.
duva_status_t connect_by_attribute(duva_peer_t *peer, const char *text)
{
    const char *semi = strchr(text, ';');
    if (nullptr == semi) {
        return DUVA_ERR_BAD_PARAM;
    }
    const std::string names(text, semi);
    duva_status_t rc = DUVA_ERR_BAD_PARAM;
    size_t start = 0;
    bool any = false;
    while (start <= names.size()) {
        size_t end = names.find(':', start);
        if (std::string::npos == end) {
            end = names.size();
        }
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        any = true;
        rc = duva_ptl_base_set_peer(peer, name.c_str());
        if (DUVA_SUCCESS == rc) {
            break;
        }
    }
    if (!any) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return connect_by_contact(peer, semi + 1);
}

// The process id and, when readable, the command line, for the system
// server.
std::vector<duva_info_t> system_info()
{
    std::vector<duva_info_t> info;
    duva_info_t pid = {};
    snprintf(pid.key, sizeof(pid.key), "%s", kProcPid);
    pid_t me = getpid();
    duva_value_load(&pid.value, &me, DUVA_PID);
    info.push_back(pid);
    char *cmd = duva_ptl_base_get_cmd_line();
    if (nullptr != cmd) {
        duva_info_t line = {};
        snprintf(line.key, sizeof(line.key), "%s", kCmdLine);
        duva_value_load(&line.value, cmd, DUVA_STRING);
        info.push_back(line);
        free(cmd);
    }
    info.back().flags |= DUVA_INFO_ARRAY_END;
    return info;
}

// A list of duva_connection_t, released with its items.
struct Connections {
    duva_list_t list;
    Connections() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~Connections() { duva::records::release_and_destruct_list(&list); }
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;
    duva_connection_t *first()
    {
        duva_list_item_t *item = duva_list_get_first(&list);
        return duva_list_get_end(&list) == item ? nullptr
                                                : reinterpret_cast<duva_connection_t *>(item);
    }
};

duva_status_t singleton()
{
    duva_output_verbose(2, duva_ptl_base_output, "ptl:tcp:client is singleton");
    return DUVA_ERR_UNREACH;
}

duva_status_t connect_to_system(duva_peer_t *peer)
{
    duva_globals.mypeer->proc_type.type |= DUVA_PROC_CLIENT | DUVA_PROC_CLIENT_SYSTEM;
    duva_bfrops_module_t *mod = duva_bfrops_base_assign_module(nullptr);
    duva_globals.mypeer->nptr->bfrops = mod;
    if (nullptr != peer->nptr) {
        peer->nptr->bfrops = mod;
    }
    if (nullptr == duva_ptl_base.system_tmpdir) {
        return singleton();
    }
    char *filename = nullptr;
    if (0 >
        asprintf(&filename, "%s/duva.sys.%s", duva_ptl_base.system_tmpdir, duva_globals.hostname)) {
        return DUVA_ERR_NOMEM;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:client looking for system server at %s",
                        filename);
    Connections found;
    duva_status_t rc = duva_ptl_base_parse_uri_file(filename, &found.list);
    free(filename);
    duva_connection_t *conn = found.first();
    if (DUVA_SUCCESS != rc || nullptr == conn) {
        return singleton();
    }

    std::vector<duva_info_t> info = system_info();
    duva_globals.mypeer->protocol = DUVA_PROTOCOL_V2;
    peer->protocol = DUVA_PROTOCOL_V2;
    duva_ptl_base_set_peer_version(peer, conn->version);
    // The file names the user its server runs as; a server run by anyone
    // else is not the one the file describes.
    rc = duva_ptl_base_make_checked_connection(peer, conn->uri, info.data(), info.size(),
                                               &conn->server_uid);
    for (duva_info_t &i : info) {
        duva_value_destruct(&i.value);
    }
    if (DUVA_SUCCESS != rc) {
        return singleton();
    }
    duva_ptl_base_complete_connection(peer, conn->nspace, conn->rank, conn->uri);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" duva_status_t duva_ptl_client_connect_to_peer(duva_peer_t *peer, duva_info_t info[],
                                                         size_t ninfo) noexcept
try {
    duva_output_verbose(2, duva_ptl_base_output, "ptl:tcp: connecting to server");
    // A contact that does not parse ends this connect before any server is
    // tried: what an earlier connect heard must not count for it.
    duva_ptl_base_clear_server_answered();
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strncmp(info[n].key, DUVA_SERVER_URI, DUVA_MAX_KEYLEN)) {
            if (DUVA_STRING != info[n].value.type || nullptr == info[n].value.data.string) {
                return DUVA_ERR_BAD_PARAM;
            }
            return connect_by_attribute(peer, info[n].value.data.string);
        }
    }
    const char *contact = nullptr;
    const duva_status_t rc = duva_ptl_base_check_server_uris(peer, &contact);
    if (nullptr != contact) {
        return (DUVA_SUCCESS == rc) ? connect_by_contact(peer, contact) : rc;
    }
    return connect_to_system(peer);
} catch (...) {
    return DUVA_ERR_NOMEM;
}
