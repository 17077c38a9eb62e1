/*
 * Starts and stops a daemon launched by Slurm. Start-up runs the common prolog, then works out the
 * daemon's identity from the start-up values and Slurm's environment, and only then runs the
 * general daemon setup. The first step to fail ends the sequence, and its name goes into the help
 * message.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/mca/ess/slurm/ess_slurm.h"

namespace
{

// Reads a whole non-negative decimal number below the reserved ranks.
bool read_rank(const char *text, uint64_t *out)
{
    // Empty text must be refused here, or the loop would be skipped and the result would be 0.
    if (nullptr == text || '\0' == text[0]) {
        return false;
    }
    uint64_t v = 0;
    for (const char *p = text; '\0' != *p; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so an overlong number is refused before v grows any further.
        if (v >= VELK_VPID_INVALID) {
            return false;
        }
    }
    *out = v;
    return true;
}

// Fills the daemon's name, node name and the daemon count. 0, or the
// failure and the name of the step that failed.
int identity(const char **step)
{
    // A missing namespace, base rank or node name is logged without stopping start-up; a missing
    // node id or an unusable number does stop it.
    if (nullptr != velk_ess_base_nspace) {
        snprintf(velk_process_info.my_name.nspace, sizeof(velk_process_info.my_name.nspace), "%s",
                 velk_ess_base_nspace);
    } else {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
    }
    if (nullptr != velk_ess_base_vpid) {
        // Without the node id the rank would be a guess, and two daemons
        // could take the same one: start-up stops here with a clear reason.
        const char *nodeid = getenv("SLURM_NODEID");
        if (nullptr == nodeid) {
            velk_output(0, "ess:slurm: SLURM_NODEID is not set, so this daemon cannot compute "
                           "its rank");
            *step = "SLURM_NODEID";
            return VELK_ERR_NOT_FOUND;
        }
        uint64_t base = 0;
        uint64_t offset = 0;
        // Two valid numbers can still add up to a reserved rank, so the sum is checked too. A base
        // of "1" and a node id of "3" give rank 4.
        if (!read_rank(velk_ess_base_vpid, &base) || !read_rank(nodeid, &offset) ||
            base + offset >= VELK_VPID_INVALID) {
            velk_output(0, "ess:slurm: the base rank \"%s\" and SLURM_NODEID \"%s\" give no rank",
                        velk_ess_base_vpid, nodeid);
            *step = "SLURM_NODEID";
            return VELK_ERR_BAD_PARAM;
        }
        velk_process_info.my_name.rank = static_cast<velk_vpid_t>(base + offset);
    } else {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
    }
    if (const char *node = getenv("SLURMD_NODENAME"); nullptr != node) {
        snprintf(velk_process_info.nodename, sizeof(velk_process_info.nodename), "%s", node);
    } else {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
    }
    velk_process_info.num_daemons = static_cast<uint32_t>(velk_ess_base_num_procs);
    return VELK_SUCCESS;
}

int rte_init(int, char **)
{
    const char *step = "velk_ess_base_std_prolog";
    int rc = velk_ess_base_std_prolog();
    if (VELK_SUCCESS == rc) {
        rc = identity(&step);
    }
    if (VELK_SUCCESS == rc) {
        rc = velk_ess_base_velkd_setup();
        // A silent error goes back to the caller as it is, with neither a log entry nor a help
        // message here.
        if (VELK_SUCCESS == rc || VELK_ERR_SILENT == rc) {
            return rc;
        }
        VELK_ERROR_LOG(rc);
        step = "velk_ess_base_velkd_setup";
    }
    if (VELK_ERR_SILENT != rc && !velk_report_silent_errors) {
        (void) velk_show_help("help-velk-runtime.txt", "velk_init:startup:internal-failure", true,
                              step, velk_strerror(rc), rc);
    }
    return rc;
}

int rte_finalize()
{
    // A failure is logged here and still returned to the caller.
    const int rc = velk_ess_base_velkd_finalize();
    if (VELK_SUCCESS != rc) {
        VELK_ERROR_LOG(rc);
    }
    return rc;
}

} // namespace

velk_ess_base_module_t velk_ess_slurm_module = {rte_init, rte_finalize, nullptr};
