/*
 * DUVa_server_setup_fork: the environment a child process of the host needs
 * to find this server and join its job. Runs on the host's thread.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/base/base.h"
#include "mca/pmdl/pmdl.h"
#include "mca/pnet/pnet.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/ptl.h"
#include "server/core/server_init.h"
#include "server/core/server_records.h"
#include "util/environ.h"
#include "util/output.h"
#include "util/report.h"

namespace
{

constexpr const char *kLibraryVersion = "5.1.0a1";

} // namespace

extern "C" {

duva_status_t DUVa_server_setup_fork(const duva_proc_t *proc, char ***env) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == proc || nullptr == env) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "duva:server setup_fork for nspace %s rank %u",
                    proc->nspace, proc->rank);
    }
    duva_status_t rc;
    auto set = [env](const char *name, const char *value) {
        return duva_setenv(name, (nullptr == value) ? "" : value, true, env);
    };
    if (DUVA_SUCCESS != (rc = set("DUVA_NAMESPACE", proc->nspace))) {
        return DUVA_REPORTED(rc);
    }
    char rank[16];
    snprintf(rank, sizeof(rank), "%u", proc->rank);
    if (DUVA_SUCCESS != (rc = set("DUVA_RANK", rank))) {
        return DUVA_REPORTED(rc);
    }
    // Once the listener runs: every variable of its ':'-separated list
    // names the contact text.
    const char *uri = duva_ptl_base.listener.uri;
    const char *vars = duva_ptl_base.listener.varname;
    if (nullptr != uri && nullptr != vars) {
        const std::string list(vars);
        size_t from = 0;
        while (from <= list.size()) {
            size_t to = list.find(':', from);
            if (std::string::npos == to) {
                to = list.size();
            }
            const std::string var = list.substr(from, to - from);
            if (!var.empty() && DUVA_SUCCESS != (rc = set(var.c_str(), uri))) {
                return DUVA_REPORTED(rc);
            }
            from = to + 1;
        }
    }
    if (DUVA_SUCCESS != (rc = set("DUVA_SECURITY_MODE", duva_server_security_modes))) {
        return DUVA_REPORTED(rc);
    }
    const duva_namespace_t *own =
        (nullptr == duva_globals.mypeer) ? nullptr : duva_globals.mypeer->nptr;
    const bool described = nullptr != own && DUVA_BFROP_BUFFER_FULLY_DESC == own->buffer_type;
    if (DUVA_SUCCESS !=
        (rc = set("DUVA_BFROP_BUFFER_TYPE",
                  described ? "DUVA_BFROP_BUFFER_FULLY_DESC" : "DUVA_BFROP_BUFFER_NON_DESC"))) {
        return DUVA_REPORTED(rc);
    }
    // The wire versions this server speaks, so that a child that asks for
    // another can say why it was refused.
    if (DUVA_SUCCESS != (rc = set("DUVA_SERVER_WIRE_VERSIONS", duva_server_bfrops_modes))) {
        return DUVA_REPORTED(rc);
    }
    if (DUVA_SUCCESS != (rc = set("DUVA_GDS_MODULE", duva_server_gds_modes))) {
        return DUVA_REPORTED(rc);
    }
    // The transport's part: the server's temporary directories, then what
    // the selected module adds.
    if (DUVA_SUCCESS != (rc = set("DUVA_SERVER_TMPDIR", duva_server_globals.tmpdir)) ||
        DUVA_SUCCESS != (rc = set("DUVA_SYSTEM_TMPDIR", duva_server_globals.system_tmpdir))) {
        return DUVA_REPORTED(rc);
    }
    if (nullptr != duva_ptl.setup_fork && DUVA_SUCCESS != (rc = duva_ptl.setup_fork(proc, env))) {
        return DUVA_REPORTED(rc);
    }
    // What the fabric components carried for the job, the data store's
    // part, then the programming model's variables.
    if (DUVA_SUCCESS != (rc = duva_pnet.setup_fork(proc->nspace, env)) ||
        DUVA_SUCCESS != (rc = duva_gds_base_setup_fork(proc, env)) ||
        DUVA_SUCCESS != (rc = duva_pmdl.setup_fork(proc, env))) {
        return DUVA_REPORTED(rc);
    }
    if (DUVA_SUCCESS != (rc = set("DUVA_HOSTNAME", duva_globals.hostname))) {
        return DUVA_REPORTED(rc);
    }
    if (DUVA_SUCCESS != (rc = set("DUVA_VERSION", kLibraryVersion))) {
        return DUVA_REPORTED(rc);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
