/*
 * Brings a daemon from its environment variables to a set of records. The module's init reads the
 * start values, turns them into this process's name and daemon count, and has the shared set-up
 * check these and build the records. The order matters, since each step uses what the one before
 * left in the globals. Finalizing clears the records but leaves the start values in place.
 */
#include "velk/core/ess_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk/core/records.h"

char *velk_ess_base_nspace = nullptr;
char *velk_ess_base_vpid = nullptr;
int velk_ess_base_num_procs = 0;
char *velk_ess_base_master_uri = nullptr;
bool velk_report_silent_errors = false;

namespace
{

// An empty variable counts as unset. The result is a copy, because the globals holding it are
// later passed to free.
char *copy_env(const char *name)
{
    const char *v = getenv(name);
    return (nullptr == v || '\0' == v[0]) ? nullptr : strdup(v);
}

int env_rte_init(int, char **)
{
    int rc = velk_ess_base_std_prolog();
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == velk_ess_base_nspace || nullptr == velk_ess_base_vpid) {
        return VELK_ERR_NOT_FOUND;
    }
    snprintf(velk_process_info.my_name.nspace, sizeof(velk_process_info.my_name.nspace), "%s",
             velk_ess_base_nspace);
    velk_process_info.my_name.rank =
        static_cast<velk_vpid_t>(strtoul(velk_ess_base_vpid, nullptr, 10));
    // An unset count arrives here as 0, which the set-up below refuses.
    velk_process_info.num_daemons = static_cast<uint32_t>(velk_ess_base_num_procs);
    return velk_ess_base_velkd_setup();
}

int env_rte_finalize()
{
    return velk_ess_base_velkd_finalize();
}

} // namespace

velk_ess_base_module_t velk_ess_env_module = {env_rte_init, env_rte_finalize, nullptr};

void velk_ess_base_params_free(void)
{
    free(velk_ess_base_nspace);
    free(velk_ess_base_vpid);
    free(velk_ess_base_master_uri);
    velk_ess_base_nspace = nullptr;
    velk_ess_base_vpid = nullptr;
    velk_ess_base_master_uri = nullptr;
    velk_ess_base_num_procs = 0;
}

void velk_ess_base_params_read(void)
{
    // Freeing the earlier copies first lets repeated reads run without leaking them.
    velk_ess_base_params_free();
    velk_ess_base_nspace = copy_env("VELK_MCA_ess_base_nspace");
    velk_ess_base_vpid = copy_env("VELK_MCA_ess_base_vpid");
    velk_ess_base_master_uri = copy_env("VELK_MCA_ess_base_master_uri");
    const char *n = getenv("VELK_MCA_ess_base_num_procs");
    velk_ess_base_num_procs = nullptr == n ? 0 : atoi(n);
}

int velk_ess_base_std_prolog(void)
{
    velk_ess_base_params_read();
    return VELK_SUCCESS;
}

int velk_ess_base_velkd_setup(void)
{
    // Ranks run from 0 to the count less one: with 4 daemons, rank 3 passes and rank 4 gives -5.
    if ('\0' == velk_process_info.my_name.nspace[0] || 0 == velk_process_info.num_daemons ||
        velk_process_info.my_name.rank >= velk_process_info.num_daemons) {
        return VELK_ERR_BAD_PARAM;
    }
    // The records name the node after the rank; a node name the module
    // learnt from its environment stays.
    char nodename[sizeof(velk_process_info.nodename)];
    memcpy(nodename, velk_process_info.nodename, sizeof(nodename));
    const velk_process_name_t name = velk_process_info.my_name;
    const int rc = velk_records_setup(name.nspace, velk_process_info.num_daemons, name.rank);
    // Runs whether or not the records were built, so a failed set-up keeps the learnt name too.
    if ('\0' != nodename[0]) {
        memcpy(velk_process_info.nodename, nodename, sizeof(nodename));
    }
    return rc;
}

int velk_ess_base_velkd_finalize(void)
{
    velk_records_clear();
    return VELK_SUCCESS;
}
